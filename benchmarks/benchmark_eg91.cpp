// Cost of the AT command engine per received byte in keyword mode: the time check, the poll of the
// receive operation, the store and one pass over the keyword table.
//
// The reply comes from memory through a fake receive operation and the tick is a fake that never
// moves, so neither the simulated board nor its time is involved: only the engine is measured.
// On the chip the figure to beat is one character time at 115200 baud, 86.8 us, which at 64 MHz
// is 5,568 cycles: the engine must take a byte faster than the line delivers them.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "eg91.h"

namespace {

constexpr size_t kReplyBytes = size_t{16} * 1024;

// The reply being fed, and how far the engine has read it.
const std::string* g_reply = nullptr;
size_t g_at = 0;

int16_t ReplyFromMemory(uint8_t* byte) {
  if (g_at >= g_reply->size()) {
    return -1;
  }
  *byte = static_cast<uint8_t>((*g_reply)[g_at++]);
  return 0;
}

uint32_t FrozenTick() { return 1000; }

int8_t Unused() { return 0; }
int8_t UnusedBaudrate(uint32_t) { return 0; }
void UnusedFlush() {}
int16_t UnusedSend(uint8_t*, uint16_t) { return 0; }

// `line` repeated to kReplyBytes, then the final "OK\r\n" that ends the read.
std::string Reply(const std::string& line) {
  std::string reply;
  while (reply.size() + line.size() + 4 <= kReplyBytes) {
    reply += line;
  }
  reply.append(kReplyBytes - 4 - reply.size(), ' ');
  return reply + "OK\r\n";
}

EG91Object_t g_modem;

void RunEngine(benchmark::State& state, const std::string& reply) {
  if (EG91_RegisterTickCb(&g_modem, FrozenTick) != EG91_RETURN_OK ||
      EG91_RegisterBusIO(&g_modem, Unused, Unused, UnusedBaudrate, UnusedSend, ReplyFromMemory,
                         UnusedFlush) != EG91_RETURN_OK) {
    state.SkipWithError("registration failed");
    return;
  }
  g_reply = &reply;
  for (auto _ : state) {
    g_at = 0;
    const int32_t result =
        AT_RetrieveData(&g_modem, g_modem.CmdResp, 0, EG91_RETURN_OK | EG91_RETURN_ERROR, 350);
    benchmark::DoNotOptimize(result);
    if (result != EG91_RETURN_OK || g_at != reply.size()) {
      state.SkipWithError("the read did not end on the final OK");
      return;
    }
  }
  const auto bytes = static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(reply.size());
  state.SetBytesProcessed(bytes);
  // Seconds per byte; the console shows it with its SI prefix (n for nanoseconds).
  state.counters["per_byte"] = benchmark::Counter(
      static_cast<double>(bytes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Information lines as the modem sends them: line ends complete the last row (outside the mask)
// every line, and "+QPING: " and "\r\n\r\n" keep several rows in partial matches.
void BM_KeywordModeTypicalReply(benchmark::State& state) {
  static const std::string reply =
      Reply("\r\n+QPING: 0,\"8.8.8.8\",32,40,255\r\n\r\n+CSQ: 23,99\r\nERROR: none\r\n");
  RunEngine(state, reply);
}

// Nothing but line ends: every byte advances or completes a row, the busiest the table gets.
void BM_KeywordModeLineEnds(benchmark::State& state) {
  static const std::string reply = Reply("\r\n");
  RunEngine(state, reply);
}

// Text that no keyword starts with: the cheapest pass.
void BM_KeywordModePlainText(benchmark::State& state) {
  static const std::string reply = Reply("zzzzzzzzzzzzzzzz");
  RunEngine(state, reply);
}

BENCHMARK(BM_KeywordModeTypicalReply);
BENCHMARK(BM_KeywordModeLineEnds);
BENCHMARK(BM_KeywordModePlainText);

}  // namespace

BENCHMARK_MAIN();
