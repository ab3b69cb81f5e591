#include "app/OptionChecks.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace q42::app {

namespace {

std::string Listed(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += i + 1 == words.size() ? " or " : ", ";
    out += words[i];
  }
  return out;
}

size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

}  // namespace

CLI::Validator Between(long long low, long long high) {
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        long long v = 0;
        const char* end = text.data() + text.size();
        const auto [at, ec] = std::from_chars(text.data(), end, v);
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
  return what.substr(0, colon) + what.substr(colon + 1);
}

std::string Nearest(const std::string& word, const std::vector<std::string>& known) {
  std::string best;
  size_t bestDistance = SIZE_MAX;
  for (const std::string& k : known) {
    const size_t d = Distance(word, k);
    if (d < bestDistance) bestDistance = d, best = k;
  }
  return bestDistance > 0 && bestDistance * 3 <= std::max<size_t>(word.size(), 3) ? best : std::string();
}

}  // namespace q42::app
