#include "board.h"

#include "firmware_statics.h"

namespace sim {

Board::Board() {
  wiring.AddObserver(&recorder);
  wiring.console_line().AttachPeer(&terminal);
  InstallMcu(&mcu);
}

Board::~Board() {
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
}

void Board::set_recording(bool on) {
  recorder.set_recording(on);
  mcu.set_recording(on);
}

}  // namespace sim
