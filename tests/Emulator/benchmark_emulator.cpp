// Speed of the core's run loop, in emulated instructions per second of wall time: busy waiting in
// registers (the loop's own overhead), and polling the tick with and without the idle-poll skip
// (device seconds per wall second matter there).
#include <benchmark/benchmark.h>

#include "tests/Emulator/program_fixture.h"

namespace emu {
namespace {

void Run(benchmark::State& state, uint32_t mode, bool skip) {
  if (!test::ProgramsBuilt()) {
    state.SkipWithError("no arm-none-eabi-gcc: the test programs are not built");
    return;
  }
  CoreOptions options;
  options.skip_idle_polls = skip;
  test::Program p("busy", mode, options);
  const Nanos slice = 10 * kMillisecond;
  Nanos limit = 0;
  for (auto _ : state) {
    limit += slice;
    benchmark::DoNotOptimize(p.Run(limit));
  }
  state.counters["instructions/s"] = benchmark::Counter(
      static_cast<double>(p.core().Stats().instructions), benchmark::Counter::kIsRate);
  state.counters["device s/s"] = benchmark::Counter(static_cast<double>(p.core().Now()) / kSecond,
                                                    benchmark::Counter::kIsRate);
}

void BM_BusyLoop(benchmark::State& state) { Run(state, 0, true); }
void BM_TickPolling(benchmark::State& state) { Run(state, 1, false); }
void BM_TickPollingSkipped(benchmark::State& state) { Run(state, 1, true); }

BENCHMARK(BM_BusyLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickPolling)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickPollingSkipped)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace emu

BENCHMARK_MAIN();
