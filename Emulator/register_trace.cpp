#include "Emulator/register_trace.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "Emulator/cpu/fault.h"
#include "Emulator/wba52/register_fields.h"

namespace emu {

namespace {

std::string HexOffset(uint32_t offset) {
  char text[16];
  std::snprintf(text, sizeof text, "+0x%03x", static_cast<unsigned>(offset));
  return text;
}

bool Repeats(const BusEvent& a, const BusEvent& b) {
  return !a.write && !b.write && a.pc == b.pc && a.address == b.address && a.size == b.size &&
         a.value == b.value && b.result == Access::kOk;
}

}  // namespace

RegisterTrace::RegisterTrace(const Bus& bus, const Symbolizer& symbols,
                             const std::vector<std::string>& only, sim::TraceWriter& trace)
    : bus_(bus), symbols_(symbols), only_(only), trace_(trace) {
  std::string names;
  for (const Bus::Mapping& m : bus_.Mappings()) {
    names += (names.empty() ? "" : " ") + m.name;
  }
  for (const std::string& name : only_) {
    const auto& maps = bus_.Mappings();
    if (std::none_of(maps.begin(), maps.end(), [&](const auto& m) { return m.name == name; })) {
      throw std::invalid_argument("no model named '" + name + "'; the models are " + names);
    }
  }
  for (const RegisterValue& r : bus_.Registers()) {
    listed_.emplace(r.address, r.name);
  }
}

// Any other access ends a run of repeated reads, traced or not: a wait that polls two registers
// is not one that polls one.
void RegisterTrace::OnBusAccess(const BusEvent& access) {
  if (open_ && Repeats(*open_, access)) {
    ++repeats_;
    return;
  }
  Flush();
  const Bus::Mapping* m = bus_.Find(access.address);
  if (m != nullptr && !only_.empty() &&
      std::find(only_.begin(), only_.end(), m->name) == only_.end()) {
    return;
  }
  open_ = access;
  repeats_ = 1;
  if (access.write) {
    Flush();  // a write repeats nothing: nothing to wait for
    return;
  }
  trace_.Hold(access.t);
}

void RegisterTrace::OnPassesSkipped(uint64_t passes, uint64_t) {
  if (open_) {
    repeats_ += passes;
  }
}

void RegisterTrace::Flush() {
  if (!open_) {
    return;
  }
  const Nanos open_t = open_->t;
  std::string line = Line(*open_);
  if (repeats_ > 1) {
    line += "  (" + std::to_string(repeats_) + " reads)";
  }
  if (line.size() > kMaxLine) {
    line.resize(kMaxLine - 3);
    line += "...";
  }
  open_.reset();
  trace_.OnTimedLine(open_t, line);
  trace_.Hold(sim::kNever);
}

// The register by the description's name where it has one, else by the model's list, else as an
// offset into the model; `fields` gets the fields of a word access.
std::string RegisterTrace::Name(const Bus::Mapping& model, uint32_t address, uint32_t value,
                                unsigned size, std::string* fields) const {
  const uint32_t offset = address - model.base;
  const std::string_view kind = BlockKind(model.name);
  if (const RegisterFields* r = FindRegister(kind, offset & ~3U)) {
    if (size == 4) {
      *fields = DescribeFields(*r, value);
    }
    return model.name + "." + r->name +
           ((offset & 3U) != 0 ? "+" + std::to_string(offset & 3U) : "");
  }
  if (const auto it = listed_.find(address & ~3U); it != listed_.end()) {
    return it->second + ((offset & 3U) != 0 ? "+" + std::to_string(offset & 3U) : "");
  }
  return model.name + HexOffset(offset);
}

std::string RegisterTrace::Line(const BusEvent& a) const {
  const Bus::Mapping* m = bus_.Find(a.address);
  std::string fields;
  std::string text = m != nullptr ? Name(*m, a.address, a.value, a.size, &fields) : Hex(a.address);
  text += a.write ? " w" : " r";
  if (a.size != 4) {
    text += std::to_string(a.size);
  }
  text += " " + Hex(a.value);
  if (!fields.empty()) {
    text += " " + fields;
  }
  text += "  pc " + Hex(a.pc);
  if (const std::string where = symbols_.Describe(a.pc); !where.empty()) {
    text += " " + where;
  }
  if (a.result != Access::kOk) {
    text += "  refused";
  }
  return text;
}

}  // namespace emu
