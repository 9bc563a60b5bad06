// Every access of the image to a modelled register, as a line of the trace:
//
//   [    0.000412] RCC.CR w 0x00030000 HSEON HSERDY  pc 0x080012a4 HAL_RCC_OscConfig+0x34 (...)
//
// the register by its name, read (r) or written (w), the value, its fields that are not zero by
// their names in the register description, and the instruction by its address, function and
// source line. A byte or halfword access says its size (w1, r2). Reads of one register that
// repeat its value from one instruction, as a wait for a ready flag does, are one line that ends
// in how many there were; a line is at most kMaxLine characters.
#ifndef EMU_REGISTER_TRACE_H
#define EMU_REGISTER_TRACE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Emulator/cpu/bus.h"
#include "Emulator/cpu/core_observer.h"
#include "Emulator/cpu/symbolizer.h"
#include "Engine/trace_vcd.h"

namespace emu {

class RegisterTrace : public CoreObserver {
 public:
  // `only`: the models (by their names on the bus: RCC, USART1, GPIOB, SysTick, ...) whose
  // registers are traced; every model when empty. Throws std::invalid_argument naming a model
  // the bus does not have, and the ones it has.
  // The lines go to `trace`, which writes in time order: a line of repeated reads is written when
  // they end, and what came after its first read waits for it.
  RegisterTrace(const Bus& bus, const Symbolizer& symbols, const std::vector<std::string>& only,
                sim::TraceWriter& trace);

  void OnBusAccess(const BusEvent& access) override;
  // The passes jumped over read the register again: they count in the open line.
  void OnPassesSkipped(uint64_t passes, uint64_t period) override;
  // Writes the line of reads still being counted (at the end of a run).
  void Flush();

  static constexpr size_t kMaxLine = 400;

 private:
  std::string Name(const Bus::Mapping& model, uint32_t address, uint32_t value, unsigned size,
                   std::string* fields) const;
  std::string Line(const BusEvent& a) const;

  const Bus& bus_;
  const Symbolizer& symbols_;
  std::vector<std::string> only_;
  sim::TraceWriter& trace_;
  std::map<uint32_t, std::string> listed_;  // the names of the registers the models list
  std::optional<BusEvent> open_;            // the read being repeated
  uint64_t repeats_ = 0;
};

}  // namespace emu

#endif  // EMU_REGISTER_TRACE_H
