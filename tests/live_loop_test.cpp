// The real-time loop of the remote view: a link's news steps it at once, not at
// the next tick of its interval (held a little while no viewer can take an
// update), and the wake it handed out is taken back.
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

// With nothing due and no news the loop sleeps: the steps are the news and those the due
// hook asked for, each at the wait it named, never a tick of its own in between.
TEST(LiveLoop, AnIdleLoopStepsOnlyWhenNewsComesOrItsDueHookAsks) {
  view::EnsureGuiApplication();
  {
    web::WebView view(web::WebOptions{});
    // Only a safety net: a loop that ignored the due hook would wait its hour.
    QTimer::singleShot(30'000, [] { QCoreApplication::quit(); });
    std::function<void()> wake;
    int steps = 0, asked = 0, unasked = 0;
    bool newsSent = false;
    const auto news = [&] {
      newsSent = true;
      wake();
    };
    // Due: far off for the first three steps (news alone steps them), then in 5 ms (the hook
    // alone steps the rest), until the eighth step ends the run.
    RunLive(
        view, 3'600'000,
        [&](int64_t) {
          ++steps;
          if (steps <= 3 && !newsSent) ++unasked;
          newsSent = false;
          // The next news only once this step is done: each wake is one step.
          if (steps < 3) QTimer::singleShot(30, news);
          return steps < 8;
        },
        [&](std::function<void()> w) {
          wake = std::move(w);
          if (wake) QTimer::singleShot(30, news);
        },
        [&]() -> int64_t {
          ++asked;
          return steps < 3 ? int64_t{3'600'000} : int64_t{5};
        });
    EXPECT_EQ(unasked, 0) << "the loop stepped with no news and nothing due";
    EXPECT_EQ(steps, 8) << "the due hook's wait did not step the loop";
    EXPECT_EQ(asked, 7) << "the due hook is asked after every step that goes on";
  }
  view::ReleaseGuiApplication();
}

// No viewer can take an update (none is open): a burst of news is taken by a
// few steps, each within the longest hold of the news before it, not a step each.
TEST(LiveLoop, NewsWaitsWhileNoViewerCanTakeAnUpdateButNoLongerThanTheHold) {
  view::EnsureGuiApplication();
  {
    web::WebView view(web::WebOptions{});
    ASSERT_FALSE(view.CanSend());
    // Only a safety net: a loop that held news for good would wait its hour.
    QTimer::singleShot(30'000, [] { QCoreApplication::quit(); });
    std::function<void()> wake;
    int news = 0, steps = 0, stepsAfterTheLast = 0;
    QTimer burst;
    burst.setInterval(2);
    QObject::connect(&burst, &QTimer::timeout, [&] {
      if (++news == 60) burst.stop();
      wake();
    });
    RunLive(
        view, 3'600'000,
        [&](int64_t) {
          ++steps;
          if (news == 60) ++stepsAfterTheLast;
          return stepsAfterTheLast == 0;  // the last news taken: the run is over
        },
        [&](std::function<void()> w) {
          wake = std::move(w);
          if (wake) burst.start();
        },
        [] { return int64_t{3'600'000}; });
    EXPECT_EQ(news, 60);
    EXPECT_EQ(stepsAfterTheLast, 1) << "the last news was never taken";
    EXPECT_LT(steps, 30) << "a step for each news nobody could be sent";
    EXPECT_GE(steps, 2) << "news held past the longest hold";
  }
  view::ReleaseGuiApplication();
}

TEST(LiveLoop, TheWaitIsTheDueTimeWithinOneMillisecondAndTheLongest) {
  struct Case {
    int64_t due, longest;
    int wait;
  } cases[] = {
      {0, 500, 1},     {-20, 500, 1},         {1, 500, 1}, {137, 500, 137},
      {500, 500, 500}, {INT64_MAX, 500, 500}, {40, 0, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NextWaitMs(c.due, c.longest), c.wait) << c.due << " within " << c.longest;
}

}  // namespace
}  // namespace q42::app
