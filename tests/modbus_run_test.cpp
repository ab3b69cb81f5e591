// The whole chain: `mainpicture run --link modbus://...` as a process against
// a controller on a loopback port: values in the state document, the lost
// link in the pixels, a wrong register map refused before anything runs.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "ChildProcess.h"
#include "app/ScratchFolder.h"
#include "link/modbus/ModbusServer.h"

namespace q42::link::modbus {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const std::string kSpeed = "Ch1.Q42_T_zyk_allge<.mQ42_drehzahl>";
const std::string kGood = "Ch1.Q42_T_zyk_allge<.mQ42_p_gut>";

struct Scratch {
  q42::app::ScratchFolder folder{"q42-modbus-run"};
  const fs::path& dir = folder.root();
};

Settings BundledMap() {
  std::ifstream in(std::string(Q42_BUILD_PROJECT_DIR) + "/Link.json");
  return ParseSettings(json::parse(in)["channels"]["Ch1"]["modbus"], "Link.json: channels.Ch1.modbus", "Ch1");
}

std::optional<json> ReadState(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  try {
    return json::parse(in);
  } catch (const json::exception&) {
    return std::nullopt;  // being replaced
  }
}

// Whether the process has a handler for `signal` yet (one sent earlier would end it).
bool Catches(const testing::ChildProcess& p, int signal) {
  std::ifstream status("/proc/" + std::to_string(p.pid()) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return false;
}

// Asks the run for its state document until `done` holds.
std::optional<json> StateWhen(testing::ChildProcess& run, const fs::path& file,
                              const std::function<bool(const json&)>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (Catches(run, SIGUSR1)) run.Signal(SIGUSR1);
    std::this_thread::sleep_for(100ms);
    if (auto s = ReadState(file); s && done(*s)) return s;
  }
  return std::nullopt;
}

// The header's link banner: strongly red in the middle of the header.
bool BannerShown(const fs::path& png) {
  QImage image(QString::fromStdString(png.string()));
  if (image.isNull()) return false;
  const QColor c = image.pixelColor(image.width() / 2, 25);
  return c.red() > 140 && c.green() < 60 && c.blue() < 60;
}

TEST(ModbusRun, ValuesReachThePanelAndALostControllerIsDrawnAsSuch) {
  Scratch scratch;
  auto plc = std::make_unique<Server>(BundledMap(), "127.0.0.1", 0);
  plc->Put(kSpeed, Variant::Int(123));
  plc->Put(kGood, Variant::Long(98765));
  const fs::path state = scratch.dir / "state.json", out = scratch.dir / "out";
  testing::ChildProcess run(
      {Q42_MAINPICTURE, "run", "--headless", "--project", Q42_BUILD_PROJECT_DIR, "--link",
       "modbus://127.0.0.1:" + std::to_string(plc->Port()) + "/1", "--duration", "7", "--snapshot-every", "1",
       "--state", state.string(), "--out", out.string()},
      (scratch.dir / "err.txt").string());
  auto live = StateWhen(
      run, state,
      [](const json& s) {
        return s["link"]["state"] == "connected" && s["link"]["variables"][kSpeed]["current"] == true;
      },
      4s);
  ASSERT_TRUE(live);
  const json& l = (*live)["link"];
  EXPECT_EQ(l["kind"], "modbus");
  EXPECT_NE((*live)["variables"][kSpeed].dump().find("123"), std::string::npos)
      << (*live)["variables"][kSpeed];
  EXPECT_NE((*live)["variables"][kGood].dump().find("98765"), std::string::npos);
  for (const auto& [name, v] : l["variables"].items()) EXPECT_EQ(v["current"], true) << name;
  EXPECT_EQ(l["variables"].size(), BundledMap().entries.size());

  plc.reset();  // the controller is gone; the link file's stale setting is 2 s
  const auto off = std::chrono::steady_clock::now();
  auto lost = StateWhen(
      run, state, [](const json& s) { return s["link"]["state"] == "lost"; }, 3500ms);
  ASSERT_TRUE(lost);
  EXPECT_LT(std::chrono::steady_clock::now() - off, 3100ms);  // the setting + 1 s (and one ask)
  EXPECT_EQ((*lost)["link"]["variables"][kSpeed]["current"], false);
  EXPECT_NE((*lost)["variables"][kSpeed].dump().find("123"), std::string::npos);  // kept, not current

  ASSERT_EQ(run.Wait(10s), 0);
  EXPECT_FALSE(BannerShown(out / "frame_000001.png"));
  EXPECT_TRUE(BannerShown(out / "last.png"));
}

TEST(ModbusRun, AWrongRegisterMapIsRefusedNamingFileAndEntry) {
  Scratch scratch;
  const fs::path project = scratch.dir / "project";
  fs::copy(Q42_BUILD_PROJECT_DIR, project, fs::copy_options::recursive);
  json link = json::parse(std::ifstream(project / "Link.json"));
  link["channels"]["Ch1"]["modbus"]["registers"][kSpeed]["type"] = "int8";
  std::ofstream(project / "Link.json") << link.dump(2);
  const fs::path err = scratch.dir / "err.txt";
  testing::ChildProcess run(
      {Q42_MAINPICTURE, "run", "--headless", "--project", project.string(), "--link",
       "modbus://127.0.0.1:1/1", "--duration", "1", "--out", (scratch.dir / "out").string()},
      err.string());
  EXPECT_EQ(run.Wait(20s), 2);
  std::ifstream in(err);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Link.json: channels.Ch1.modbus.registers.\"" + kSpeed + "\": unknown type \"int8\""),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace q42::link::modbus
