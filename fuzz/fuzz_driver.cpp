// Feeds arbitrary modem output to each EG91 driver command, through the AT engine and the board's
// real receive path (USART1 interrupt, ring buffer, bus operations), in virtual time.
//
// Input: the first byte picks the command; the rest is what the modem says, cut at every 0xFF
// into one reply per command line the board sends. When the replies run out the modem is
// silent, so the driver's time-outs are exercised too. The board ends every run at two minutes
// of device time, so a command that would wait for ever costs one bounded execution instead of
// hanging the fuzzer. Silent waits pass in virtual time: an execution takes milliseconds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board.h"
#include "eg91.h"
#include "fixture.h"
#include "usart.h"

namespace {

using test::board;

constexpr uint8_t kSeparator = 0xFF;
// Longer than the slowest command that can end on a silent modem (start-up, about 28 s), so every
// path that ends at all is reached; the commands with timeouts of minutes would only burn time.
constexpr sim::Nanos kRunLimit = 35 * sim::kSecond;
constexpr char kApn[] = "internet";

// The modem's side: answers each complete line from the board with the next reply, if any. It sees
// the scheduler and its serial line, nothing else.
class ReplyingPeer : public sim::UartPeer {
 public:
  ReplyingPeer(sim::Scheduler& scheduler, sim::UartWire& wire, std::vector<std::string> replies)
      : scheduler_(scheduler), wire_(wire), replies_(std::move(replies)) {
    wire_.AttachPeer(this);
  }
  ~ReplyingPeer() override { wire_.AttachPeer(nullptr); }
  ReplyingPeer(const ReplyingPeer&) = delete;
  ReplyingPeer& operator=(const ReplyingPeer&) = delete;

  void OnCharFromBoard(uint8_t value) override {
    if (value != '\n' || next_ >= replies_.size()) {
      return;
    }
    // Sent from an event rather than from inside the board's transmit call, as a real modem
    // starts answering only after it has heard the whole line.
    const std::string* reply = &replies_[next_++];
    scheduler_.Schedule(scheduler_.Now(), [this, reply] {
      for (const char c : *reply) {
        wire_.Send(static_cast<uint8_t>(c));
      }
    });
  }

 private:
  sim::Scheduler& scheduler_;
  sim::UartWire& wire_;
  std::vector<std::string> replies_;
  size_t next_ = 0;
};

std::vector<std::string> SplitReplies(const uint8_t* data, size_t size) {
  std::vector<std::string> replies(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == kSeparator) {
      replies.emplace_back();
    } else {
      replies.back() += static_cast<char>(data[i]);
    }
  }
  return replies;
}

int8_t DeInitLink() { return HAL_UART_DeInit(&huart1) == HAL_OK ? 0 : -1; }

// Runs command `which` (0 to 12). Output buffers are allocated at their exact size so that a
// write past their end is caught.
int RunCommand(EG91Object_t* modem, uint8_t which, uint8_t variant) {
  switch (which) {
    case 0:
      return EG91_Init(modem);
    case 1: {
      auto conf = std::make_unique<EG91_UARTConfig_t>();
      return EG91_GetUARTConfig(modem, conf.get());
    }
    case 2: {
      auto q = std::make_unique<int32_t>(-7);
      return EG91_GetSignalQualityStatus(modem, q.get());
    }
    case 3:
      return EG91_PSAttach(modem);
    case 4:
      return EG91_AutomaticPlmnSelection(modem);
    case 5:
      return EG91_GetCsNetworkRegistrationStatus(modem);
    case 6:
      return EG91_GetPsNetworkRegistrationStatus(modem);
    case 7: {
      // Sizes from 1 up, so that short buffers meet long operator names.
      const uint8_t size = static_cast<uint8_t>(1 + variant % 40);
      std::vector<char> name(size);
      return EG91_GetCurrentOperator(modem, name.data(), size);
    }
    case 8:
      return EG91_ConfigurePDPContext(modem, EG91_CONTEXT_ID, kApn);
    case 9:
      return EG91_Activate(modem, EG91_CONTEXT_ID, kApn);
    case 10:
      return EG91_IsActivated(modem, EG91_CONTEXT_ID);
    case 11:
      return EG91_GetActiveIpAddresses(modem);
    default:
      return EG91_Ping(modem);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  constexpr uint8_t kCommands = 13;
  const uint8_t which = static_cast<uint8_t>(data[0] % kCommands);
  const uint8_t variant = static_cast<uint8_t>(data[0] / kCommands);
  // FUZZ_DRIVER_VERBOSE=1 with an input file: what the command returned and printed.
  static const bool verbose = std::getenv("FUZZ_DRIVER_VERBOSE") != nullptr;

  test::PowerOnReset();
  // Nothing here reads the board's records of calls, pins and characters: without them a long
  // fuzzing session does not grow.
  board().set_recording(false);
  auto modem = std::make_unique<EG91Object_t>();
  std::memset(modem.get(), 0, sizeof *modem);
  try {
    if (HAL_Init() != HAL_OK) {
      return 0;
    }
    MX_LPUART1_UART_Init();
    if (EG91_RegisterTickCb(modem.get(), HAL_GetTick) != EG91_RETURN_OK ||
        EG91_RegisterBusIO(modem.get(), MX_USART1_UART_Init, DeInitLink, LTE_UART_SetBaudrate,
                           LTE_UART_SendData, LTE_UART_ReceiveSingleData,
                           LTE_UART_FlushBuffer) != EG91_RETURN_OK) {
      __builtin_trap();  // the set-up itself is broken: nothing after this means anything
    }
    // Every command but start-up runs as after a successful start-up: link open, SIM ready.
    if (which != 0) {
      if (modem->fops.IO_Init() != 0) {
        __builtin_trap();
      }
      modem->SimInfo.SimStatus = EG91_SIM_READY;
    }
    ReplyingPeer peer(board().scheduler, board().wiring.modem_link(),
                      SplitReplies(data + 1, size - 1));
    board().scheduler.SetTimeLimit(board().scheduler.Now() + kRunLimit);
    const int result = RunCommand(modem.get(), which, variant);
    if (verbose) {
      std::fprintf(stderr, "command %d returned %d at %llu ms\n", which, result,
                   static_cast<unsigned long long>(board().scheduler.Now() / sim::kMillisecond));
    }
  } catch (const sim::Parked& parked) {
    // The time limit (or a fatal stop): the run is over, whatever the command was doing.
    if (verbose) {
      std::fprintf(stderr, "command %d parked (%d)\n", which, static_cast<int>(parked.how));
    }
  }
  if (verbose) {
    std::fprintf(stderr, "console:\n%s\n", board().terminal.text.c_str());
  }
  return 0;
}
