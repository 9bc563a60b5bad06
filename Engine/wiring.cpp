#include "Engine/wiring.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace sim {

Wiring::Wiring(Scheduler& scheduler) : scheduler_(scheduler) {
  for (const LineRow& row : kLines) {
    if (row.pin.kind == McuPin::Kind::kGpio) {
      pins_[static_cast<int>(row.signal)] =
          std::make_unique<PinLine>(row.signal, fanout_, scheduler_);
    } else if (row.pin.kind == McuPin::Kind::kUartTx) {
      // The UART's receive row, if it has one, is the other direction of the same line.
      std::optional<Signal> to_board;
      for (const LineRow& other : kLines) {
        if (other.pin.kind == McuPin::Kind::kUartRx && other.pin.uart == row.pin.uart) {
          to_board = other.signal;
        }
      }
      serial_[static_cast<int>(row.pin.uart)] =
          std::make_unique<UartWire>(row.signal, to_board, fanout_, scheduler_);
    }
  }
}

PinLine& Wiring::Pin(Signal s) {
  PinLine* line = pins_[static_cast<int>(s)].get();
  if (line == nullptr) {
    throw std::logic_error("not a logic line: " + std::string(SignalName(s)));
  }
  return *line;
}

UartWire& Wiring::Serial(Signal s) {
  UartWire* wire = IsSerial(s) ? serial_[static_cast<int>(Row(s).pin.uart)].get() : nullptr;
  if (wire == nullptr) {
    throw std::logic_error("not a serial line: " + std::string(SignalName(s)));
  }
  return *wire;
}

ModemSide Wiring::Modem() {
  return ModemSide{modem_link(), Pin(Signal::kModemEnable), Pin(Signal::kModemPowerKey),
                   Pin(Signal::kModemStart), *this};
}

PinLine* Wiring::AtGpio(uint8_t port, uint8_t pin) {
  for (const LineRow& row : kLines) {
    if (row.pin.kind == McuPin::Kind::kGpio && row.pin.port == port && row.pin.pin == pin) {
      return pins_[static_cast<int>(row.signal)].get();
    }
  }
  return nullptr;
}

UartWire* Wiring::AtUart(Uart uart) { return serial_[static_cast<int>(uart)].get(); }

Nanos Wiring::OldestInFlight() const {
  Nanos oldest = kNever;
  for (const auto& line : serial_) {
    oldest = std::min(oldest, line->OldestInFlight());
  }
  return oldest;
}

void Wiring::RemoveObserver(Observer* observer) { std::erase(fanout_.observers, observer); }

void Wiring::Mute(bool muted, Observer* keep) {
  if (muted == is_muted_) {
    return;
  }
  is_muted_ = muted;
  if (muted) {
    muted_.swap(fanout_.observers);
    fanout_.observers.clear();
    if (std::find(muted_.begin(), muted_.end(), keep) != muted_.end()) {
      fanout_.observers.push_back(keep);
    }
  } else {
    fanout_.observers.swap(muted_);
    muted_.clear();
  }
}

void Wiring::Note(std::string_view text) { fanout_.OnNote(scheduler_.Now(), text); }

void Wiring::Reset() {
  for (auto& pin : pins_) {
    if (pin) {
      pin->Reset();
    }
  }
  for (auto& wire : serial_) {
    if (wire) {
      wire->Reset();
    }
  }
}

void Wiring::Fanout::OnPin(const PinEdge& edge) {
  for (Observer* o : observers) {
    o->OnPin(edge);
  }
}

void Wiring::Fanout::OnUartChar(const UartChar& c) {
  for (Observer* o : observers) {
    o->OnUartChar(c);
  }
}

void Wiring::Fanout::OnNote(Nanos t, std::string_view text) {
  for (Observer* o : observers) {
    o->OnNote(t, text);
  }
}

}  // namespace sim
