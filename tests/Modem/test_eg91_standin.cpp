// The EG91 driver on the simulated board against the stand-in modem, switched on by its power key:
// start-up against silent, late, noisy and SIM-troubled modules, registration and signal as they
// change over time, the operator in both formats, packet data activation and the ping, each with
// the device time it takes.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "eg91.h"
#include "tests/support/fixture.h"
#include "tests/support/standin_fixture.h"

namespace {

using sim::kSecond;
using sim::Nanos;
using test::board;

EG91Object_t g_modem;

using test::Ms;
using test::Power;

class Eg91StandInTest : public test::StandInTest {
 protected:
  // The stand-in running `toml`, switched on as `power` says, and the driver registered on the
  // link's bus operations.
  void Start(std::string_view toml, Power power = Power::kFirm) {
    ASSERT_NO_FATAL_FAILURE(StartStandIn(toml, power));
    ASSERT_NO_FATAL_FAILURE(test::RegisterOnModemLink(&g_modem));
  }

  // Start-up, with the SIM state preset to `sim_before`; returns the result and how long it took.
  std::pair<EG91_InitRet_t, Nanos> Init(EG91_SIMState_t sim_before = EG91_SIM_ERROR) {
    g_modem.SimInfo.SimStatus = sim_before;
    return Timed([] { return EG91_Init(&g_modem); });
  }
};

constexpr char kSyncFailed[] = "Fail to AT SYNC, after several attempts\r\n";

// ----- start-up

TEST_F(Eg91StandInTest, StartUpCopesWithSilentLateNoisyAndSimTroubledModules) {
  struct Case {
    const char* name;
    const char* toml;
    Power power;
    EG91_InitRet_t result;
    EG91_SIMState_t sim;  // after start-up; preset to EG91_SIM_ERROR
    int ats;              // "AT" lines sent; 0: not checked
    int64_t min_ms, max_ms;
    bool sync_failed;
    const char* iccid;  // nullptr: not checked
  };
  const Case kCases[] = {
      // Ten unanswered ATs, each after a gap over 500 ms plus the pause and the wait, then the
      // refused full functionality with its 16.5 s wait, then the closing pauses.
      {"never switched on", "", Power::kOff, EG91_INIT_OTHER_ERR, EG91_SIM_ERROR, 10, 27800, 28400,
       true, nullptr},
      {"every command silent", "[overrides.\"AT*\"]\nsilent = true\n", Power::kFirm,
       EG91_INIT_OTHER_ERR, EG91_SIM_ERROR, 10, 27800, 28400, true, nullptr},
      {"answers from the third AT on", "[overrides.AT]\nsilent = true\ntimes = 2\n", Power::kFirm,
       EG91_INIT_RET_OK, EG91_SIM_READY, 3, 8200, 8500, false, "89630323255005280715"},
      {"started before the boot ends: boot lines and echo before ATE0", "", Power::kEarly,
       EG91_INIT_RET_OK, EG91_SIM_READY, 0, 11300, 11700, false, "89630323255005280715"},
      // The result and the SIM survive them. The identity texts do not: each is the reply's first
      // line, so an unsolicited line in front of the reply is taken for it.
      {"unsolicited lines between the replies",
       "[faults]\nunsolicited = [{ at_ms = 12900, line = \"+QIND: \\\"csq\\\",5,99\" },\n"
       "  { at_ms = 13300, line = \"+CGREG: 0\" }, { at_ms = 13700, line = \"+QUSIM: 1\" },\n"
       "  { at_ms = 16900, line = \"+QIND: SMS DONE\" }]\n",
       Power::kFirm, EG91_INIT_RET_OK, EG91_SIM_READY, 1, 6100, 6400, false, nullptr},
      {"a 20-character ICCID ending in F", "[sim]\niccid = \"8963032325500528071F\"\n",
       Power::kFirm, EG91_INIT_RET_OK, EG91_SIM_READY, 1, 6100, 6400, false,
       "8963032325500528071F"},
      {"no SIM in the tray", "[sim]\nstate = \"not_inserted\"\n", Power::kFirm,
       EG91_INIT_RET_SIM_ERR, EG91_SIM_NOT_INSERTED, 1, 5700, 6000, false, nullptr},
      {"a PIN asked for: the state stays", "[sim]\nstate = \"pin\"\n", Power::kFirm,
       EG91_INIT_OTHER_ERR, EG91_SIM_ERROR, 1, 5700, 6000, false, nullptr},
      {"SIM operation not allowed", "[sim]\nstate = \"not_allowed\"\n", Power::kFirm,
       EG91_INIT_RET_SIM_ERR, EG91_OPERATION_NOT_ALLOW, 1, 5700, 6000, false, nullptr},
      {"SIM still busy when asked", "[sim]\nbusy_ms = 60000\n", Power::kFirm, EG91_INIT_RET_SIM_ERR,
       EG91_SIM_BUSY, 1, 5700, 6000, false, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Start(c.toml, c.power);
    const auto [result, took] = Init();
    EXPECT_EQ(static_cast<int>(result), static_cast<int>(c.result));
    EXPECT_EQ(static_cast<int>(g_modem.SimInfo.SimStatus), static_cast<int>(c.sim));
    if (c.ats > 0) {
      EXPECT_EQ(Sent("AT\r\n"), c.ats);
    }
    EXPECT_GE(took, Ms(c.min_ms));
    EXPECT_LE(took, Ms(c.max_ms));
    EXPECT_EQ(Count(board().terminal.text, kSyncFailed), c.sync_failed ? 1U : 0U)
        << board().terminal.text;
    EXPECT_EQ(Sent("AT+CFUN=1\r\n"), 1) << "full functionality on every path";
    if (c.iccid != nullptr) {
      EXPECT_STREQ(reinterpret_cast<const char*>(g_modem.SimInfo.ICCID), c.iccid);
    }
    if (c.result == EG91_INIT_RET_OK) {
      EXPECT_STREQ(reinterpret_cast<const char*>(g_modem.Imei), "861536030196001");
      EXPECT_STREQ(reinterpret_cast<const char*>(g_modem.SimInfo.IMSI), "515031234567890");
    }
  }
}

// A SIM that reports itself missing, then busy, right after boot, as some modules do: each
// start-up reads the state of the moment, and a later one succeeds.
TEST_F(Eg91StandInTest, RepeatedStartUpsFollowTheSimThroughItsTransientErrors) {
  Start("[sim]\nbusy_ms = 18000\n\n[overrides.\"AT+CPIN?\"]\nerror = 10\ntimes = 1\n");
  const struct {
    EG91_InitRet_t result;
    EG91_SIMState_t sim;
  } kRuns[] = {{EG91_INIT_RET_SIM_ERR, EG91_SIM_NOT_INSERTED},
               {EG91_INIT_RET_SIM_ERR, EG91_SIM_BUSY},
               {EG91_INIT_RET_OK, EG91_SIM_READY}};
  int run = 0;
  for (const auto& r : kRuns) {
    SCOPED_TRACE(run++);
    EXPECT_EQ(static_cast<int>(Init().first), static_cast<int>(r.result));
    EXPECT_EQ(static_cast<int>(g_modem.SimInfo.SimStatus), static_cast<int>(r.sim));
  }
  EXPECT_STREQ(reinterpret_cast<const char*>(g_modem.SimInfo.ICCID), "89630323255005280715");
}

// ----- registration and status

TEST_F(Eg91StandInTest, RegistrationAndSignalFollowTheNetworkOverTime) {
  enum class Query { kCs, kPs, kCsq };
  struct Step {
    int64_t wait_ms;  // before the query
    Query query;
    int expected;
  };
  struct Case {
    const char* name;
    const char* toml;
    std::vector<Step> steps;
  };
  const Case kCases[] = {
      {"mode 0: searching, then home",
       "[registration]\ncreg = [[0, 2], [6000, 1]]\ncgreg = [[0, 2], [6000, 1]]\n",
       {{0, Query::kCs, EG91_NRS_TRYING},
        {0, Query::kPs, EG91_NRS_TRYING},
        {6000, Query::kCs, EG91_NRS_HOME_NETWORK},
        {0, Query::kPs, EG91_NRS_HOME_NETWORK}}},
      {"mode 2: the location fields behind the state",
       "[registration]\nmode = 2\ncreg = [[0, 2], [6000, 1]]\ncgreg = [[0, 0], [6000, 5]]\n",
       {{0, Query::kCs, EG91_NRS_TRYING},
        {0, Query::kPs, EG91_NRS_NOT_REGISTERED},
        {6000, Query::kCs, EG91_NRS_HOME_NETWORK},
        {0, Query::kPs, EG91_NRS_ROAMING}}},
      {"roaming, then lost; denied",
       "[registration]\ncreg = [[0, 2], [4000, 3]]\ncgreg = [[0, 5], [6000, 2]]\n",
       {{0, Query::kPs, EG91_NRS_ROAMING},
        {6000, Query::kCs, EG91_NRS_REG_DENIED},
        {0, Query::kPs, EG91_NRS_TRYING}}},
      {"signal unknown, then a value",
       "[signal]\nrssi_over_time = [[0, 99], [5000, 17]]\n",
       {{0, Query::kCsq, 99}, {5000, Query::kCsq, 17}}},
      {"signal per query",
       "[signal]\nrssi_sequence = [99, 99, 14, 0, 31]\n",
       {{0, Query::kCsq, 99},
        {0, Query::kCsq, 99},
        {0, Query::kCsq, 14},
        {0, Query::kCsq, 0},
        {0, Query::kCsq, 31},
        {0, Query::kCsq, 31}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Start(c.toml);
    ASSERT_EQ(Init().first, EG91_INIT_RET_OK);
    int i = 0;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(i++);
      HAL_Delay(static_cast<uint32_t>(s.wait_ms));
      switch (s.query) {
        case Query::kCs:
          EXPECT_EQ(static_cast<int>(EG91_GetCsNetworkRegistrationStatus(&g_modem)), s.expected);
          break;
        case Query::kPs:
          EXPECT_EQ(static_cast<int>(EG91_GetPsNetworkRegistrationStatus(&g_modem)), s.expected);
          break;
        case Query::kCsq: {
          int32_t q = -7;
          EXPECT_EQ(EG91_GetSignalQualityStatus(&g_modem, &q), EG91_RETURN_OK);
          EXPECT_EQ(q, s.expected);
          break;
        }
      }
    }
  }
}

TEST_F(Eg91StandInTest, TheOperatorReadsInEitherFormatAndNotBeforeRegistration) {
  struct Case {
    const char* name;
    const char* toml;
    int64_t wait_ms;
    EG91_Return_t result;
    const char* expected;  // what the buffer starts with afterwards
    bool whole;            // ... and all it holds
  };
  const Case kCases[] = {
      {"alphanumeric", "", 4000, EG91_RETURN_OK, "\"SMART\"", true},
      {"numeric", "operator = { name = \"GLOBE\", numeric = \"51502\", format = \"numeric\" }\n",
       4000, EG91_RETURN_OK, "\"51502\"", true},
      // "+COPS: 0" alone names no operator: a failure, the buffer left with the mode field.
      {"not registered yet", "[registration]\ncreg = [[0, 2]]\ncgreg = [[0, 2]]\n", 4000,
       EG91_RETURN_ERROR, "0\r\n", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Start(c.toml);
    ASSERT_EQ(Init().first, EG91_INIT_RET_OK);
    HAL_Delay(static_cast<uint32_t>(c.wait_ms));
    char op[16] = "kept";
    EXPECT_EQ(EG91_GetCurrentOperator(&g_modem, op, sizeof op), c.result);
    const std::string got(op);
    EXPECT_EQ(c.whole ? got : got.substr(0, std::strlen(c.expected)), c.expected);
  }
}

// ----- packet data and ping

// After the state query: its 200 ms pause, 10 ms, then the closing 500 ms, measured from the last
// character the board sent to the return. The fourth call per start-up only defines the context
// and pauses.
TEST_F(Eg91StandInTest, ActivationPausesAfterTheModemHasAnswered) {
  Start("");
  ASSERT_EQ(Init().first, EG91_INIT_RET_OK);
  HAL_Delay(4000);
  for (int call = 1; call <= 4; ++call) {
    SCOPED_TRACE(call);
    board().recorder.uart_chars.clear();
    const Nanos t0 = test::Now();
    EXPECT_EQ(EG91_Activate(&g_modem, EG91_CONTEXT_ID, "internet"), EG91_RETURN_OK);
    const Nanos end = test::Now();
    const Nanos after_send = end - LastSent();
    EXPECT_EQ(Sent("AT+CGDCONT=1,\"IP\", \"internet\"\r\n"), 1);
    EXPECT_EQ(Sent("AT+CGACT=1,1\r\n"), call <= 3 ? 1 : 0);
    if (call <= 3) {
      EXPECT_GE(after_send, Ms(710));
      EXPECT_LE(after_send, Ms(713));
      // The definition's pause, the 600 ms activation, 10 ms, the query's pause, 510 ms.
      EXPECT_GE(end - t0, Ms(1520));
      EXPECT_LE(end - t0, Ms(1560));
    } else {
      EXPECT_GE(after_send, Ms(700));
      EXPECT_LE(after_send, Ms(703));
    }
    EXPECT_EQ(g_modem.APsActive, call <= 3 ? call : 3);
    EXPECT_EQ(g_modem.APContextState[0], EG91_AP_ACVTIVATED);
  }
  EXPECT_EQ(EG91_IsActivated(&g_modem, EG91_CONTEXT_ID), EG91_AP_ACVTIVATED);
}

TEST_F(Eg91StandInTest, ThePingCollectsForItsWholeWindowAndPrintsTheSummary) {
  struct Case {
    const char* name;
    const char* toml;
    EG91_Return_t result;
    const char* line;
  };
  const Case kCases[] = {
      {"ten replies", "", EG91_RETURN_OK, "PING Result: 10 out of 10\r\n\r\n"},
      // Slow replies hold the next request back: the summary after 14 s is inside the window,
      // after 17 s it is not.
      {"slow replies, summary in time", "[ping]\ntimes_ms = [1400]\n", EG91_RETURN_OK,
       "PING Result: 10 out of 10\r\n\r\n"},
      {"slow replies, summary too late", "[ping]\ntimes_ms = [1700]\n", EG91_RETURN_ERROR,
       "PING Result: NOK\r\n\r\n"},
      {"one request timing out pushes the summary out", "[ping]\ntimes_ms = [45, 12000, 50]\n",
       EG91_RETURN_ERROR, "PING Result: NOK\r\n\r\n"},
      {"the host does not resolve (565)", "ping = { outcome = \"dns_failure\" }\n",
       EG91_RETURN_ERROR, "PING Result: NOK\r\n\r\n"},
      {"every request times out (569)", "ping = { outcome = \"timeout\" }\n", EG91_RETURN_ERROR,
       "PING Result: NOK\r\n\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Start(c.toml);
    ASSERT_EQ(Init().first, EG91_INIT_RET_OK);
    HAL_Delay(4000);
    ASSERT_EQ(EG91_Activate(&g_modem, EG91_CONTEXT_ID, "internet"), EG91_RETURN_OK);
    board().terminal.text.clear();
    const Nanos t0 = test::Now();
    EXPECT_EQ(EG91_Ping(&g_modem), c.result);
    const Nanos took = test::Now() - t0;
    // The pause, then 16.5 s whatever came; the read under way when the window closes ends on
    // its own 1 s budget.
    EXPECT_GE(took, Ms(16700));
    EXPECT_LE(took, Ms(17750));
    EXPECT_EQ(board().terminal.text, c.line);
  }
}

}  // namespace

// A network that refuses: the attach prints the module's error number, the selection fails at
// once, the activation only once its wait has run out.
TEST_F(Eg91StandInTest, RefusedNetworkCommandsFailWithTheModemsError) {
  struct Case {
    const char* name;
    const char* toml;
    std::function<int32_t()> call;
    int32_t result;
    const char* console;
    int64_t min_ms, max_ms;
  };
  const Case kCases[] = {
      {"attach refused", "[attach]\nerror = 30\n", [] { return EG91_PSAttach(&g_modem); },
       EG91_RETURN_ERROR, "CME ERROR: 30\r\n\r\n", 500, 520},
      {"operator selection refused", "[operator]\nselect_error = 3\n",
       [] { return EG91_AutomaticPlmnSelection(&g_modem); }, EG91_RETURN_ERROR, "", 800, 820},
      // "+CME ERROR" does not end the activation's wait: it runs its whole 156 s, then pauses.
      {"activation refused", "[pdp]\nactivate_error = 30\n",
       [] { return EG91_Activate(&g_modem, EG91_CONTEXT_ID, "internet"); },
       EG91_RETURN_RETRIEVE_ERROR, "", 156900, 156950},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Start(c.toml);
    ASSERT_EQ(Init().first, EG91_INIT_RET_OK);
    HAL_Delay(4000);
    board().terminal.text.clear();
    const Nanos t0 = test::Now();
    EXPECT_EQ(c.call(), c.result);
    const Nanos took = test::Now() - t0;
    EXPECT_GE(took, Ms(c.min_ms));
    EXPECT_LE(took, Ms(c.max_ms));
    EXPECT_EQ(board().terminal.text, c.console);
  }
}
