// The EG91 driver. First the AT command engine: one command out through the registered send
// operation, then the reply in, byte by byte, until a response keyword ends it or time runs out.
// Then the driver's commands, each one or more engine calls and a parse of the reply.
#include "eg91.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <bit>

#include "stm32wbaxx_hal.h"

char CmdString[EG91_CMD_STRING_SIZE];

// Two pairs of rows share a keyword ("OK\r\n" in rows 0 and 15, "ERROR\r\n" in rows 12 and 14):
// the mask alone decides which code a reply yields, and the earlier row wins when both qualify.
constexpr EG91_RetKeywords_t ReturnKeywords[EG91_RETURN_KEYWORD_COUNT] = {
    {EG91_RETURN_OK_ALT, "OK\r\n"},
    {EG91_RETURN_PROMPT, ">"},
    {EG91_RETURN_CIPRXGET, "CIPRXGET"},
    {EG91_RETURN_CIPSEND, "CIPSEND"},
    {EG91_RETURN_POWERED_DOWN, "POWERED DOWN\r\n"},
    {EG91_RETURN_RDY, "RDY\r\n"},
    {EG91_RETURN_CLOSED, "closed\""},
    {EG91_RETURN_CIPRXGET_SUCCESS, "CIPRXGET:SUCCESS"},
    {EG91_RETURN_INCOMING_FULL, "incoming full\""},
    {EG91_RETURN_INCOMING, "incoming\""},
    {EG91_RETURN_PDPDEACT, "pdpdeact\""},
    {EG91_RETURN_MDNSGIP, "+MDNSGIP:"},
    {EG91_RETURN_ERROR, "ERROR\r\n"},
    {EG91_RETURN_CME_ERROR, "+CME ERROR: "},
    {EG91_RETURN_ERROR_ALT, "ERROR\r\n"},
    {EG91_RETURN_OK, "OK\r\n"},
    {EG91_RETURN_OPEN, "OPEN:"},
    {EG91_RETURN_READY, "ready\r\n"},
    {EG91_RETURN_BLANK_LINE_OK, "\r\n\r\nOK"},
    {EG91_RETURN_BLANK_LINE, "\r\n\r\n"},
    {EG91_RETURN_QPING, "+QPING: "},
    {EG91_RETURN_RDY_WORD, "RDY"},
    {EG91_RETURN_LINE_END, "\r\n"},
};

namespace {

constexpr size_t kRows = EG91_RETURN_KEYWORD_COUNT;

// At most this many reply bytes are stored, so the last byte of CmdResp stays zero and every
// parser finds terminated text however long the reply.
constexpr uint16_t kStoreLimit = EG91_CMD_RESP_SIZE - 1;

constexpr size_t KeywordLength(const EG91_RetKeywords_t &row) {
  size_t n = 0;
  while (n < sizeof row.retStr && row.retStr[n] != '\0') {
    ++n;
  }
  return n;
}

// The scan tracks rows in bit masks and keeps its progress in bytes.
static_assert(kRows <= 32, "one bit per row in a uint32_t");
static_assert(sizeof ReturnKeywords[0].retStr <= 256, "progress must fit a uint8_t");

constexpr bool AllKeywordsUsable() {
  for (size_t r = 0; r < kRows; ++r) {
    const size_t len = KeywordLength(ReturnKeywords[r]);
    // An empty keyword would complete on every byte; one filling retStr would be unterminated.
    if (len == 0 || len >= sizeof ReturnKeywords[r].retStr) {
      return false;
    }
    // The lookup by first character covers 7-bit characters only.
    if (static_cast<unsigned char>(ReturnKeywords[r].retStr[0]) >= 128U) {
      return false;
    }
  }
  return true;
}
static_assert(AllKeywordsUsable());

// The rows whose keyword begins with a given character, worked out by the compiler: a byte per
// 7-bit character picks one of the few distinct row sets (set 0 is empty), which is far smaller
// in flash than a row set per character.
constexpr size_t CountFirstCharacters() {
  size_t n = 0;
  for (size_t r = 0; r < kRows; ++r) {
    bool seen = false;
    for (size_t q = 0; q < r; ++q) {
      seen = seen || ReturnKeywords[q].retStr[0] == ReturnKeywords[r].retStr[0];
    }
    n += seen ? 0U : 1U;
  }
  return n;
}

struct RowsByFirstCharacter {
  uint8_t set[128];
  uint32_t rows[CountFirstCharacters() + 1];
  constexpr RowsByFirstCharacter() : set{}, rows{} {
    uint8_t sets = 0;
    for (size_t r = 0; r < kRows; ++r) {
      const auto c = static_cast<unsigned char>(ReturnKeywords[r].retStr[0]);
      if (set[c] == 0U) {
        set[c] = ++sets;
      }
      rows[set[c]] |= uint32_t{1} << r;
    }
  }
  uint32_t operator[](uint8_t byte) const { return byte < sizeof set ? rows[set[byte]] : 0U; }
};
constexpr RowsByFirstCharacter kRowsStartingWith;

// Match progress of every row during one read.
//
// A byte that breaks a partial match resets that row and is at once compared with the keyword's
// first character, so it can begin a new match; a match that began inside the broken one is not
// recovered. The driver's reply handling is built around exactly this behaviour, so it is kept
// rather than turned into a full substring search.
//
// A row with no progress can only move on a byte equal to its keyword's first character, so a
// byte touches just the rows in a partial match (`active`) and the rows its character begins:
// mostly none or a few, instead of the whole table.
struct KeywordScan {
  uint32_t active = 0;  // bit r set exactly when progress[r] != 0
  uint8_t progress[kRows] = {};

  // Advances every row by one received byte. Returns the code of the first row, in table order,
  // that completes with a code sharing a bit with `mask`, or 0.
  uint32_t Next(uint8_t byte, uint32_t mask) {
    const char c = static_cast<char>(byte);
    const uint32_t starting = kRowsStartingWith[byte];
    for (uint32_t rows = active | starting; rows != 0U; rows &= rows - 1U) {
      const auto r = static_cast<size_t>(std::countr_zero(rows));
      const uint32_t bit = uint32_t{1} << r;
      const EG91_RetKeywords_t &row = ReturnKeywords[r];
      uint8_t p = progress[r];
      if (c == row.retStr[p]) {
        ++p;
      } else {
        // Only a row with progress gets here (one without it is visited for its first
        // character). The partial match is broken: start again, this byte a possible first one.
        p = (starting & bit) != 0U ? 1U : 0U;
      }
      if (row.retStr[p] == '\0') {  // the keyword is complete
        if ((row.retVal & mask) != 0U) {
          return row.retVal;
        }
        // A completed row outside the mask starts again from zero with the next byte. Resetting
        // here, rather than letting the next byte meet the keyword's terminating zero, also keeps
        // a zero byte on the line from pushing the progress past the keyword.
        p = 0;
      }
      progress[r] = p;
      active = p != 0U ? active | bit : active & ~bit;
    }
    return 0U;
  }
};

}  // namespace

EG91_Return_t EG91_RegisterTickCb(EG91Object_t *Obj, App_GetTickCb_Func GetTickCb) {
  if (Obj == nullptr || GetTickCb == nullptr) {
    return EG91_RETURN_ERROR;
  }
  Obj->GetTickCb = GetTickCb;
  return EG91_RETURN_OK;
}

EG91_Return_t EG91_RegisterBusIO(EG91Object_t *Obj, IO_Init_Func IO_Init, IO_DeInit_Func IO_DeInit,
                                 IO_Baudrate_Func IO_Baudrate, IO_Send_Func IO_Send,
                                 IO_ReceiveOne_Func IO_ReceiveOne, IO_Flush_Func IO_Flush) {
  if (Obj == nullptr || IO_Init == nullptr || IO_DeInit == nullptr || IO_Baudrate == nullptr ||
      IO_Send == nullptr || IO_ReceiveOne == nullptr || IO_Flush == nullptr) {
    return EG91_RETURN_ERROR;
  }
  Obj->fops.IO_Init = IO_Init;
  Obj->fops.IO_DeInit = IO_DeInit;
  Obj->fops.IO_Baudrate = IO_Baudrate;
  Obj->fops.IO_FlushBuffer = IO_Flush;
  Obj->fops.IO_Send = IO_Send;
  Obj->fops.IO_ReceiveOne = IO_ReceiveOne;
  return EG91_RETURN_OK;
}

namespace {

// Whatever the modem said before a command goes out cannot be that command's reply: a line that
// came unasked after the last reply was read, or the rest of a reply that outlived its read. Left
// waiting, it would be read as the new reply. It is taken off by the reader, byte by byte, like
// any read (the flush would race the receive interrupt). A link that never runs dry must not
// hold the command back for ever, hence the bound, far above what the receive buffer holds.
void DiscardUnread(EG91Object_t *Obj) {
  constexpr uint32_t kMaxBytes = 0xFFFFU;
  uint8_t byte = 0;
  for (uint32_t n = 0; n < kMaxBytes && Obj->fops.IO_ReceiveOne(&byte) == 0; ++n) {
  }
}

}  // namespace

int32_t AT_ExecuteCommand(EG91Object_t *Obj, uint32_t timeout, uint8_t *cmd, uint32_t resp) {
  if (timeout == 0U) {
    timeout = EG91_DEFAULT_TIMEOUT_MS;
  }
  // An object without a send operation (or a missing command) cannot send: report it as the
  // failed send it is rather than calling through a null pointer.
  if (Obj == nullptr || Obj->fops.IO_Send == nullptr || cmd == nullptr) {
    return EG91_RETURN_SEND_ERROR;
  }
  if (Obj->fops.IO_ReceiveOne != nullptr) {
    DiscardUnread(Obj);
  }
  const uint16_t length = static_cast<uint16_t>(strlen(reinterpret_cast<const char *>(cmd)));
  if (Obj->fops.IO_Send(cmd, length) < 0) {
    return EG91_RETURN_SEND_ERROR;
  }
  // The reply collects in the receive buffer meanwhile; the time limit starts after the pause.
  HAL_Delay(EG91_CMD_PAUSE_MS);
  return AT_RetrieveData(Obj, Obj->CmdResp, 0, resp, timeout);
}

int32_t AT_RetrieveData(EG91Object_t *Obj, uint8_t *pData, uint16_t Length, uint32_t ScanVals,
                        uint32_t Timeout) {
  // Without a tick or a receive operation no read can run, let alone end: report a time-out at
  // once instead of calling through a null pointer.
  if (Obj == nullptr || pData == nullptr || Obj->GetTickCb == nullptr ||
      Obj->fops.IO_ReceiveOne == nullptr) {
    return EG91_RETURN_RETRIEVE_ERROR;
  }
  const uint32_t start = Obj->GetTickCb();

  // Never less than the time the requested bytes take on the line, with some slack.
  const uint32_t min_requested_time = (static_cast<uint32_t>(Length) + EG91_RX_SLACK_BYTES) *
                                      EG91_RX_BITS_PER_BYTE * 1000U / EG91_RX_BAUDRATE;
  const uint32_t budget = Timeout > min_requested_time ? Timeout : min_requested_time;

  KeywordScan scan;

  if (Length == 0U && ScanVals == 0U) {
    return 0;
  }

  memset(Obj->CmdResp, 0, sizeof Obj->CmdResp);

  // The destination is CmdResp (or as large): a fixed-length read asking for more than it can
  // hold with its terminator reads what fits and leaves the rest in the receive buffer for the
  // next read. In keyword mode the bytes past the limit are dropped while the scan goes on, so
  // the read still ends on its keyword.
  const uint16_t store_limit = (Length != 0U && Length < kStoreLimit) ? Length : kStoreLimit;
  uint16_t count = 0;

  while (TimeLeftFromExpiration(start, Obj->GetTickCb(), budget) > 0) {
    uint8_t byte = 0;
    if (Obj->fops.IO_ReceiveOne(&byte) != 0) {
      continue;  // nothing yet: poll again at once
    }
    if (count < store_limit) {
      pData[count] = byte;
      ++count;
    }
    if (Length != 0U) {
      if (count == store_limit) {
        return count;
      }
      continue;
    }
    const uint32_t code = scan.Next(byte, ScanVals);
    if (code != 0U) {
      return static_cast<int32_t>(code);
    }
  }

  if (Length != 0U && count > 0U) {
    return count;
  }
  return EG91_RETURN_RETRIEVE_ERROR;
}

int32_t TimeLeftFromExpiration(uint32_t init, uint32_t now, uint32_t timeout) {
  // Unsigned difference: the elapsed time is right even when the counter wrapped in between.
  return static_cast<int32_t>(timeout - (now - init));
}

int32_t ParseNumber(char *ptr, uint8_t *cnt) {
  // Accumulated unsigned, so that a number too large for int32_t wraps modulo 2^32 instead of
  // overflowing a signed integer; every value that fits comes out as written.
  uint32_t value = 0;
  uint32_t consumed = 0;
  bool negative = false;
  if (ptr == nullptr) {  // no text at all: nothing to parse
    if (cnt != nullptr) {
      *cnt = 0;
    }
    return 0;
  }
  if (*ptr == '-') {
    negative = true;
    ++ptr;
    ++consumed;
  }
  while (*ptr >= '0' && *ptr <= '9') {
    value = value * 10U + static_cast<uint32_t>(*ptr - '0');
    ++ptr;
    ++consumed;
  }
  if (cnt != nullptr) {
    *cnt = static_cast<uint8_t>(consumed);
  }
  if (negative) {
    value = 0U - value;
  }
  return static_cast<int32_t>(value);
}

int _countCommaStr(const char *str) {
  int commas = 0;
  if (str == nullptr) {
    return 0;
  }
  for (; *str != '\0'; ++str) {
    if (*str == ',') {
      ++commas;
    }
  }
  return commas;
}

// ===== the driver's commands, built on the engine above

namespace {

constexpr uint32_t kShortMask = EG91_RETURN_OK | EG91_RETURN_ERROR;
constexpr uint32_t kFullMask = EG91_RETURN_OK | EG91_RETURN_ERROR | EG91_RETURN_CME_ERROR;

constexpr uint32_t kSyncGapMs = 500U;
constexpr uint8_t kSyncAttempts = 10U;
constexpr uint32_t kSimWaitMs = 2000U;
constexpr uint32_t kCpinTimeoutMs = 5500U;
constexpr uint32_t kErrorLineTimeoutMs = 1000U;
constexpr uint32_t kCfunTimeoutMs = 16500U;
constexpr uint32_t kFinalPauses = 30U;
constexpr uint32_t kFinalPauseMs = 30U;
constexpr uint32_t kAttachTimeoutMs = 156000U;
constexpr uint32_t kOperatorTimeoutMs = 186000U;
constexpr uint32_t kContextTimeoutMs = 156000U;
constexpr uint32_t kContextPauseMs = 10U;
constexpr uint32_t kActivatePauseMs = 500U;
constexpr uint32_t kPingWindowMs = 16500U;
constexpr uint32_t kPingReadMs = 1000U;
constexpr size_t kAddressSize = 64U;

constexpr char kPingCommandHead[] = "AT+QPING=1,\"";
constexpr char kPingCommandTail[] = "\",10,10\r\n";
static_assert(sizeof kPingCommandHead - 1 + sizeof EG91_PING_HOST - 1 + sizeof kPingCommandTail <=
                  EG91_CMD_STRING_SIZE,
              "the ping host makes the ping command too long for CmdString");

// The engine and the send operation only read the command text; their parameter is not const
// because the bus operations take plain byte pointers.
int32_t Send(EG91Object_t *Obj, const char *cmd, uint32_t timeout, uint32_t mask) {
  return AT_ExecuteCommand(Obj, timeout, reinterpret_cast<uint8_t *>(const_cast<char *>(cmd)),
                           mask);
}

// Formats a command into CmdString. False when it does not fit whole: a command cut short could
// still end in a line end the modem acts on (an APN without its tail), so it must never be sent.
__attribute__((format(printf, 1, 2))) bool Format(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int n = vsnprintf(CmdString, sizeof CmdString, fmt, args);
  va_end(args);
  return n >= 0 && static_cast<size_t>(n) < sizeof CmdString;
}

char *Resp(EG91Object_t *Obj) { return reinterpret_cast<char *>(Obj->CmdResp); }

// The text `skip` characters after the first `anchor` in `text`, or null when there is no anchor
// or the skip would pass the end of the text. The fixed skips step over the anchor and the blank
// behind it; a reply cut off right after the anchor must not send the parser past the terminator.
const char *After(const char *text, const char *anchor, size_t skip) {
  const char *at = strstr(text, anchor);
  if (at == nullptr || memchr(at, '\0', skip) != nullptr) {
    return nullptr;
  }
  return at + skip;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// First line of the text: leading line ends skipped, up to the next line end or the end. Null
// when the text holds nothing but line ends.
const char *FirstLine(const char *text, size_t *len) {
  while (IsLineEnd(*text)) {
    ++text;
  }
  if (*text == '\0') {
    return nullptr;
  }
  *len = strcspn(text, "\r\n");
  return text;
}

// Replaces a text field with at most `bound` characters of `src`, and never more than the field
// holds with its terminator: readers print these fields as zero-terminated text, so a line as
// long as the field is cut to one character less than the field.
void CopyField(uint8_t *field, size_t size, size_t bound, const char *src, size_t len) {
  const size_t limit = bound < size - 1 ? bound : size - 1;
  const size_t n = len < limit ? len : limit;
  memset(field, 0, size);
  memcpy(field, src, n);
}

// Stores the first reply line in the field; no line, no change.
void TakeFirstLine(EG91Object_t *Obj, uint8_t *field, size_t size, size_t bound) {
  size_t len = 0;
  const char *line = FirstLine(Resp(Obj), &len);
  if (line != nullptr) {
    CopyField(field, size, bound, line, len);
  }
}

// The ICCID is the text after the first ':' of the first reply line and the blanks behind it. A
// line without ':' is not the labelled answer this reads ("OK" alone, say, when the modem gave
// no information line), so the ICCID of the last successful read is kept rather than replaced
// by whatever that line holds.
void TakeIccid(EG91Object_t *Obj) {
  size_t len = 0;
  const char *line = FirstLine(Resp(Obj), &len);
  if (line == nullptr) {
    return;
  }
  const char *colon = static_cast<const char *>(memchr(line, ':', len));
  if (colon == nullptr) {
    return;
  }
  const char *digits = colon + 1;
  const char *end = line + len;
  while (digits < end && (*digits == ' ' || *digits == '\t')) {
    ++digits;
  }
  CopyField(Obj->SimInfo.ICCID, sizeof Obj->SimInfo.ICCID, 50U, digits,
            static_cast<size_t>(end - digits));
}

// Reads the rest of an error line (the number behind "+CME ERROR: ") into CmdResp.
void DrainErrorLine(EG91Object_t *Obj) {
  (void)AT_RetrieveData(Obj, Obj->CmdResp, 0, EG91_RETURN_LINE_END, kErrorLineTimeoutMs);
}

// The two registration queries differ only in their texts.
struct RegistrationQuery {
  const char *cmd;
  const char *anchor;
  const char *format;  // two numbers: the reporting mode, then the state
};
constexpr RegistrationQuery kCsRegistration = {"AT+CREG?\r\n", "+CREG:", "+CREG: %d,%d"};
constexpr RegistrationQuery kPsRegistration = {"AT+CGREG?\r\n", "+CGREG:", "+CGREG: %d,%d"};

// The state is the second number of the reply line.
EG91_NetworkRegistrationState_t RegistrationState(EG91Object_t *Obj, const RegistrationQuery &q) {
  if (Obj->SimInfo.SimStatus != EG91_SIM_READY) {
    return EG91_NRS_ERROR;
  }
  if (Send(Obj, q.cmd, EG91_DEFAULT_TIMEOUT_MS, kFullMask) != EG91_RETURN_OK) {
    return EG91_NRS_ERROR;
  }
  const char *line = strstr(Resp(Obj), q.anchor);
  if (line == nullptr) {
    return EG91_NRS_ERROR;
  }
  int n = 0;
  int stat = 0;
  if (sscanf(line, q.format, &n, &stat) != 2) {
    return EG91_NRS_ERROR;
  }
  return static_cast<EG91_NetworkRegistrationState_t>(static_cast<uint8_t>(stat));
}

// Splits `text` in place at line ends, like the standard tokenizer with "\r\n" as separators:
// returns the next non-empty piece at or after *pos, or null at the end.
char *NextLine(char **pos) {
  char *p = *pos;
  while (IsLineEnd(*p)) {
    ++p;
  }
  if (*p == '\0') {
    *pos = p;
    return nullptr;
  }
  char *end = p + strcspn(p, "\r\n");
  if (*end != '\0') {
    *end = '\0';
    ++end;
  }
  *pos = end;
  return p;
}

}  // namespace

EG91_Return_t EG91_GetUARTConfig(EG91Object_t *Obj, EG91_UARTConfig_t *pconf) {
  if (Obj == nullptr || pconf == nullptr) {
    return EG91_RETURN_ERROR;
  }
  if (Send(Obj, "AT+IPR?\r\n", EG91_DEFAULT_TIMEOUT_MS, kShortMask) == EG91_RETURN_OK) {
    // "+IPR: " then the rate; an OK without that line leaves the rate as it was.
    const char *rate = After(Resp(Obj), "+IPR:", 6U);
    if (rate != nullptr) {
      pconf->BaudRate = static_cast<uint32_t>(ParseNumber(const_cast<char *>(rate), nullptr));
    }
  }
  const int32_t ret = Send(Obj, "AT+IFC?\r\n", EG91_DEFAULT_TIMEOUT_MS, kShortMask);
  if (ret != EG91_RETURN_OK) {
    return static_cast<EG91_Return_t>(ret);
  }
  // "+IFC: r,c": the two settings are read at fixed places, both of which must lie inside the
  // text. An OK without such a line says nothing about the flow control: the setting is kept and
  // the query counts as failed, so that start-up does not go on with a link it could not read.
  char *cts_at = const_cast<char *>(After(Resp(Obj), "+IFC:", 8U));
  if (cts_at == nullptr) {
    return EG91_RETURN_ERROR;
  }
  char *rts_at = cts_at - 2;  // 6 after the anchor, inside the text since 8 after it is
  const uint8_t rts = static_cast<uint8_t>(ParseNumber(rts_at, nullptr));
  const uint8_t cts = static_cast<uint8_t>(ParseNumber(cts_at, nullptr));
  // 2 means hardware flow control on that line; every other value counts as none.
  if (rts == 2U && cts == 2U) {
    pconf->FlowControl = EG91_UART_FLW_CTL_RTS_CTS;
  } else if (rts == 2U) {
    pconf->FlowControl = EG91_UART_FLW_CTL_RTS;
  } else if (cts == 2U) {
    pconf->FlowControl = EG91_UART_FLW_CTL_CTS;
  } else {
    pconf->FlowControl = EG91_UART_FLW_CTL_NONE;
  }
  return EG91_RETURN_OK;
}

namespace {

// The modem may still be booting: tries "AT" at a steady pace, each attempt more than 500 ms
// after the previous one ended, until it answers or the attempts run out.
bool Synchronise(EG91Object_t *Obj) {
  uint32_t reference = Obj->GetTickCb();
  int32_t ret = EG91_RETURN_ERROR;
  uint8_t attempts = 0;
  while (ret != EG91_RETURN_OK && attempts < kSyncAttempts) {
    if (TimeLeftFromExpiration(reference, Obj->GetTickCb(), kSyncGapMs) < 0) {
      ret = Send(Obj, "AT\r\n", EG91_DEFAULT_TIMEOUT_MS, kShortMask);
      ++attempts;
      reference = Obj->GetTickCb();
    }
  }
  return ret == EG91_RETURN_OK;
}

// Verbose replies, no echo, numeric errors: what every later parser expects. All four run
// whatever the others gave; only the combination decides.
bool Configure(EG91Object_t *Obj) {
  int32_t combined = EG91_RETURN_OK;
  combined |= EG91_GetUARTConfig(Obj, &Obj->UART_Config);
  combined |= Send(Obj, "ATV1\r\n", EG91_DEFAULT_TIMEOUT_MS, kShortMask);
  combined |= Send(Obj, "ATE0\r\n", EG91_DEFAULT_TIMEOUT_MS, kShortMask);
  combined |= Send(Obj, "AT+CMEE=1\r\n", EG91_DEFAULT_TIMEOUT_MS, kShortMask);
  return combined == EG91_RETURN_OK;
}

// Maker, model and revision are for the report only, so a refusal just keeps the old text; a
// modem that will not give its IMEI is not fit to go on with.
bool Identify(EG91Object_t *Obj) {
  if (Send(Obj, "AT+CGMI\r\n", EG91_DEFAULT_TIMEOUT_MS, kShortMask) == EG91_RETURN_OK) {
    TakeFirstLine(Obj, Obj->Manufacturer, sizeof Obj->Manufacturer, 10U);
  }
  if (Send(Obj, "AT+CGMM\r\n", EG91_DEFAULT_TIMEOUT_MS, kShortMask) == EG91_RETURN_OK) {
    TakeFirstLine(Obj, Obj->ProductID, sizeof Obj->ProductID, 50U);
  }
  if (Send(Obj, "AT+CGMR\r\n", EG91_DEFAULT_TIMEOUT_MS, kShortMask) == EG91_RETURN_OK) {
    TakeFirstLine(Obj, Obj->FW_Rev, sizeof Obj->FW_Rev, 100U);
  }
  if (Send(Obj, "AT+CGSN\r\n", EG91_DEFAULT_TIMEOUT_MS, kShortMask) != EG91_RETURN_OK) {
    return false;
  }
  TakeFirstLine(Obj, Obj->Imei, sizeof Obj->Imei, 50U);
  return true;
}

// The SIM state, and with a ready SIM its IMSI and ICCID. The result before full functionality.
EG91_InitRet_t ReadSim(EG91Object_t *Obj) {
  // The SIM needs a moment after boot before it answers for itself.
  const uint32_t start = Obj->GetTickCb();
  while (Obj->GetTickCb() - start < kSimWaitMs) {
  }

  switch (Send(Obj, "AT+CPIN?\r\n", kCpinTimeoutMs, kFullMask)) {
    case EG91_RETURN_OK:
      // A PIN or PUK asked for: the state stays as it was and start-up has failed.
      if (strstr(Resp(Obj), "+CPIN: READY") == nullptr) {
        return EG91_INIT_OTHER_ERR;
      }
      Obj->SimInfo.SimStatus = EG91_SIM_READY;
      // The SIM is usable whether or not these two are read.
      if (Send(Obj, "AT+CIMI\r\n", EG91_DEFAULT_TIMEOUT_MS, kFullMask) == EG91_RETURN_OK) {
        TakeFirstLine(Obj, Obj->SimInfo.IMSI, sizeof Obj->SimInfo.IMSI, 50U);
      }
      if (Send(Obj, "AT+ICCID\r\n", EG91_DEFAULT_TIMEOUT_MS, kShortMask) == EG91_RETURN_OK) {
        TakeIccid(Obj);
      }
      return EG91_INIT_RET_OK;
    case EG91_RETURN_CME_ERROR:
      // The number behind "+CME ERROR: " is still on its way: it is the SIM state.
      DrainErrorLine(Obj);
      Obj->SimInfo.SimStatus =
          static_cast<EG91_SIMState_t>(static_cast<uint8_t>(ParseNumber(Resp(Obj), nullptr)));
      return EG91_INIT_RET_SIM_ERR;
    default:
      return EG91_INIT_OTHER_ERR;
  }
}

}  // namespace

EG91_InitRet_t EG91_Init(EG91Object_t *Obj) {
  if (Obj == nullptr) {
    return EG91_INIT_OTHER_ERR;
  }
  // Without these start-up would call through null pointers: the link cannot be opened.
  if (Obj->fops.IO_FlushBuffer == nullptr || Obj->fops.IO_Init == nullptr ||
      Obj->GetTickCb == nullptr) {
    return EG91_INIT_RET_IO_ERR;
  }

  Obj->APsActive = 0;
  Obj->SocketInfo[0].Type = EG91_TCP_CONNECTION;
  Obj->SocketInfo[0].AccessMode = EG91_BUFFER_MODE;
  Obj->SocketInfo[0].ComulatedQirdData = 0;
  Obj->SocketInfo[0].HaveReadLength = 0;
  Obj->SocketInfo[0].UnreadLength = 0;

  // Whatever arrived before this start-up (boot lines, replies to an earlier run) is stale.
  Obj->fops.IO_FlushBuffer();
  if (Obj->fops.IO_Init() != 0) {
    return EG91_INIT_RET_IO_ERR;
  }

  EG91_InitRet_t result = EG91_INIT_OTHER_ERR;
  if (!Synchronise(Obj)) {
    printf("Fail to AT SYNC, after several attempts\r\n");
    result = EG91_INIT_RET_AT_ERR;
  } else if (Configure(Obj) && Identify(Obj)) {
    result = ReadSim(Obj);
  }

  // Full functionality on every path that opened the link; a modem that refuses it is not
  // usable, whatever came before.
  if (Send(Obj, "AT+CFUN=1\r\n", kCfunTimeoutMs, kFullMask) != EG91_RETURN_OK) {
    result = EG91_INIT_OTHER_ERR;
  }
  for (uint32_t i = 0; i < kFinalPauses; ++i) {
    HAL_Delay(kFinalPauseMs);
  }
  return result;
}

EG91_Return_t EG91_GetSignalQualityStatus(EG91Object_t *Obj, int32_t *Qvalue) {
  if (Obj == nullptr || Qvalue == nullptr) {
    return EG91_RETURN_ERROR;
  }
  const int32_t ret = Send(Obj, "AT+CSQ\r\n", EG91_DEFAULT_TIMEOUT_MS, kFullMask);
  if (ret != EG91_RETURN_OK) {
    return static_cast<EG91_Return_t>(ret);
  }
  // An OK without a readable "+CSQ: " line carries no signal value: report a failure rather
  // than a made-up level, and leave the caller's value alone.
  const char *value = After(Resp(Obj), "+CSQ:", 6U);
  if (value == nullptr) {
    return EG91_RETURN_ERROR;
  }
  *Qvalue = ParseNumber(const_cast<char *>(value), nullptr);
  return EG91_RETURN_OK;
}

EG91_Return_t EG91_PSAttach(EG91Object_t *Obj) {
  if (Obj == nullptr || Obj->SimInfo.SimStatus != EG91_SIM_READY) {
    return EG91_RETURN_ERROR;
  }
  if (Send(Obj, "AT+CGATT=1\r\n", kAttachTimeoutMs, kFullMask) == EG91_RETURN_OK) {
    return EG91_RETURN_OK;
  }
  DrainErrorLine(Obj);
  printf("CME ERROR: %s\r\n", Resp(Obj));
  return EG91_RETURN_ERROR;
}

EG91_Return_t EG91_AutomaticPlmnSelection(EG91Object_t *Obj) {
  if (Obj == nullptr) {
    return EG91_RETURN_ERROR;
  }
  if (Send(Obj, "AT+COPS=0\r\n", kOperatorTimeoutMs, kFullMask) == EG91_RETURN_OK) {
    return EG91_RETURN_OK;
  }
  DrainErrorLine(Obj);
  return EG91_RETURN_ERROR;
}

EG91_NetworkRegistrationState_t EG91_GetCsNetworkRegistrationStatus(EG91Object_t *Obj) {
  if (Obj == nullptr) {
    return EG91_NRS_ERROR;
  }
  return RegistrationState(Obj, kCsRegistration);
}

EG91_NetworkRegistrationState_t EG91_GetPsNetworkRegistrationStatus(EG91Object_t *Obj) {
  if (Obj == nullptr) {
    return EG91_NRS_ERROR;
  }
  return RegistrationState(Obj, kPsRegistration);
}

EG91_Return_t EG91_GetCurrentOperator(EG91Object_t *Obj, char *Operator, uint8_t Bufsize) {
  // A buffer of no bytes cannot even hold the terminator.
  if (Obj == nullptr || Operator == nullptr || Bufsize == 0U) {
    return EG91_RETURN_ERROR;
  }
  // Back to automatic selection before every query; whether it took does not change the query.
  (void)Send(Obj, "AT+COPS=0\r\n", kOperatorTimeoutMs, kFullMask);
  const int32_t ret = Send(Obj, "AT+COPS?\r\n", kOperatorTimeoutMs, kFullMask);
  if (ret != EG91_RETURN_OK) {
    return static_cast<EG91_Return_t>(ret);
  }
  // Fields after "+COPS: ". An OK without them names no operator: a failure, and the caller's
  // buffer keeps what it held.
  const char *fields = After(Resp(Obj), "+COPS:", 7U);
  if (fields == nullptr) {
    return EG91_RETURN_ERROR;
  }
  const size_t limit = static_cast<size_t>(Bufsize) - 1U;
  const size_t len = strlen(fields);
  memset(Operator, 0, Bufsize);
  memcpy(Operator, fields, len < limit ? len : limit);

  // The third comma-separated field (mode, format, operator): runs of commas count as one
  // separator and empty fields are skipped, as with the standard tokenizer.
  char *p = Operator;
  char *field = nullptr;
  size_t field_len = 0;
  for (int i = 0; i < 3; ++i) {
    p += strspn(p, ",");
    if (*p == '\0') {
      return EG91_RETURN_ERROR;
    }
    field = p;
    field_len = strcspn(p, ",");
    p += field_len;
    if (*p != '\0') {
      *p = '\0';
      ++p;
    }
  }
  memmove(Operator, field, field_len);
  memset(Operator + field_len, 0, Bufsize - field_len);
  return EG91_RETURN_OK;
}

EG91_Return_t EG91_ConfigurePDPContext(EG91Object_t *Obj, uint8_t ContextID, const char *apn) {
  if (Obj == nullptr || apn == nullptr) {
    return EG91_RETURN_ERROR;
  }
  // The configuration command is the longer of the two: an APN it cannot carry whole is refused
  // before the context is defined at all, so no half-configured context is left behind.
  if (!Format("AT+QICSGP=%d,1,\"%s\",\"%s\",\"%s\",%d\r\n", ContextID, apn, "", "", 0) ||
      !Format("AT+CGDCONT=%d,\"IP\",\"%s\"\r\n", ContextID, apn)) {
    return EG91_RETURN_ERROR;
  }
  const int32_t ret = Send(Obj, CmdString, EG91_DEFAULT_TIMEOUT_MS, kShortMask);
  // The list of defined contexts is asked for in every case; its answer is not used.
  (void)Format("AT+CGDCONT?\r\n");
  (void)Send(Obj, CmdString, EG91_DEFAULT_TIMEOUT_MS, kShortMask);
  if (ret != EG91_RETURN_OK) {
    return static_cast<EG91_Return_t>(ret);
  }
  (void)Format("AT+QICSGP=%d,1,\"%s\",\"%s\",\"%s\",%d\r\n", ContextID, apn, "", "", 0);
  return static_cast<EG91_Return_t>(Send(Obj, CmdString, EG91_DEFAULT_TIMEOUT_MS, kShortMask));
}

EG91_Return_t EG91_Activate(EG91Object_t *Obj, uint8_t ContextID, const char *apnStr) {
  // APContextState has room for context 1 only; any other id would index past it.
  if (Obj == nullptr || apnStr == nullptr || ContextID != EG91_CONTEXT_ID) {
    return EG91_RETURN_ERROR;
  }
  if (!Format("AT+CGDCONT=1,\"IP\", \"%s\"\r\n", apnStr)) {
    return EG91_RETURN_ERROR;
  }
  int32_t ret = Send(Obj, CmdString, EG91_DEFAULT_TIMEOUT_MS, kShortMask);
  if (ret != EG91_RETURN_OK) {
    return static_cast<EG91_Return_t>(ret);
  }
  // At most three activations per start-up.
  if (Obj->APsActive <= 2U) {
    (void)Format("AT+CGACT=1,%d\r\n", ContextID);
    ret = Send(Obj, CmdString, kContextTimeoutMs, kShortMask);
    HAL_Delay(kContextPauseMs);
    if (ret == EG91_RETURN_OK) {
      (void)Format("AT+CGACT?\r\n");
      ret = Send(Obj, CmdString, kContextTimeoutMs, kShortMask);
      HAL_Delay(kContextPauseMs);
    }
    if (ret == EG91_RETURN_OK) {
      // The state behind the first comma of the reply: that of the first context listed.
      const char *comma = strchr(Resp(Obj), ',');
      if (comma == nullptr) {
        return EG91_RETURN_ERROR;
      }
      char *state = const_cast<char *>(comma + 1);
      while (*state == ' ' || *state == '\t') {
        ++state;
      }
      Obj->APContextState[ContextID - 1U] = static_cast<uint8_t>(ParseNumber(state, nullptr));
      ++Obj->APsActive;
    }
  }
  HAL_Delay(kActivatePauseMs);
  return static_cast<EG91_Return_t>(ret);
}

EG91_APState_t EG91_IsActivated(EG91Object_t *Obj, uint8_t ContextID) {
  // APContextState has room for context 1 only; any other id would index past it.
  if (Obj == nullptr || ContextID != EG91_CONTEXT_ID) {
    return EG91_AP_ERROR;
  }
  (void)Format("AT+CGACT?\r\n");
  if (Send(Obj, CmdString, kContextTimeoutMs, kShortMask) != EG91_RETURN_OK) {
    return EG91_AP_ERROR;
  }
  char *pos = Resp(Obj);
  for (char *line = NextLine(&pos); line != nullptr; line = NextLine(&pos)) {
    if (strstr(line, "+CGACT:") == nullptr) {
      continue;
    }
    int ctx_id = 0;
    int act_state = 0;
    if (sscanf(line, "+CGACT: %d,%d", &ctx_id, &act_state) == 2 && ctx_id == ContextID) {
      Obj->APContextState[ContextID - 1U] = static_cast<uint8_t>(act_state);
      return static_cast<EG91_APState_t>(static_cast<uint8_t>(act_state));
    }
  }
  return EG91_AP_ERROR;
}

EG91_Return_t EG91_GetActiveIpAddresses(EG91Object_t *Obj) {
  if (Obj == nullptr) {
    return EG91_RETURN_ERROR;
  }
  if (Send(Obj, "AT+CGPADDR=1\r\n", kContextTimeoutMs, kShortMask) != EG91_RETURN_OK) {
    return EG91_RETURN_ERROR;
  }
  static constexpr char kAnchor[] = "+CGPADDR: ";
  const char *entry = strstr(Resp(Obj), kAnchor);
  while (entry != nullptr) {
    const char *open = strchr(entry, '"');
    const char *close = open != nullptr ? strchr(open + 1, '"') : nullptr;
    if (close != nullptr) {
      char address[kAddressSize] = {};
      const size_t len = static_cast<size_t>(close - open - 1);
      memcpy(address, open + 1, len < sizeof address - 1 ? len : sizeof address - 1);
      printf("IP Address: %s\r\n", address);
    }
    entry = strstr(entry + sizeof kAnchor - 1, kAnchor);
  }
  return EG91_RETURN_OK;
}

EG91_Return_t EG91_Ping(EG91Object_t *Obj) {
  if (Obj == nullptr) {
    return EG91_RETURN_ERROR;
  }
  (void)Format("%s%s%s", kPingCommandHead, EG91_PING_HOST, kPingCommandTail);
  const int32_t ret = Send(Obj, CmdString, EG91_DEFAULT_TIMEOUT_MS, kShortMask);
  if (ret != EG91_RETURN_OK) {
    return static_cast<EG91_Return_t>(ret);
  }
  // The reports come one per echo request and then the summary, the one report with six fields
  // after the first: collect for the whole window, the summary does not end it.
  const uint32_t start = HAL_GetTick();
  int res = 0, sent = 0, rcv = 0, loss = 0, min = 0, max = 0, avg = 0;
  bool pingOK = false;
  while (HAL_GetTick() - start < kPingWindowMs) {
    (void)AT_RetrieveData(Obj, Obj->CmdResp, 0, EG91_RETURN_BLANK_LINE, kPingReadMs);
    // Six commas alone do not make a summary: a report garbled on the line can have them too,
    // and would then pass for a summary of whatever the fields held before.
    if (_countCommaStr(Resp(Obj)) == 6 && sscanf(Resp(Obj), " %d,%d,%d,%d,%d,%d,%d", &res, &sent,
                                                 &rcv, &loss, &min, &max, &avg) == 7) {
      pingOK = true;
      printf("PING Result: %d out of %d\r\n\r\n", rcv, sent);
    }
  }
  if (!pingOK) {
    printf("PING Result: NOK\r\n\r\n");
    return EG91_RETURN_ERROR;
  }
  return EG91_RETURN_OK;
}
