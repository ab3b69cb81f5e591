// `expect-count` holds only for exactly the count asked for, with every field
// filter applied: a check that passes falsely is the worst fault a checker has.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/Script.h"
#include "app/ScriptRunner.h"
#include "tests/BundledProject.h"
#include "view/Renderer.h"

namespace q42::app {
namespace {

class ScriptExpectCountTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { view::EnsureGuiApplication(); }
  static void TearDownTestSuite() { view::ReleaseGuiApplication(); }

  // Runs the script on the copy; the exit code and what went to standard error.
  std::pair<int, std::string> Run(const std::string& text) {
    const Script script = ParseScript(text, "count.scn");
    std::ostringstream out, err;
    ScriptRunner runner(script, copy_.dir(), out, err);
    const int code = runner.Run();
    return {code, err.str()};
  }

  testing::BundledCopy copy_{"q42count"};
};

TEST_F(ScriptExpectCountTest, HoldsForExactlyTheCountWithEveryFilter) {
  // Two reports of one failing read of word 2: number 1007, procedure
  // WarnungSymbolErfassen, the first one first.
  const std::string prefix =
      "create\nlog-clear\nfail get \"Warn_Q42_Server(2)\" Value 2\ncall WarnungSymbolErfassen\n";
  struct Case {
    const char* line;
    int actual;  // what the log holds; the line asks for its own count
    bool holds;
  } cases[] = {
      {"expect-count report 2", 2, true},
      {"expect-count report 1", 2, false},  // more found than expected
      {"expect-count report 3", 2, false},  // fewer
      {"expect-count report 0", 2, false},
      {"expect-count closeme 1", 0, false},
      // A text field.
      {"expect-count report 2 procedure \"WarnungSymbolErfassen\"", 2, true},
      {"expect-count report 1 procedure \"WarnungSymbolErfassen\"", 2, false},
      {"expect-count report 0 procedure \"Timer_Timer\"", 0, true},
      {"expect-count report 2 procedure \"Timer_Timer\"", 0, false},
      // A number field.
      {"expect-count report 2 number 1007", 2, true},
      {"expect-count report 3 number 1007", 2, false},
      {"expect-count report 2 number 1006", 0, false},
      // A Boolean field.
      {"expect-count report 1 first true", 1, true},
      {"expect-count report 2 first true", 1, false},
      {"expect-count report 0 first false", 1, false},
      // A field the entries do not have, and a null value.
      {"expect-count report 0 name \"x\"", 0, true},
      {"expect-count report 2 name \"x\"", 0, false},
      {"expect-count set 0 value null", 0, true},
      // Every filter counts, not only the first.
      {"expect-count report 1 procedure \"WarnungSymbolErfassen\" first false", 1, true},
      {"expect-count report 2 procedure \"WarnungSymbolErfassen\" first false", 1, false},
      {"expect-count report 2 number 1007 procedure \"Timer_Timer\"", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto [code, err] = Run(prefix + c.line + "\n");
    EXPECT_EQ(code, c.holds ? 0 : 1);
    if (!c.holds) {
      EXPECT_NE(err.find(", actual " + std::to_string(c.actual) + "\n"), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace q42::app
