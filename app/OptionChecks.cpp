/*
 * Builds CLI11 validators whose messages begin with "must be", and ValidationText relies on those
 * words to find the colon it removes. Nearest stands apart and picks a suggestion for a mistyped
 * word.
 */
#include "app/OptionChecks.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "host/EditDistance.h"

namespace q42::app {

namespace {

std::string Listed(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    // Gives "a", "a or b" and "a, b or c".
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += words[i];
  }
  return out;
}

}  // namespace

CLI::Validator Between(long long low, long long high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        long long v = 0;
        const char* end = text.data() + text.size();
        const auto [at, ec] = std::from_chars(text.data(), end, v);
        // The whole text has to be the number: "5x" stops before the end, and an empty or too
        // large one sets ec. from_chars takes no leading '+' or space either.
        if (ec == std::errc() && at == end && v >= low && v <= high) return {};
        return "must be " + std::to_string(low) + " to " + std::to_string(high) + ", not " + text;
      },
      "");
}

CLI::Validator OneOf(std::vector<std::string> words) {
  return CLI::Validator(
      [words = std::move(words)](std::string& text) -> std::string {
        if (std::find(words.begin(), words.end(), text) != words.end()) return {};
        return "must be " + Listed(words) + ", not " + text;
      },
      "");
}

std::string ValidationText(const std::string& what) {
  const size_t colon = what.find(": must be ");
  if (colon == std::string::npos) return what;
  // Only the colon goes; the space after it stays and parts the option from "must".
  return what.substr(0, colon) + what.substr(colon + 1);
}

std::string Nearest(const std::string& word, const std::vector<std::string>& known) {
  std::string best;
  size_t bestDistance = SIZE_MAX;
  for (const std::string& k : known) {
    const size_t d = host::EditDistance(word, k);
    if (d < bestDistance) bestDistance = d, best = k;
  }
  // Six letters allow two edits, since 2 * 3 <= 6; words under three letters count as three and
  // allow one. An exact match has distance 0 and gives no suggestion. Among equals the first in
  // `known` wins.
  return bestDistance > 0 && bestDistance * 3 <= std::max<size_t>(word.size(), 3) ? best : std::string();
}

}  // namespace q42::app
