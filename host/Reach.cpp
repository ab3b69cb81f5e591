/*
 * Records which variables' values each element shows, so that a change in a variable's quality can
 * be turned into a list of elements to repaint. Declare makes these links from the design; Attach
 * makes them at run time from what was read before an element was set, or from the variable whose
 * change is being handled. Both go through Link, which keeps reached_ and reachedBy_ mirror images
 * of each other.
 */
#include "host/Reach.h"

#include <algorithm>

#include "host/Models.h"

namespace q42::host {

const char* QualityName(Quality q) {
  switch (q) {
    case Quality::Current: return "current";
    case Quality::NeverReceived: return "never_received";
    case Quality::LinkLost: return "link_lost";
    case Quality::BadPayload: return "bad_payload";
    case Quality::Refused: return "refused";
    case Quality::TooOld: return "too_old";
    case Quality::Unconfirmed: return "unconfirmed";
  }
  return "current";
}

// After reads of A and B, setting X links both to X. Setting Y next links neither, because the
// group stays with X until Begin clears it. The variable in changing_ is linked to every element
// set meanwhile.
void Reach::Attach(const Model& m) {
  if (changing_) Link(*changing_, m);
  if (group_.empty()) return;
  if (!groupElement_) groupElement_ = &m;
  if (groupElement_ != &m) return;
  for (const std::string& g : group_) Link(g, m);
  groupUsed_ = true;
}

void Reach::Link(const std::string& variable, const Model& m) {
  std::vector<const Model*>& models = reached_[variable];
  if (std::find(models.begin(), models.end(), &m) != models.end()) return;
  models.push_back(&m);
  reachedBy_[&m].push_back(variable);
  // This link came too late for the repaint list SetQuality gave out, so the element is queued for
  // TakeNewlyDimmed.
  if (QualityOf(variable) != Quality::Current) newlyDimmed_.push_back(&m);
}

void Reach::Declare(const SiteModel& site) {
  for (const auto& owned : site.models()) {
    const auto* server = dynamic_cast<const VarServerModel*>(owned.get());
    if (!server) continue;
    const std::string variable = server->variable();
    const std::string_view shows = server->spec().shows;
    for (size_t at = 0; at < shows.size();) {
      const size_t end = std::min(shows.find(' ', at), shows.size());
      const std::string_view name = shows.substr(at, end - at);
      at = end + 1;
      if (name.empty()) continue;
      // "WarnungQ42" is the whole array: WarnungQ42(1), WarnungQ42(2), ...
      for (const auto& m : site.models()) {
        const std::string_view shown = m->name();
        if (shown.starts_with(name) && (shown.size() == name.size() || shown[name.size()] == '('))
          Link(variable, *m);
      }
    }
  }
}

bool Reach::SetQuality(const std::string& name, Quality q, std::vector<const Model*>& reached) {
  on_ = true;
  const auto [it, added] = quality_.try_emplace(name, q);
  if (!added) {
    // Just a repeated report stops here; the first one for a name counts as a change even when it
    // is Current.
    if (it->second == q) return false;
    it->second = q;
  }
  if (const auto r = reached_.find(name); r != reached_.end())
    reached.insert(reached.end(), r->second.begin(), r->second.end());
  return true;
}

Quality Reach::QualityOf(const std::string& name) const {
  const auto it = quality_.find(name);
  return it == quality_.end() ? Quality::Current : it->second;
}

std::optional<Quality> Reach::ElementQuality(const Model& element) const {
  const auto it = reachedBy_.find(&element);
  if (it == reachedBy_.end()) return std::nullopt;
  // The order in which variables were linked decides which quality is reported when several are
  // not current.
  for (const std::string& v : it->second)
    if (const Quality q = QualityOf(v); q != Quality::Current) return q;
  return std::nullopt;
}

const std::vector<std::string>* Reach::ReachedBy(const Model& element) const {
  const auto it = reachedBy_.find(&element);
  return it == reachedBy_.end() ? nullptr : &it->second;
}

}  // namespace q42::host
