// The connectivity test and the cellular service layer under it.
//
// The service layer owns the one modem object and wraps the EG91 driver into a few calls: a
// start-up that waits for a registered, attached modem within a time budget, thin wrappers around
// single driver commands, and getters of the identity texts the start-up read. Everything runs on
// the main thread; nothing here is reentrant.
#ifndef LTE_COMMS_H
#define LTE_COMMS_H

#include <stdint.h>

#include "eg91.h"

// The modem of this board. Every driver call passes its address.
extern EG91Object_t Eg91Obj;

// Result of the wrappers and getters.
enum LTE_Ret_t : uint8_t {
  LTE_RET_OK = 0,
  LTE_RET_NOT_SUPPORTED = 1,  // never from this layer: the test's verdict for an unknown operator
  LTE_RET_ERROR = 2,
};

// Result of LTE_Init. 0-5 and 255 are the driver's registration states of the same numbers and
// 10-18 its SIM states of the same numbers ("+CME ERROR: " numbers), so LTE_Init passes either on
// by value; the assertions below hold them together. 19 is operation not allowed, which the modem
// reports as 3 and which would otherwise read as registration denied.
enum LTE_Registatus_t : uint8_t {
  LTE_REGISTATUS_NOT_REGISTERED = 0,
  LTE_REGISTATUS_HOME_NETWORK = 1,
  LTE_REGISTATUS_TRYING = 2,
  LTE_REGISTATUS_REG_DENIED = 3,
  LTE_REGISTATUS_UNKNOWN = 4,
  LTE_REGISTATUS_ROAMING = 5,
  LTE_REGISTATUS_SIM_NOT_INSERTED = 10,
  LTE_REGISTATUS_SIM_PIN_REQUIRED = 11,
  LTE_REGISTATUS_SIM_PUK_REGUIRED = 12,
  LTE_REGISTATUS_SIM_FAILURE = 13,
  LTE_REGISTATUS_SIM_BUSY = 14,
  LTE_REGISTATUS_SIM_WRONG = 15,
  LTE_REGISTATUS_INCORRECT_PSW = 16,
  LTE_REGISTATUS_SIM_PIN2_REQUIRED = 17,
  LTE_REGISTATUS_SIM_PUK2_REQUIRED = 18,
  LTE_REGISTATUS_OP_NOT_ALLOWED = 19,
  LTE_REGISTATUS_ERROR = 255,
};
static_assert(LTE_REGISTATUS_NOT_REGISTERED == static_cast<int>(EG91_NRS_NOT_REGISTERED) &&
              LTE_REGISTATUS_HOME_NETWORK == static_cast<int>(EG91_NRS_HOME_NETWORK) &&
              LTE_REGISTATUS_TRYING == static_cast<int>(EG91_NRS_TRYING) &&
              LTE_REGISTATUS_REG_DENIED == static_cast<int>(EG91_NRS_REG_DENIED) &&
              LTE_REGISTATUS_UNKNOWN == static_cast<int>(EG91_NRS_UNKNOWN) &&
              LTE_REGISTATUS_ROAMING == static_cast<int>(EG91_NRS_ROAMING) &&
              LTE_REGISTATUS_ERROR == static_cast<int>(EG91_NRS_ERROR));
static_assert(LTE_REGISTATUS_SIM_NOT_INSERTED == static_cast<int>(EG91_SIM_NOT_INSERTED) &&
              LTE_REGISTATUS_SIM_PIN_REQUIRED == static_cast<int>(EG91_SIM_PIN_REQUIRED) &&
              LTE_REGISTATUS_SIM_PUK_REGUIRED == static_cast<int>(EG91_SIM_PUK_REQUIRED) &&
              LTE_REGISTATUS_SIM_FAILURE == static_cast<int>(EG91_SIM_FAILURE) &&
              LTE_REGISTATUS_SIM_BUSY == static_cast<int>(EG91_SIM_BUSY) &&
              LTE_REGISTATUS_SIM_WRONG == static_cast<int>(EG91_SIM_WRONG) &&
              LTE_REGISTATUS_INCORRECT_PSW == static_cast<int>(EG91_INCORRECT_PSW) &&
              LTE_REGISTATUS_SIM_PIN2_REQUIRED == static_cast<int>(EG91_SIM_PIN2_REQUIRED) &&
              LTE_REGISTATUS_SIM_PUK2_REQUIRED == static_cast<int>(EG91_SIM_PUK2_REQUIRED));

// State of a packet data context. Nothing returns it: the test reads the driver's EG91_APState_t.
enum LTE_APState_t : uint8_t {
  LTE_AP_DEACTIVATED = 0,
  LTE_AP_ACTIVATED = 1,
  LTE_AP_ERROR = 255,
};

// The operators the test knows, in the order their table is searched.
enum : int8_t {
  SIM_OPERATOR_UNKNOWN = -1,
  SIM_OPERATOR_SMART = 0,
  SIM_OPERATOR_GLOBE = 1,
  SIM_OPERATOR_DITO = 2,
  SIM_OPERATOR_LIST = 3,  // how many there are
};

static_assert(sizeof(LTE_Ret_t) == 1 && sizeof(LTE_Registatus_t) == 1 &&
              sizeof(LTE_APState_t) == 1 && sizeof(SIM_OPERATOR_LIST) == 1);

// LTE_Init's budget that means no time limit.
inline constexpr uint16_t LTE_NO_TIME_LIMIT = 0xFFFFU;

// Takes the powered modem through start-up, a wait for a known signal level and a wait for
// home-network registration with packet-service attach, all within `registration_timeout_sec`
// seconds counted from the call (LTE_NO_TIME_LIMIT: none). Registers the bus operations and the
// tick again on every call. Returns the final packet-switched registration state, or the SIM
// condition start-up met, or LTE_REGISTATUS_ERROR when the driver refused the bus operations or
// start-up or the final query failed.
LTE_Registatus_t LTE_Init(uint16_t registration_timeout_sec);

// One driver command each: LTE_RET_OK when the driver returned EG91_RETURN_OK, else LTE_RET_ERROR.
LTE_Ret_t LTE_GetSignalQualityStatus(int32_t *qValue);
// The operator text, with its quotes, into `operatorName` (`bufSize` bytes, at most 255 used).
LTE_Ret_t LTE_GetCurrentOperator(char *operatorName, int32_t bufSize);
// Packet data context 1 for `apn`, activated.
LTE_Ret_t LTE_Connect(const char *apn);
// Prints the addresses of context 1.
LTE_Ret_t LTE_GetActiveIpAddress(void);
// Ten echo requests; prints the result.
LTE_Ret_t LTE_Ping(void);

// Identity texts of the last start-up, copied as strncpy does: at most the limit given (10, 16,
// 100, 20 and 16 bytes), zero-filled behind a shorter text, and not terminated when the text is
// as long as the limit or longer. The buffer must hold the limit. Always LTE_RET_OK.
LTE_Ret_t LTE_GetModuleName(char *moduleName);
LTE_Ret_t LTE_GetModuleID(char *productId);
LTE_Ret_t LTE_GetModuleFirmwareRevision(char *rev);
LTE_Ret_t LTE_GetSimId(char *simId);
LTE_Ret_t LTE_GetIMEI(char *imei);

// Runs the whole connectivity test on a modem it switches on first: up to three attempts, each
// reported on the console. 0 when an attempt ended with a positive verdict, else -1. The modem is
// left powered.
int Network_Init(void);

#endif  // LTE_COMMS_H
