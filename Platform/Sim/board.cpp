#include "Platform/Sim/board.h"

#include "Platform/Sim/firmware_statics.h"
#include "usart.h"

namespace sim {

Board::Board() : link_losses(UART_RxDropped, wiring) {
  wiring.AddObserver(&recorder);
  mcu.SetHandlerObserver(this);
  wiring.console_line().AttachPeer(&terminal);
  InstallMcu(&mcu);
}

Board::~Board() {
  mcu.SetHandlerObserver(nullptr);
  InstallMcu(nullptr);
  wiring.RemoveObserver(&recorder);
  wiring.console_line().AttachPeer(nullptr);
}

void Board::Reset() {
  scheduler.Reset();
  wiring.Reset();
  recorder.Reset();
  terminal.Reset();
  mcu.Reset();
  ResetFirmwareStatics();
  link_losses.Reset();
}

void Board::AfterHandler(IRQn_Type irq) {
  if (irq == USART1_IRQn) {
    link_losses.AfterReceive();
  }
}

void Board::set_recording(bool on) {
  recorder.set_recording(on);
  mcu.set_recording(on);
}

}  // namespace sim
