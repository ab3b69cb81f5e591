// The bundled project as the build made it, for the benchmarks that run on it.
#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "host/Host.h"
#include "view/Renderer.h"

namespace q42::bench {

// Whether the build made the bundled project; skips the benchmark when not.
inline bool ProjectBuilt(benchmark::State& state) {
  if (std::filesystem::exists(std::filesystem::path(Q42_BUILD_PROJECT_DIR) / "Project.json")) return true;
  state.SkipWithError("the bundled project is not built");
  return false;
}

// A host on the bundled project with its control created, shown and one timer tick on, log off.
inline std::unique_ptr<host::Host> ShownHost() {
  view::EnsureGuiApplication();
  host::HostOptions o;
  o.project = Q42_BUILD_PROJECT_DIR;
  auto h = std::make_unique<host::Host>(o);
  h->SetLogging(false);
  h->Create();
  h->Show();
  h->Tick();
  return h;
}

}  // namespace q42::bench
