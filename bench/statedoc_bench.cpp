// The state document of a project with many variables, as --json and dump
// write it, and one `expect` on a variable after each change.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/ScratchFolder.h"
#include "app/Script.h"
#include "app/ScriptRunner.h"
#include "host/Host.h"
#include "view/StateDocument.h"

namespace {

namespace fs = std::filesystem;

// A project declaring `count` Long variables v0 ... v<count-1>.
class ManyVariables {
 public:
  explicit ManyVariables(int64_t count) : scratch_("q42-bench-vars"), dir_(scratch_.root()) {
    std::ofstream json(dir_ / "Project.json");
    json << "{\"variables\":[";
    for (int64_t i = 0; i < count; ++i)
      json << (i ? "," : "") << "{\"name\":\"v" << i << "\",\"type\":\"Long\",\"value\":" << i << "}";
    json << "]}";
  }
  const fs::path& dir() const { return dir_; }

 private:
  q42::app::ScratchFolder scratch_;
  fs::path dir_;
};

void BM_StateDocumentDump(benchmark::State& state) {
  ManyVariables project(state.range(0));
  q42::host::HostOptions options;
  options.project = project.dir();
  q42::host::Host host(options);
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = q42::view::StateDocument(host).dump(2);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["variables"] = static_cast<double>(state.range(0));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StateDocumentDump)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// 100 times: a variable set, then an expectation on one variable.
void BM_ExpectAfterEachChange(benchmark::State& state) {
  ManyVariables project(state.range(0));
  std::string text;
  for (int i = 0; i < 100; ++i)
    text += "var v1 " + std::to_string(i) + "\nexpect /variables/v1 " + std::to_string(i) + "\n";
  const q42::app::Script script = q42::app::ParseScript(text, "bench.scn");
  for (auto _ : state) {
    std::ostringstream out, err;
    q42::app::ScriptRunner runner(script, project.dir(), out, err);
    if (runner.Run() != 0) state.SkipWithError(err.str().c_str());
  }
  state.counters["variables"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ExpectAfterEachChange)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
