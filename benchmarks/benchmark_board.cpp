// How fast the simulated board runs the firmware, as device seconds per wall second: idle with only
// the 1 ms tick, and with the modem link receiving back-to-back characters at its full line rate
// while the main flow drains the ring buffer by polling, as the modem driver does.
//
// Each iteration covers ten seconds of device time, so the per-iteration set-up noise of the
// benchmark library is small against the work measured.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Platform/Sim/board.h"
#include "tests/support/fixture.h"
#include "usart.h"

namespace {

constexpr uint32_t kDeviceMsPerIteration = 10'000;
constexpr uint32_t kModemBaud = 115200;

double Seconds(sim::Nanos ns) {
  return static_cast<double>(ns) / static_cast<double>(sim::kSecond);
}

// A board fresh from power-on with the tick running, as the firmware has it after HAL_Init.
// Records are off: they are a test aid, and over thousands of device seconds they would only grow.
bool StartBoard(benchmark::State& state) {
  test::PowerOnReset();
  test::board().set_recording(false);
  if (HAL_Init() != HAL_OK) {
    state.SkipWithError("HAL_Init failed");
    return false;
  }
  return true;
}

void ReportDeviceTime(benchmark::State& state, sim::Nanos device_ns) {
  state.counters["device_s"] = benchmark::Counter(Seconds(device_ns), benchmark::Counter::kIsRate);
}

// Nothing but SysTick: every millisecond the board fires the tick and runs the firmware's
// SysTick_Handler, while the main flow sits in HAL_Delay.
void BM_IdleSysTick(benchmark::State& state) {
  if (!StartBoard(state)) {
    return;
  }
  test::TestBench& b = test::board();
  const sim::Nanos start = b.scheduler.Now();
  const uint32_t first_tick = b.mcu.Tick();
  for (auto _ : state) {
    HAL_Delay(kDeviceMsPerIteration);
  }
  const sim::Nanos elapsed = b.scheduler.Now() - start;
  // Every millisecond that passed must have gone through the handler, or the figure is hollow.
  const uint64_t ticks = b.mcu.Tick() - first_tick;
  if (ticks != elapsed / sim::kMillisecond) {
    state.SkipWithError("SysTick_Handler did not run once per millisecond");
    return;
  }
  ReportDeviceTime(state, elapsed);
}
// The idle loop is short enough per tick that a cold start (caches, clock ramp) skews a
// half-second run; a warm-up steadies it.
BENCHMARK(BM_IdleSysTick)->UseRealTime()->MinWarmUpTime(0.5)->Unit(benchmark::kMillisecond);

// The modem's side of the modem link, never pausing between characters. It keeps a few characters
// queued ahead on the line and tops them up from an event of its own, so the line never falls
// idle and the scheduler's queue stays a handful long however long the run is.
class BusyModem {
 public:
  BusyModem(sim::Scheduler& scheduler, sim::UartWire& wire) : scheduler_(scheduler), wire_(wire) {}
  void Start() { Refill(); }
  uint8_t NextExpected() const { return static_cast<uint8_t>(read_); }
  void Consumed() { ++read_; }
  uint64_t Read() const { return read_; }

 private:
  void Refill() {
    while (wire_.FreeAt() < scheduler_.Now() + kAhead) {
      wire_.Send(static_cast<uint8_t>(sent_++));
    }
    scheduler_.Schedule(wire_.FreeAt() - kAhead / 2, [this] { Refill(); });
  }

  sim::Scheduler& scheduler_;
  sim::UartWire& wire_;
  const sim::Nanos kAhead = 8 * sim::BitTimes(10, kModemBaud);
  uint64_t sent_ = 0;
  uint64_t read_ = 0;
};

void BM_Usart1ReceiveFullRate(benchmark::State& state) {
  if (!StartBoard(state)) {
    return;
  }
  if (MX_USART1_UART_Init() != HAL_OK) {
    state.SkipWithError("MX_USART1_UART_Init did not arm reception");
    return;
  }
  test::TestBench& b = test::board();
  BusyModem modem(b.scheduler, b.wiring.modem_link());
  const sim::Nanos start = b.scheduler.Now();
  modem.Start();
  bool in_order = true;
  for (auto _ : state) {
    const uint32_t begin = HAL_GetTick();
    while (HAL_GetTick() - begin < kDeviceMsPerIteration) {
      uint8_t byte = 0;
      while (LTE_UART_ReceiveSingleData(&byte) == 0) {
        in_order = in_order && byte == modem.NextExpected();
        modem.Consumed();
      }
    }
  }
  const sim::Nanos elapsed = b.scheduler.Now() - start;
  // The line must really have been busy end to end, with every character taken in order and
  // none lost: a run that dropped or stalled would flatter the figure.
  const uint64_t on_the_line = elapsed / sim::BitTimes(10, kModemBaud);
  if (!in_order || UART_RxDropped != 0 || b.mcu.usart1.overruns != 0 ||
      modem.Read() + 2 < on_the_line) {
    state.SkipWithError("the modem link did not receive every character at full rate");
    return;
  }
  ReportDeviceTime(state, elapsed);
  state.counters["rx_bytes"] =
      benchmark::Counter(static_cast<double>(modem.Read()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Usart1ReceiveFullRate)
    ->UseRealTime()
    ->MinWarmUpTime(0.5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
