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

void HalBoard::AfterHandler(IRQn_Type irq) {
  if (irq == USART1_IRQn) {
    link_losses.AfterReceive();
  }
}

}  // namespace sim
