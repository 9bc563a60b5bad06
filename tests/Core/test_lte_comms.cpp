// The cellular service layer on the simulated board against the stand-in modem: what LTE_Init
// makes of each network and SIM situation within its budget, the budget's limits and its wrap,
// the attach retries, and the getters' bounded copies.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "lte_comms.h"
#include "tests/support/fixture.h"
#include "tests/support/standin_fixture.h"

namespace {

using sim::kSecond;
using sim::Nanos;
using test::board;
using test::Ms;

class LteCommsTest : public test::StandInTest {
 protected:
  // The stand-in running `toml`, switched on, and the modem object as it is at power-on.
  void Start(std::string_view toml) {
    ASSERT_NO_FATAL_FAILURE(StartStandIn(toml));
    std::memset(&Eg91Obj, 0, sizeof Eg91Obj);
  }

  // LTE_Init with `budget_sec`; returns its result and how long it took.
  std::pair<int, Nanos> Init(uint16_t budget_sec) {
    return Timed([budget_sec] { return static_cast<int>(LTE_Init(budget_sec)); });
  }
};

constexpr char kSignalUnknown[] = "Signal is not known or not detectable yet... ";
constexpr char kStartUpContext[] = "AT+CGDCONT=1,\"IP\",\"internet\"\r\n";

// ----- outcomes

TEST_F(LteCommsTest, InitCondensesEachNetworkSituationIntoOneStatus) {
  struct Case {
    const char* name;
    const char* toml;
    int result;
    int64_t min_ms, max_ms;  // of the whole call
    const char* console;     // the call's console text; nullptr: not checked
    int attaches;            // AT+CGATT=1 sent
  };
  const Case kCases[] = {
      {"home network", "", LTE_REGISTATUS_HOME_NETWORK, 9500, 12000,
       "Signal is not known or not detectable yet... \r\nSignal Level: -73 dBm\r\n", 1},
      // Roaming never passes the home-network check: the whole budget goes by, then the final
      // poll reports roaming.
      {"roaming only", "[registration]\ncreg = [[0, 5]]\ncgreg = [[0, 5]]\n",
       LTE_REGISTATUS_ROAMING, 120000, 121000, nullptr, 0},
      {"registration denied", "[registration]\ncreg = [[0, 3]]\ncgreg = [[0, 3]]\n",
       LTE_REGISTATUS_REG_DENIED, 120000, 121000, nullptr, 0},
      {"searching", "[registration]\ncreg = [[0, 2]]\ncgreg = [[0, 2]]\n", LTE_REGISTATUS_TRYING,
       120000, 121000, nullptr, 0},
      {"not registered", "[registration]\ncreg = [[0, 0]]\ncgreg = [[0, 0]]\n",
       LTE_REGISTATUS_NOT_REGISTERED, 120000, 121000, nullptr, 0},
      // At home on packet service only: circuit-switched must be at home too.
      {"home on PS, roaming on CS", "[registration]\ncreg = [[0, 5]]\ncgreg = [[0, 1]]\n",
       LTE_REGISTATUS_HOME_NETWORK, 120000, 121000, nullptr, 0},
      {"a silent modem", "[overrides.\"AT*\"]\nsilent = true\n", LTE_REGISTATUS_ERROR, 27800, 28400,
       "Fail to AT SYNC, after several attempts\r\n", 0},
      {"the first signal levels at the ends of the scale", "[signal]\nrssi_sequence = [0]\n",
       LTE_REGISTATUS_HOME_NETWORK, 9000, 13000, "\r\nSignal Level: -113 dBm\r\n", 1},
      {"the top of the scale", "[signal]\nrssi_sequence = [31]\n", LTE_REGISTATUS_HOME_NETWORK,
       9000, 13000, "\r\nSignal Level: -51 dBm\r\n", 1},
      // A value far off the scale is converted modulo 2^32 and cut to 8 bits, never overflowed.
      {"a wild signal value",
       "[overrides.\"AT+CSQ\"]\nreply = \"\\r\\n+CSQ: 1073741824,99\\r\\n\\r\\nOK\\r\\n\"\n",
       LTE_REGISTATUS_HOME_NETWORK, 9000, 13000, "\r\nSignal Level: -113 dBm\r\n", 1},
      // A failed attach asks for an operator selection once; the retries that follow only pause.
      {"attach refused", "[attach]\nerror = 30\n", LTE_REGISTATUS_HOME_NETWORK, 120000, 123000,
       nullptr, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Start(c.toml);
    const auto [result, took] = Init(120);
    EXPECT_EQ(result, c.result);
    EXPECT_GE(took, Ms(c.min_ms));
    EXPECT_LE(took, Ms(c.max_ms));
    if (c.console != nullptr) {
      EXPECT_EQ(board().terminal.text, c.console);
    }
    if (c.attaches >= 0) {
      EXPECT_EQ(Sent("AT+CGATT=1\r\n"), c.attaches);
    } else {
      EXPECT_GT(Sent("AT+CGATT=1\r\n"), 20);
      EXPECT_EQ(Sent("AT+COPS=0\r\n"), 1);
    }
    if (c.result != LTE_REGISTATUS_ERROR) {
      EXPECT_EQ(Sent(kStartUpContext), 1) << "the context is configured after every start-up";
    }
  }
}

// The modem's "+CME ERROR: " number for the SIM becomes the status; only numbers that would read
// as a registration outcome (0-5) or a communication error (255) are reported as SIM failure, and
// operation not allowed (3) as 19. Nothing waits for signal or registration.
TEST_F(LteCommsTest, SimErrorsNeverReadAsARegistrationOutcomeOrACommunicationError) {
  const struct {
    int cme;
    int result;
  } kCases[] = {{3, LTE_REGISTATUS_OP_NOT_ALLOWED},
                {10, LTE_REGISTATUS_SIM_NOT_INSERTED},
                {11, LTE_REGISTATUS_SIM_PIN_REQUIRED},
                {12, LTE_REGISTATUS_SIM_PUK_REGUIRED},
                {14, LTE_REGISTATUS_SIM_BUSY},
                {18, LTE_REGISTATUS_SIM_PUK2_REQUIRED},
                {0, LTE_REGISTATUS_SIM_FAILURE},
                {1, LTE_REGISTATUS_SIM_FAILURE},
                {4, LTE_REGISTATUS_SIM_FAILURE},
                {5, LTE_REGISTATUS_SIM_FAILURE},
                {255, LTE_REGISTATUS_SIM_FAILURE},
                {6, 6},
                {20, 20},
                {50, 50}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.cme);
    Start("[overrides.\"AT+CPIN?\"]\nerror = " + std::to_string(c.cme) + "\n");
    const auto [result, took] = Init(120);
    EXPECT_EQ(result, c.result);
    EXPECT_LT(took, Ms(7000));
    EXPECT_EQ(Sent("AT+CSQ"), 0);
    EXPECT_EQ(Sent("AT+CGDCONT=1"), 0);
    EXPECT_EQ(Sent("AT+CGREG?"), 0);
  }
}

// ----- the budget

TEST_F(LteCommsTest, ZeroBudgetSkipsBothWaitsButStillConfiguresTheContext) {
  Start("");
  const auto [result, took] = Init(0);
  // The one poll comes right behind start-up, before the network has registered the modem.
  EXPECT_EQ(result, LTE_REGISTATUS_TRYING);
  EXPECT_EQ(Sent("AT+CSQ"), 0);
  EXPECT_EQ(Sent(kStartUpContext), 1);
  EXPECT_EQ(Sent("AT+CGREG?"), 1);
  EXPECT_EQ(Sent("AT+CREG?"), 0);
  EXPECT_EQ(Sent("AT+CGATT"), 0);
  EXPECT_EQ(board().terminal.text, "");
  EXPECT_LT(took, Ms(11000));
}

TEST_F(LteCommsTest, UnknownSignalForTheWholeBudgetPrintsOneDotPerPollAndNoLineEnd) {
  Start("[signal]\nrssi_over_time = [[0, 99]]\n");
  const auto [result, took] = Init(30);
  EXPECT_EQ(result, LTE_REGISTATUS_HOME_NETWORK) << "registration still gets its final poll";
  const std::string& console = board().terminal.text;
  ASSERT_EQ(console.rfind(kSignalUnknown, 0), 0U) << console;
  const std::string dots = console.substr(std::strlen(kSignalUnknown));
  EXPECT_EQ(dots, std::string(dots.size(), '.'));
  EXPECT_EQ(static_cast<int>(dots.size()) + 1, Sent("AT+CSQ"))
      << "one dot per poll after the first";
  EXPECT_GE(dots.size(), 15U);  // polls 1.2 s apart through what start-up left of 30 s
  EXPECT_EQ(Sent(kStartUpContext), 1) << "configured although the signal wait used the budget";
  EXPECT_EQ(Sent("AT+CGATT"), 0);
  EXPECT_GE(took, Ms(30000));
  EXPECT_LT(took, Ms(32000));
}

TEST_F(LteCommsTest, NoTimeLimitWaitsPastAnyBudgetUntilAtHome) {
  Start("[registration]\ncreg = [[0, 2], [300000, 1]]\ncgreg = [[0, 2], [300000, 1]]\n");
  const auto [result, took] = Init(LTE_NO_TIME_LIMIT);
  EXPECT_EQ(result, LTE_REGISTATUS_HOME_NETWORK);
  EXPECT_GE(took, Ms(300000));
  EXPECT_LT(took, Ms(310000));
  EXPECT_EQ(Sent("AT+CGATT=1\r\n"), 1);
}

// The budget is an unsigned difference of tick readings: a wrap of the tick inside the budget
// neither ends the wait early nor makes it endless.
TEST_F(LteCommsTest, BudgetHoldsAcrossTheWrapOfTheTick) {
  Start("[registration]\ncreg = [[0, 5]]\ncgreg = [[0, 5]]\n");
  board().mcu.SetTick(0xFFFFFFFFU - 30000U);
  const auto [result, took] = Init(120);
  EXPECT_EQ(result, LTE_REGISTATUS_ROAMING);
  EXPECT_LT(board().mcu.Tick(), 100000U) << "the tick has wrapped";
  EXPECT_GE(took, Ms(120000));
  EXPECT_LT(took, Ms(121000));
  EXPECT_EQ(Count(board().terminal.text, "Signal Level: -73 dBm"), 1U) << board().terminal.text;
}

// Without a time limit a refused attach is retried for ever; the operator selection comes back
// after every 256 more failures, when the signed 8-bit count has wrapped round to 1.
TEST_F(LteCommsTest, OperatorSelectionRecursAfterEvery256FailedAttaches) {
  Start("[attach]\nerror = 30\ndelay_ms = 0\n");
  board().scheduler.SetTimeLimit(test::Now() + 900 * kSecond);
  EXPECT_EQ(test::Parks([] { (void)LTE_Init(LTE_NO_TIME_LIMIT); }), sim::Ending::kTimeLimit);
  const int attaches = Sent("AT+CGATT=1\r\n");
  ASSERT_GT(attaches, 257) << "give the run more time";
  EXPECT_EQ(Sent("AT+COPS=0\r\n"), 1 + (attaches - 1) / 256);
}

// A selection that fails ends the wait at once; the final poll still reports the registration.
TEST_F(LteCommsTest, FailedOperatorSelectionEndsTheRegistrationWait) {
  Start("[attach]\nerror = 30\n\n[operator]\nselect_error = 30\n");
  const auto [result, took] = Init(120);
  EXPECT_EQ(result, LTE_REGISTATUS_HOME_NETWORK);
  EXPECT_EQ(Sent("AT+CGATT=1\r\n"), 1);
  EXPECT_EQ(Sent("AT+COPS=0\r\n"), 1);
  EXPECT_LT(took, Ms(20000));
}

// ----- getters and wrappers

// Each getter copies as strncpy does: a shorter text is zero-filled up to the limit, a text of the
// limit or longer fills exactly the limit, unterminated, and nothing behind the limit is touched.
TEST(LteCommsGetters, CopyAtMostTheirLimitAndZeroFillTheRest) {
  struct Case {
    const char* name;
    LTE_Ret_t (*get)(char*);
    uint8_t* field;
    size_t field_size;
    size_t limit;
  };
  const Case kCases[] = {
      {"name", LTE_GetModuleName, Eg91Obj.Manufacturer, sizeof Eg91Obj.Manufacturer, 10},
      {"product", LTE_GetModuleID, Eg91Obj.ProductID, sizeof Eg91Obj.ProductID, 16},
      {"revision", LTE_GetModuleFirmwareRevision, Eg91Obj.FW_Rev, sizeof Eg91Obj.FW_Rev, 100},
      {"ICCID", LTE_GetSimId, Eg91Obj.SimInfo.ICCID, sizeof Eg91Obj.SimInfo.ICCID, 20},
      {"IMEI", LTE_GetIMEI, Eg91Obj.Imei, sizeof Eg91Obj.Imei, 16},
  };
  for (const Case& c : kCases) {
    for (const size_t length : {size_t{0}, size_t{3}, c.limit - 1, c.limit, c.field_size - 1}) {
      SCOPED_TRACE(std::string(c.name) + ", text of " + std::to_string(length));
      std::memset(c.field, 0, c.field_size);
      for (size_t i = 0; i < length; ++i) {
        c.field[i] = static_cast<uint8_t>('A' + i % 26);
      }
      char out[128];
      std::memset(out, 0x55, sizeof out);
      EXPECT_EQ(c.get(out), LTE_RET_OK);
      for (size_t i = 0; i < c.limit; ++i) {
        ASSERT_EQ(out[i], i < length ? static_cast<char>(c.field[i]) : '\0') << "byte " << i;
      }
      EXPECT_EQ(out[c.limit], 0x55) << "written past the limit";
    }
  }
}

TEST_F(LteCommsTest, OperatorBufferSizeIsUsedUpTo255BytesAndNeverBelowOne) {
  Start("[operator]\nname = \"" + std::string(64, 'N') + "\"\n");
  ASSERT_EQ(Init(120).first, LTE_REGISTATUS_HOME_NETWORK);
  char out[400];
  for (const int32_t size : {0, -1}) {
    SCOPED_TRACE(size);
    std::memset(out, 0x55, sizeof out);
    board().recorder.uart_chars.clear();
    EXPECT_EQ(LTE_GetCurrentOperator(out, size), LTE_RET_ERROR);
    EXPECT_EQ(out[0], 0x55);
    EXPECT_EQ(SentText(), "") << "refused before anything is sent";
  }
  // 300 taken modulo 256 would be 44 bytes and cut the name short.
  std::memset(out, 0x55, sizeof out);
  EXPECT_EQ(LTE_GetCurrentOperator(out, 300), LTE_RET_OK);
  EXPECT_EQ(std::string(out), "\"" + std::string(64, 'N') + "\"");
  EXPECT_EQ(out[254], '\0');
  EXPECT_EQ(out[255], 0x55);
}

TEST_F(LteCommsTest, WrappersReportAnythingButDriverSuccessAsError) {
  // Registered from the start, so that no wait is needed before connecting.
  Start("[registration]\ncgreg = [[0, 1]]\n\n[overrides.\"AT+CSQ\"]\nerror = 100\n");
  (void)Init(0);
  int32_t q = 7;
  EXPECT_EQ(LTE_GetSignalQualityStatus(&q), LTE_RET_ERROR);
  EXPECT_EQ(q, 7);
  EXPECT_EQ(LTE_Connect("internet"), LTE_RET_OK);
  EXPECT_EQ(LTE_GetActiveIpAddress(), LTE_RET_OK);
  EXPECT_EQ(board().terminal.text, "IP Address: 10.84.17.203\r\n");
}

}  // namespace
