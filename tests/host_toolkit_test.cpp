// The host's toolkit: the library file name and the language the control sees.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "control/MainPicture.h"
#include "host/EventLog.h"
#include "host/Host.h"
#include "host/TextTables.h"
#include "services/MGlobal.h"
#include "tests/HostCore.h"
#include "tests/TestProject.h"

namespace q42 {
namespace {

using namespace host_test;
using testing::TestProject;

TEST(HostToolkitTest, LibraryFileName) {
  TestProject project;
  auto host = project.MakeHost();
  EXPECT_EQ(host->module().toolkit.LibraryFileName(), "/opt/q42/Q42_MainPicture.so");
  host->options().libraryFileName.reset();
  const std::filesystem::path real = host->module().toolkit.LibraryFileName();
  EXPECT_EQ(real.stem(), "Q42_MainPicture");
  EXPECT_TRUE(real.is_absolute());
  EXPECT_TRUE(std::filesystem::exists(real));
}

TEST(HostToolkitTest, LanguageFromOptionsThenProjectThenGerman) {
  struct Case {
    const char* option;
    const char* projectLanguage;  // null: none in Project.json
    const char* used;
  } cases[] = {{"fr", "en", "fr"}, {"", "en", "en"}, {"", nullptr, "de"}};
  for (const Case& c : cases) {
    TestProject project;
    const std::string language =
        c.projectLanguage ? std::string(",\"language\":\"") + c.projectLanguage + "\"" : "";
    std::ofstream(project.dir() / "Project.json") << "{\"variables\":[]" + language + "}";
    HostOptions o;
    o.project = project.dir();
    o.language = c.option;
    Host host(o);
    host.SetLogging(false);
    host.Create();
    EXPECT_EQ(host.Texts().code(), c.used);
  }
}

}  // namespace
}  // namespace q42
