// A bound on the nesting of JSON text, checked before it is parsed: a deeply
// nested file (an array in an array, 100,000 deep) would otherwise exhaust the
// stack where the value is walked, printed or freed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace q42::host {

// Arrays and objects nested more deeply than this are refused in every JSON
// this program reads (Project.json, Link.json, payloads).
constexpr int kMaxJsonDepth = 64;

// The byte offset of the first '[' or '{' (outside strings) that opens level
// `limit` + 1, or npos when the text stays within `limit`. Text that is no
// JSON at all is left to the parser.
size_t FirstTooDeep(std::string_view text, int limit = kMaxJsonDepth);

// "line L, column C" of byte `offset` of `text`, as people count them.
std::string LineAndColumn(std::string_view text, size_t offset);

// "nested deeper than 64 levels at line L, column C" when the text is too
// deep, else empty.
std::string NestingProblem(std::string_view text, int limit = kMaxJsonDepth);

// What is wrong with JSON text before it is parsed, else empty: a NUL byte
// (the parser takes one for the end of the text, so `{}\0junk` would read as
// `{}`; JSON has no place for a raw NUL anywhere), then nesting past `limit`.
// Every JSON this program reads goes through this before the parser.
std::string JsonTextProblem(std::string_view text, int limit = kMaxJsonDepth);

}  // namespace q42::host
