// Driver of the Quectel EG91 LTE module: the modem object, the bus operations it runs on, the
// driver results and the AT command engine that every driver command is built on.
//
// The driver touches no peripheral itself. It reaches the modem link only through the bus
// operations registered with EG91_RegisterBusIO and times replies only with the tick registered
// with EG91_RegisterTickCb; both must be registered before any command runs. Its own platform
// calls are these, and no others:
// - HAL_Delay: the pause after every command sent (EG91_CMD_PAUSE_MS, AT_ExecuteCommand), the
//   pauses that end start-up (EG91_Init), and those between and after the context commands
//   (EG91_Activate);
// - HAL_GetTick, read directly: the fixed collection window of EG91_Ping;
// - printf on standard output: the synchronisation failure of EG91_Init, the modem's error line
//   of a refused attach (EG91_PSAttach), the addresses (EG91_GetActiveIpAddresses) and the ping
//   result (EG91_Ping).
// Commands run one at a time, in the main flow and never from an interrupt; nothing here is
// reentrant.
#ifndef EG91_H
#define EG91_H

#include <stddef.h>
#include <stdint.h>

#include "eg91_conf.h"

// ----- driver results and response keyword codes
//
// The positive values are bit values, equal to the codes of the response keyword table, so a
// keyword code from the engine is directly a driver result, and results and masks combine with
// bitwise OR. Several codes are unions of bits and qualify under any mask sharing one of them.
// Every code stays below 2^31, so it is a positive int32_t.
enum EG91_Return_t : int32_t {
  EG91_RETURN_OK = 0x2,
  EG91_RETURN_ERROR = 0x40,
  EG91_RETURN_CME_ERROR = 0x8000,
  EG91_RETURN_RETRIEVE_ERROR = -1,  // no qualifying keyword before the time ran out
  EG91_RETURN_SEND_ERROR = -2,      // the send operation failed

  EG91_RETURN_LINE_END = 0x1,
  EG91_RETURN_READY = 0x4,
  EG91_RETURN_PROMPT = 0x8,
  EG91_RETURN_OK_ALT = 0x10,
  EG91_RETURN_OPEN = 0x20,
  EG91_RETURN_CLOSED = 0x80,
  EG91_RETURN_CIPRXGET_SUCCESS = 0x100,
  EG91_RETURN_INCOMING_FULL = 0x200,
  EG91_RETURN_INCOMING = 0x400,
  EG91_RETURN_PDPDEACT = 0x800,
  EG91_RETURN_MDNSGIP = 0x1000,
  EG91_RETURN_ERROR_ALT = 0x2000,
  EG91_RETURN_CIPRXGET = 0x4000,
  EG91_RETURN_POWERED_DOWN = 0x20000,
  EG91_RETURN_CIPSEND = 0x40000,
  EG91_RETURN_BLANK_LINE_OK = 0x80000,
  EG91_RETURN_BLANK_LINE = 0x80010,
  EG91_RETURN_RDY = 0x90000,
  EG91_RETURN_QPING = 0x90010,
  EG91_RETURN_RDY_WORD = 0x90020,
};
static_assert(sizeof(EG91_Return_t) == 4);

// One row of the response keyword table: the row's code, then its keyword, zero-padded.
typedef struct {
  uint32_t retVal;
  char retStr[100];
} EG91_RetKeywords_t;
static_assert(offsetof(EG91_RetKeywords_t, retStr) == 4 && sizeof(EG91_RetKeywords_t) == 104);

inline constexpr size_t EG91_RETURN_KEYWORD_COUNT = 23;

// Row order decides which row wins when several complete on the same byte.
extern const EG91_RetKeywords_t ReturnKeywords[EG91_RETURN_KEYWORD_COUNT];

// ----- start-up result and SIM

enum EG91_InitRet_t : uint8_t {
  EG91_INIT_RET_OK = 2,
  EG91_INIT_RET_AT_ERR = 4,
  EG91_INIT_RET_SIM_ERR = 8,
  EG91_INIT_RET_IO_ERR = 16,
  EG91_INIT_OTHER_ERR = 32,
};

// Apart from the two end values these are the "+CME ERROR: " numbers of the same conditions, so
// the state is set straight from the number the modem reports.
enum EG91_SIMState_t : uint8_t {
  EG91_SIM_ERROR = 0,
  EG91_OPERATION_NOT_ALLOW = 3,
  EG91_SIM_NOT_INSERTED = 10,
  EG91_SIM_PIN_REQUIRED = 11,
  EG91_SIM_PUK_REQUIRED = 12,
  EG91_SIM_FAILURE = 13,
  EG91_SIM_BUSY = 14,
  EG91_SIM_WRONG = 15,
  EG91_INCORRECT_PSW = 16,
  EG91_SIM_PIN2_REQUIRED = 17,
  EG91_SIM_PUK2_REQUIRED = 18,
  EG91_SIM_READY = 255,
};

typedef struct {
  EG91_SIMState_t SimStatus;
  uint8_t RegistStatusString[3];
  uint8_t IMSI[50];
  uint8_t ICCID[51];
} EG91_SIMInfo_t;

// ----- the modem's own serial-port settings

// Values of EG91_UARTConfig_t::FlowControl.
enum : uint8_t {
  EG91_UART_FLW_CTL_NONE = 0,
  EG91_UART_FLW_CTL_RTS = 1,
  EG91_UART_FLW_CTL_CTS = 2,
  EG91_UART_FLW_CTL_RTS_CTS = 3,
};

typedef struct {
  uint32_t BaudRate;
  uint32_t FlowControl;
} EG91_UARTConfig_t;

// ----- sockets

enum EG91_ConnType_t : uint8_t {
  EG91_TCP_CONNECTION = 0,
  EG91_UDP_CONNECTION = 1,
  EG91_TCP_LISTENER_CONNECTION = 2,
  EG91_UDP_SERVER_CONNECTION = 3,
};

enum EG91_AccessMode_t : uint8_t {
  EG91_BUFFER_MODE = 0,
  EG91_DIRECT_PUSH = 1,
  EG91_TRANSPARENT_MODE = 2,
};

typedef struct {
  EG91_ConnType_t Type;
  EG91_AccessMode_t AccessMode;
  uint16_t ComulatedQirdData;
  uint16_t HaveReadLength;
  uint16_t UnreadLength;
  int16_t UartRemaining;
} EG91_Socket_t;

// ----- bus operations and tick source
//
// Every operation reports success as 0. IO_ReceiveOne never blocks: 0 means one byte was stored
// at the destination, anything else that no byte is there yet.
typedef int8_t (*IO_Init_Func)(void);
typedef int8_t (*IO_DeInit_Func)(void);
typedef int8_t (*IO_Baudrate_Func)(uint32_t baudrate);
typedef void (*IO_Flush_Func)(void);
typedef int16_t (*IO_Send_Func)(uint8_t *pData, uint16_t length);
typedef int16_t (*IO_ReceiveOne_Func)(uint8_t *pSingleData);

// Milliseconds since start; wraps modulo 2^32.
typedef uint32_t (*App_GetTickCb_Func)(void);

typedef struct {
  IO_Init_Func IO_Init;
  IO_DeInit_Func IO_DeInit;
  IO_Baudrate_Func IO_Baudrate;
  IO_Flush_Func IO_FlushBuffer;
  IO_Send_Func IO_Send;
  IO_ReceiveOne_Func IO_ReceiveOne;
} EG91_IO_t;

// ----- the modem object

inline constexpr size_t EG91_CMD_RESP_SIZE = 256;

typedef struct {
  uint8_t Manufacturer[10];
  uint8_t ProductID[50];
  uint8_t FW_Rev[100];
  uint8_t Imei[50];
  EG91_SIMInfo_t SimInfo;
  uint8_t APsActive;
  uint8_t APContextState[1];  // entry n - 1 for context id n
  EG91_Socket_t SocketInfo[1];
  EG91_UARTConfig_t UART_Config;
  EG91_IO_t fops;
  App_GetTickCb_Func GetTickCb;
  // Reply text of the last command. The engine stores at most EG91_CMD_RESP_SIZE - 1 bytes, so
  // the text is always zero-terminated.
  uint8_t CmdResp[EG91_CMD_RESP_SIZE];
  uint32_t RemainRxData;  // reserved
} EG91Object_t;

// ----- record layouts: field order and widths are part of the interface

namespace eg91_layout {
// Where a field of alignment `align` goes when the previous field ends at `end`.
constexpr size_t Next(size_t end, size_t align) { return (end + align - 1) / align * align; }
}  // namespace eg91_layout

#define EG91_FOLLOWS(T, field, prev) \
  (offsetof(T, field) ==             \
   eg91_layout::Next(offsetof(T, prev) + sizeof(T::prev), alignof(decltype(T::field))))

static_assert(sizeof(EG91_InitRet_t) == 1 && sizeof(EG91_SIMState_t) == 1);
static_assert(sizeof(EG91_ConnType_t) == 1 && sizeof(EG91_AccessMode_t) == 1);
static_assert(sizeof(EG91_UART_FLW_CTL_NONE) == 1);

static_assert(offsetof(EG91_SIMInfo_t, SimStatus) == 0 &&
              offsetof(EG91_SIMInfo_t, RegistStatusString) == 1 &&
              offsetof(EG91_SIMInfo_t, IMSI) == 4 && offsetof(EG91_SIMInfo_t, ICCID) == 54 &&
              sizeof(EG91_SIMInfo_t) == 105);

static_assert(offsetof(EG91_UARTConfig_t, BaudRate) == 0 &&
              offsetof(EG91_UARTConfig_t, FlowControl) == 4 && sizeof(EG91_UARTConfig_t) == 8);

static_assert(offsetof(EG91_Socket_t, Type) == 0 && offsetof(EG91_Socket_t, AccessMode) == 1 &&
              offsetof(EG91_Socket_t, ComulatedQirdData) == 2 &&
              offsetof(EG91_Socket_t, HaveReadLength) == 4 &&
              offsetof(EG91_Socket_t, UnreadLength) == 6 &&
              offsetof(EG91_Socket_t, UartRemaining) == 8 && sizeof(EG91_Socket_t) == 10);

static_assert(offsetof(EG91_IO_t, IO_Init) == 0 && EG91_FOLLOWS(EG91_IO_t, IO_DeInit, IO_Init) &&
              EG91_FOLLOWS(EG91_IO_t, IO_Baudrate, IO_DeInit) &&
              EG91_FOLLOWS(EG91_IO_t, IO_FlushBuffer, IO_Baudrate) &&
              EG91_FOLLOWS(EG91_IO_t, IO_Send, IO_FlushBuffer) &&
              EG91_FOLLOWS(EG91_IO_t, IO_ReceiveOne, IO_Send) &&
              sizeof(EG91_IO_t) == 6 * sizeof(void (*)(void)));

static_assert(sizeof(EG91Object_t::Manufacturer) == 10 && sizeof(EG91Object_t::ProductID) == 50 &&
              sizeof(EG91Object_t::FW_Rev) == 100 && sizeof(EG91Object_t::Imei) == 50 &&
              sizeof(EG91Object_t::APsActive) == 1 && sizeof(EG91Object_t::APContextState) == 1 &&
              sizeof(EG91Object_t::SocketInfo) == 10 && sizeof(EG91Object_t::CmdResp) == 256 &&
              sizeof(EG91Object_t::RemainRxData) == 4);
static_assert(offsetof(EG91Object_t, Manufacturer) == 0 &&
              EG91_FOLLOWS(EG91Object_t, ProductID, Manufacturer) &&
              EG91_FOLLOWS(EG91Object_t, FW_Rev, ProductID) &&
              EG91_FOLLOWS(EG91Object_t, Imei, FW_Rev) &&
              EG91_FOLLOWS(EG91Object_t, SimInfo, Imei) &&
              EG91_FOLLOWS(EG91Object_t, APsActive, SimInfo) &&
              EG91_FOLLOWS(EG91Object_t, APContextState, APsActive) &&
              EG91_FOLLOWS(EG91Object_t, SocketInfo, APContextState) &&
              EG91_FOLLOWS(EG91Object_t, UART_Config, SocketInfo) &&
              EG91_FOLLOWS(EG91Object_t, fops, UART_Config) &&
              EG91_FOLLOWS(EG91Object_t, GetTickCb, fops) &&
              EG91_FOLLOWS(EG91Object_t, CmdResp, GetTickCb) &&
              EG91_FOLLOWS(EG91Object_t, RemainRxData, CmdResp));
// The part before the pointers is the same on every build.
static_assert(offsetof(EG91Object_t, SimInfo) == 210 && offsetof(EG91Object_t, APsActive) == 315 &&
              offsetof(EG91Object_t, SocketInfo) == 318 &&
              offsetof(EG91Object_t, UART_Config) == 328 && offsetof(EG91Object_t, fops) == 336);

#undef EG91_FOLLOWS

// ----- public operations

// Stores the tick source. EG91_RETURN_ERROR, and nothing stored, if either argument is null.
EG91_Return_t EG91_RegisterTickCb(EG91Object_t *Obj, App_GetTickCb_Func GetTickCb);

// Stores the six bus operations. The flush operation comes last here but fills the fourth slot,
// IO_FlushBuffer. EG91_RETURN_ERROR, and nothing stored, if any argument is null.
EG91_Return_t EG91_RegisterBusIO(EG91Object_t *Obj, IO_Init_Func IO_Init, IO_DeInit_Func IO_DeInit,
                                 IO_Baudrate_Func IO_Baudrate, IO_Send_Func IO_Send,
                                 IO_ReceiveOne_Func IO_ReceiveOne, IO_Flush_Func IO_Flush);

// Number of ',' characters in the zero-terminated text (0 for a null pointer).
int _countCommaStr(const char *str);

// ----- the engine's internals, for the driver's own commands (and their tests)

// Where the commands that carry parameters are formatted; one command at a time.
inline constexpr size_t EG91_CMD_STRING_SIZE = 256;
extern char CmdString[EG91_CMD_STRING_SIZE];

// Discards the received bytes not yet read (they came before the command, so they are not its
// reply), sends `cmd` (zero-terminated, ending in "\r\n"), pauses EG91_CMD_PAUSE_MS, then reads
// the reply into CmdResp in keyword mode with the keyword mask `resp`, for at most `timeout` ms
// after the pause (0: EG91_DEFAULT_TIMEOUT_MS). Returns the code of the keyword that ended the
// reply, EG91_RETURN_RETRIEVE_ERROR on time-out, EG91_RETURN_SEND_ERROR when the send failed
// (nothing is then read and CmdResp keeps its content), or 0 for an empty mask.
int32_t AT_ExecuteCommand(EG91Object_t *Obj, uint32_t timeout, uint8_t *cmd, uint32_t resp);

// Reads received bytes into `pData` (CmdResp, or a buffer at least as large), after clearing
// CmdResp. Keyword mode (Length 0): until a keyword whose code shares a bit with ScanVals has
// arrived; returns its code, or EG91_RETURN_RETRIEVE_ERROR on time-out. Fixed-length mode: until
// Length bytes (at most EG91_CMD_RESP_SIZE - 1) have arrived; returns the count, or on time-out
// the count so far, or EG91_RETURN_RETRIEVE_ERROR if nothing came. Length 0 with ScanVals 0 reads
// nothing, leaves CmdResp alone and returns 0. Bytes after the one that ended a read stay in the
// receive buffer for the next read. The time budget is Timeout ms, but never less than Length
// (plus some slack) characters take on the line; a budget of 2^31 ms or more counts as spent.
int32_t AT_RetrieveData(EG91Object_t *Obj, uint8_t *pData, uint16_t Length, uint32_t ScanVals,
                        uint32_t Timeout);

// Milliseconds left of `timeout` counted from `init`, at `now`; zero or less once it has run
// out. Correct across the wrap of the tick counter.
int32_t TimeLeftFromExpiration(uint32_t init, uint32_t now, uint32_t timeout);

// Decimal number at `ptr`, with an optional leading '-'; stops at the first non-digit. *cnt (if
// cnt is not null) receives the characters consumed, sign included. Values outside int32_t wrap
// modulo 2^32.
int32_t ParseNumber(char *ptr, uint8_t *cnt);

// ----- start-up and identification

// Reads the modem's own baud rate ("AT+IPR?") and flow control ("AT+IFC?") into `pconf`. The
// result is that of the flow-control query; the baud rate is written only when its query
// succeeded, the flow control only when its query succeeded with a readable "+IFC:" line (an OK
// without one gives EG91_RETURN_ERROR).
EG91_Return_t EG91_GetUARTConfig(EG91Object_t *Obj, EG91_UARTConfig_t *pconf);

// Start-up: empties the receive buffer, opens the link, synchronises with "AT", sets verbose,
// echo-off, numeric-error mode, reads the identity texts, waits for the SIM and reads its state,
// then switches to full functionality. Fields a run does not reach keep their previous values.
EG91_InitRet_t EG91_Init(EG91Object_t *Obj);

// ----- registration and status

// Registration state of "+CREG:"/"+CGREG:" (0 to 5 as the modem reports them; a larger number
// passes through unnamed), or EG91_NRS_ERROR.
enum EG91_NetworkRegistrationState_t : uint8_t {
  EG91_NRS_NOT_REGISTERED = 0,
  EG91_NRS_HOME_NETWORK = 1,
  EG91_NRS_TRYING = 2,
  EG91_NRS_REG_DENIED = 3,
  EG91_NRS_UNKNOWN = 4,
  EG91_NRS_ROAMING = 5,
  EG91_NRS_ERROR = 255,
};
static_assert(sizeof(EG91_NetworkRegistrationState_t) == 1);

// Signal value of "+CSQ:" (0 to 31, 99 unknown) into *Qvalue, written only on EG91_RETURN_OK. An
// OK without a readable "+CSQ:" line gives EG91_RETURN_ERROR.
EG91_Return_t EG91_GetSignalQualityStatus(EG91Object_t *Obj, int32_t *Qvalue);

// Attaches to packet service. Refused (EG91_RETURN_ERROR, nothing sent) unless the SIM is ready;
// any failure prints the modem's error line and gives EG91_RETURN_ERROR.
EG91_Return_t EG91_PSAttach(EG91Object_t *Obj);

// Automatic operator selection; any failure gives EG91_RETURN_ERROR.
EG91_Return_t EG91_AutomaticPlmnSelection(EG91Object_t *Obj);

// Circuit- and packet-switched registration state; EG91_NRS_ERROR, nothing sent, unless the SIM
// is ready.
EG91_NetworkRegistrationState_t EG91_GetCsNetworkRegistrationStatus(EG91Object_t *Obj);
EG91_NetworkRegistrationState_t EG91_GetPsNetworkRegistrationStatus(EG91Object_t *Obj);

// The operator field of "+COPS:", with its double quotes, into `Operator` (`Bufsize` bytes,
// zero-filled). EG91_RETURN_ERROR, nothing sent, for a null or empty buffer; EG91_RETURN_ERROR,
// buffer untouched, for an OK without a readable "+COPS:" line.
EG91_Return_t EG91_GetCurrentOperator(EG91Object_t *Obj, char *Operator, uint8_t Bufsize);

// ----- packet data and reachability

enum EG91_APState_t : uint8_t {
  EG91_AP_DEACTIVATED = 0,
  EG91_AP_ACVTIVATED = 1,
  EG91_AP_ERROR = 255,
};
static_assert(sizeof(EG91_APState_t) == 1);

// The object keeps the state of one context: the only context id the commands below accept.
inline constexpr uint8_t EG91_CONTEXT_ID = 1;

// Defines context `ContextID` for `apn` and configures it (IPv4, no authentication). An APN whose
// commands do not fit CmdString is refused with EG91_RETURN_ERROR before anything is sent.
EG91_Return_t EG91_ConfigurePDPContext(EG91Object_t *Obj, uint8_t ContextID, const char *apn);

// Defines context 1 for `apnStr`, activates it and records its state. Context ids other than 1,
// and APNs that do not fit CmdString, are refused with EG91_RETURN_ERROR before anything is sent.
EG91_Return_t EG91_Activate(EG91Object_t *Obj, uint8_t ContextID, const char *apnStr);

// State of context `ContextID` as the modem lists it; EG91_AP_ERROR for a failed query, a context
// not listed, or a context id other than 1 (nothing sent).
EG91_APState_t EG91_IsActivated(EG91Object_t *Obj, uint8_t ContextID);

// Prints every address the modem lists for context 1; EG91_RETURN_ERROR only when the query fails.
EG91_Return_t EG91_GetActiveIpAddresses(EG91Object_t *Obj);

// Ten echo requests to EG91_PING_HOST; prints the summary. Always collects for 16.5 s once the
// modem accepted the command. EG91_RETURN_OK when a summary arrived.
EG91_Return_t EG91_Ping(EG91Object_t *Obj);

#endif  // EG91_H
