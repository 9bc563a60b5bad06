#include "Emulator/cpu/coverage.h"

#include <algorithm>
#include <map>
#include <string>

namespace emu {

Coverage::Coverage(uint32_t base, uint32_t size) : base_(base), counts_(size / 2, 0) {}

void Coverage::OnInstruction(uint32_t pc) {
  const uint32_t slot = (pc - base_) / 2;
  if (slot < counts_.size()) {
    ++counts_[slot];
  }
  recent_[executed_++ % kLoopWindow] = pc;
}

void Coverage::OnIdleSkip(uint64_t cycles, uint32_t resume_pc) {
  const uint64_t window = std::min<uint64_t>(executed_, kLoopWindow);
  uint64_t length = 0;  // of the loop, back to the previous entry at resume_pc
  for (uint64_t back = 1; back <= window; ++back) {
    if (recent_[(executed_ - back) % kLoopWindow] == resume_pc) {
      length = back;
      break;
    }
  }
  if (length == 0) {
    return;
  }
  CountLoop(length, cycles / length, cycles % length);
}

void Coverage::OnPassesSkipped(uint64_t passes, uint64_t period) {
  if (period <= std::min<uint64_t>(executed_, kLoopWindow)) {
    CountLoop(period, passes, 0);
  }
}

void Coverage::CountLoop(uint64_t length, uint64_t whole, uint64_t rest) {
  for (uint64_t i = 0; i < length; ++i) {
    const uint32_t slot = (recent_[(executed_ - length + i) % kLoopWindow] - base_) / 2;
    if (slot < counts_.size()) {
      counts_[slot] += whole + (i < rest ? 1 : 0);
    }
  }
}

uint64_t Coverage::Count(uint32_t pc) const {
  const uint32_t slot = (pc - base_) / 2;
  return slot < counts_.size() ? counts_[slot] : 0;
}

void Coverage::WriteLcov(const Symbolizer& symbols, std::ostream& out) const {
  const DebugTables& debug = symbols.Debug();
  struct FileCounts {
    std::map<int, uint64_t> lines;
    std::vector<std::pair<const FunctionInfo*, uint64_t>> functions;
  };
  std::map<std::string, FileCounts> files;
  const std::vector<LineRow>& rows = debug.lines;
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    const LineRow& r = rows[i];
    const uint32_t end = rows[i + 1].address;
    if (r.end || end <= r.address) {
      continue;  // no instruction of its own: the next row at the address counts
    }
    // Only what lies in the counted memory: a line table may name any address.
    const uint64_t top = uint64_t{base_} + 2 * counts_.size();
    uint64_t most = 0;
    for (uint64_t a = std::max<uint64_t>(r.address, base_); a < std::min<uint64_t>(end, top);
         a += 2) {
      most = std::max(most, counts_[(a - base_) / 2]);
    }
    uint64_t& line = files[debug.files[r.file]].lines[r.line];
    line = std::max(line, most);
  }
  for (const FunctionInfo& f : debug.functions) {
    files[debug.files[f.file]].functions.emplace_back(&f, Count(f.entry));
  }
  out << "TN:\n";
  for (const auto& [name, c] : files) {
    out << "SF:" << name << "\n";
    size_t hit = 0;
    for (const auto& [f, count] : c.functions) {
      out << "FN:" << f->line << "," << f->name << "\n";
    }
    for (const auto& [f, count] : c.functions) {
      out << "FNDA:" << count << "," << f->name << "\n";
      hit += count > 0 ? 1 : 0;
    }
    out << "FNF:" << c.functions.size() << "\nFNH:" << hit << "\n";
    hit = 0;
    for (const auto& [line, count] : c.lines) {
      out << "DA:" << line << "," << count << "\n";
      hit += count > 0 ? 1 : 0;
    }
    out << "LF:" << c.lines.size() << "\nLH:" << hit << "\nend_of_record\n";
  }
}

}  // namespace emu
