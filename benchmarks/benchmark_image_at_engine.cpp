// The AT command engine's cost on the chip's own instruction set: the flashable image runs on the
// register-level board against the stand-in modem, which answers one command with a long reply.
// While the reply arrives, every received byte raises one USART1 interrupt; the instructions the
// core executes from one such interrupt to the next are what one byte costs (the handler, the
// engine's scan of the byte, the rest of the loop). Idle polling of the tick is skipped, so the
// figure is work, not waiting. The budget is one character time at 115200 baud, 86.8 us, which at
// 64 MHz is 5,568 cycles (one instruction per cycle in the model).
//
//   benchmark_image_at_engine IMAGE.elf [REPLY_BYTES]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Emulator/image_board.h"
#include "Engine/bench.h"
#include "Modem/stand_in.h"
#include "Platform/STM32WBA52/regs.h"

namespace {

constexpr sim::Nanos kCharacterTime = 86'806;  // 10 bits at 115200 baud
constexpr int kUsart1Exception = 16 + static_cast<int>(wba52::irq::kUsart1);
constexpr double kBudgetCycles = 5568;

// A context list of `bytes` or a little more: lines the engine must scan past, then the line it
// looks for and the final OK.
std::string LongReply(size_t bytes) {
  std::string reply = "\r\n";
  while (reply.size() < bytes) {
    reply += "+CGACT: 2,0\r\n";
  }
  return reply + "+CGACT: 1,1\r\n\r\nOK\r\n";
}

struct Entry {
  sim::Nanos time;
  uint64_t instructions;
};

// The longest run of receive interrupts one character time apart: the long reply arriving.
std::pair<size_t, size_t> LongestBurst(const std::vector<Entry>& entries) {
  std::pair<size_t, size_t> best{0, 0};
  size_t begin = 0;
  for (size_t i = 1; i <= entries.size(); ++i) {
    if (i == entries.size() || entries[i].time - entries[i - 1].time > 2 * kCharacterTime) {
      if (i - begin > best.second - best.first) {
        best = {begin, i};
      }
      begin = i;
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s IMAGE.elf [REPLY_BYTES]\n", argv[0]);
    return 64;
  }
  const size_t reply_bytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 4096;

  sim::Bench bench;
  modem::Scenario scenario;
  modem::Scenario::Override long_reply;
  long_reply.prefix = "AT+CGACT?";
  long_reply.kind = modem::Scenario::Override::Kind::kReply;
  long_reply.reply = LongReply(reply_bytes);
  scenario.overrides.push_back(long_reply);
  modem::StandIn modem(bench.scheduler, bench.wiring.Modem(), std::move(scenario));

  std::vector<Entry> entries;
  std::unique_ptr<emu::ImageBoard> image;
  emu::ImageBoardOptions options;
  options.on_exception = [&](int number) {
    if (number == kUsart1Exception) {
      entries.push_back({image->core().Now(), image->core().Stats().instructions});
    }
  };
  try {
    image = std::make_unique<emu::ImageBoard>(argv[1], bench, options);
  } catch (const emu::ImageError& e) {
    fprintf(stderr, "%s\n", e.what());
    return 66;
  }
  bench.terminal.SetSink([](uint8_t) {});
  bench.Reset();
  bench.set_recording(false);
  image->PowerOn(0);
  modem.Reset();
  modem.Attach();
  const sim::RunEnd result = image->Run(200 * sim::kSecond);
  if (!result.ending) {
    fprintf(stderr, "the image faulted\n");
    return 70;
  }

  const auto [first, end] = LongestBurst(entries);
  if (end - first < 2) {
    fprintf(stderr, "no burst of receive interrupts\n");
    return 70;
  }
  std::vector<uint64_t> gaps;
  for (size_t i = first + 1; i < end; ++i) {
    gaps.push_back(entries[i].instructions - entries[i - 1].instructions);
  }
  std::sort(gaps.begin(), gaps.end());
  const uint64_t median = gaps[gaps.size() / 2];
  const uint64_t worst = gaps.back();
  // Gaps near a whole character time: the core was busy the whole time (a wait no skip shortened).
  const auto busy = std::count_if(gaps.begin(), gaps.end(), [](uint64_t gap) {
    return static_cast<double>(gap) * 2 > kBudgetCycles;
  });
  const double per_byte =
      static_cast<double>(entries[end - 1].instructions - entries[first].instructions) /
      static_cast<double>(end - 1 - first);
  printf("reply of %zu bytes: %zu receive interrupts in its burst\n", long_reply.reply.size(),
         end - first);
  printf(
      "instructions per received byte: %.1f mean, %llu median, %llu worst (budget %.0f cycles: "
      "mean %.1f %%)\n",
      per_byte, static_cast<unsigned long long>(median), static_cast<unsigned long long>(worst),
      kBudgetCycles, 100.0 * per_byte / kBudgetCycles);
  printf("bytes after which the core stayed busy over half a character time: %ld\n",
         static_cast<long>(busy));
  return 0;
}
