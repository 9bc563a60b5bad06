// What a command line's reply ends in, and how the reply reads: the final result code (OK, ERROR,
// +CME ERROR) and the information lines before it, verbose or numeric (ATV), with +CME ERROR as
// AT+CMEE asks.
#ifndef MODEM_AT_RESULT_H
#define MODEM_AT_RESULT_H

#include <string>
#include <string_view>

namespace modem {

// A command's outcome, as its final result code will show it.
struct Result {
  enum class Code { kOk, kError, kCmeError };
  Code code = Code::kOk;
  int cme = 0;  // the +CME ERROR number of a kCmeError

  static Result Ok() { return {}; }
  static Result Error() { return {Code::kError, 0}; }
  static Result CmeError(int number) { return {Code::kCmeError, number}; }
  bool ok() const { return code == Code::kOk; }
};

// +CME ERROR numbers and their texts.
namespace cme {
constexpr int kPhoneFailure = 0;
constexpr int kOperationNotAllowed = 3;
constexpr int kOperationNotSupported = 4;
constexpr int kSimNotInserted = 10;
constexpr int kSimPinRequired = 11;
constexpr int kSimPukRequired = 12;
constexpr int kSimFailure = 13;
constexpr int kSimBusy = 14;
constexpr int kNoNetworkService = 30;
constexpr int kIncorrectParameters = 50;
constexpr int kUnknown = 100;
constexpr int kServiceOptionNotSubscribed = 133;  // network cause #33
constexpr int kOperationBusy = 568;               // the module's own TCP/IP error codes
}  // namespace cme
// The text AT+CMEE=2 shows for `number`; empty when there is none.
std::string_view CmeErrorText(int number);

// How replies read: ATV, AT+CMEE, and the two characters that frame them, S3 (CR by default) and
// S4 (LF).
struct ReplyForm {
  bool verbose = true;
  int cmee = 0;
  char s3 = '\r';
  char s4 = '\n';
};

// The final result code: verbose "\r\nOK\r\n", numeric "0\r" (ATV0, numbers as V.250 gives
// them), with S3 and S4 in place of CR and LF. A +CME ERROR reads as plain ERROR with AT+CMEE=0,
// with its number with 1 and its text with 2; in numeric form it keeps its text and ends in S3
// alone, like every result code there.
std::string FormatResult(const Result& result, const ReplyForm& form);
// One information text: "\r\ntext\r\n" verbose, "text\r\n" numeric, with S3 and S4 in place of CR
// and LF. A text of several lines (ATI) holds '\n' between them; each becomes S3 S4.
std::string FormatInfo(std::string_view text, const ReplyForm& form);

}  // namespace modem

#endif  // MODEM_AT_RESULT_H
