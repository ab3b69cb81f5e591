// The command line's checks of option values, in this program's words
// ("--layout must be 1 to 4, not 5"), and the nearest known word for a
// mistyped option or subcommand.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace q42::app {

// A whole number from `low` to `high`.
CLI::Validator Between(long long low, long long high);
// One of `words` (shown in this order).
CLI::Validator OneOf(std::vector<std::string> words);
// Turns a validation error of CLI11 ("--layout: must be ...") into "--layout must be ...".
std::string ValidationText(const std::string& what);

// The one of `known` nearest to `word` by edit distance, when it is near enough
// to be what was meant (at most a third of its letters wrong); empty otherwise.
std::string Nearest(const std::string& word, const std::vector<std::string>& known);

}  // namespace q42::app
