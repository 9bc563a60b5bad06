// The connectivity test (Network_Init) and the cellular service layer it runs on.
#include "lte_comms.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "gpio.h"
#include "stm32wbaxx_hal.h"
#include "usart.h"

EG91Object_t Eg91Obj;

namespace {

// ----- service layer

constexpr uint32_t kSignalPollPauseMs = 1000U;
constexpr uint32_t kAttachRetryPauseMs = 1000U;
constexpr int32_t kSignalUnknown = 99;  // on the CSQ scale: not known or not detectable
// Whatever the operator: the context gets its real APN when the test connects.
constexpr char kStartUpApn[] = "internet";

// The budget of one LTE_Init call, counted from its start. The unsigned difference of two tick
// readings stays right across the wrap of the tick count.
struct Budget {
  uint32_t tickstart;
  uint32_t registration_timeout_msec;
  bool unlimited;

  bool TimeRemains() const {
    return unlimited || HAL_GetTick() - tickstart < registration_timeout_msec;
  }
};

// dBm of a CSQ value: 0..31 give -113..-51. Computed modulo 2^32 and cut to 8 bits, so a wild
// value from the modem cannot overflow.
int8_t SignalDbm(int32_t quality_level) {
  return static_cast<int8_t>(static_cast<uint32_t>(quality_level) * 2U - 113U);
}

// The registration status of a SIM state that start-up reported as a SIM error. The modem's
// "+CME ERROR: " number passes on as it is, except where that number would read as something else:
// 3 (operation not allowed) would read as registration denied and has its own status; 0 to 5
// would read as a registration outcome and 255 as a communication error, so those become SIM
// failure. Every status this returns is then shown as a SIM condition.
LTE_Registatus_t FromSimState(uint8_t sim_tmp) {
  if (sim_tmp == EG91_OPERATION_NOT_ALLOW) {
    return LTE_REGISTATUS_OP_NOT_ALLOWED;
  }
  if (sim_tmp <= LTE_REGISTATUS_ROAMING || sim_tmp == LTE_REGISTATUS_ERROR) {
    return LTE_REGISTATUS_SIM_FAILURE;
  }
  return static_cast<LTE_Registatus_t>(sim_tmp);
}

// Polls the signal until its level is known, then prints it.
void WaitForSignal(const Budget &budget) {
  bool signalMsg = false;
  int32_t quality_level = 0;
  while (budget.TimeRemains()) {
    if (EG91_GetSignalQualityStatus(&Eg91Obj, &quality_level) != EG91_RETURN_OK) {
      continue;
    }
    if (quality_level == kSignalUnknown) {
      printf("%s", signalMsg ? "." : "Signal is not known or not detectable yet... ");
      signalMsg = true;
      HAL_Delay(kSignalPollPauseMs);
      continue;
    }
    printf("\r\nSignal Level: %d dBm\r\n", SignalDbm(quality_level));
    HAL_Delay(kSignalPollPauseMs);
    return;
  }
}

// Polls both registrations until the modem is at home on each, then attaches to packet service.
// Roaming does not pass: a roaming modem polls until the budget is spent.
void WaitForHomeNetwork(const Budget &budget) {
  int8_t attRetry = 0;
  while (budget.TimeRemains()) {
    if (EG91_GetPsNetworkRegistrationStatus(&Eg91Obj) != EG91_NRS_HOME_NETWORK ||
        EG91_GetCsNetworkRegistrationStatus(&Eg91Obj) != EG91_NRS_HOME_NETWORK) {
      continue;
    }
    if (EG91_PSAttach(&Eg91Obj) == EG91_RETURN_OK) {
      return;
    }
    // Only the first failed attach of a call asks for a fresh operator selection; the count
    // wraps, so without a time limit it asks again after every 256 more.
    attRetry = static_cast<int8_t>(attRetry + 1);
    if (attRetry == 1 && EG91_AutomaticPlmnSelection(&Eg91Obj) != EG91_RETURN_OK) {
      return;
    }
    HAL_Delay(kAttachRetryPauseMs);
  }
}

LTE_Ret_t FromDriver(EG91_Return_t ret) {
  return ret == EG91_RETURN_OK ? LTE_RET_OK : LTE_RET_ERROR;
}

// strncpy's contract, spelled out because cutting the field short is the point: the text up to
// `limit` bytes, zero-filled behind a shorter one, unterminated when it is as long or longer.
LTE_Ret_t CopyField(char *dst, const uint8_t *field, size_t limit) {
  size_t i = 0;
  for (; i < limit && field[i] != 0U; ++i) {
    dst[i] = static_cast<char>(field[i]);
  }
  for (; i < limit; ++i) {
    dst[i] = '\0';
  }
  return LTE_RET_OK;
}

}  // namespace

LTE_Registatus_t LTE_Init(uint16_t registration_timeout_sec) {
  const uint32_t tickstart = HAL_GetTick();
  (void)EG91_RegisterTickCb(&Eg91Obj, HAL_GetTick);
  if (EG91_RegisterBusIO(&Eg91Obj, MX_USART1_UART_Init, LTE_UART_DeInit, LTE_UART_SetBaudrate,
                         LTE_UART_SendData, LTE_UART_ReceiveSingleData,
                         LTE_UART_FlushBuffer) != EG91_RETURN_OK) {
    return LTE_REGISTATUS_ERROR;
  }
  const Budget budget{tickstart, registration_timeout_sec * 1000U,
                      registration_timeout_sec == LTE_NO_TIME_LIMIT};

  switch (EG91_Init(&Eg91Obj)) {
    case EG91_INIT_RET_OK:
      break;
    case EG91_INIT_RET_SIM_ERR:
      return FromSimState(Eg91Obj.SimInfo.SimStatus);
    default:
      return LTE_REGISTATUS_ERROR;
  }

  // Both waits share what start-up left of the budget; the context is configured even when the
  // signal wait used it all up.
  WaitForSignal(budget);
  (void)EG91_ConfigurePDPContext(&Eg91Obj, EG91_CONTEXT_ID, kStartUpApn);
  WaitForHomeNetwork(budget);
  return static_cast<LTE_Registatus_t>(EG91_GetPsNetworkRegistrationStatus(&Eg91Obj));
}

LTE_Ret_t LTE_GetSignalQualityStatus(int32_t *qValue) {
  return FromDriver(EG91_GetSignalQualityStatus(&Eg91Obj, qValue));
}

LTE_Ret_t LTE_GetCurrentOperator(char *operatorName, int32_t bufSize) {
  // The driver counts the size in one byte: a larger buffer is used up to 255 bytes rather than
  // by whatever its size leaves modulo 256.
  if (bufSize <= 0) {
    return LTE_RET_ERROR;
  }
  const uint8_t size = bufSize > UINT8_MAX ? UINT8_MAX : static_cast<uint8_t>(bufSize);
  return FromDriver(EG91_GetCurrentOperator(&Eg91Obj, operatorName, size));
}

LTE_Ret_t LTE_Connect(const char *apn) {
  return FromDriver(EG91_Activate(&Eg91Obj, EG91_CONTEXT_ID, apn));
}

LTE_Ret_t LTE_GetActiveIpAddress(void) { return FromDriver(EG91_GetActiveIpAddresses(&Eg91Obj)); }

LTE_Ret_t LTE_Ping(void) { return FromDriver(EG91_Ping(&Eg91Obj)); }

LTE_Ret_t LTE_GetModuleName(char *moduleName) {
  return CopyField(moduleName, Eg91Obj.Manufacturer, 10U);
}

LTE_Ret_t LTE_GetModuleID(char *productId) { return CopyField(productId, Eg91Obj.ProductID, 16U); }

LTE_Ret_t LTE_GetModuleFirmwareRevision(char *rev) { return CopyField(rev, Eg91Obj.FW_Rev, 100U); }

LTE_Ret_t LTE_GetSimId(char *simId) { return CopyField(simId, Eg91Obj.SimInfo.ICCID, 20U); }

LTE_Ret_t LTE_GetIMEI(char *imei) { return CopyField(imei, Eg91Obj.Imei, 16U); }

// ----- the connectivity test

namespace {

constexpr uint16_t kRegistrationBudgetSec = 120U;
constexpr int kMaxAttempts = 3;
constexpr uint32_t kAttemptPauseMs = 50U;
constexpr uint32_t kRegisteredPauseMs = 1000U;
constexpr uint32_t kAfterPingPauseMs = 5000U;

constexpr size_t kModuleInfoSize = 101U;  // longer than every getter's limit: always terminated
constexpr size_t kOperatorSize = 181U;
constexpr size_t kApnSize = 30U;

struct OperatorRow {
  const char *name;
  const char *mcc_mnc;
  const char *apn;
};

// An APN is dot-separated labels of letters, digits and hyphens; the build settings must be one.
constexpr bool IsApn(const char *text) {
  size_t label = 0;
  size_t length = 0;
  for (; text[length] != '\0'; ++length) {
    const char c = text[length];
    if (c == '.') {
      if (label == 0) {
        return false;
      }
      label = 0;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-') {
      ++label;
    } else {
      return false;
    }
  }
  return label > 0 && length < kApnSize;
}
static_assert(IsApn(LTE_GLOBE_APN), "LTE_GLOBE_APN must be an APN of 1 to 29 characters");
static_assert(IsApn(LTE_DITO_APN), "LTE_DITO_APN must be an APN of 1 to 29 characters");

// Searched in row order, so the first row that matches wins wherever the texts stand.
constexpr OperatorRow kOperators[SIM_OPERATOR_LIST] = {
    {"SMART", "51503", "internet"},
    {"GLOBE", "51502", LTE_GLOBE_APN},
    {"DITO", "51566", LTE_DITO_APN},
};

struct IdentityRow {
  LTE_Ret_t (*get)(char *);
  const char *label;
};

constexpr IdentityRow kIdentity[] = {
    {LTE_GetModuleName, "Module Name: "},
    {LTE_GetModuleID, "Product ID: "},
    {LTE_GetModuleFirmwareRevision, "FW Version: "},
    {LTE_GetIMEI, "IMEI: "},
    {LTE_GetSimId, "ICCID: "},
};

// What carries over from one attempt to the next. Static, like every buffer of the firmware: the
// main stack is small.
struct TestState {
  LTE_Ret_t ret;
  int32_t quality_level;
  char apnString[kApnSize];
};

char moduleInfo[kModuleInfoSize];
char operatorStr[kOperatorSize];

void ReportIdentity() {
  for (const IdentityRow &row : kIdentity) {
    memset(moduleInfo, 0, sizeof moduleInfo);
    (void)row.get(moduleInfo);
    printf("%s%s\r\n", row.label, moduleInfo);
  }
}

void ReportSignalQuality(TestState &state) {
  (void)LTE_GetSignalQualityStatus(&state.quality_level);
  if (state.quality_level == kSignalUnknown) {
    printf("Signal Quality Level not detectable\r\n");
  } else {
    printf("Signal Quality Level %d dBm (GSM Format: %" PRId32 ")\r\n",
           SignalDbm(state.quality_level), state.quality_level);
  }
}

void ReportRegistration(LTE_Registatus_t reg_status, TestState &state) {
  switch (reg_status) {
    case LTE_REGISTATUS_NOT_REGISTERED:
      printf("Successful Initialization of the Module\r\n\r\n");
      ReportSignalQuality(state);
      printf("\r\n");
      printf("\r\n >>> Module Registration Failed\r\n\r\n");
      break;
    case LTE_REGISTATUS_HOME_NETWORK:
    case LTE_REGISTATUS_UNKNOWN:
    case LTE_REGISTATUS_ROAMING:
      HAL_Delay(kRegisteredPauseMs);
      printf("\r\n >>> Module Registration Successful\r\n\r\n");
      state.ret = LTE_RET_OK;
      break;
    case LTE_REGISTATUS_TRYING:
      printf("\r\n >>> Module Registration Trying\r\n\r\n");
      break;
    case LTE_REGISTATUS_REG_DENIED:
      printf("\r\n >>> Module Registration Denied\r\n\r\n");
      break;
    case LTE_REGISTATUS_SIM_NOT_INSERTED:
      printf("\r\n >>> SIM is not INSERTED\r\n\r\n");
      break;
    case LTE_REGISTATUS_ERROR:
      printf("\r\n >>> Module AT Communication Error with the Device\r\n");
      printf(" >>> Device might be disconnected or wrongly connected\r\n\r\n");
      break;
    default:
      printf("\r\n >>> Module SIM Error: %d\r\n", static_cast<int>(reg_status));
      printf(
          " >>> Please check if the SIM is inserted and valid, if credentials are ok, "
          "etc.\r\n\r\n");
      break;
  }
}

// The first row whose name, or failing that whose MCC-MNC, the operator text contains.
const OperatorRow *FindOperator(const char *text) {
  for (const OperatorRow &row : kOperators) {
    if (strstr(text, row.name) != nullptr || strstr(text, row.mcc_mnc) != nullptr) {
      return &row;
    }
  }
  return nullptr;
}

// Reads the operator and chooses its APN; an APN chosen earlier stays when none is chosen now.
void ChooseApn(TestState &state) {
  printf("Cellular Operator: ");
  if (LTE_GetCurrentOperator(operatorStr, sizeof operatorStr) != LTE_RET_OK) {
    printf("\rFailed to get the current cellular operator name\r\n\r\n");
    return;
  }
  printf("%s\r\n", operatorStr);
  const OperatorRow *row = FindOperator(operatorStr);
  if (row == nullptr) {
    state.ret = LTE_RET_NOT_SUPPORTED;
    return;
  }
  strncpy(state.apnString, row->apn, sizeof state.apnString - 1U);
}

// Connects with the current APN and, once the context is active, replaces the verdict with the
// ping's.
void TestConnection(TestState &state) {
  if (LTE_Connect(state.apnString) != LTE_RET_OK) {
    return;
  }
  (void)LTE_GetActiveIpAddress();
  if (EG91_IsActivated(&Eg91Obj, EG91_CONTEXT_ID) != EG91_AP_ACVTIVATED) {
    return;
  }
  state.ret = LTE_Ping();
  HAL_Delay(kAfterPingPauseMs);
}

}  // namespace

int Network_Init(void) {
  static TestState state;
  state.ret = LTE_RET_ERROR;
  state.quality_level = 0;
  memset(state.apnString, 0, sizeof state.apnString);
  int try_counter = 0;

  LTE_HardwarePowerUp();
  while (true) {
    HAL_Delay(kAttemptPauseMs);
    const LTE_Registatus_t reg_status = LTE_Init(kRegistrationBudgetSec);
    ReportIdentity();
    ++try_counter;
    ReportRegistration(reg_status, state);
    ChooseApn(state);
    TestConnection(state);
    if (state.ret == LTE_RET_OK) {
      return 0;
    }
    if (try_counter >= kMaxAttempts) {
      return -1;
    }
  }
}
