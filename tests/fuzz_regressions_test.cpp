// Replays the fuzzers' seeds and the inputs they once broke the code with
// (tests/fuzz-corpus/TARGET/regressions/), holding each to the same properties
// the fuzzer does (fuzz/Targets.h), in the ordinary build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/ScratchFolder.h"
#include "fuzz/PictureSeeds.h"
#include "fuzz/Targets.h"
#include "host/PictureCache.h"
#include "platform/Fault.h"
#include "tests/Files.h"

namespace fs = std::filesystem;

namespace {

// Lists the target's files in all subfolders, so seeds and regressions come together. A missing
// folder gives an empty list, not an exception; callers decide whether that is a failure.
std::vector<fs::path> Inputs(const std::string& target) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(Q42_SOURCE_DIR) / "tests" / "fuzz-corpus" / target;
  std::error_code ec;
  // With the error code passed in, a failing open or step ends the loop and keeps the files found
  // so far.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes every run replay the inputs in the same order.
  std::sort(files.begin(), files.end());
  return files;
}

class FuzzRegressionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("q42-fuzz-replay");
    scratch_ = folder_->root();
  }
  void TearDown() override { folder_.reset(); }

  // Runs one target over each of its inputs. Exceptions are caught per file, so one bad input is
  // reported by name and the rest are still replayed.
  void Replay(const std::string& target, const std::function<void(std::string_view)>& run) {
    const std::vector<fs::path> files = Inputs(target);
    // An empty list fails the test, or a moved or misspelled corpus folder would pass unnoticed.
    EXPECT_FALSE(files.empty()) << "no inputs for " << target;
    for (const fs::path& f : files) {
      try {
        // The view points into a temporary that lasts only for this call, so run must not keep it.
        run(q42::testing::ReadFile(f));
      } catch (const q42::fuzz::Broken& e) {
        ADD_FAILURE() << f.filename() << ": " << e.what();
      } catch (const std::exception& e) {
        ADD_FAILURE() << f.filename() << ": escaped: " << e.what();
      }
    }
  }

  // Optional so that the folder is made in SetUp and destroyed in TearDown, anew for each test.
  std::optional<q42::app::ScratchFolder> folder_;
  fs::path scratch_;
};

TEST_F(FuzzRegressionsTest, Profile) {
  Replay("profile", [&](std::string_view in) { q42::fuzz::Profile(in, scratch_); });
}

TEST_F(FuzzRegressionsTest, Picture) {
  // The seeds are built in code, and every one of them is a picture.
  for (const auto& [name, bytes] : q42::fuzz::PictureSeeds()) {
    q42::fuzz::WriteFile(scratch_ / name, bytes);
    // A new cache for every seed, so no picture kept from an earlier one can answer for it.
    q42::host::PictureCache cache;
    try {
      EXPECT_FALSE(cache.Load(scratch_ / name)->isNull()) << name;
      q42::fuzz::Picture(bytes, scratch_);
    } catch (const std::exception& e) {
      ADD_FAILURE() << name << ": " << e.what();
    }
  }
  // Replay treats an empty list as a failure, but this target may have no files, its seeds being
  // built in code.
  if (!Inputs("picture").empty())
    Replay("picture", [&](std::string_view in) { q42::fuzz::Picture(in, scratch_); });
}

TEST_F(FuzzRegressionsTest, Script) {
  Replay("script", [](std::string_view in) { q42::fuzz::Script(in); });
}

TEST_F(FuzzRegressionsTest, AlarmsFile) {
  Replay("alarms", [&](std::string_view in) { q42::fuzz::AlarmsFile(in); });
}

TEST_F(FuzzRegressionsTest, Variant) {
  Replay("variant", [](std::string_view in) { q42::fuzz::Variants(in); });
}

TEST_F(FuzzRegressionsTest, Json) {
  Replay("json", [](std::string_view in) { q42::fuzz::Json(in); });
}

TEST_F(FuzzRegressionsTest, Frames) {
  Replay("frames", [](std::string_view in) { q42::fuzz::Frames(in); });
}

}  // namespace
