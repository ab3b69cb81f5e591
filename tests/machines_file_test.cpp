// The plant's machines file: every wrong line named by its number, the good
// ones kept, names in double quotes with blanks, link URLs checked where they stand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/ScratchFolder.h"
#include "link/MachinesFile.h"

namespace q42::link {
namespace {

namespace fs = std::filesystem;

class MachinesFileTest : public ::testing::Test {
 protected:
  MachinesFile Read(const std::string& text) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
    return ReadMachinesFile(path_);
  }
  q42::app::ScratchFolder scratch_{"q42-machines"};
  fs::path path_ = scratch_.root() / "machines.txt";
};

TEST_F(MachinesFileTest, EachLineIsReadOrNamedWithWhatIsWrong) {
  struct Case {
    const char* line;
    const char* name;   // when good
    const char* error;  // a part of the error; empty when good
  };
  const Case cases[] = {
      {"Q42-01", "Q42-01", ""},
      {"Q42-01 seed=7 language=ar resolution=800", "Q42-01", ""},
      {"\"Hall 1 Q42\" language=en", "Hall 1 Q42", ""},
      {"  \t\"Q42 a\"", "Q42 a", ""},
      {"Q42 link=mqtt://127.0.0.1:1883/plant/q42", "Q42", ""},
      {"Q42 link=modbus://127.0.0.1:1502/1", "Q42", ""},
      {"\"Hall 1 Q42 language=en", "", "no closing quote"},
      {"\"\"", "", "a machine's name is 1 to 32"},
      {"\" Q42\"", "", "a machine's name is 1 to 32"},
      {"..", "", "a machine's name is 1 to 32"},
      {"Q42/01", "", "a machine's name is 1 to 32"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", "", "a machine's name is 1 to 32"},
      {"Q42 seed=x", "", "expected seed=N"},
      {"Q42 seed=1234567890", "", "expected seed=N"},
      {"Q42 language=fr", "", "not language=fr"},
      {"Q42 resolution=640", "", "not resolution=640"},
      {"Q42 colour=red", "", "not colour=red"},
      {"Q42 link=http://127.0.0.1/q42", "", "link=http://127.0.0.1/q42: expected mqtt://"},
      {"Q42 link=mqtt://", "", "link=mqtt://: "},
      {"Q42 link=modbus://127.0.0.1:99999", "", "link=modbus://127.0.0.1:99999: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const MachinesFile f = Read(std::string("# the plant\n\n") + c.line + "\n");
    ASSERT_EQ(f.machines.size(), 1u);
    const MachineLine& m = f.machines[0];
    EXPECT_EQ(m.line, 3);
    if (*c.error == '\0') {
      EXPECT_EQ(m.error, "");
      EXPECT_EQ(m.name, c.name);
      EXPECT_TRUE(f.ok());
    } else {
      EXPECT_NE(m.error.find(c.error), std::string::npos) << m.error;
      EXPECT_FALSE(f.ok());
      EXPECT_EQ(Located(path_, m).rfind(path_.string() + ":3: ", 0), 0u) << Located(path_, m);
    }
  }
}

TEST_F(MachinesFileTest, EveryBadLineIsReportedAndTheGoodOnesKept) {
  const MachinesFile f = Read(
      "A\n"
      "B colour=red\n"
      "# a comment\n"
      "\"C D\" seed=9\n"
      "A\n"
      "E link=ftp://x\n"
      "F resolution=1024\n");
  EXPECT_EQ(f.error, "");
  ASSERT_EQ(f.machines.size(), 6u);
  std::vector<int> bad;
  std::vector<std::string> good;
  for (const MachineLine& m : f.machines) {
    if (m.error.empty())
      good.push_back(m.name);
    else
      bad.push_back(m.line);
  }
  EXPECT_EQ(bad, (std::vector<int>{2, 5, 6}));
  EXPECT_EQ(good, (std::vector<std::string>{"A", "C D", "F"}));
  EXPECT_NE(f.machines[3].error.find("listed twice"), std::string::npos);
  EXPECT_EQ(f.machines[2].seed, 9u);
  EXPECT_EQ(f.machines[5].seed, 6u);  // by default its place among the machines
  EXPECT_EQ(f.machines[5].resolution, 1024);
}

TEST_F(MachinesFileTest, TheFileAsAWholeIsBounded) {
  EXPECT_NE(Read("# nothing\n\n").error.find("no machines listed"), std::string::npos);
  std::string many;
  for (size_t i = 0; i <= kMaxMachines; ++i) many += "M" + std::to_string(i) + "\n";
  const MachinesFile f = Read(many);
  const std::string past =
      ":" + std::to_string(kMaxMachines + 1) + ": more than " + std::to_string(kMaxMachines);
  EXPECT_NE(f.error.find(past + " machines"), std::string::npos) << f.error;
  EXPECT_NE(Read(std::string(2000, 'x') + "\n").machines.at(0).error.find("longer than 1024"),
            std::string::npos);
  EXPECT_NE(ReadMachinesFile(path_.string() + ".none").error.find("cannot read"), std::string::npos);
  EXPECT_NE(ReadMachinesFile(fs::temp_directory_path()).error.find("no regular file"), std::string::npos);
}

}  // namespace
}  // namespace q42::link
