#include "Emulator/wba52/clock_gate.h"

#include "Emulator/cpu/fault.h"

namespace emu {

ClockGate::ClockGate(const ModelContext& context, const Rcc& rcc, Rcc::Gate gate, std::string name,
                     Peripheral& model)
    : context_(context), rcc_(rcc), gate_(gate), name_(std::move(name)), model_(model) {}

bool ClockGate::Open(bool write, uint32_t offset) const {
  if (rcc_.GateOn(gate_)) {
    return true;
  }
  context_.violation(std::string(write ? "write to " : "read of ") + name_ + " at offset " +
                     Hex(offset) + " with its bus clock off (RCC " + Rcc::GateName(gate_) + ")");
  return false;
}

Access ClockGate::Read(uint32_t offset, unsigned size, uint32_t& value) {
  return Open(false, offset) ? model_.Read(offset, size, value) : Access::kNotModelled;
}

Access ClockGate::Write(uint32_t offset, unsigned size, uint32_t value) {
  return Open(true, offset) ? model_.Write(offset, size, value) : Access::kNotModelled;
}

void ClockGate::ListRegisters(uint32_t base, const std::string& name,
                              std::vector<RegisterValue>& out) const {
  model_.ListRegisters(base, name, out);
}

void ClockGate::ListResetValues(uint32_t base, const std::string& name,
                                std::vector<RegisterValue>& out) const {
  model_.ListResetValues(base, name, out);
}

// The gate only changes with a write to RCC.
Nanos ClockGate::HoldsUntil(uint32_t offset, unsigned size) const {
  return rcc_.GateOn(gate_) ? model_.HoldsUntil(offset, size) : 0;
}

}  // namespace emu
