// Values as they travel over a link: a payload is the plain value as text
// ("123", "-5", "12.5", "true", a text) or a JSON object {"value": ..., "ts": ...};
// it is converted to the variable's declared kind by the variant rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/WallClock.h"
#include "platform/Variant.h"

namespace q42::link {

inline constexpr size_t kMaxPayloadBytes = 4096;

struct Decoded {
  std::optional<Variant> value;  // empty: the payload cannot be taken
  std::optional<int64_t> ts;     // the sender's time stamp, ms since the epoch, when it gave one
  std::string error;             // why the payload cannot be taken
};

// Decodes `payload` for a variable of kind `kind`: never throws.
Decoded DecodePayload(std::string_view payload, Variant::Kind kind);

// The payload a value is sent as: its plain text ("true"/"false" for a Boolean).
std::string EncodePayload(const Variant& value);

bool ValidUtf8(std::string_view text);

// Milliseconds since the epoch on the system clock.
using host::SystemMs;

}  // namespace q42::link
