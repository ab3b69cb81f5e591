/*
 * Stores a log in which repeated entries share one record. Add hashes the kind and fields, looks
 * for an equal record under that hash, and either appends the known number to the order or hands
 * the new entry to Append. Both Add overloads must compute the same hash for the same entry, or an
 * entry logged through one would be stored again through the other.
 */
#include "host/EventLog.h"

#include <functional>
#include <string_view>

namespace q42::host {

namespace {

// The order of the calls matters to the result, so the same fields in another order normally hash
// differently.
uint64_t Mix(uint64_t h, uint64_t v) {
  return (h ^ v) * 0x100000001B3ull + (h >> 29);
}

uint64_t HashOfText(std::string_view text) {
  // Starts from the String kind plus one, as HashOf does, so a text given as a view hashes like
  // the same text in a Variant.
  return Mix(static_cast<uint64_t>(Variant::Kind::String) + 1, std::hash<std::string_view>{}(text));
}

uint64_t HashOf(const Variant& v) {
  uint64_t h = static_cast<uint64_t>(v.kind()) + 1;
  switch (v.kind()) {
    case Variant::Kind::Empty:
    case Variant::Kind::Null: return h;
    case Variant::Kind::Boolean:
    case Variant::Kind::Byte:
    case Variant::Kind::Integer:
    case Variant::Kind::Long: return Mix(h, static_cast<uint64_t>(static_cast<uint32_t>(v.whole())));
    case Variant::Kind::Single:
    case Variant::Kind::Double:
    case Variant::Kind::Date: return Mix(h, std::hash<double>{}(v.real()));
    case Variant::Kind::String: return HashOfText(v.text());
  }
  return h;
}

uint64_t HashOf(const std::string& kind, const std::vector<std::pair<std::string, Variant>>& fields) {
  uint64_t h = std::hash<std::string_view>{}(kind);
  for (const auto& [name, value] : fields)
    h = Mix(Mix(h, std::hash<std::string_view>{}(name)), HashOf(value));
  return h;
}

}  // namespace

void EventLog::Add(std::string kind, std::vector<std::pair<std::string, Variant>> fields) {
  if (!on_) return;
  const uint64_t hash = HashOf(kind, fields);
  auto [from, to] = byHash_.equal_range(hash);
  for (auto it = from; it != to; ++it) {
    const LogEntry& known = distinct_[it->second];
    // Different entries can share a hash, so only a full comparison settles a repeat.
    if (known.kind == kind && known.fields == fields) {
      order_.push_back(it->second);
      return;
    }
  }
  Append(hash, std::move(kind), std::move(fields));
}

void EventLog::Add(std::string_view kind, std::initializer_list<Field> fields) {
  if (!on_) return;
  uint64_t hash = std::hash<std::string_view>{}(kind);
  for (const Field& f : fields)
    hash = Mix(Mix(hash, std::hash<std::string_view>{}(f.name)),
               f.value ? HashOf(*f.value) : HashOfText(f.text));
  auto same = [&](const LogEntry& known) {
    // Sizes are compared first because the loop indexes known.fields by the position in `fields`.
    if (known.kind != kind || known.fields.size() != fields.size()) return false;
    size_t i = 0;
    for (const Field& f : fields) {
      const auto& [name, value] = known.fields[i++];
      if (name != f.name) return false;
      if (f.value ? !(value == *f.value) : value.kind() != Variant::Kind::String || value.text() != f.text)
        return false;
    }
    return true;
  };
  auto [from, to] = byHash_.equal_range(hash);
  for (auto it = from; it != to; ++it) {
    if (same(distinct_[it->second])) {
      order_.push_back(it->second);
      return;
    }
  }
  std::vector<std::pair<std::string, Variant>> owned;
  owned.reserve(fields.size());
  for (const Field& f : fields)
    owned.emplace_back(std::string(f.name), f.value ? *f.value : Variant::Text(std::string(f.text)));
  Append(hash, std::string(kind), std::move(owned));
}

void EventLog::Append(uint64_t hash, std::string kind, std::vector<std::pair<std::string, Variant>> fields) {
  // The number is the entry's index in distinct_, so records may not be removed or reordered one
  // by one.
  const auto id = static_cast<uint32_t>(distinct_.size());
  distinct_.push_back(LogEntry{std::move(kind), std::move(fields)});
  byHash_.emplace(hash, id);
  order_.push_back(id);
}

void EventLog::Clear() {
  order_.clear();
  order_.shrink_to_fit();
  distinct_.clear();
  byHash_.clear();
}

}  // namespace q42::host
