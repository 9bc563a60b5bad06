// Feeds arbitrary modem output to each EG91 driver command, through the AT engine and the board's
// real receive path (USART1 interrupt, ring buffer, bus operations), in virtual time.
//
// Input: the first byte picks the command; the rest is what the modem says, cut at every 0xFF
// into one reply per command line the board sends. Inside a reply two escapes reach what short
// inputs cannot: 0xFE N B is byte B 2^(N mod 12) times, mostly a few and at most 2,048, so that a
// reply can overrun the 1,500-byte receive buffer; 0xFD N is a silence of N * 100 ms before the
// rest of the reply, as when the modem reboots in the middle of a command and then sends its boot
// lines. When the replies run out the modem is silent, so the driver's time-outs are exercised too.
// The board ends every run at 35 s of device time (kRunLimit), so a command that would wait for
// ever costs one bounded execution instead of hanging the fuzzer. Silent waits pass in virtual
// time, in strides of kIdleStride ticks: an execution takes a few hundred microseconds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Sim/board.h"
#include "eg91.h"
#include "tests/support/fixture.h"
#include "usart.h"

namespace {

using test::board;

constexpr uint8_t kSeparator = 0xFF;
constexpr uint8_t kRepeat = 0xFE;
constexpr uint8_t kSilence = 0xFD;
// A repeat is 2^(N mod 12) bytes: mostly short, and one in twelve 2,048, past the receive buffer.
constexpr uint8_t kRepeatShifts = 12;
constexpr sim::Nanos kSilenceUnit = 100 * sim::kMillisecond;
// Ticks a step of a silent wait lets pass: the driver's time-outs are whole seconds, and one
// that ends up to 50 ms late changes nothing but when it ends.
constexpr uint32_t kIdleStride = 50;
// Longer than the slowest command that can end on a silent modem (start-up, about 28 s), so every
// path that ends at all is reached; the commands with timeouts of minutes would only burn time.
constexpr sim::Nanos kRunLimit = 35 * sim::kSecond;
constexpr char kApn[] = "internet";

// One reply: its bytes, sent in pieces, each after a silence.
struct Piece {
  sim::Nanos silence = 0;
  std::string bytes;
};
using Reply = std::vector<Piece>;

// The modem's side: answers each complete line from the board with the next reply, if any. Each
// piece of a reply goes onto the line as its silence ends, and the line times its bytes, so a long
// reply costs neither a queued event nor a timer per byte; a reply asked for while one is still
// going out follows it. It sees the scheduler and its serial line, nothing else.
class ReplyingPeer : public sim::UartPeer, private sim::Timer {
 public:
  ReplyingPeer(sim::Scheduler& scheduler, sim::UartWire& wire, std::vector<Reply> replies)
      : sim::Timer(scheduler), scheduler_(scheduler), wire_(wire), replies_(std::move(replies)) {
    wire_.AttachPeer(this);
  }
  ~ReplyingPeer() override { wire_.AttachPeer(nullptr); }
  ReplyingPeer(const ReplyingPeer&) = delete;
  ReplyingPeer& operator=(const ReplyingPeer&) = delete;

  void OnCharFromBoard(uint8_t value) override {
    if (value != '\n' || next_ >= replies_.size()) {
      return;
    }
    // Answered after the whole line, as a real modem starts answering only once it has heard it.
    asked_.push_back(Request{next_++, scheduler_.Now()});
    if (sending_ == nullptr) {
      BeginNext();
    }
  }

 private:
  struct Request {
    size_t reply;
    sim::Nanos heard;
  };

  // Starts the oldest reply asked for that has a byte to send, after its first silence.
  void BeginNext() {
    while (!asked_.empty()) {
      const Request request = asked_.front();
      asked_.pop_front();
      sending_ = &replies_[request.reply];
      piece_ = 0;
      at_ = 0;
      if (ArmNext(std::max(request.heard + sending_->front().silence, wire_.FreeAt()))) {
        return;
      }
    }
    sending_ = nullptr;
  }

  // Arms the timer for the next byte of the reply being sent, no earlier than `when` and after
  // the silences of the pieces it enters; false when the reply is over.
  bool ArmNext(sim::Nanos when) {
    const Reply& reply = *sending_;
    while (piece_ < reply.size() && at_ >= reply[piece_].bytes.size()) {
      ++piece_;
      at_ = 0;
      if (piece_ < reply.size()) {
        when += reply[piece_].silence;
      }
    }
    if (piece_ >= reply.size()) {
      return false;
    }
    Arm(when);
    return true;
  }

  // The piece goes onto the line at once: the line sends each byte as the one before it has left.
  void OnDue() override {
    const std::string& bytes = (*sending_)[piece_].bytes;
    for (; at_ < bytes.size(); ++at_) {
      wire_.Send(static_cast<uint8_t>(bytes[at_]));
    }
    if (!ArmNext(wire_.FreeAt())) {
      BeginNext();
    }
  }

  sim::Scheduler& scheduler_;
  sim::UartWire& wire_;
  std::vector<Reply> replies_;
  size_t next_ = 0;
  std::deque<Request> asked_;
  const Reply* sending_ = nullptr;  // null while silent
  size_t piece_ = 0;
  size_t at_ = 0;
};

std::vector<Reply> SplitReplies(const uint8_t* data, size_t size) {
  std::vector<Reply> replies(1, Reply(1));
  for (size_t i = 0; i < size; ++i) {
    std::string& bytes = replies.back().back().bytes;
    if (data[i] == kSeparator) {
      replies.emplace_back(1);
    } else if (data[i] == kRepeat && i + 2 < size) {
      const size_t count = size_t{1} << (data[i + 1] % kRepeatShifts);
      bytes.append(count, static_cast<char>(data[i + 2]));
      i += 2;
    } else if (data[i] == kSilence && i + 1 < size) {
      replies.back().push_back(Piece{data[i + 1] * kSilenceUnit, {}});
      i += 1;
    } else {
      bytes += static_cast<char>(data[i]);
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
  board().mcu.set_coarse_time(kIdleStride);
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
      std::fprintf(stderr, "command %d returned %d at %llu ms, %u bytes dropped\n", which, result,
                   static_cast<unsigned long long>(board().scheduler.Now() / sim::kMillisecond),
                   static_cast<unsigned>(UART_RxDropped));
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
