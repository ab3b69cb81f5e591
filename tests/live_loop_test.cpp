// The real-time loop of the remote view: a link's news steps it at once, not at
// the next tick of its interval, and the wake it handed out is taken back.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>

#include "app/RemoteView.h"
#include "view/Renderer.h"
#include "web/WebView.h"

namespace q42::app {
namespace {

TEST(LiveLoop, NewsStepsAtOnceWhateverTheIntervalAndTheWakeIsTakenBack) {
  view::EnsureGuiApplication();
  {
    web::WebView view(web::WebOptions{});
    int steps = 0, handed = 0, takenBack = 0;
    std::atomic<bool> stop{false};
    std::thread link;
    // Only a safety net: without the wake, the loop would wait for its hour.
    QTimer::singleShot(30'000, [] { QCoreApplication::quit(); });
    RunLive(
        view, 3'600'000,
        [&](int64_t) {
          ++steps;
          return false;  // the first step ends the run
        },
        [&](std::function<void()> wake) {
          if (wake) {
            ++handed;
            // A link's thread with a burst of news, as fast as it can.
            link = std::thread([&stop, wake] {
              while (!stop) wake();
            });
          } else {
            // As the link promises: once the wake is replaced, it never runs again.
            ++takenBack;
            stop = true;
            if (link.joinable()) link.join();
          }
        });
    EXPECT_GE(steps, 1) << "news did not step the loop";
    EXPECT_EQ(handed, 1);
    EXPECT_EQ(takenBack, 1);
  }
  view::ReleaseGuiApplication();
}

}  // namespace
}  // namespace q42::app
