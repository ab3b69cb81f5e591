// Which elements each variable's value reached, and how current each variable
// is. The control never sees either: the host watches what it reads and sets
// while it handles an event, and the link tells the host how current its
// variables are. Internal to host/.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/Host.h"

namespace q42::host {

class Model;
class SiteModel;

class Reach {
 public:
  // Watching costs a look-up per read and write; it starts with the first quality a link reports.
  bool on() const { return on_; }

  // A variable the control read: the element it sets next is taken to show it
  // (colours and places it sets further on, with nothing read in between, are
  // its own doing, not the value's).
  void Read(const std::string& name) {
    if (!on_) return;
    if (groupUsed_) Begin();
    for (const std::string& g : group_)
      if (g == name) return;
    if (group_.size() < kMaxGroup) group_.push_back(name);
  }
  // The control set a property of `m`.
  void Set(const Model& m) {
    if (on_) Attach(m);
  }
  // A new event: what was read for the last one shows nothing of this one.
  void Begin() {
    group_.clear();
    groupUsed_ = false;
    groupElement_ = nullptr;
  }
  // Around a variable's Change: what the handler sets shows that variable.
  const std::string* Enter(const std::string* variable) {
    Begin();
    return std::exchange(changing_, variable);
  }
  void Leave(const std::string* previous) {
    changing_ = previous;
    Begin();
  }

  // What the design says each variable server's value shows: those elements are
  // taken as reached from the start, so a value that never came is marked too.
  void Declare(const SiteModel& site);

  // True when the quality changed; `reached` gets the elements to repaint.
  bool SetQuality(const std::string& name, Quality q, std::vector<const Model*>& reached);
  Quality QualityOf(const std::string& name) const;
  // The first not-current quality among the variables that reached `element`.
  std::optional<Quality> ElementQuality(const Model& element) const;
  // Elements that became reached by a variable that is not current, since the last call.
  std::vector<const Model*> TakeNewlyDimmed() { return std::exchange(newlyDimmed_, {}); }
  const std::vector<std::string>* ReachedBy(const Model& element) const;

 private:
  // Reads between two writes of one event; a longer run of reads still shows its first ones.
  static constexpr size_t kMaxGroup = 64;
  void Attach(const Model& m);
  void Link(const std::string& variable, const Model& m);

  bool on_ = false;
  std::vector<std::string> group_;
  bool groupUsed_ = false;
  const Model* groupElement_ = nullptr;  // the element the reads went to
  const std::string* changing_ = nullptr;
  std::unordered_map<std::string, Quality> quality_;  // variables a link feeds
  std::unordered_map<std::string, std::vector<const Model*>> reached_;
  std::unordered_map<const Model*, std::vector<std::string>> reachedBy_;
  std::vector<const Model*> newlyDimmed_;
};

}  // namespace q42::host
