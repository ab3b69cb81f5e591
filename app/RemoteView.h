// The remote view's part of the command line (`--http` and its settings), its
// start with the operator address printed once, and running on real time.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/RemoteAccess.h"
#include "web/WebView.h"

namespace CLI {
class App;
}

namespace q42::app {

struct RemoteViewOptions {
  std::string listen;     // "[ADDR:]PORT"; empty: no remote view
  std::string tokenFile;  // the operator token's file; empty: a random token
  int viewers = 32;
  int idleSeconds = 60;
  std::vector<std::string> hostNames;  // --http-host
  AccessOptions access;                // users and HTTPS
  bool On() const { return !listen.empty(); }
};

void AddRemoteViewOptions(CLI::App& command, RemoteViewOptions& options, bool required = false);

// Listens and prints the view's address (standard error) and the operator
// address with its token (standard output, once; never to a log). Null after
// printing why when it cannot start.
// `overview`: / shows the plant overview of every picture.
// `notStarted`: machines the overview lists as not started (name, why).
// `journal`: reading stores of the journal for /alarms (empty: none).
// `journalOptions`: where the data folder is, whose users file makes users log in (null: the token).
std::unique_ptr<web::WebView> StartRemoteView(
    const RemoteViewOptions& options, std::vector<web::PictureInfo> pictures, bool overview = false,
    std::vector<std::pair<std::string, std::string>> notStarted = {},
    std::function<std::unique_ptr<journal::Store>()> journal = {},
    const JournalRunOptions* journalOptions = nullptr);

// The addresses a browser can open for the view at `url`: itself, or, when it
// listens on every address (0.0.0.0), one for each of `addresses` (the
// machine's own, MachineAddresses()) in their place.
std::vector<std::string> OpenableUrls(const std::string& url, const std::vector<std::string>& addresses);
// This machine's IPv4 addresses on interfaces that are up, the loopback last.
std::vector<std::string> MachineAddresses();

// Runs the event loop on real time: `catchUp(elapsedMs)` brings the pictures
// up to the wall clock and returns false once the run is over; then the view
// sends what changed. SIGINT and SIGTERM end the run too (app/Interrupt.h; the
// caller has called CatchInterrupts).
// Without `due`, a step every `intervalMs`. With it, a step when `due()` (asked
// after every step) says the run needs one for its own sake, in ms from now
// (its timers, its blink, its clock's next second), and never more than
// `intervalMs` apart: an idle run sleeps until then.
// `onNews`, when given, is handed a wake that any thread may call when a link
// has news: a step then follows at once (one queued, however many calls) when
// the view can send an update (WebView::CanSend); while it cannot, the step
// waits for a viewer with room, at most kLongestHeldNewsMs. It is handed null
// before RunLive returns.
using NewsHook = std::function<void(std::function<void()> wake)>;
constexpr int kLongestHeldNewsMs = 20;
using DueHook = std::function<int64_t()>;
void RunLive(web::WebView& view, int64_t intervalMs, const std::function<bool(int64_t elapsedMs)>& catchUp,
             const NewsHook& onNews = {}, const DueHook& due = {});
// The wait before the next step: `due` ms, at least 1 and at most `longest`.
int NextWaitMs(int64_t due, int64_t longest);
// A wake for a link's news, safe from any thread: it queues one call of
// `step` on `context`'s thread, however often it is called before that runs.
std::function<void()> StepOnNews(QObject& context, std::atomic<bool>& queued,
                                 const std::function<void()>& step);

}  // namespace q42::app
