// Text from outside (payloads, names a machine sends) made safe to print in a
// message: one line, no terminal escape sequences, no NUL.
#pragma once

#include <string>
#include <string_view>

namespace q42::host {

// `text` with control characters (C0, DEL, C1), backslashes, quotes and bytes
// that are no UTF-8 written as escapes (\n, \t, \", \\, \xNN); other UTF-8 is kept.
std::string Printable(std::string_view text);

}  // namespace q42::host
