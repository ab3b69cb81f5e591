/*
 * Checks JSON text in one pass over its bytes, before any parser sees it. The pass keeps a counter
 * and two flags instead of recursing, so deep text costs it no extra stack. It yields a byte
 * offset, which becomes a line and column only once there is a problem to report.
 */
#include "host/JsonDepth.h"

namespace q42::host {

size_t FirstTooDeep(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) {
        // The byte after a backslash is skipped whatever it is, so an escaped quote does not end
        // the string.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 2, the text [[[ gives offset 2: the third bracket raises the depth to 3.
      if (++depth > limit) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closer at depth 0 is passed over, so the depth never goes negative and hides later
      // nesting.
      --depth;
    }
  }
  return std::string_view::npos;
}

std::string LineAndColumn(std::string_view text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string NestingProblem(std::string_view text, int limit) {
  const size_t at = FirstTooDeep(text, limit);
  if (at == std::string_view::npos) return {};
  return "nested deeper than " + std::to_string(limit) + " levels at " + LineAndColumn(text, at);
}

std::string JsonTextProblem(std::string_view text, int limit) {
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
    return "not valid JSON: a NUL byte at " + LineAndColumn(text, nul);
  return NestingProblem(text, limit);
}

}  // namespace q42::host
