// The gate every byte a WebSocket client sends passes before Qt's WebSocket reads it,
// over the stream a browser viewer sends: one masked "ack" (9 bytes) per update, read one
// at a time (as they come) or many to a read (a busy loop), beside a plain copy of the
// same bytes for the ratio.
#include <benchmark/benchmark.h>

#include <string>

#include "web/FrameGate.h"

namespace q42 {
namespace {

std::string Acks(int count) {
  const std::string ack("\x81\x83\x12\x34\x56\x78\x73\x57\x3d", 9);  // "ack" masked with that key
  std::string s;
  for (int i = 0; i < count; ++i) s += ack;
  return s;
}

void BM_FrameGateAcks(benchmark::State& state) {
  const std::string chunk = Acks(static_cast<int>(state.range(0)));
  web::FrameGate gate;
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(gate.Feed(chunk, out));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FrameGateAcks)->Arg(1)->Arg(64);

// The copy the relay makes anyway, without the gate.
void BM_FrameGateCopyOnly(benchmark::State& state) {
  const std::string chunk = Acks(static_cast<int>(state.range(0)));
  std::string out;
  for (auto _ : state) {
    out.clear();
    out.append(chunk);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FrameGateCopyOnly)->Arg(1)->Arg(64);

}  // namespace
}  // namespace q42
