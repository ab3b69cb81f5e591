// The logins' rules apart from the server: sessions end after the idle time
// or at logout; failed logins wait longer each time, per name and per
// address, then lock; a success clears them; floods cannot grow the tables.
#include "web/Auth.h"

#include <gtest/gtest.h>

#include <set>

namespace q42::web {
namespace {

AuthLimits Limits() {
  AuthLimits l;
  l.idleMs = 10'000;
  l.firstDelayMs = 100;
  l.maxDelayMs = 1000;
  l.lockAfter = 6;
  l.lockMs = 60'000;
  l.maxSessions = 3;
  l.maxTracked = 8;
  return l;
}

TEST(Sessions, EndAfterTheIdleTimeOrAtLogoutAndIdsAreFresh) {
  Sessions s(Limits());
  const std::string a = s.Open("ann", Role::Operator, 0);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(s.Open("ann", Role::Operator, 0), a);  // a second login is a second session
  ASSERT_TRUE(s.Find(a, 9'999));
  EXPECT_EQ(s.Find(a, 9'999)->role, Role::Operator);
  // Each use starts the idle time again.
  EXPECT_TRUE(s.Find(a, 19'998));
  EXPECT_FALSE(s.Find(a, 29'998));
  EXPECT_FALSE(s.Find(a, 29'999));  // once over, over for good
  const std::string b = s.Open("bob", Role::Viewer, 30'000);
  s.Close(b);
  EXPECT_FALSE(s.Find(b, 30'001));
  EXPECT_FALSE(s.Find("", 30'001));
}

TEST(Sessions, TooManyPushOutTheLeastRecentlyUsed) {
  Sessions s(Limits());
  const std::string a = s.Open("a", Role::Viewer, 0), b = s.Open("b", Role::Viewer, 1),
                    c = s.Open("c", Role::Viewer, 2);
  ASSERT_TRUE(s.Find(a, 3));  // a is now the most recent
  const std::string d = s.Open("d", Role::Viewer, 4);
  EXPECT_EQ(s.size(), 3u);
  EXPECT_TRUE(s.Find(a, 5));
  EXPECT_FALSE(s.Find(b, 5));
  EXPECT_TRUE(s.Find(c, 5));
  EXPECT_TRUE(s.Find(d, 5));
}

TEST(LoginGuard, WaitDoublesThenLocksPerNameAndPerAddress) {
  LoginGuard g(Limits());
  EXPECT_EQ(g.WaitMs("ann", "10.0.0.1", 0), 0);
  const int64_t waits[] = {100, 200, 400, 800, 1000};  // then the bound
  int64_t now = 0;
  for (int64_t w : waits) {
    g.Failed("ann", "10.0.0.1", now);
    EXPECT_EQ(g.WaitMs("ann", "10.0.0.1", now), w);
    // The name is slowed from any address, the address for any name.
    EXPECT_EQ(g.WaitMs("ann", "10.0.0.2", now), w);
    EXPECT_EQ(g.WaitMs("bob", "10.0.0.1", now), w);
    EXPECT_EQ(g.WaitMs("bob", "10.0.0.2", now), 0);
    EXPECT_FALSE(g.Locked("ann", "10.0.0.1", now));
    now += w;
  }
  g.Failed("ann", "10.0.0.1", now);  // the sixth
  EXPECT_TRUE(g.Locked("ann", "10.0.0.9", now));
  EXPECT_TRUE(g.Locked("zed", "10.0.0.1", now));
  EXPECT_EQ(g.WaitMs("ann", "10.0.0.1", now), 60'000);
  EXPECT_TRUE(g.Locked("ann", "10.0.0.1", now + 59'999));
  EXPECT_FALSE(g.Locked("ann", "10.0.0.1", now + 60'000));
  // After the lock a failure starts again from the first wait.
  g.Failed("ann", "10.0.0.1", now + 60'000);
  EXPECT_EQ(g.WaitMs("ann", "10.0.0.1", now + 60'000), 100);
  g.Succeeded("ann", "10.0.0.1");
  EXPECT_EQ(g.WaitMs("ann", "10.0.0.1", now + 60'000), 0);
}

TEST(LoginGuard, AFloodOfNamesKeepsTheTableBoundedAndTheLockOfTheAddress) {
  LoginGuard g(Limits());
  for (int i = 0; i < 1000; ++i) g.Failed("name" + std::to_string(i), "10.0.0.1", i * 10);
  // Every name is new, the address is the same one: it is locked whatever name it tries.
  EXPECT_TRUE(g.Locked("anyone", "10.0.0.1", 9'990));
  EXPECT_FALSE(g.Locked("anyone", "10.0.0.2", 9'990));
  // The most recent names are still slowed; the table holds no more than its bound.
  EXPECT_GT(g.WaitMs("name999", "10.0.0.2", 9'990), 0);
  EXPECT_EQ(g.WaitMs("name0", "10.0.0.2", 9'990), 0);
}

}  // namespace
}  // namespace q42::web
