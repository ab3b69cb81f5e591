// The JSON form a value takes in the state document, apart from the document
// so that what only needs the values (the script language, the fuzzers) needs
// nothing else.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/Variant.h"

namespace q42::view {

// Empty and Null are null, Booleans true/false, Single values in their shortest
// single-precision form.
nlohmann::ordered_json ValueToJson(const Variant& value);

}  // namespace q42::view
