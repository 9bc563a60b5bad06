// The AT command engine of the EG91 driver: one command out through the registered send
// operation, then the reply in, byte by byte, until a response keyword ends it or time runs out.
#include "eg91.h"

#include <string.h>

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

constexpr uint16_t KeywordLength(const EG91_RetKeywords_t &row) {
  uint16_t n = 0;
  while (n < sizeof row.retStr && row.retStr[n] != '\0') {
    ++n;
  }
  return n;
}

// The keywords never change, so what the scan needs of each row is worked out once, by the
// compiler, not per read: the length, and the first character and code side by side, so that
// the per-byte pass reads small arrays indexed like the progress array.
struct KeywordFacts {
  uint16_t len[kRows];
  char first[kRows];
  uint32_t code[kRows];
  constexpr KeywordFacts() : len{}, first{}, code{} {
    for (size_t r = 0; r < kRows; ++r) {
      len[r] = KeywordLength(ReturnKeywords[r]);
      first[r] = ReturnKeywords[r].retStr[0];
      code[r] = ReturnKeywords[r].retVal;
    }
  }
};
constexpr KeywordFacts kRowFacts;

constexpr bool AllKeywordsUsable() {
  for (size_t r = 0; r < kRows; ++r) {
    // An empty keyword would complete on every byte; one filling retStr would be unterminated.
    if (kRowFacts.len[r] == 0 || kRowFacts.len[r] >= sizeof ReturnKeywords[r].retStr) {
      return false;
    }
  }
  return true;
}
static_assert(AllKeywordsUsable());

// Match progress of every row during one read.
//
// A byte that breaks a partial match resets that row and is at once compared with the keyword's
// first character, so it can begin a new match; a match that began inside the broken one is not
// recovered. The driver's reply handling is built around exactly this behaviour, so it is kept
// rather than turned into a full substring search.
//
// Each row also keeps the keyword character its progress points at. Most bytes neither match
// that character nor break a partial match, and then a row costs one compare and one test: the
// whole table stays far inside the time one character takes on the line.
struct KeywordScan {
  uint16_t progress[kRows];
  char expected[kRows];  // ReturnKeywords[r].retStr[progress[r]]

  KeywordScan() : progress{} {
    for (size_t r = 0; r < kRows; ++r) {
      expected[r] = kRowFacts.first[r];
    }
  }

  // Advances every row by one received byte. Returns the code of the first row, in table order,
  // that completes with a code sharing a bit with `mask`, or 0.
  uint32_t Next(uint8_t byte, uint32_t mask) {
    const char c = static_cast<char>(byte);
    for (size_t r = 0; r < kRows; ++r) {
      uint16_t p;
      if (c == expected[r]) {
        p = static_cast<uint16_t>(progress[r] + 1U);
      } else if (progress[r] != 0U) {
        // The partial match is broken: start again, with this byte as a possible first one.
        p = c == kRowFacts.first[r] ? 1U : 0U;
      } else {
        continue;  // nothing matched, nothing to break
      }
      if (p == kRowFacts.len[r]) {
        if ((kRowFacts.code[r] & mask) != 0U) {
          return kRowFacts.code[r];
        }
        // A completed row outside the mask starts again from zero with the next byte. Resetting
        // here, rather than letting the next byte meet the keyword's terminating zero, also keeps
        // a zero byte on the line from pushing the progress past the keyword.
        p = 0;
      }
      progress[r] = p;
      expected[r] = ReturnKeywords[r].retStr[p];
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

int32_t AT_ExecuteCommand(EG91Object_t *Obj, uint32_t timeout, uint8_t *cmd, uint32_t resp) {
  if (timeout == 0U) {
    timeout = EG91_DEFAULT_TIMEOUT_MS;
  }
  // An object without a send operation (or a missing command) cannot send: report it as the
  // failed send it is rather than calling through a null pointer.
  if (Obj == nullptr || Obj->fops.IO_Send == nullptr || cmd == nullptr) {
    return EG91_RETURN_SEND_ERROR;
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
