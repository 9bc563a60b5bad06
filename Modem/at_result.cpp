#include "Modem/at_result.h"

namespace modem {

std::string_view CmeErrorText(int number) {
  struct Text {
    int number;
    std::string_view text;
  };
  static constexpr Text kTexts[] = {
      {cme::kPhoneFailure, "phone failure"},
      {cme::kOperationNotAllowed, "operation not allowed"},
      {cme::kOperationNotSupported, "operation not supported"},
      {cme::kSimNotInserted, "SIM not inserted"},
      {cme::kSimPinRequired, "SIM PIN required"},
      {cme::kSimPukRequired, "SIM PUK required"},
      {cme::kSimFailure, "SIM failure"},
      {cme::kSimBusy, "SIM busy"},
      {15, "SIM wrong"},
      {16, "incorrect password"},
      {20, "memory full"},
      {21, "invalid index"},
      {22, "not found"},
      {cme::kNoNetworkService, "no network service"},
      {31, "network timeout"},
      {32, "network not allowed - emergency calls only"},
      {cme::kIncorrectParameters, "incorrect parameters"},
      {cme::kUnknown, "unknown"},
      {cme::kServiceOptionNotSubscribed, "requested service option not subscribed"},
      {cme::kOperationBusy, "operation busy"},
  };
  for (const Text& t : kTexts) {
    if (t.number == number) {
      return t.text;
    }
  }
  return {};
}

std::string FormatResult(const Result& result, const ReplyForm& form) {
  std::string text;
  int numeric = 0;
  switch (result.code) {
    case Result::Code::kOk:
      text = "OK";
      numeric = 0;
      break;
    case Result::Code::kError:
      text = "ERROR";
      numeric = 4;
      break;
    case Result::Code::kCmeError:
      if (form.cmee == 0) {
        text = "ERROR";
        numeric = 4;
        break;
      }
      numeric = -1;  // no number of its own: the text stands in either form
      {
        const std::string_view name = CmeErrorText(result.cme);
        text = "+CME ERROR: " +
               (form.cmee == 2 && !name.empty() ? std::string(name) : std::to_string(result.cme));
      }
      break;
  }
  const std::string line_end = {form.s3, form.s4};
  if (form.verbose) {
    return line_end + text + line_end;
  }
  return (numeric >= 0 ? std::to_string(numeric) : text) + form.s3;
}

std::string FormatInfo(std::string_view text, const ReplyForm& form) {
  const std::string line_end = {form.s3, form.s4};
  std::string out = form.verbose ? line_end : "";
  for (const char c : text) {
    out += c == '\n' ? line_end : std::string(1, c);
  }
  return out + line_end;
}

}  // namespace modem
