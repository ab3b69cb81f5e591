// The HMI variables of the project: declared names with their current values
// and the variable servers bound to each, in the order they were created.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Variant.h"

namespace q42::host {

class VarServerModel;

// `v` as a value of `kind` by the variant rules (a Fault when it cannot be one):
// how a declared variable takes a value given in another form.
Variant ConvertToKind(const Variant& v, Variant::Kind kind);

// The host's own failure numbers (injected failures use 1000 + the operation).
inline constexpr int32_t kUndeclaredVariable = 1100;

class VariableStore {
 public:
  struct Entry {
    Variant value;
    bool declared = false;
    std::vector<VarServerModel*> servers;  // creation order
  };

  // Declares the name when it is new; true when the value differs from the present one.
  bool Put(const std::string& name, const Variant& value, Entry** entry = nullptr);
  // Declared names only (Fault otherwise); true when the value changed.
  bool Assign(const std::string& name, const Variant& value, Entry** entry = nullptr);
  // The current value; Fault naming the variable when it is not declared.
  // Inline: the control reads through here on every read.
  const Variant& Read(const std::string& name) const {
    const Variant* v = Find(name);
    if (!v) Undeclared(name);
    return *v;
  }
  // Null when not declared.
  const Variant* Find(const std::string& name) const;
  // A server watches `name` from now on, declared or not yet.
  void Bind(const std::string& name, VarServerModel* server);
  // Whether a server watches `name`.
  bool Bound(const std::string& name) const;

  std::vector<std::pair<std::string, Variant>> Sorted() const;

 private:
  [[noreturn]] static void Undeclared(const std::string& name);

  // Node-based: entries stay put while a change handler declares further names.
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace q42::host
