// The link's state drawn over the picture: while the link to the machine is
// lost, the header says so in the operator's language, with the time it was
// lost, and the whole area of values is dimmed and hatched, so no value that
// came over the link can pass for a live one. Until the link first connects a
// band of its own says the panel is connecting (the values are dimmed too: they
// are the project's defaults), and after a loss a band says values are being
// refreshed until every one came again; meanwhile the renderer dims each
// element that shows a value that is not current.
#pragma once

#include <string>

#include "link/Source.h"
#include "view/Renderer.h"

namespace q42::host {
class Host;
}

namespace q42::view {

// The header's text for a lost link, lost at `sinceMs` (system clock), in the
// host's current language (English when the table has no such text).
std::string LinkLostText(const host::Host& host, int64_t sinceMs);
// The header band's text for the link's state; empty when there is none to show.
std::string LinkBandText(const host::Host& host, const link::LinkStatus& status);

class LinkOverlay final : public view::Overlay {
 public:
  LinkOverlay(const host::Host& host, const link::Source& source) : host_(host), source_(source) {}

  std::string Signature() const override;
  void Paint(QPainter& p, const QRect& part, const QRect& content, const QRect& header) const override;
  bool DimsAll() const override;

 private:
  const host::Host& host_;
  const link::Source& source_;
};

}  // namespace q42::view
