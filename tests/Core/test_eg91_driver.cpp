// The EG91 driver's commands (start-up, registration and status, packet data and ping) on the
// real bus operations of the modem link and the board's millisecond tick, against a scripted
// modem that answers as the module does.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eg91.h"
#include "tests/support/fixture.h"
#include "tests/support/scripted_peer.h"

namespace {

using sim::kMillisecond;
using sim::kSecond;
using sim::Nanos;
using test::board;

EG91Object_t g_modem;

int8_t FailingInit() { return -1; }

Nanos Ms(uint64_t ms) { return ms * kMillisecond; }

// A board fresh from reset with the tick and the console running and the driver registered on
// the modem link's bus operations. `open_link`: the link opened, as start-up leaves it.
void StartDriver(bool open_link) {
  test::PowerOnReset();
  board().scheduler.SetTimeLimit(1200 * kSecond);  // a command that never ends must fail, not hang
  ASSERT_EQ(HAL_Init(), HAL_OK);
  MX_LPUART1_UART_Init();
  ASSERT_NO_FATAL_FAILURE(test::RegisterOnModemLink(&g_modem));
  if (open_link) {
    ASSERT_EQ(g_modem.fops.IO_Init(), 0);
  }
  board().terminal.text.clear();
  board().mcu.calls.clear();
  board().recorder.uart_chars.clear();
}

// One exchange with the modem: a command from the board (empty: due at once), the reply.
struct Exchange {
  std::string cmd;
  std::string reply;
  Nanos delay = 0;
};
using Script = std::vector<Exchange>;

void Load(test::ScriptedPeer& peer, const Script& script) {
  for (const Exchange& e : script) {
    peer.Then(e.cmd, e.reply, e.delay);
  }
  peer.Start();
}

size_t Find(const Script& s, std::string_view cmd) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i].cmd == cmd) {
      return i;
    }
  }
  ADD_FAILURE() << "no " << test::Printable(cmd) << " in the script";
  return s.size();
}

void SetReply(Script& s, std::string_view cmd, std::string reply) {
  const size_t i = Find(s, cmd);
  if (i < s.size()) {
    s[i].reply = std::move(reply);
  }
}

// Removes the exchanges from `from` up to, not including, `to` (or the end).
void Erase(Script& s, std::string_view from, std::string_view to = {}) {
  const size_t a = Find(s, from);
  const size_t b = to.empty() ? s.size() : Find(s, to);
  if (a < b && b <= s.size()) {
    s.erase(s.begin() + static_cast<ptrdiff_t>(a), s.begin() + static_cast<ptrdiff_t>(b));
  }
}

// The field's bytes: the text, then zeros up to its end (so a lost terminator shows).
template <size_t N>
std::string Field(const uint8_t (&f)[N]) {
  return {reinterpret_cast<const char*>(f), N};
}
template <size_t N>
std::string Padded(std::string_view text) {
  std::string s(text);
  s.resize(N, '\0');
  return s;
}
template <size_t N>
void Put(uint8_t (&f)[N], std::string_view text) {
  std::memset(f, 0, N);
  std::memcpy(f, text.data(), text.size() < N ? text.size() : N - 1);
}

// Commands the board sent on the modem link, each with the time of its first character.
std::vector<std::pair<std::string, Nanos>> SentCommands() {
  std::vector<std::pair<std::string, Nanos>> out;
  bool open = false;
  for (const sim::UartChar& c : board().recorder.uart_chars) {
    if (c.signal != sim::Signal::kModemLinkTx) {
      continue;
    }
    if (!open) {
      out.emplace_back(std::string(), c.t);
      open = true;
    }
    out.back().first += static_cast<char>(c.value);
    if (c.value == '\n') {
      open = false;
    }
  }
  return out;
}

std::vector<uint32_t> Pauses() {
  std::vector<uint32_t> out;
  for (const sim::Call& c : board().mcu.CallsOf("HAL_Delay")) {
    out.push_back(c.args[0]);
  }
  return out;
}

// Filler that holds no keyword and no comma, to push a reply past the end of CmdResp.
std::string Filler(size_t n) { return std::string(n, 'x'); }

// Makes RemainRxData, the field right behind CmdResp, read as `bytes`: a parser that runs past
// the terminator of a full CmdResp would take them for reply text.
void PlantBehindCmdResp(const char (&bytes)[5]) { std::memcpy(&g_modem.RemainRxData, bytes, 4); }

// ===== start-up

// A module just booted: echo on until ATE0, unsolicited lines before the first answer, during
// the SIM wait and after full functionality, a 20-character ICCID ending in F.
Script Startup() {
  return {
      {"", "\r\nRDY\r\n", Ms(300)},
      {"AT\r\n", "AT\r\r\nOK\r\n"},
      {"AT+IPR?\r\n", "AT+IPR?\r\r\n+IPR: 115200\r\n\r\nOK\r\n"},
      {"AT+IFC?\r\n", "AT+IFC?\r\r\n+IFC: 0,0\r\n\r\nOK\r\n"},
      {"ATV1\r\n", "ATV1\r\r\nOK\r\n"},
      {"ATE0\r\n", "ATE0\r\r\nOK\r\n"},
      {"AT+CMEE=1\r\n", "\r\nOK\r\n"},
      {"AT+CGMI\r\n", "\r\nQuectel\r\n\r\nOK\r\n"},
      {"AT+CGMM\r\n", "\r\nEG91\r\n\r\nOK\r\n"},
      {"AT+CGMR\r\n", "\r\nEG91EXGAR08A05M1G\r\n\r\nOK\r\n"},
      {"AT+CGSN\r\n", "\r\n861234567890123\r\n\r\nOK\r\n"},
      {"", "\r\n+QUSIM: 1\r\n", Ms(800)},
      {"AT+CPIN?\r\n", "\r\n+CPIN: READY\r\n\r\nOK\r\n"},
      {"AT+CIMI\r\n", "\r\n515031234567890\r\n\r\nOK\r\n"},
      {"AT+ICCID\r\n", "\r\n+ICCID: 8963012345678901234F\r\n\r\nOK\r\n"},
      {"AT+CFUN=1\r\n", "\r\nOK\r\n"},
      {"", "\r\n+QIND: SMS DONE\r\n", Ms(50)},
  };
}

struct Fields {
  std::string manufacturer, product, fw, imei, imsi, iccid;
  uint8_t sim;
};
const Fields kOld = {"OldMaker", "OldModel", "OldRevision", "OldImei",
                     "OldImsi",  "OldIccid", EG91_SIM_BUSY};
void Identified(Fields& f) {
  f.manufacturer = "Quectel";
  f.product = "EG91";
  f.fw = "EG91EXGAR08A05M1G";
  f.imei = "861234567890123";
}
void SimRead(Fields& f) {
  f.sim = EG91_SIM_READY;
  f.imsi = "515031234567890";
  f.iccid = "8963012345678901234F";
}
void AllRead(Fields& f) {
  Identified(f);
  SimRead(f);
}

void PutOld() {
  Put(g_modem.Manufacturer, kOld.manufacturer);
  Put(g_modem.ProductID, kOld.product);
  Put(g_modem.FW_Rev, kOld.fw);
  Put(g_modem.Imei, kOld.imei);
  Put(g_modem.SimInfo.IMSI, kOld.imsi);
  Put(g_modem.SimInfo.ICCID, kOld.iccid);
  g_modem.SimInfo.SimStatus = static_cast<EG91_SIMState_t>(kOld.sim);
}

void CheckFields(const Fields& f) {
  EXPECT_EQ(Field(g_modem.Manufacturer), Padded<10>(f.manufacturer));
  EXPECT_EQ(Field(g_modem.ProductID), Padded<50>(f.product));
  EXPECT_EQ(Field(g_modem.FW_Rev), Padded<100>(f.fw));
  EXPECT_EQ(Field(g_modem.Imei), Padded<50>(f.imei));
  EXPECT_EQ(Field(g_modem.SimInfo.IMSI), Padded<50>(f.imsi));
  EXPECT_EQ(Field(g_modem.SimInfo.ICCID), Padded<51>(f.iccid));
  EXPECT_EQ(g_modem.SimInfo.SimStatus, f.sim);
}

const std::string kLetters50 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx";
const std::string kDigits60 = "896301234567890123456789012345678901234567890123456789012345";
const char kSyncFailed[] = "Fail to AT SYNC, after several attempts\r\n";

Script UnansweredSync() {
  Script s;
  for (int i = 0; i < 10; ++i) {
    s.push_back({"AT\r\n", ""});
  }
  return s;
}

struct InitCase {
  const char* what;
  std::function<void(Script&)> edit;
  EG91_InitRet_t result;
  std::function<void(Fields&)> read;  // what becomes of the old fields
  std::string console = "";
};

const InitCase kInitCases[] = {
    {"a module just booted", [](Script&) {}, EG91_INIT_RET_OK, AllRead},
    {"answers only from the third AT",
     [](Script& s) {
       s.insert(s.begin() + 1, 2, Exchange{"AT\r\n", ""});
     },
     EG91_INIT_RET_OK, AllRead},
    {"never synchronises, full functionality succeeds",
     [](Script& s) {
       Script out = UnansweredSync();
       out.push_back({"AT+CFUN=1\r\n", "\r\nOK\r\n"});
       s = out;
     },
     EG91_INIT_RET_AT_ERR, [](Fields&) {}, kSyncFailed},
    {"ATE0 refused: CMEE still sent, nothing identified",
     [](Script& s) {
       SetReply(s, "ATE0\r\n", "ATE0\r\r\nERROR\r\n");
       Erase(s, "AT+CGMI\r\n", "AT+CFUN=1\r\n");
     },
     EG91_INIT_OTHER_ERR, [](Fields&) {}},
    {"AT+IPR? refused does not stop start-up",
     [](Script& s) { SetReply(s, "AT+IPR?\r\n", "AT+IPR?\r\r\nERROR\r\n"); }, EG91_INIT_RET_OK,
     AllRead},
    {"AT+IFC? answered OK without its line: the setting is unknown, start-up fails",
     [](Script& s) {
       SetReply(s, "AT+IFC?\r\n", "AT+IFC?\r\r\nOK\r\n");
       Erase(s, "AT+CGMI\r\n", "AT+CFUN=1\r\n");
     },
     EG91_INIT_OTHER_ERR, [](Fields&) {}},
    {"AT+CGMM refused: the model is kept, start-up goes on",
     [](Script& s) { SetReply(s, "AT+CGMM\r\n", "\r\nERROR\r\n"); }, EG91_INIT_RET_OK,
     [](Fields& f) {
       AllRead(f);
       f.product = kOld.product;
     }},
    {"a bare OK: the field takes the text OK",
     [](Script& s) { SetReply(s, "AT+CGMI\r\n", "\r\nOK\r\n"); }, EG91_INIT_RET_OK,
     [](Fields& f) {
       AllRead(f);
       f.manufacturer = "OK";
     }},
    {"AT+CGSN refused: no SIM steps",
     [](Script& s) {
       SetReply(s, "AT+CGSN\r\n", "\r\nERROR\r\n");
       Erase(s, "AT+CPIN?\r\n", "AT+CFUN=1\r\n");
     },
     EG91_INIT_OTHER_ERR,
     [](Fields& f) {
       Identified(f);
       f.imei = kOld.imei;
     }},
    {"no SIM: CME error 10",
     [](Script& s) {
       SetReply(s, "AT+CPIN?\r\n", "\r\n+CME ERROR: 10\r\n");
       Erase(s, "AT+CIMI\r\n", "AT+CFUN=1\r\n");
     },
     EG91_INIT_RET_SIM_ERR,
     [](Fields& f) {
       Identified(f);
       f.sim = EG91_SIM_NOT_INSERTED;
     }},
    {"CME error 3",
     [](Script& s) {
       SetReply(s, "AT+CPIN?\r\n", "\r\n+CME ERROR: 3\r\n");
       Erase(s, "AT+CIMI\r\n", "AT+CFUN=1\r\n");
     },
     EG91_INIT_RET_SIM_ERR,
     [](Fields& f) {
       Identified(f);
       f.sim = EG91_OPERATION_NOT_ALLOW;
     }},
    {"PIN asked for: SIM state kept, no IMSI",
     [](Script& s) {
       SetReply(s, "AT+CPIN?\r\n", "\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n");
       Erase(s, "AT+CIMI\r\n", "AT+CFUN=1\r\n");
     },
     EG91_INIT_OTHER_ERR, Identified},
    {"AT+CIMI refused: IMSI kept, start-up still succeeds",
     [](Script& s) { SetReply(s, "AT+CIMI\r\n", "\r\nERROR\r\n"); }, EG91_INIT_RET_OK,
     [](Fields& f) {
       AllRead(f);
       f.imsi = kOld.imsi;
     }},
    {"full functionality refused overrides a ready SIM",
     [](Script& s) { SetReply(s, "AT+CFUN=1\r\n", "\r\n+CME ERROR: 3\r\n"); }, EG91_INIT_OTHER_ERR,
     AllRead},
    {"ICCID after a colon and several blanks: digits only",
     [](Script& s) {
       SetReply(s, "AT+ICCID\r\n", "\r\n+ICCID: \t  8963012345678901234F\r\n\r\nOK\r\n");
     },
     EG91_INIT_RET_OK, AllRead},
    // A first line with no label is not the answer the ICCID is read from: the last one read
    // stays, rather than "OK" or a stray line taking its place.
    {"ICCID line without a colon: ICCID kept",
     [](Script& s) { SetReply(s, "AT+ICCID\r\n", "\r\n8963012345678901234F\r\n\r\nOK\r\n"); },
     EG91_INIT_RET_OK,
     [](Fields& f) {
       AllRead(f);
       f.iccid = kOld.iccid;
     }},
    {"ICCID answered by a bare OK: ICCID kept",
     [](Script& s) { SetReply(s, "AT+ICCID\r\n", "\r\nOK\r\n"); }, EG91_INIT_RET_OK,
     [](Fields& f) {
       AllRead(f);
       f.iccid = kOld.iccid;
     }},
    // Each line is exactly as long as its field or longer: the field keeps its terminator.
    {"identity lines as long as their fields",
     [](Script& s) {
       SetReply(s, "AT+CGMI\r\n", "\r\nABCDEFGHIJ\r\n\r\nOK\r\n");
       SetReply(s, "AT+CGMM\r\n", "\r\n" + kLetters50 + "\r\n\r\nOK\r\n");
       SetReply(s, "AT+CGMR\r\n", "\r\n" + kLetters50 + kLetters50 + "xyz\r\n\r\nOK\r\n");
       SetReply(s, "AT+CGSN\r\n", "\r\n" + kLetters50 + "\r\n\r\nOK\r\n");
       SetReply(s, "AT+CIMI\r\n", "\r\n" + kLetters50 + "\r\n\r\nOK\r\n");
       SetReply(s, "AT+ICCID\r\n", "\r\n+ICCID: " + kDigits60 + "\r\n\r\nOK\r\n");
     },
     EG91_INIT_RET_OK,
     [](Fields& f) {
       f.manufacturer = "ABCDEFGHI";
       f.product = kLetters50.substr(0, 49);
       f.fw = (kLetters50 + kLetters50).substr(0, 99);
       f.imei = kLetters50.substr(0, 49);
       f.imsi = kLetters50.substr(0, 49);
       f.iccid = kDigits60.substr(0, 50);
       f.sim = EG91_SIM_READY;
     }},
};

void RunInitCase(const InitCase& c, test::Cutting cutting) {
  SCOPED_TRACE(c.what);
  ASSERT_NO_FATAL_FAILURE(StartDriver(false));
  PutOld();
  Script script = Startup();
  c.edit(script);
  test::ScriptedPeer peer(cutting);
  Load(peer, script);

  EXPECT_EQ(static_cast<int>(EG91_Init(&g_modem)), static_cast<int>(c.result));

  Fields expected = kOld;
  c.read(expected);
  CheckFields(expected);
  EXPECT_EQ(board().terminal.text, c.console);
  EXPECT_EQ(peer.Verify(), "");
}

class StartupTest : public test::BoardTest {};

TEST_F(StartupTest, RepliesInOnePiece) {
  for (const InitCase& c : kInitCases) {
    RunInitCase(c, test::Cutting::Whole());
  }
}

TEST_F(StartupTest, RepliesCutIntoRandomPieces) {
  for (const InitCase& c : kInitCases) {
    RunInitCase(c, test::Cutting::Random(4, 3 * kMillisecond, 777));
  }
}

TEST_F(StartupTest, ClearsTheContextCountAndSocketAndReadsTheModemsPort) {
  ASSERT_NO_FATAL_FAILURE(StartDriver(false));
  g_modem.APsActive = 3;
  g_modem.SocketInfo[0] = {EG91_UDP_CONNECTION, EG91_TRANSPARENT_MODE, 5, 6, 7, -8};
  Script script = Startup();
  SetReply(script, "AT+IFC?\r\n", "AT+IFC?\r\r\n+IFC: 2,2\r\n\r\nOK\r\n");
  test::ScriptedPeer peer;
  Load(peer, script);

  EXPECT_EQ(EG91_Init(&g_modem), EG91_INIT_RET_OK);

  EXPECT_EQ(g_modem.APsActive, 0);
  EXPECT_EQ(g_modem.SocketInfo[0].Type, EG91_TCP_CONNECTION);
  EXPECT_EQ(g_modem.SocketInfo[0].AccessMode, EG91_BUFFER_MODE);
  EXPECT_EQ(g_modem.SocketInfo[0].ComulatedQirdData, 0);
  EXPECT_EQ(g_modem.SocketInfo[0].HaveReadLength, 0);
  EXPECT_EQ(g_modem.SocketInfo[0].UnreadLength, 0);
  EXPECT_EQ(g_modem.SocketInfo[0].UartRemaining, -8) << "not start-up's to clear";
  EXPECT_EQ(g_modem.UART_Config.BaudRate, 115200U);
  EXPECT_EQ(g_modem.UART_Config.FlowControl, EG91_UART_FLW_CTL_RTS_CTS);
  EXPECT_EQ(peer.Verify(), "");
}

TEST_F(StartupTest, PacesItsCommands) {
  ASSERT_NO_FATAL_FAILURE(StartDriver(false));
  test::ScriptedPeer peer;
  Load(peer, Startup());
  const Nanos t0 = test::Now();

  EXPECT_EQ(EG91_Init(&g_modem), EG91_INIT_RET_OK);
  const Nanos end = test::Now();

  const auto sent = SentCommands();
  ASSERT_EQ(sent.size(), 14U);
  EXPECT_EQ(sent[0].first, "AT\r\n");
  EXPECT_GT(sent[0].second - t0, Ms(500)) << "the first AT waits more than 500 ms";
  EXPECT_LT(sent[0].second - t0, Ms(503));
  ASSERT_EQ(sent[10].first, "AT+CPIN?\r\n");
  // AT+CGSN, its 200 ms pause and its reply, then at least 2 s for the SIM.
  EXPECT_GE(sent[10].second - sent[9].second, Ms(2200));
  EXPECT_LT(sent[10].second - sent[9].second, Ms(2210));
  // Every command pauses 200 ms; after full functionality thirty pauses of 30 ms.
  std::vector<uint32_t> expected(14, EG91_CMD_PAUSE_MS);
  expected.insert(expected.end(), 30, 30U);
  EXPECT_EQ(Pauses(), expected);
  EXPECT_EQ(sent[13].first, "AT+CFUN=1\r\n");
  EXPECT_GE(end - sent[13].second, Ms(200 + 30 * 31));
  EXPECT_EQ(peer.Verify(), "");
}

TEST_F(StartupTest, SilentModemTakesAbout28SecondsAndFails) {
  ASSERT_NO_FATAL_FAILURE(StartDriver(false));
  PutOld();
  Script script = UnansweredSync();
  script.push_back({"AT+CFUN=1\r\n", ""});
  test::ScriptedPeer peer;
  Load(peer, script);
  const Nanos t0 = test::Now();

  EXPECT_EQ(EG91_Init(&g_modem), EG91_INIT_OTHER_ERR) << "not EG91_INIT_RET_AT_ERR";
  const Nanos took = test::Now() - t0;

  EXPECT_EQ(board().terminal.text, kSyncFailed);
  const auto sent = SentCommands();
  ASSERT_EQ(sent.size(), 11U);
  for (size_t i = 1; i < 10; ++i) {
    SCOPED_TRACE(testing::Message() << "attempt " << i + 1);
    // 350 ms reply wait and 200 ms pause of the previous attempt, then more than 500 ms.
    const Nanos gap = sent[i].second - sent[i - 1].second;
    EXPECT_GT(gap, Ms(200 + 350 + 500));
    EXPECT_LT(gap, Ms(200 + 350 + 500 + 6));
  }
  EXPECT_GT(took, Ms(27900));
  EXPECT_LT(took, Ms(28300));
  CheckFields(kOld);
  EXPECT_EQ(peer.Verify(), "");
}

TEST_F(StartupTest, LinkThatWillNotOpenSendsNothing) {
  ASSERT_NO_FATAL_FAILURE(StartDriver(false));
  g_modem.fops.IO_Init = FailingInit;
  test::ScriptedPeer peer;  // expects nothing
  peer.Start();

  EXPECT_EQ(EG91_Init(&g_modem), EG91_INIT_RET_IO_ERR);

  EXPECT_TRUE(SentCommands().empty());
  EXPECT_TRUE(Pauses().empty());
  EXPECT_EQ(board().terminal.text, "");
  EXPECT_EQ(peer.Verify(), "");
}

// Just after boot the SIM answers "not inserted", then "busy", before it is ready; each start-up
// reports what it saw and keeps what it did not reach.
TEST_F(StartupTest, TransientSimErrorsAcrossRepeatedStartUps) {
  ASSERT_NO_FATAL_FAILURE(StartDriver(false));
  PutOld();
  struct Run {
    std::string cpin;
    EG91_InitRet_t result;
    uint8_t sim;
  };
  const Run kRuns[] = {
      {"\r\n+CME ERROR: 10\r\n", EG91_INIT_RET_SIM_ERR, EG91_SIM_NOT_INSERTED},
      {"\r\n+CME ERROR: 14\r\n", EG91_INIT_RET_SIM_ERR, EG91_SIM_BUSY},
      {"\r\n+CPIN: READY\r\n\r\nOK\r\n", EG91_INIT_RET_OK, EG91_SIM_READY},
  };
  for (const Run& r : kRuns) {
    SCOPED_TRACE(test::Printable(r.cpin));
    Script script = Startup();
    SetReply(script, "AT+CPIN?\r\n", r.cpin);
    if (r.result != EG91_INIT_RET_OK) {
      Erase(script, "AT+CIMI\r\n", "AT+CFUN=1\r\n");
    }
    test::ScriptedPeer peer;
    Load(peer, script);

    EXPECT_EQ(static_cast<int>(EG91_Init(&g_modem)), static_cast<int>(r.result));

    Fields expected = kOld;
    Identified(expected);
    if (r.result == EG91_INIT_RET_OK) {
      SimRead(expected);
    }
    expected.sim = r.sim;
    CheckFields(expected);
    EXPECT_EQ(peer.Verify(), "");
  }
}

// ===== the modem's serial-port settings

TEST(UartConfig, FlowControlAndBaudRate) {
  struct Case {
    const char* what;
    std::string ipr, ifc;
    int32_t result;
    uint32_t baud, flow;  // afterwards; kept values are 9600 and 7
  };
  const std::string kIpr = "\r\n+IPR: 115200\r\n\r\nOK\r\n";
  const Case kCases[] = {
      {"0,0", kIpr, "\r\n+IFC: 0,0\r\n\r\nOK\r\n", EG91_RETURN_OK, 115200, EG91_UART_FLW_CTL_NONE},
      {"2,0", kIpr, "\r\n+IFC: 2,0\r\n\r\nOK\r\n", EG91_RETURN_OK, 115200, EG91_UART_FLW_CTL_RTS},
      {"0,2", kIpr, "\r\n+IFC: 0,2\r\n\r\nOK\r\n", EG91_RETURN_OK, 115200, EG91_UART_FLW_CTL_CTS},
      {"2,2", kIpr, "\r\n+IFC: 2,2\r\n\r\nOK\r\n", EG91_RETURN_OK, 115200,
       EG91_UART_FLW_CTL_RTS_CTS},
      {"1,1 is no hardware flow control", kIpr, "\r\n+IFC: 1,1\r\n\r\nOK\r\n", EG91_RETURN_OK,
       115200, EG91_UART_FLW_CTL_NONE},
      {"AT+IPR? refused: rate kept, result from AT+IFC?", "\r\nERROR\r\n",
       "\r\n+IFC: 2,2\r\n\r\nOK\r\n", EG91_RETURN_OK, 9600, EG91_UART_FLW_CTL_RTS_CTS},
      {"AT+IPR? answered OK alone: rate kept", "\r\nOK\r\n", "\r\n+IFC: 0,0\r\n\r\nOK\r\n",
       EG91_RETURN_OK, 9600, EG91_UART_FLW_CTL_NONE},
      {"AT+IFC? refused", kIpr, "\r\nERROR\r\n", EG91_RETURN_ERROR, 115200, 7},
      {"AT+IFC? answered with a CME error waits it out", kIpr, "\r\n+CME ERROR: 3\r\n",
       EG91_RETURN_RETRIEVE_ERROR, 115200, 7},
      {"AT+IFC? answered OK alone", kIpr, "\r\nOK\r\n", EG91_RETURN_ERROR, 115200, 7},
      // Both anchors end a reply that fills CmdResp; behind its terminator lie digits.
      {"anchors at the very end of a full CmdResp", "\r\n" + Filler(248) + "+IPR:\r\nOK\r\n",
       "\r\n" + Filler(248) + "+IFC:\r\nOK\r\n", EG91_RETURN_ERROR, 9600, 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartDriver(true));
    PlantBehindCmdResp("2,2\0");
    EG91_UARTConfig_t conf = {9600, 7};
    test::ScriptedPeer peer;
    Load(peer, {{"AT+IPR?\r\n", c.ipr}, {"AT+IFC?\r\n", c.ifc}});

    EXPECT_EQ(EG91_GetUARTConfig(&g_modem, &conf), c.result);

    EXPECT_EQ(conf.BaudRate, c.baud);
    EXPECT_EQ(conf.FlowControl, c.flow);
    EXPECT_EQ(peer.Verify(), "");
  }
}

// ===== registration and status

class StatusTest : public test::BoardTest {
 protected:
  void SetUp() override {
    test::BoardTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartDriver(true));
    g_modem.SimInfo.SimStatus = EG91_SIM_READY;
  }
};

TEST_F(StatusTest, SignalQuality) {
  struct Case {
    const char* what;
    std::string reply;
    int32_t result;
    int32_t q;  // afterwards; -7 is the value it held
  };
  const Case kCases[] = {
      {"unknown", "\r\n+CSQ: 99,99\r\n\r\nOK\r\n", EG91_RETURN_OK, 99},
      {"23", "\r\n+CSQ: 23,99\r\n\r\nOK\r\n", EG91_RETURN_OK, 23},
      {"after an unsolicited line", "\r\n+QIND: SMS DONE\r\n\r\n+CSQ: 5,0\r\n\r\nOK\r\n",
       EG91_RETURN_OK, 5},
      {"refused", "\r\nERROR\r\n", EG91_RETURN_ERROR, -7},
      {"CME error", "\r\n+CME ERROR: 100\r\n", EG91_RETURN_CME_ERROR, -7},
      {"silent", "", EG91_RETURN_RETRIEVE_ERROR, -7},
      // A level the modem did not give is no level.
      {"OK without the line", "\r\nOK\r\n", EG91_RETURN_ERROR, -7},
      {"anchor at the very end of a full CmdResp", "\r\n" + Filler(248) + "+CSQ:\r\nOK\r\n",
       EG91_RETURN_ERROR, -7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartDriver(true));
    PlantBehindCmdResp("23\0\0");
    test::ScriptedPeer peer;
    Load(peer, {{"AT+CSQ\r\n", c.reply}});
    int32_t q = -7;

    EXPECT_EQ(EG91_GetSignalQualityStatus(&g_modem, &q), c.result);

    EXPECT_EQ(q, c.q);
    EXPECT_EQ(peer.Verify(), "");
  }
}

TEST_F(StatusTest, RegistrationStates) {
  struct Case {
    const char* what;
    bool packet;  // AT+CGREG? rather than AT+CREG?
    std::string reply;
    uint8_t state;
  };
  const Case kCases[] = {
      {"roaming", false, "\r\n+CREG: 0,5\r\n\r\nOK\r\n", EG91_NRS_ROAMING},
      {"searching", false, "\r\n+CREG: 0,2\r\n\r\nOK\r\n", EG91_NRS_TRYING},
      {"mode 2 with location and technology", true,
       "\r\n+CGREG: 2,1,\"1A2B\",\"01C2D3E4\",7\r\n\r\nOK\r\n", EG91_NRS_HOME_NETWORK},
      {"a newer state passes through", false, "\r\n+CREG: 0,6\r\n\r\nOK\r\n", 6},
      {"denied", true, "\r\n+CGREG: 0,3\r\n\r\nOK\r\n", EG91_NRS_REG_DENIED},
      {"OK without the line", false, "\r\nOK\r\n", EG91_NRS_ERROR},
      {"mode alone", true, "\r\n+CGREG: 0\r\n\r\nOK\r\n", EG91_NRS_ERROR},
      {"refused", false, "\r\nERROR\r\n", EG91_NRS_ERROR},
      {"CME error", true, "\r\n+CME ERROR: 30\r\n", EG91_NRS_ERROR},
      {"anchor at the very end of a full CmdResp", false, "\r\n" + Filler(247) + "+CREG:\r\nOK\r\n",
       EG91_NRS_ERROR},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartDriver(true));
    g_modem.SimInfo.SimStatus = EG91_SIM_READY;
    PlantBehindCmdResp(" 0,1");
    test::ScriptedPeer peer;
    Load(peer, {{c.packet ? "AT+CGREG?\r\n" : "AT+CREG?\r\n", c.reply}});

    EXPECT_EQ(c.packet ? EG91_GetPsNetworkRegistrationStatus(&g_modem)
                       : EG91_GetCsNetworkRegistrationStatus(&g_modem),
              c.state);
    EXPECT_EQ(peer.Verify(), "");
  }
}

TEST_F(StatusTest, WithoutAReadySimNothingIsSent) {
  const EG91_SIMState_t kStates[] = {EG91_SIM_ERROR, EG91_SIM_NOT_INSERTED, EG91_SIM_PIN_REQUIRED,
                                     EG91_SIM_BUSY};
  for (const EG91_SIMState_t s : kStates) {
    SCOPED_TRACE(testing::Message() << "SIM state " << static_cast<int>(s));
    g_modem.SimInfo.SimStatus = s;
    test::ScriptedPeer peer;  // expects nothing
    peer.Start();
    EXPECT_EQ(EG91_PSAttach(&g_modem), EG91_RETURN_ERROR);
    EXPECT_EQ(EG91_GetCsNetworkRegistrationStatus(&g_modem), EG91_NRS_ERROR);
    EXPECT_EQ(EG91_GetPsNetworkRegistrationStatus(&g_modem), EG91_NRS_ERROR);
    EXPECT_EQ(board().terminal.text, "");
    EXPECT_EQ(peer.Verify(), "");
  }
}

TEST_F(StatusTest, AttachAndOperatorSelection) {
  struct Case {
    const char* what;
    bool attach;  // EG91_PSAttach rather than EG91_AutomaticPlmnSelection
    std::string reply;
    int32_t result;
    std::string console;
    uint32_t took_ms;  // at least; the reply comes at once
  };
  const Case kCases[] = {
      {"attached", true, "\r\nOK\r\n", EG91_RETURN_OK, "", 200},
      {"CME error 30: the number and both line ends", true, "\r\n+CME ERROR: 30\r\n",
       EG91_RETURN_ERROR, "CME ERROR: 30\r\n\r\n", 200},
      {"ERROR: nothing left to read, the drain waits its second", true, "\r\nERROR\r\n",
       EG91_RETURN_ERROR, "CME ERROR: \r\n", 1200},
      {"selection made", false, "\r\nOK\r\n", EG91_RETURN_OK, "", 200},
      {"selection refused with a CME error: nothing printed", false, "\r\n+CME ERROR: 30\r\n",
       EG91_RETURN_ERROR, "", 200},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartDriver(true));
    g_modem.SimInfo.SimStatus = EG91_SIM_READY;
    test::ScriptedPeer peer;
    Load(peer, {{c.attach ? "AT+CGATT=1\r\n" : "AT+COPS=0\r\n", c.reply}});
    const Nanos t0 = test::Now();

    EXPECT_EQ(c.attach ? EG91_PSAttach(&g_modem) : EG91_AutomaticPlmnSelection(&g_modem), c.result);

    EXPECT_GE(test::Now() - t0, Ms(c.took_ms));
    EXPECT_LT(test::Now() - t0, Ms(c.took_ms + 50));
    EXPECT_EQ(board().terminal.text, c.console);
    // The error line was read to its end: nothing of it is left for the next command.
    EXPECT_EQ(AT_RetrieveData(&g_modem, g_modem.CmdResp, 1, 0, 5), EG91_RETURN_RETRIEVE_ERROR);
    EXPECT_EQ(peer.Verify(), "");
  }
}

TEST_F(StatusTest, CurrentOperator) {
  struct Case {
    const char* what;
    std::string reply;
    uint8_t bufsize;
    int32_t result;
    std::string text;  // the buffer's first bufsize bytes afterwards
  };
  const std::string kKept = "kept";
  const Case kCases[] = {
      {"by name", "\r\n+COPS: 0,0,\"GLOBE\",7\r\n\r\nOK\r\n", 181, EG91_RETURN_OK, "\"GLOBE\""},
      {"numeric", "\r\n+COPS: 0,2,\"51503\",7\r\n\r\nOK\r\n", 181, EG91_RETURN_OK, "\"51503\""},
      {"no access technology: the rest of the reply comes along",
       "\r\n+COPS: 0,0,\"SMART\"\r\n\r\nOK\r\n", 181, EG91_RETURN_OK, "\"SMART\"\r\n\r\nOK\r\n"},
      {"a run of commas is one separator", "\r\n+COPS: 0,,0,\"DITO\",7\r\n\r\nOK\r\n", 181,
       EG91_RETURN_OK, "\"DITO\""},
      {"a small buffer cuts the copy first", "\r\n+COPS: 0,0,\"GLOBE\",7\r\n\r\nOK\r\n", 8,
       EG91_RETURN_OK, "\"GL"},
      {"mode alone", "\r\n+COPS: 0\r\n\r\nOK\r\n", 181, EG91_RETURN_ERROR, "0\r\n\r\nOK\r\n"},
      {"refused", "\r\nERROR\r\n", 181, EG91_RETURN_ERROR, kKept},
      {"CME error", "\r\n+CME ERROR: 30\r\n", 181, EG91_RETURN_CME_ERROR, kKept},
      // An OK that names no operator is a failed query; the buffer keeps what it held.
      {"OK without the line", "\r\nOK\r\n", 181, EG91_RETURN_ERROR, kKept},
      {"anchor at the very end of a full CmdResp", "\r\n" + Filler(247) + "+COPS:\r\nOK\r\n", 181,
       EG91_RETURN_ERROR, kKept},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartDriver(true));
    PlantBehindCmdResp(",,\"X");
    test::ScriptedPeer peer;
    Load(peer, {{"AT+COPS=0\r\n", "\r\nOK\r\n"}, {"AT+COPS?\r\n", c.reply}});
    char buffer[200];
    std::memset(buffer, '#', sizeof buffer);
    std::memcpy(buffer, kKept.c_str(), kKept.size() + 1);

    EXPECT_EQ(EG91_GetCurrentOperator(&g_modem, buffer, c.bufsize), c.result);

    std::string expected = c.text;
    if (c.text != kKept) {
      expected.resize(c.bufsize, '\0');  // zero-filled to the size given
    } else {
      expected = kKept + '\0' + std::string(c.bufsize - kKept.size() - 1, '#');
    }
    EXPECT_EQ(std::string(buffer, c.bufsize), expected);
    EXPECT_EQ(std::string(buffer + c.bufsize, sizeof buffer - c.bufsize),
              std::string(sizeof buffer - c.bufsize, '#'))
        << "written past Bufsize";
    EXPECT_EQ(peer.Verify(), "");
  }
}

TEST_F(StatusTest, CurrentOperatorRefusesAnEmptyBufferWithoutSending) {
  test::ScriptedPeer peer;  // expects nothing
  peer.Start();
  char buffer[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(EG91_GetCurrentOperator(&g_modem, buffer, 0), EG91_RETURN_ERROR);
  EXPECT_EQ(EG91_GetCurrentOperator(&g_modem, nullptr, 4), EG91_RETURN_ERROR);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  EXPECT_EQ(peer.Verify(), "");
}

// ===== packet data

class PacketDataTest : public test::BoardTest {
 protected:
  void SetUp() override {
    test::BoardTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(StartDriver(true));
  }
};

TEST_F(PacketDataTest, ConfigureContext) {
  struct Case {
    const char* what;
    Script script;
    int32_t result;
  };
  const std::string kDefine = "AT+CGDCONT=1,\"IP\",\"internet\"\r\n";
  const std::string kList = "\r\n+CGDCONT: 1,\"IP\",\"internet\",\"0.0.0.0\",0,0,0,0\r\n\r\nOK\r\n";
  const std::string kConfigure = "AT+QICSGP=1,1,\"internet\",\"\",\"\",0\r\n";
  const Case kCases[] = {
      {"configured",
       {{kDefine, "\r\nOK\r\n"}, {"AT+CGDCONT?\r\n", kList}, {kConfigure, "\r\nOK\r\n"}},
       EG91_RETURN_OK},
      {"definition refused: listed all the same, not configured",
       {{kDefine, "\r\nERROR\r\n"}, {"AT+CGDCONT?\r\n", "\r\nOK\r\n"}},
       EG91_RETURN_ERROR},
      {"the list's answer does not matter",
       {{kDefine, "\r\nOK\r\n"}, {"AT+CGDCONT?\r\n", "\r\nERROR\r\n"}, {kConfigure, "\r\nOK\r\n"}},
       EG91_RETURN_OK},
      {"configuration refused",
       {{kDefine, "\r\nOK\r\n"}, {"AT+CGDCONT?\r\n", kList}, {kConfigure, "\r\nERROR\r\n"}},
       EG91_RETURN_ERROR},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartDriver(true));
    test::ScriptedPeer peer;
    Load(peer, c.script);
    EXPECT_EQ(EG91_ConfigurePDPContext(&g_modem, 1, "internet"), c.result);
    EXPECT_EQ(peer.Verify(), "");
  }
}

// The longest APN each command carries whole goes out whole; one character more is refused
// before anything is sent, rather than sent without its closing quote.
TEST_F(PacketDataTest, ApnTooLongForTheCommandIsRefusedNotCut) {
  struct Case {
    const char* what;
    bool activate;
    size_t apn_length;
    bool fits;
  };
  const Case kCases[] = {
      {"configure, longest", false, 229, true},
      {"configure, one too many", false, 230, false},
      {"configure, far too long", false, 600, false},
      {"activate, longest", true, 232, true},
      {"activate, one too many", true, 233, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartDriver(true));
    g_modem.APsActive = 3;  // the activation then stops after its definition
    const std::string apn(c.apn_length, 'a');
    test::ScriptedPeer peer;
    if (c.fits) {
      if (c.activate) {
        Load(peer, {{"AT+CGDCONT=1,\"IP\", \"" + apn + "\"\r\n", "\r\nOK\r\n"}});
      } else {
        Load(peer, {{"AT+CGDCONT=1,\"IP\",\"" + apn + "\"\r\n", "\r\nOK\r\n"},
                    {"AT+CGDCONT?\r\n", "\r\nOK\r\n"},
                    {"AT+QICSGP=1,1,\"" + apn + "\",\"\",\"\",0\r\n", "\r\nOK\r\n"}});
      }
    } else {
      peer.Start();  // expects nothing
    }
    const EG91_Return_t result = c.activate ? EG91_Activate(&g_modem, 1, apn.c_str())
                                            : EG91_ConfigurePDPContext(&g_modem, 1, apn.c_str());
    EXPECT_EQ(result, c.fits ? EG91_RETURN_OK : EG91_RETURN_ERROR);
    EXPECT_EQ(peer.Verify(), "");
  }
}

TEST_F(PacketDataTest, Activate) {
  struct Case {
    const char* what;
    uint8_t active_before;
    Script script;
    int32_t result;
    uint8_t state;   // APContextState[0] afterwards; 7 is the value it held
    uint8_t active;  // APsActive afterwards
    std::vector<uint32_t> pauses;
  };
  const std::string kDefine = "AT+CGDCONT=1,\"IP\", \"internet\"\r\n";
  const Case kCases[] = {
      {"activated",
       0,
       {{kDefine, "\r\nOK\r\n"},
        {"AT+CGACT=1,1\r\n", "\r\nOK\r\n", Ms(1500)},
        {"AT+CGACT?\r\n", "\r\n+CGACT: 1,1\r\n\r\nOK\r\n"}},
       EG91_RETURN_OK,
       1,
       1,
       {200, 200, 10, 200, 10, 500}},
      {"the first context listed is the one recorded",
       2,
       {{kDefine, "\r\nOK\r\n"},
        {"AT+CGACT=1,1\r\n", "\r\nOK\r\n"},
        {"AT+CGACT?\r\n", "\r\n+CGACT: 1, 0\r\n+CGACT: 2,1\r\n\r\nOK\r\n"}},
       EG91_RETURN_OK,
       0,
       3,
       {200, 200, 10, 200, 10, 500}},
      {"three activations made: definition only",
       3,
       {{kDefine, "\r\nOK\r\n"}},
       EG91_RETURN_OK,
       7,
       3,
       {200, 500}},
      {"definition refused: no pause",
       0,
       {{kDefine, "\r\nERROR\r\n"}},
       EG91_RETURN_ERROR,
       7,
       0,
       {200}},
      {"activation refused",
       0,
       {{kDefine, "\r\nOK\r\n"}, {"AT+CGACT=1,1\r\n", "\r\nERROR\r\n"}},
       EG91_RETURN_ERROR,
       7,
       0,
       {200, 200, 10, 500}},
      {"state query refused",
       0,
       {{kDefine, "\r\nOK\r\n"},
        {"AT+CGACT=1,1\r\n", "\r\nOK\r\n"},
        {"AT+CGACT?\r\n", "\r\nERROR\r\n"}},
       EG91_RETURN_ERROR,
       7,
       0,
       {200, 200, 10, 200, 10, 500}},
      {"state reply without a comma: no 500 ms pause",
       0,
       {{kDefine, "\r\nOK\r\n"},
        {"AT+CGACT=1,1\r\n", "\r\nOK\r\n"},
        {"AT+CGACT?\r\n", "\r\nOK\r\n"}},
       EG91_RETURN_ERROR,
       7,
       0,
       {200, 200, 10, 200, 10}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartDriver(true));
    g_modem.APsActive = c.active_before;
    g_modem.APContextState[0] = 7;
    test::ScriptedPeer peer;
    Load(peer, c.script);

    EXPECT_EQ(EG91_Activate(&g_modem, 1, "internet"), c.result);

    EXPECT_EQ(g_modem.APContextState[0], c.state);
    EXPECT_EQ(g_modem.APsActive, c.active);
    EXPECT_EQ(Pauses(), c.pauses);
    EXPECT_EQ(peer.Verify(), "");
  }
}

TEST_F(PacketDataTest, IsActivated) {
  struct Case {
    const char* what;
    std::string reply;
    uint8_t state;
    uint8_t stored;  // APContextState[0] afterwards; 7 is the value it held
  };
  const Case kCases[] = {
      {"deactivated", "\r\n+CGACT: 1,0\r\n\r\nOK\r\n", EG91_AP_DEACTIVATED, 0},
      {"activated", "\r\n+CGACT: 1,1\r\n\r\nOK\r\n", EG91_AP_ACVTIVATED, 1},
      {"context 1 listed second", "\r\n+CGACT: 2,0\r\n+CGACT: 1,1\r\n\r\nOK\r\n",
       EG91_AP_ACVTIVATED, 1},
      {"only context 2", "\r\n+CGACT: 2,1\r\n\r\nOK\r\n", EG91_AP_ERROR, 7},
      {"a line that does not scan is passed over", "\r\n+CGACT: x\r\n+CGACT: 1,0\r\n\r\nOK\r\n",
       EG91_AP_DEACTIVATED, 0},
      {"none listed", "\r\nOK\r\n", EG91_AP_ERROR, 7},
      {"refused", "\r\nERROR\r\n", EG91_AP_ERROR, 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartDriver(true));
    g_modem.APContextState[0] = 7;
    test::ScriptedPeer peer;
    Load(peer, {{"AT+CGACT?\r\n", c.reply}});

    EXPECT_EQ(static_cast<int>(EG91_IsActivated(&g_modem, 1)), static_cast<int>(c.state));

    EXPECT_EQ(g_modem.APContextState[0], c.stored);
    EXPECT_EQ(peer.Verify(), "");
  }
}

// The object records context 1 only: any other id would index outside APContextState (id 0
// lands on APsActive, id 3 on the socket record), so it is refused before anything is sent.
TEST_F(PacketDataTest, OtherContextIdsAreRefusedWithoutTouchingTheObject) {
  const uint8_t kIds[] = {0, 2, 3, 255};
  for (const uint8_t id : kIds) {
    SCOPED_TRACE(testing::Message() << "context " << static_cast<int>(id));
    ASSERT_NO_FATAL_FAILURE(StartDriver(true));
    g_modem.APsActive = 1;
    g_modem.APContextState[0] = 1;
    test::ScriptedPeer peer;  // expects nothing
    peer.Start();
    EG91Object_t before;
    std::memcpy(&before, &g_modem, sizeof before);

    EXPECT_EQ(EG91_Activate(&g_modem, id, "internet"), EG91_RETURN_ERROR);
    EXPECT_EQ(EG91_IsActivated(&g_modem, id), EG91_AP_ERROR);

    // Byte for byte, padding included: `before` is a copy of the object's bytes, and the driver
    // must not have written any of them.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    EXPECT_EQ(std::memcmp(&before, &g_modem, sizeof before), 0);
    EXPECT_TRUE(Pauses().empty());
    EXPECT_EQ(peer.Verify(), "");
  }
}

TEST_F(PacketDataTest, ActiveIpAddresses) {
  struct Case {
    const char* what;
    std::string reply;
    int32_t result;
    std::string console;
  };
  const std::string k70 = "2001:0db8:85a3:0000:0000:8a2e:0370:7334:2001:0db8:85a3:0000:0000:8a2e";
  const Case kCases[] = {
      {"one address", "\r\n+CGPADDR: 1,\"10.84.116.93\"\r\n\r\nOK\r\n", EG91_RETURN_OK,
       "IP Address: 10.84.116.93\r\n"},
      {"no address", "\r\n+CGPADDR: 1\r\n\r\nOK\r\n", EG91_RETURN_OK, ""},
      {"two entries", "\r\n+CGPADDR: 1,\"10.0.0.1\"\r\n+CGPADDR: 1,\"10.0.0.2\"\r\n\r\nOK\r\n",
       EG91_RETURN_OK, "IP Address: 10.0.0.1\r\nIP Address: 10.0.0.2\r\n"},
      {"an address longer than 63 characters is cut",
       "\r\n+CGPADDR: 1,\"" + k70 + "\"\r\n\r\nOK\r\n", EG91_RETURN_OK,
       "IP Address: " + k70.substr(0, 63) + "\r\n"},
      {"an opening quote alone", "\r\n+CGPADDR: 1,\"10.0.0.1\r\n\r\nOK\r\n", EG91_RETURN_OK, ""},
      {"refused", "\r\nERROR\r\n", EG91_RETURN_ERROR, ""},
      {"CME error waits its time and is an error", "\r\n+CME ERROR: 3\r\n", EG91_RETURN_ERROR, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartDriver(true));
    test::ScriptedPeer peer;
    Load(peer, {{"AT+CGPADDR=1\r\n", c.reply}});
    EXPECT_EQ(EG91_GetActiveIpAddresses(&g_modem), c.result);
    EXPECT_EQ(board().terminal.text, c.console);
    EXPECT_EQ(peer.Verify(), "");
  }
}

// ===== ping

const std::string kPingCommand = std::string("AT+QPING=1,\"") + EG91_PING_HOST + "\",10,10\r\n";

std::string Report(int time_ms) {
  return std::string("\r\n+QPING: 0,\"") + EG91_PING_HOST + "\",32," + std::to_string(time_ms) +
         ",255\r\n";
}

TEST_F(PacketDataTest, Ping) {
  struct Case {
    const char* what;
    Script script;
    int32_t result;
    std::string console;
    uint64_t min_ms, max_ms;  // from the call to its return
  };
  auto reports = [](int n, const std::string& summary, uint64_t summary_at_ms) {
    Script s = {{kPingCommand, "\r\nOK\r\n"}};
    for (int i = 0; i < n; ++i) {
      s.push_back({"", Report(40 + i), Ms(300 + 1000 * static_cast<uint64_t>(i))});
    }
    if (!summary.empty()) {
      s.push_back({"", summary, Ms(summary_at_ms)});
    }
    return s;
  };
  const Case kCases[] = {
      {"ten of ten", reports(10, "\r\n+QPING: 0,10,10,0,40,49,44\r\n", 9500), EG91_RETURN_OK,
       "PING Result: 10 out of 10\r\n\r\n", 200 + 16500, 200 + 17500 + 10},
      {"none came back: still a summary",
       [] {
         Script s = {{kPingCommand, "\r\nOK\r\n"}};
         for (int i = 0; i < 10; ++i) {
           s.push_back({"", "\r\n+QPING: 569\r\n", Ms(1000 + 1000 * static_cast<uint64_t>(i))});
         }
         s.push_back({"", "\r\n+QPING: 0,10,0,10,0,0,0\r\n", Ms(11000)});
         return s;
       }(),
       EG91_RETURN_OK, "PING Result: 0 out of 10\r\n\r\n", 200 + 16500, 200 + 17500 + 10},
      {"single reports only", reports(10, "", 0), EG91_RETURN_ERROR, "PING Result: NOK\r\n\r\n",
       200 + 16500, 200 + 17500 + 10},
      // Two dots of the address flipped to commas on the line: six commas, but no summary.
      {"a report garbled into six commas",
       [] {
         Script s = {{kPingCommand, "\r\nOK\r\n"}};
         s.push_back({"", "\r\n+QPING: 0,\"8,8,8.8\",32,40,55\r\n", Ms(300)});
         s.push_back({"", "\r\n+QPING: 569\r\n", Ms(1300)});
         return s;
       }(),
       EG91_RETURN_ERROR, "PING Result: NOK\r\n\r\n", 200 + 16500, 200 + 17500 + 10},
      {"summary after the window", reports(10, "\r\n+QPING: 0,10,10,0,40,49,44\r\n", 18000),
       EG91_RETURN_ERROR, "PING Result: NOK\r\n\r\n", 200 + 16500, 200 + 17500 + 10},
      {"command refused: nothing printed",
       {{kPingCommand, "\r\nERROR\r\n"}},
       EG91_RETURN_ERROR,
       "",
       200,
       210},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(StartDriver(true));
    test::ScriptedPeer peer;
    Load(peer, c.script);
    const Nanos t0 = test::Now();

    EXPECT_EQ(EG91_Ping(&g_modem), c.result);

    const Nanos took = test::Now() - t0;
    EXPECT_GE(took, Ms(c.min_ms));
    EXPECT_LE(took, Ms(c.max_ms));
    EXPECT_EQ(board().terminal.text, c.console);
    EXPECT_EQ(peer.Verify(), "");
  }
}

}  // namespace
