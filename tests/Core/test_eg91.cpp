// The AT command engine of the EG91 driver, on the real bus operations of the modem link and the
// board's millisecond tick, against a scripted modem.
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "eg91.h"
#include "tests/support/fixture.h"
#include "tests/support/scripted_peer.h"

namespace {

using sim::kMillisecond;
using sim::Nanos;
using test::board;

// The modem object, in static storage as the firmware's own is; zeroed for every test.
EG91Object_t g_modem;

constexpr std::string_view kStale = "stale reply\r\n";

// A board fresh from reset with the tick running, the engine registered on the modem link's bus
// operations and the link open, as the driver's start-up leaves it.
void StartEngine() {
  test::PowerOnReset();
  // A read that never ends must fail the test, not hang it.
  board().scheduler.SetTimeLimit(600 * sim::kSecond);
  ASSERT_EQ(HAL_Init(), HAL_OK);
  ASSERT_NO_FATAL_FAILURE(test::RegisterOnModemLink(&g_modem));
  ASSERT_EQ(g_modem.fops.IO_Init(), 0);
  // Something to tell "left alone" from "cleared".
  std::memcpy(g_modem.CmdResp, kStale.data(), kStale.size());
}

// All of CmdResp.
std::string_view Resp() {
  return {reinterpret_cast<const char*>(g_modem.CmdResp), sizeof g_modem.CmdResp};
}

// What CmdResp must hold when `text` was stored into it after clearing.
std::string Stored(std::string_view text) {
  std::string out(text);
  out.resize(sizeof g_modem.CmdResp, '\0');
  return out;
}

int32_t Execute(std::string_view cmd, uint32_t timeout, uint32_t mask) {
  std::string text(cmd);  // zero-terminated, writable
  return AT_ExecuteCommand(&g_modem, timeout, reinterpret_cast<uint8_t*>(text.data()), mask);
}

int32_t Retrieve(uint16_t length, uint32_t mask, uint32_t timeout) {
  return AT_RetrieveData(&g_modem, g_modem.CmdResp, length, mask, timeout);
}

Nanos Ms(uint32_t ms) { return ms * kMillisecond; }

// Time the board spends sending `cmd` on the modem link.
Nanos SendTime(std::string_view cmd) { return sim::BitTimes(10 * cmd.size(), 115200); }

// ----- the reply table

// One read and what it must give.
struct Read {
  uint16_t length;  // 0: keyword mode
  uint32_t mask;
  uint32_t timeout_ms;  // as passed: 0 means the default for a command
  int32_t result;
  std::string_view resp;  // CmdResp afterwards, zero-padded to its end
  uint32_t waits_ms;      // 0: ends before its budget; otherwise it lasts this long
};

struct Case {
  const char* what;
  std::string_view cmd;  // empty: no command; the first read is AT_RetrieveData
  std::string_view reply;
  uint32_t reply_after_ms;  // from the command's last byte (or the start) to the reply
  Read first;
  std::optional<Read> then = std::nullopt;  // a second read right after, AT_RetrieveData
  std::string_view waiting = {};  // arrived, unread, before the command (or the read) starts
};

constexpr uint32_t kCmdMask = EG91_RETURN_OK | EG91_RETURN_ERROR;
constexpr uint32_t kCmeMask = EG91_RETURN_OK | EG91_RETURN_ERROR | EG91_RETURN_CME_ERROR;
constexpr uint32_t kPingMask = EG91_RETURN_BLANK_LINE;
constexpr int32_t kTimedOut = EG91_RETURN_RETRIEVE_ERROR;

// As many bytes as the receive buffer holds unread (one slot stays free), made of ERROR lines.
const std::string kFullBufferOfErrors = [] {
  constexpr std::string_view kLine = "\r\nERROR\r\n";
  std::string text;
  while (text.size() + kLine.size() <= RX_BUFFER_SIZE - 1) {
    text += kLine;
  }
  return text + std::string(RX_BUFFER_SIZE - 1 - text.size(), 'x');
}();

// A line end, more zero bytes than any keyword is long, then ERROR.
const std::string kZerosAfterLineEnd = "\r\n" + std::string(120, '\0') + "ERROR\r\n";

const Case kCases[] = {
    {"information line and OK",
     "AT+CSQ\r\n",
     "\r\n+CSQ: 23,99\r\n\r\nOK\r\n",
     0,
     {0, kCmdMask, 0, EG91_RETURN_OK, "\r\n+CSQ: 23,99\r\n\r\nOK\r\n", 0}},
    {"OK under the ping mask gives the other OK code",
     "AT\r\n",
     "\r\nOK\r\n",
     0,
     {0, kPingMask, 0, EG91_RETURN_OK_ALT, "\r\nOK\r\n", 0}},
    {"OK under a mask with both OK codes: the earlier row wins",
     "AT\r\n",
     "\r\nOK\r\n",
     0,
     {0, EG91_RETURN_OK | EG91_RETURN_OK_ALT, 0, EG91_RETURN_OK_ALT, "\r\nOK\r\n", 0}},
    {"ERROR under the command mask",
     "AT+CGMM\r\n",
     "\r\nERROR\r\n",
     0,
     {0, kCmdMask, 0, EG91_RETURN_ERROR, "\r\nERROR\r\n", 0}},
    {"ERROR under a mask with both ERROR codes: the earlier row wins",
     "AT\r\n",
     "\r\nERROR\r\n",
     0,
     {0, EG91_RETURN_ERROR | EG91_RETURN_ERROR_ALT, 0, EG91_RETURN_ERROR, "\r\nERROR\r\n", 0}},
    {"ERROR under a mask of the other ERROR code alone",
     "AT\r\n",
     "\r\nERROR\r\n",
     0,
     {0, EG91_RETURN_ERROR_ALT, 0, EG91_RETURN_ERROR_ALT, "\r\nERROR\r\n", 0}},
    {"CME error ends after the blank; the number is read as the rest of the line",
     "AT+CPIN?\r\n",
     "\r\n+CME ERROR: 10\r\n",
     0,
     {0, kCmeMask, 5500, EG91_RETURN_CME_ERROR, "\r\n+CME ERROR: ", 0},
     Read{0, EG91_RETURN_LINE_END, 1000, EG91_RETURN_LINE_END, "10\r\n", 0}},
    {"CME error under a mask without it waits out the default time",
     "AT+IPR?\r\n",
     "\r\n+CME ERROR: 10\r\n",
     0,
     {0, kCmdMask, 0, kTimedOut, "\r\n+CME ERROR: 10\r\n", EG91_DEFAULT_TIMEOUT_MS}},
    {"an extra O before OK: the breaking byte starts a new match",
     "AT\r\n",
     "OOK\r\n",
     0,
     {0, kCmdMask, 0, EG91_RETURN_OK, "OOK\r\n", 0}},
    {"line end and OK complete on the same byte: table order decides; leftovers start the next",
     "AT\r\n",
     "\r\nOK\r\n",
     0,
     {0, EG91_RETURN_OK | EG91_RETURN_LINE_END, 0, EG91_RETURN_LINE_END, "\r\n", 0},
     Read{0, EG91_RETURN_OK | EG91_RETURN_LINE_END, 350, EG91_RETURN_OK, "OK\r\n", 0}},
    {"reply that arrives after the pause, during the read",
     "AT+CGSN\r\n",
     "\r\n861234567890123\r\n\r\nOK\r\n",
     EG91_CMD_PAUSE_MS + 60,
     {0, kCmdMask, 0, EG91_RETURN_OK, "\r\n861234567890123\r\n\r\nOK\r\n", 0}},
    {"silent modem, default time",
     "AT\r\n",
     "",
     0,
     {0, kCmdMask, 0, kTimedOut, "", EG91_DEFAULT_TIMEOUT_MS}},
    {"silent modem, the command's own time",
     "AT+CFUN=1\r\n",
     "",
     0,
     {0, kCmeMask, 700, kTimedOut, "", 700}},
    {"a command with an empty mask reads nothing",
     "AT\r\n",
     "\r\nOK\r\n",
     0,
     {0, 0, 0, 0, kStale, 0},
     Read{0, kCmdMask, 350, EG91_RETURN_OK, "\r\nOK\r\n", 0}},
    {"empty mask in keyword mode: nothing read, CmdResp left alone",
     "",
     "OK\r\n",
     0,
     {0, 0, 100, 0, kStale, 0},
     Read{0, kCmdMask, 100, EG91_RETURN_OK, "OK\r\n", 0}},
    // A partial match is not recovered from inside itself: "pdpd" then 'p' restarts at that 'p'
    // only, so the keyword starting at the second "pd" is missed.
    {"keyword beginning inside a broken partial match is missed (pdpdeact)",
     "",
     "pdpdpdeact\"",
     0,
     {0, EG91_RETURN_PDPDEACT, 100, kTimedOut, "pdpdpdeact\"", 100}},
    {"the same keyword without the overlap completes",
     "",
     "pdpdeact\"",
     0,
     {0, EG91_RETURN_PDPDEACT, 100, EG91_RETURN_PDPDEACT, "pdpdeact\"", 0}},
    {"keyword beginning inside a broken partial match is missed (incoming)",
     "",
     "incomincoming\"",
     0,
     {0, EG91_RETURN_INCOMING, 100, kTimedOut, "incomincoming\"", 100}},
    // The line end completes outside the mask; zero bytes right after must not carry its progress
    // past the keyword (the scan would read beyond the table).
    {"zero bytes after keywords completed outside the mask",
     "",
     kZerosAfterLineEnd,
     0,
     {0, EG91_RETURN_ERROR, 300, EG91_RETURN_ERROR, kZerosAfterLineEnd, 0}},
    {"start-up banner under the ping mask ends on its first word",
     "",
     "\r\nRDY\r\n",
     0,
     {0, kPingMask, 100, EG91_RETURN_RDY_WORD, "\r\nRDY", 0}},
    {"fixed length: three of five bytes, then silence", "", "abc", 0, {5, 0, 100, 3, "abc", 100}},
    {"fixed length: nothing at all", "", "", 0, {5, 0, 100, kTimedOut, "", 100}},
    {"a line that came unasked before the command is not its reply",
     "AT+CGMR\r\n",
     "\r\nEG91EXGAR08A05M1G\r\n\r\nOK\r\n",
     0,
     {0, kCmdMask, 0, EG91_RETURN_OK, "\r\nEG91EXGAR08A05M1G\r\n\r\nOK\r\n", 0},
     std::nullopt,
     "\r\n+QIND: \"csq\",20,99\r\n"},
    {"an OK left unread before the command does not end its read",
     "AT+CGMR\r\n",
     "",
     0,
     {0, kCmdMask, 0, kTimedOut, "", EG91_DEFAULT_TIMEOUT_MS},
     std::nullopt,
     "\r\nOK\r\n"},
    {"a full receive buffer of old bytes is all discarded",
     "AT\r\n",
     "\r\nOK\r\n",
     0,
     {0, kCmdMask, 0, EG91_RETURN_OK, "\r\nOK\r\n", 0},
     std::nullopt,
     kFullBufferOfErrors},
    {"a line that comes after the command was sent is read with the reply",
     "AT+CGMR\r\n",
     "\r\n+QIND: \"csq\",20,99\r\n\r\nEG91EXGAR08A05M1G\r\n\r\nOK\r\n",
     0,
     {0, kCmdMask, 0, EG91_RETURN_OK,
      "\r\n+QIND: \"csq\",20,99\r\n\r\nEG91EXGAR08A05M1G\r\n\r\nOK\r\n", 0}},
    {"a read on its own takes what is waiting",
     "",
     "",
     0,
     {0, kCmdMask, 100, EG91_RETURN_OK, "\r\nOK\r\n", 0},
     std::nullopt,
     "\r\nOK\r\n"},
    {"fixed length looks for no keyword and leaves the rest for the next read",
     "",
     "OK\r\nxyz",
     0,
     {6, kCmdMask, 100, 6, "OK\r\nxy", 0},
     Read{1, 0, 100, 1, "z", 0}},
    // 215 characters at 115200 baud, reckoned at 16 bits each, take 29 ms.
    {"fixed length: the budget is never shorter than the requested bytes take",
     "",
     "",
     0,
     {200, 0, 5, kTimedOut, "", 29}},
};

// Device time a read (or a command) may take beyond the figure it waits for: the tick is read
// between millisecond boundaries, and the pause lasts up to a millisecond more than asked.
constexpr Nanos kSlack = 3 * kMillisecond;

void CheckRead(const Read& r, int32_t result, Nanos took, Nanos fixed_part) {
  EXPECT_EQ(result, r.result);
  EXPECT_EQ(Resp(), Stored(r.resp)) << "CmdResp holds " << test::Printable(Resp());
  const uint32_t timeout = r.timeout_ms != 0 ? r.timeout_ms : EG91_DEFAULT_TIMEOUT_MS;
  if (r.waits_ms != 0) {
    EXPECT_GE(took, fixed_part + Ms(r.waits_ms) - kMillisecond);
    EXPECT_LE(took, fixed_part + Ms(r.waits_ms) + kSlack);
  } else {
    EXPECT_GE(took, fixed_part);
    EXPECT_LT(took, fixed_part + Ms(timeout) - kMillisecond) << "waited out its time";
  }
}

void RunCase(const Case& c, test::Cutting cutting) {
  SCOPED_TRACE(c.what);
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  test::ModemSends(c.waiting);
  test::ScriptedPeer peer(cutting);
  peer.Then(c.cmd, c.reply, Ms(c.reply_after_ms));
  peer.Start();

  const Nanos t0 = test::Now();
  const size_t calls_before = board().mcu.calls.size();
  if (!c.cmd.empty()) {
    ASSERT_EQ(c.first.length, 0) << "a command always reads in keyword mode";
    const int32_t result = Execute(c.cmd, c.first.timeout_ms, c.first.mask);
    const Nanos took = test::Now() - t0;
    // Exactly one pause per command, of the fixed length.
    size_t pauses = 0;
    for (size_t i = calls_before; i < board().mcu.calls.size(); ++i) {
      if (board().mcu.calls[i].name == "HAL_Delay") {
        ++pauses;
        EXPECT_EQ(board().mcu.calls[i].args[0], EG91_CMD_PAUSE_MS);
      }
    }
    EXPECT_EQ(pauses, 1U);
    EXPECT_GE(took, SendTime(c.cmd) + Ms(EG91_CMD_PAUSE_MS)) << "every command takes the pause";
    CheckRead(c.first, result, took, SendTime(c.cmd) + Ms(EG91_CMD_PAUSE_MS));
  } else {
    const int32_t result = Retrieve(c.first.length, c.first.mask, c.first.timeout_ms);
    CheckRead(c.first, result, test::Now() - t0, 0);
  }
  if (c.then) {
    SCOPED_TRACE("second read");
    const Nanos t1 = test::Now();
    const int32_t result = Retrieve(c.then->length, c.then->mask, c.then->timeout_ms);
    CheckRead(*c.then, result, test::Now() - t1, 0);
  }
  EXPECT_EQ(peer.Verify(), "");
}

class EngineTest : public test::BoardTest {
 protected:
  void SetUp() override {
    test::BoardTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartEngine());
  }
};

TEST_F(EngineTest, RepliesInOnePiece) {
  for (const Case& c : kCases) {
    RunCase(c, test::Cutting::Whole());
  }
}

TEST_F(EngineTest, RepliesCutIntoSingleBytes) {
  for (const Case& c : kCases) {
    RunCase(c, test::Cutting::SingleBytes(700 * sim::kMicrosecond));
  }
}

TEST_F(EngineTest, RepliesCutIntoRandomPieces) {
  for (const Case& c : kCases) {
    RunCase(c, test::Cutting::Random(5, 2 * kMillisecond, 20240601));
  }
}

// The peer behind every test above must see a wrong or missing command, or they prove nothing.
TEST_F(EngineTest, ScriptedPeerReportsWrongAndMissingCommands) {
  struct Case {
    const char* what;
    std::string_view sent;
    std::string_view problem;  // part of what Verify reports; empty: nothing to report
  };
  const Case kCases[] = {
      {"as scripted", "AT\r\nATE0\r\n", ""},
      {"second command missing", "AT\r\n", "step 1 still expects \"ATE0\\r\\n\""},
      {"wrong command", "AT\r\nATE1\r\n", "unexpected from the board: \"1\\r\\n\""},
      {"one command too many", "AT\r\nATE0\r\nAT\r\n", "unexpected from the board: \"AT\\r\\n\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    test::ScriptedPeer peer;
    peer.Then("AT\r\n", "\r\nOK\r\n").Then("ATE0\r\n", "\r\nOK\r\n");
    peer.Start();
    std::string sent(c.sent);
    ASSERT_EQ(LTE_UART_SendData(reinterpret_cast<uint8_t*>(sent.data()),
                                static_cast<uint16_t>(sent.size())),
              0);
    if (c.problem.empty()) {
      EXPECT_EQ(peer.Verify(), "");
    } else {
      EXPECT_NE(peer.Verify().find(c.problem), std::string::npos) << peer.Verify();
    }
  }
}

TEST_F(EngineTest, FailingSendReturnsAtOnceWithoutPauseOrRead) {
  test::ScriptedPeer peer;  // expects nothing: not a byte may reach the modem
  peer.Start();
  board().mcu.Fail("HAL_UART_Transmit");
  // What was waiting came before the command: it is dropped as the command starts, before the
  // send fails, and never reaches CmdResp.
  test::ModemSends("\r\nOK\r\n");
  const Nanos t0 = test::Now();

  EXPECT_EQ(Execute("AT\r\n", 0, kCmdMask), EG91_RETURN_SEND_ERROR);

  EXPECT_LT(test::Now() - t0, kMillisecond);
  EXPECT_TRUE(board().mcu.CallsOf("HAL_Delay").empty());
  EXPECT_EQ(Resp(), Stored(kStale));
  EXPECT_EQ(Retrieve(0, kCmdMask, 10), kTimedOut) << "what was waiting must be gone";
  EXPECT_EQ(peer.Verify(), "");
}

// ----- replies longer than CmdResp

// A guard right behind CmdResp, in the same object, shows a write past its end even where the
// address sanitizer cannot (inside one object); past the object, the sanitizer does.
constexpr uint32_t kGuard = 0xA5C3E187U;

std::string LongText(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    s[i] = static_cast<char>('a' + i % 26);
  }
  return s;
}

TEST_F(EngineTest, LongReplyIsCutToCmdRespAndStillEndsOnItsKeyword) {
  const std::string reply = LongText(600 - 4) + "OK\r\n";
  test::ScriptedPeer peer;
  peer.Then("AT+QPING=1,\"8.8.8.8\"\r\n", reply);  // most of it waits out the pause
  peer.Start();
  g_modem.RemainRxData = kGuard;

  EXPECT_EQ(Execute("AT+QPING=1,\"8.8.8.8\"\r\n", 0, kCmdMask), EG91_RETURN_OK);

  EXPECT_EQ(Resp(), Stored(std::string_view(reply).substr(0, sizeof g_modem.CmdResp - 1)));
  EXPECT_EQ(g_modem.CmdResp[sizeof g_modem.CmdResp - 1], 0) << "the text stays terminated";
  EXPECT_EQ(g_modem.RemainRxData, kGuard);
  // The read ended on the keyword itself, not on the time limit: nothing of the reply is left.
  EXPECT_EQ(Retrieve(1, 0, 10), kTimedOut);
  EXPECT_EQ(peer.Verify(), "");
}

TEST_F(EngineTest, FixedLengthReadNeverFillsCmdRespPastItsTerminator) {
  struct Case {
    uint16_t length;
    int32_t result;  // bytes stored
    size_t left;     // bytes left in the receive buffer for the next read
  };
  const Case kLengths[] = {
      {254, 254, 46}, {255, 255, 45}, {256, 255, 45}, {300, 255, 45}, {UINT16_MAX, 255, 45},
  };
  const std::string reply = LongText(300);
  for (const Case& c : kLengths) {
    SCOPED_TRACE(testing::Message() << "Length " << c.length);
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    g_modem.RemainRxData = kGuard;
    test::ScriptedPeer peer;
    peer.Then("", reply);
    peer.Start();

    EXPECT_EQ(Retrieve(c.length, 0, 100), c.result);

    EXPECT_EQ(Resp(), Stored(std::string_view(reply).substr(0, static_cast<size_t>(c.result))));
    EXPECT_EQ(g_modem.CmdResp[sizeof g_modem.CmdResp - 1], 0);
    EXPECT_EQ(g_modem.RemainRxData, kGuard);
    // Nothing is lost: the rest follows in the next read.
    EXPECT_EQ(Retrieve(static_cast<uint16_t>(c.left + 1), 0, 10), static_cast<int32_t>(c.left));
    EXPECT_EQ(Resp(), Stored(std::string_view(reply).substr(300 - c.left)));
  }
}

// ----- registration

int8_t InitA() { return 0; }
int8_t DeInitA() { return 0; }
int8_t BaudA(uint32_t) { return 0; }
void FlushA() {}
int16_t SendA(uint8_t*, uint16_t) { return 0; }
int16_t ReceiveA(uint8_t*) { return -1; }
uint32_t TickA() { return 0; }

bool SameOps(const EG91_IO_t& a, const EG91_IO_t& b) {
  return a.IO_Init == b.IO_Init && a.IO_DeInit == b.IO_DeInit && a.IO_Baudrate == b.IO_Baudrate &&
         a.IO_FlushBuffer == b.IO_FlushBuffer && a.IO_Send == b.IO_Send &&
         a.IO_ReceiveOne == b.IO_ReceiveOne;
}

TEST_F(EngineTest, RegisterBusIoFillsTheSlotsInSlotOrder) {
  EG91Object_t obj{};
  ASSERT_EQ(EG91_RegisterBusIO(&obj, InitA, DeInitA, BaudA, SendA, ReceiveA, FlushA),
            EG91_RETURN_OK);
  EXPECT_EQ(obj.fops.IO_Init, &InitA);
  EXPECT_EQ(obj.fops.IO_DeInit, &DeInitA);
  EXPECT_EQ(obj.fops.IO_Baudrate, &BaudA);
  EXPECT_EQ(obj.fops.IO_FlushBuffer, &FlushA);  // the last argument, the fourth slot
  EXPECT_EQ(obj.fops.IO_Send, &SendA);
  EXPECT_EQ(obj.fops.IO_ReceiveOne, &ReceiveA);
}

TEST_F(EngineTest, RegisterBusIoWithANullArgumentStoresNothing) {
  struct Case {
    const char* what;
    bool null_obj;
    IO_Init_Func init;
    IO_DeInit_Func deinit;
    IO_Baudrate_Func baud;
    IO_Send_Func send;
    IO_ReceiveOne_Func receive;
    IO_Flush_Func flush;
  };
  const Case kCases[] = {
      {"object", true, InitA, DeInitA, BaudA, SendA, ReceiveA, FlushA},
      {"init", false, nullptr, DeInitA, BaudA, SendA, ReceiveA, FlushA},
      {"deinit", false, InitA, nullptr, BaudA, SendA, ReceiveA, FlushA},
      {"baud rate", false, InitA, DeInitA, nullptr, SendA, ReceiveA, FlushA},
      {"send", false, InitA, DeInitA, BaudA, nullptr, ReceiveA, FlushA},
      {"receive", false, InitA, DeInitA, BaudA, SendA, nullptr, FlushA},
      {"flush", false, InitA, DeInitA, BaudA, SendA, ReceiveA, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const EG91_IO_t before = g_modem.fops;  // the link's operations, from StartEngine
    EXPECT_EQ(EG91_RegisterBusIO(c.null_obj ? nullptr : &g_modem, c.init, c.deinit, c.baud, c.send,
                                 c.receive, c.flush),
              EG91_RETURN_ERROR);
    EXPECT_TRUE(SameOps(g_modem.fops, before));
  }
}

TEST_F(EngineTest, RegisterTickCb) {
  EXPECT_EQ(EG91_RegisterTickCb(nullptr, TickA), EG91_RETURN_ERROR);
  EXPECT_EQ(EG91_RegisterTickCb(&g_modem, nullptr), EG91_RETURN_ERROR);
  EXPECT_EQ(g_modem.GetTickCb, &HAL_GetTick);
  EXPECT_EQ(EG91_RegisterTickCb(&g_modem, TickA), EG91_RETURN_OK);
  EXPECT_EQ(g_modem.GetTickCb, &TickA);
}

// An object without its operations fails its commands instead of calling through null.
TEST(EngineUnregistered, CommandsFailWithoutCallingAnything) {
  EG91Object_t obj{};
  std::memcpy(obj.CmdResp, kStale.data(), kStale.size());
  std::string cmd = "AT\r\n";
  EXPECT_EQ(AT_ExecuteCommand(&obj, 0, reinterpret_cast<uint8_t*>(cmd.data()), kCmdMask),
            EG91_RETURN_SEND_ERROR);
  EXPECT_EQ(AT_RetrieveData(&obj, obj.CmdResp, 0, kCmdMask, 10), kTimedOut);
  ASSERT_EQ(EG91_RegisterTickCb(&obj, TickA), EG91_RETURN_OK);
  EXPECT_EQ(AT_RetrieveData(&obj, obj.CmdResp, 0, kCmdMask, 10), kTimedOut);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(obj.CmdResp), kStale.size()), kStale);
}

// ----- the read's time limit, to the millisecond

// A tick that moves one millisecond per reading and a line that never delivers a byte: the count
// of readings shows exactly where a read stops.
uint32_t g_tick;
uint32_t g_tick_readings;
uint32_t g_polls;

uint32_t SteppingTick() {
  ++g_tick_readings;
  return g_tick++;
}

int16_t SilentLine(uint8_t*) {
  ++g_polls;
  return -1;
}

TEST(ReadTimeLimit, StopsWhenNoTimeIsLeftAndChecksTheTimeBeforeEveryPoll) {
  struct Case {
    const char* what;
    uint32_t start;
    uint16_t length;
    uint32_t timeout;
    uint32_t budget;  // ms
  };
  const Case kCases[] = {
      {"keyword mode", 1000, 0, 350, 350},
      {"across the wrap of the tick", 0xFFFFFF00U, 0, 350, 350},
      {"fixed length, the caller's time", 0, 5, 100, 100},
      {"fixed length, floor from the length", 0, 200, 5, 29},
      {"keyword mode never waits less than 2 ms", 0xFFFFFFFFU, 0, 1, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EG91Object_t obj{};
    ASSERT_EQ(EG91_RegisterTickCb(&obj, SteppingTick), EG91_RETURN_OK);
    ASSERT_EQ(EG91_RegisterBusIO(&obj, InitA, DeInitA, BaudA, SendA, SilentLine, FlushA),
              EG91_RETURN_OK);
    g_tick = c.start;
    g_tick_readings = 0;
    g_polls = 0;

    EXPECT_EQ(AT_RetrieveData(&obj, obj.CmdResp, c.length, kCmdMask, c.timeout), kTimedOut);

    // The start, then one reading per elapsed millisecond up to the one with nothing left; every
    // reading with time left is followed by one poll.
    EXPECT_EQ(g_tick_readings, c.budget + 1);
    EXPECT_EQ(g_polls, c.budget - 1);
  }
}

// ----- the keyword table

TEST(KeywordTable, RowsCodesAndKeywords) {
  struct Row {
    uint32_t code;
    std::string_view keyword;
  };
  const Row kRows[EG91_RETURN_KEYWORD_COUNT] = {
      {0x10, "OK\r\n"},
      {0x8, ">"},
      {0x4000, "CIPRXGET"},
      {0x40000, "CIPSEND"},
      {0x20000, "POWERED DOWN\r\n"},
      {0x90000, "RDY\r\n"},
      {0x80, "closed\""},
      {0x100, "CIPRXGET:SUCCESS"},
      {0x200, "incoming full\""},
      {0x400, "incoming\""},
      {0x800, "pdpdeact\""},
      {0x1000, "+MDNSGIP:"},
      {0x40, "ERROR\r\n"},
      {0x8000, "+CME ERROR: "},
      {0x2000, "ERROR\r\n"},
      {0x2, "OK\r\n"},
      {0x20, "OPEN:"},
      {0x4, "ready\r\n"},
      {0x80000, "\r\n\r\nOK"},
      {0x80010, "\r\n\r\n"},
      {0x90010, "+QPING: "},
      {0x90020, "RDY"},
      {0x1, "\r\n"},
  };
  for (size_t i = 0; i < EG91_RETURN_KEYWORD_COUNT; ++i) {
    SCOPED_TRACE(testing::Message() << "row " << i);
    EXPECT_EQ(ReturnKeywords[i].retVal, kRows[i].code);
    const std::string_view stored(ReturnKeywords[i].retStr, sizeof ReturnKeywords[i].retStr);
    EXPECT_EQ(stored.substr(0, kRows[i].keyword.size()), kRows[i].keyword);
    EXPECT_EQ(stored.find_first_not_of('\0', kRows[i].keyword.size()), std::string_view::npos)
        << "zero-padded";
  }
}

// ----- the keyword scan, against the plain one-row-at-a-time scan

// The scan as plainly as it can be written: every row looks at every byte. Returns the code that
// ends the read and how many bytes it took; kTimedOut and all of them if none qualifies.
struct Outcome {
  int32_t code;
  size_t taken;
  bool operator==(const Outcome&) const = default;
};

Outcome PlainScan(std::string_view input, uint32_t mask) {
  size_t progress[EG91_RETURN_KEYWORD_COUNT] = {};
  for (size_t i = 0; i < input.size(); ++i) {
    for (size_t r = 0; r < EG91_RETURN_KEYWORD_COUNT; ++r) {
      const EG91_RetKeywords_t& row = ReturnKeywords[r];
      if (input[i] == row.retStr[progress[r]]) {
        ++progress[r];
      } else if (progress[r] != 0) {
        progress[r] = input[i] == row.retStr[0] ? 1 : 0;
      } else {
        continue;
      }
      if (progress[r] == std::strlen(row.retStr)) {
        if ((row.retVal & mask) != 0) {
          return {static_cast<int32_t>(row.retVal), i + 1};
        }
        progress[r] = 0;
      }
    }
  }
  return {kTimedOut, input.size()};
}

// The engine fed from memory; its tick stands still until the input is used up, then races, so
// a read ends on its keyword or right after the last byte.
std::string_view g_input;
size_t g_taken;
uint32_t g_clock;

int16_t InputByte(uint8_t* byte) {
  if (g_taken == g_input.size()) {
    return -1;
  }
  *byte = static_cast<uint8_t>(g_input[g_taken++]);
  return 0;
}

uint32_t InputTick() {
  if (g_taken == g_input.size()) {
    g_clock += 1000;
  }
  return g_clock;
}

Outcome EngineScan(EG91Object_t& obj, std::string_view input, uint32_t mask) {
  g_input = input;
  g_taken = 0;
  g_clock = 0;
  const int32_t code = AT_RetrieveData(&obj, obj.CmdResp, 0, mask, 350);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(obj.CmdResp), sizeof obj.CmdResp),
            Stored(input.substr(0, g_taken)));
  return {code, g_taken};
}

class KeywordScanTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EG91_RegisterTickCb(&obj_, InputTick), EG91_RETURN_OK);
    ASSERT_EQ(EG91_RegisterBusIO(&obj_, InitA, DeInitA, BaudA, SendA, InputByte, FlushA),
              EG91_RETURN_OK);
  }
  void Check(std::string_view input, uint32_t mask) {
    SCOPED_TRACE(testing::Message() << test::Printable(input) << " mask 0x" << std::hex << mask);
    EXPECT_EQ(EngineScan(obj_, input, mask), PlainScan(input, mask));
  }
  EG91Object_t obj_{};
};

using namespace std::string_view_literals;

TEST_F(KeywordScanTest, TrickyInputsEndAsThePlainScanEnds) {
  struct Case {
    std::string_view input;
    uint32_t mask;
    int32_t code;  // what the plain scan gives: pins the reference itself
  };
  constexpr uint32_t kAll = 0xFFFFFFFFU;
  const Case kCases[] = {
      // Overlapping keywords completing on one byte: table order and the mask decide.
      {"\r\n\r\nOK"sv, kAll, EG91_RETURN_LINE_END},
      {"\r\n\r\nOK"sv, EG91_RETURN_BLANK_LINE_OK, EG91_RETURN_BLANK_LINE},  // codes share a bit
      {"\r\n\r\nOK\r\n"sv, EG91_RETURN_OK, EG91_RETURN_OK},
      {"\r\nOK\r\n"sv, EG91_RETURN_OK | EG91_RETURN_OK_ALT, EG91_RETURN_OK_ALT},
      {"RDY\r\n"sv, EG91_RETURN_RDY, EG91_RETURN_RDY_WORD},  // the shorter row shares a bit
      {"CIPRXGET:SUCCESS"sv, EG91_RETURN_CIPRXGET_SUCCESS, EG91_RETURN_CIPRXGET_SUCCESS},
      {"CIPRXGET:SUCCESS"sv, EG91_RETURN_CIPRXGET | EG91_RETURN_CIPRXGET_SUCCESS,
       EG91_RETURN_CIPRXGET},
      {"+CME ERROR\r\n"sv, EG91_RETURN_ERROR | EG91_RETURN_CME_ERROR, EG91_RETURN_ERROR},
      // Broken partial matches: the breaking byte may start the keyword again, an overlap
      // inside the broken match is lost.
      {"OOK\r\n"sv, EG91_RETURN_OK, EG91_RETURN_OK},
      {"RDRDY"sv, EG91_RETURN_RDY_WORD, EG91_RETURN_RDY_WORD},
      {"ERRERROR\r\n"sv, EG91_RETURN_ERROR, EG91_RETURN_ERROR},
      {"\r\r\n\r\r\n\r\n"sv, EG91_RETURN_BLANK_LINE, EG91_RETURN_BLANK_LINE},
      {"pdpdpdeact\""sv, EG91_RETURN_PDPDEACT, kTimedOut},
      {"incoming full\""sv, EG91_RETURN_INCOMING, kTimedOut},
      {"incomincoming full\""sv, EG91_RETURN_INCOMING_FULL, kTimedOut},
      // A completed row outside the mask starts from zero; the one-character keyword likewise.
      {"\r\n\r\nERROR\r\n"sv, EG91_RETURN_ERROR, EG91_RETURN_ERROR},
      {">>\r\n>"sv, EG91_RETURN_PROMPT, EG91_RETURN_PROMPT},
      {">>>OK\r\n"sv, EG91_RETURN_OK, EG91_RETURN_OK},
      {"CIPSENDCIPSEND"sv, EG91_RETURN_OK, kTimedOut},
      // Zero bytes: after a completed row, inside a partial match, at the start.
      {"\r\n\0\0\0\0ERROR\r\n"sv, EG91_RETURN_ERROR, EG91_RETURN_ERROR},
      {kZerosAfterLineEnd, EG91_RETURN_ERROR, EG91_RETURN_ERROR},  // more zeros than retStr holds
      {"RDY\0\r\n"sv, EG91_RETURN_RDY | EG91_RETURN_LINE_END, EG91_RETURN_RDY_WORD},
      {"RDY\0\r\n"sv, EG91_RETURN_LINE_END, EG91_RETURN_LINE_END},
      {"O\0K\r\n"sv, EG91_RETURN_OK, kTimedOut},
      {"\0OK\r\n"sv, EG91_RETURN_OK, EG91_RETURN_OK},
      // Bytes past 7 bits begin nothing and break what they meet.
      {"O\x80K\r\nOK\xff\r\nOK\r\n"sv, EG91_RETURN_OK, EG91_RETURN_OK},
      {"\xcf\xc2OK\r\n"sv, kAll, EG91_RETURN_OK_ALT},
      // Masks that no row or every row qualifies for.
      {"POWERED DOWN\r\nready\r\nOPEN:closed\""sv, 0x40000000U, kTimedOut},
      {"POWERED DOWN\r\n"sv, kAll, EG91_RETURN_POWERED_DOWN},
      {"+QPING: +MDNSGIP:"sv, EG91_RETURN_MDNSGIP, EG91_RETURN_MDNSGIP},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(PlainScan(c.input, c.mask).code, c.code) << test::Printable(c.input);
    Check(c.input, c.mask);
  }
}

// Inputs stitched from pieces of keywords, zero bytes and stray bytes, under masks of a few
// codes or of any bits: the engine must end every read where the plain scan does.
TEST_F(KeywordScanTest, RandomInputsEndAsThePlainScanEnds) {
  std::mt19937 random(20240611);
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int run = 0; run < 5000; ++run) {
    std::string input;
    for (size_t pieces = 1 + pick(12); pieces > 0; --pieces) {
      const std::string_view keyword = ReturnKeywords[pick(EG91_RETURN_KEYWORD_COUNT)].retStr;
      switch (pick(4)) {
        case 0:
          input += std::string(1 + pick(3), "\0\r\n\x80 :"[pick(6)]);
          break;
        case 1:
          input += static_cast<char>(random());
          break;
        default:
          input += keyword.substr(pick(2), 1 + pick(keyword.size()));
          break;
      }
    }
    uint32_t mask = static_cast<uint32_t>(random());
    if (pick(2) == 0) {
      mask = ReturnKeywords[pick(EG91_RETURN_KEYWORD_COUNT)].retVal |
             ReturnKeywords[pick(EG91_RETURN_KEYWORD_COUNT)].retVal;
    }
    Check(input, mask);
  }
}

// ----- pure helpers

TEST(TimeLeftFromExpiration, Table) {
  struct Case {
    uint32_t init, now, timeout;
    int32_t left;
  };
  const Case kCases[] = {
      {100, 100, 350, 350},       {100, 449, 350, 1},
      {100, 450, 350, 0},          // ends a wait
      {100, 451, 350, -1},         // start-up takes this as "more than the time has passed"
      {0xFFFFFF00U, 64, 350, 30},  // the counter wrapped between the readings
      {0xFFFFFFFFU, 0, 1, 0},     {0, 0x7FFFFFFFU, 0, INT32_MIN + 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.init << ", " << c.now << ", " << c.timeout);
    EXPECT_EQ(TimeLeftFromExpiration(c.init, c.now, c.timeout), c.left);
  }
}

TEST(ParseNumber, Table) {
  struct Case {
    std::string_view text;
    int32_t value;
    uint8_t consumed;
  };
  const Case kCases[] = {
      {"-12a", -12, 3},
      {"a1", 0, 0},
      {"-", 0, 1},
      {"+5", 0, 0},
      {" 5", 0, 0},
      {"007", 7, 3},
      {"115200\r\n", 115200, 6},
      {"10\r\n", 10, 2},
      {"2147483647", INT32_MAX, 10},
      {"-2147483648", INT32_MIN, 11},
      // Out of range: wraps modulo 2^32, with no signed overflow on the way (UBSan would stop).
      {"2147483648", INT32_MIN, 10},
      {"4294967295", -1, 10},
      {"99999999999", 1215752191, 11},  // 99999999999 - 23 * 2^32
      {"-99999999999", -1215752191, 12},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(test::Printable(c.text));
    std::string text(c.text);
    uint8_t consumed = 0xEE;
    EXPECT_EQ(ParseNumber(text.data(), &consumed), c.value);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(ParseNumber(text.data(), nullptr), c.value);
  }
}

TEST(ParseNumber, NullTextIsZero) {
  uint8_t consumed = 0xEE;
  EXPECT_EQ(ParseNumber(nullptr, &consumed), 0);
  EXPECT_EQ(consumed, 0);
}

TEST(CountCommaStr, Table) {
  struct Case {
    const char* text;
    int commas;
  };
  const Case kCases[] = {
      {"a,,b,c", 3},
      {"", 0},
      {"no commas", 0},
      {",", 1},
      {"+QPING: 0,\"8.8.8.8\",32,40,255", 4},
      {"+QPING: 0,10,10,0,40,60,48", 6},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(_countCommaStr(c.text), c.commas);
  }
}

}  // namespace
