/*
 * Keeps the project's variables by name, with a value, a declared flag and the bound servers in
 * one entry. Bind may create an entry before its variable is declared, so finding an entry is not
 * enough: Assign, Find and Sorted also test the flag, which Put alone sets. No method erases
 * entries, so the pointers handed out through Put and Assign stay good as long as the store.
 */
#include "host/Variables.h"

#include <algorithm>

#include "platform/Fault.h"

namespace q42::host {

void VariableStore::Undeclared(const std::string& name) {
  throw Fault(kUndeclaredVariable, "Variable '" + name + "' is not declared", "HmiRuntime");
}

bool VariableStore::Put(const std::string& name, const Variant& value, Entry** entry) {
  Entry& e = entries_[name];
  // An entry made by Bind counts as changed on its first Put, even if the value equals the one it
  // already holds.
  const bool changed = !e.declared || !(e.value == value);
  e.declared = true;
  if (changed) e.value = value;
  if (entry) *entry = &e;
  return changed;
}

bool VariableStore::Assign(const std::string& name, const Variant& value, Entry** entry) {
  auto it = entries_.find(name);
  if (it == entries_.end() || !it->second.declared) Undeclared(name);
  Entry& e = it->second;
  // Set before the comparison, so the caller gets the entry even when the result is false.
  if (entry) *entry = &e;
  if (e.value == value) return false;
  e.value = value;
  return true;
}

Variant ConvertToKind(const Variant& v, Variant::Kind kind) {
  switch (kind) {
    case Variant::Kind::Empty: return Variant();
    case Variant::Kind::Null: return Variant::Null();
    case Variant::Kind::Boolean: return Variant::Bool(CBool(v));
    case Variant::Kind::Byte: return Variant::Byte(CByte(v));
    case Variant::Kind::Integer: return Variant::Int(CInt(v));
    case Variant::Kind::Long: return Variant::Long(CLng(v));
    case Variant::Kind::Single: return Variant::Single(CSng(v));
    case Variant::Kind::Double: return Variant::Double(CDbl(v));
    case Variant::Kind::String: return Variant::Text(CStr(v));
    case Variant::Kind::Date: return Variant::Date(CDbl(v));
  }
  // Reached just for a kind outside the enumerators above; the value then goes back unconverted.
  return v;
}

const Variant* VariableStore::Find(const std::string& name) const {
  auto it = entries_.find(name);
  if (it == entries_.end() || !it->second.declared) return nullptr;
  return &it->second.value;
}

bool VariableStore::Bound(const std::string& name) const {
  auto it = entries_.find(name);
  return it != entries_.end() && !it->second.servers.empty();
}

void VariableStore::Bind(const std::string& name, VarServerModel* server) {
  entries_[name].servers.push_back(server);
}

std::vector<std::pair<std::string, Variant>> VariableStore::Sorted() const {
  std::vector<std::pair<std::string, Variant>> out;
  for (const auto& [name, e] : entries_) {
    if (e.declared) out.emplace_back(name, e.value);
  }
  // The map has no order of its own. Names are unique, so comparing them alone settles every pair.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace q42::host
