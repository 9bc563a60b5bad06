#include "Platform/Sim/board.h"

#include "Platform/Sim/firmware_statics.h"
#include "Platform/Sim/run.h"
#include "firmware_if.h"

namespace sim {

HalBoard::HalBoard(Bench& bench)
    : mcu(bench.scheduler, bench.wiring), link_losses(UART_RxDropped, bench.wiring), bench_(bench) {
  mcu.SetHandlerObserver(this);
  InstallMcu(&mcu);
}

HalBoard::~HalBoard() {
  mcu.SetHandlerObserver(nullptr);
  InstallMcu(nullptr);
}

void HalBoard::PowerOn(uint32_t initial_tick) {
  mcu.Reset();
  ResetFirmwareStatics();
  link_losses.Reset();
  mcu.SetTick(initial_tick);
  mcu.set_recording(recording_);
  for (const auto& [call, nth] : faults_) {
    mcu.Fail(call, nth);
  }
}

RunEnd HalBoard::Run(Nanos limit) {
  bench_.scheduler.SetTimeLimit(limit);
  RunEnd end;
  try {
    end.ending = RunFirmware();
  } catch (...) {
    link_losses.Flush();
    throw;
  }
  link_losses.Flush();
  return end;
}

// Time moves only inside platform calls, and the next one to move it ends the run.
void HalBoard::Stop() { bench_.scheduler.SetTimeLimit(bench_.scheduler.Now()); }

LinkLossCount HalBoard::Losses() const { return {link_losses.dropped(), mcu.usart1.overruns}; }

namespace {

// The fault as --fail gives it: "HAL_UART_Init", or "HAL_UART_Init:2" for its second call.
std::string FailText(const Mcu::Fault& f) {
  return std::string(NameOf(f.call)) + (f.nth == 0 ? "" : ":" + std::to_string(f.nth));
}

}  // namespace

std::string HalBoard::SummaryExtras() const {
  std::string extras;
  for (const Mcu::Fault& f : mcu.Unstruck()) {
    extras += "never struck: " + FailText(f) + ", ";
  }
  return extras;
}

std::vector<std::string> HalBoard::Warnings() const {
  std::vector<std::string> out;
  for (const Mcu::Fault& f : mcu.Unstruck()) {
    const unsigned made = mcu.CallCount(f.call);
    const std::string name(NameOf(f.call));
    out.push_back("--fail " + FailText(f) + " never struck: the firmware made " +
                  (made == 0 ? std::string("no call") : std::to_string(made) + " call") +
                  (made > 1 ? "s" : "") + " of " + name);
  }
  return out;
}

void HalBoard::AfterHandler(IRQn_Type irq) {
  if (irq == USART1_IRQn) {
    link_losses.AfterReceive();
  }
}

}  // namespace sim
