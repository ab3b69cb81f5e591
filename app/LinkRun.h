// What `run` does with a link to the machine: --link picks the source, the
// link's state is drawn over the picture, --state writes the state document
// at the end and on SIGUSR1, --trace writes a line per update taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "host/Host.h"
#include "link/Source.h"

namespace CLI {
class App;
}

namespace q42::host {
class Renderer;
}
namespace q42::view {
class LinkOverlay;
}

namespace q42::app {

struct LinkRunOptions {
  std::string link;   // empty: the simulator
  std::string state;  // the state document's file; empty: none
  std::string trace;  // the trace's file; empty: none
};

void AddLinkRunOptions(CLI::App& sub, LinkRunOptions& options);

class LinkRun {
 public:
  explicit LinkRun(const LinkRunOptions& options);
  LinkRun(const LinkRun&) = delete;
  LinkRun& operator=(const LinkRun&) = delete;
  ~LinkRun();

  bool Active() const { return source_ != nullptr; }
  link::Source* source() { return source_.get(); }

  // Before the host is made: the control's writes go on to the link.
  void Prepare(host::HostOptions& options);
  // Once the host and the renderer exist: makes the source (throws
  // link::LinkError for a link that cannot work) and draws its state. The
  // renderer goes before this object does (the session is made after it).
  void Attach(host::Host& host, host::Renderer& renderer, const std::filesystem::path& project);
  // Takes what arrived; system time.
  void Pump(host::Host& host);
  // After a paint: the trace's lines of the updates just painted.
  void Painted();
  // Blocks until the link has news for Pump or `upTo` has passed; at once when
  // news came since the last call. Without a link: sleeps `upTo`.
  void WaitForNews(std::chrono::milliseconds upTo);
  // `wake` is called on the link's thread when news comes (for an event loop
  // to step at once); it must be cheap, thread-safe, and not call back here.
  // Once OnNews returns, the wake it replaced is not running and never runs again.
  void OnNews(std::function<void()> wake);
  // SIGUSR1 asked for the state document: written now.
  void Poll(host::Host& host);
  // The end of the run: the state document, and the link's part of the summary.
  void Finish(host::Host& host);

 private:
  void WriteState(host::Host& host);

  void News();

  const LinkRunOptions& options_;
  // Before the source: its thread calls News until the source has gone.
  std::mutex newsMutex_;
  std::condition_variable newsCame_;
  bool news_ = false;
  std::function<void()> onNews_;
  std::unique_ptr<link::Source> source_;
  std::unique_ptr<view::LinkOverlay> overlay_;
  std::unique_ptr<std::ostream> trace_;
  std::vector<link::AppliedUpdate> unpainted_;
};

}  // namespace q42::app
