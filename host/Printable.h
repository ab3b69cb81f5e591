// Text from outside (payloads, names a machine sends) made safe to print in a
// message: one line, no terminal escape sequences, no NUL.
#pragma once

#include <string>
#include <string_view>

namespace q42::host {

// `text` with control characters (C0, DEL, C1), backslashes, quotes and bytes
// that are no UTF-8 written as escapes (\n, \t, \", \\, \xNN); other UTF-8 is kept.
std::string Printable(std::string_view text);

// `text` made printable as above, in at most `most` bytes ("..." where it was
// cut), but with quotes and backslashes as they are: for a parser's message,
// which quotes what it read (possibly a whole file) and is not itself quoted.
std::string PrintableShort(std::string_view text, size_t most = 200);

}  // namespace q42::host
