// How far one name is from another, for "did you mean" suggestions (options,
// commands, settings, script variables).
#pragma once

#include <cstddef>
#include <string_view>

namespace q42::host {

// The letters that must be inserted, removed, replaced or swapped with their
// neighbour to turn `a` into `b`, ASCII letter case aside. Past `limit` it stops
// counting and answers limit + 1, so a long list of far names costs little.
size_t EditDistance(std::string_view a, std::string_view b, size_t limit = static_cast<size_t>(-1) - 1);

}  // namespace q42::host
