#include "Emulator/debug/rsp_packet.h"

namespace emu::debug {

namespace {

constexpr char kEscape = '}';
constexpr char kInterruptByte = '\x03';

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

void RspReader::Feed(std::string_view bytes) {
  for (const char c : bytes) {
    Take(c);
  }
}

RspEvent RspReader::Next() {
  RspEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

void RspReader::Take(char c) {
  const auto byte = static_cast<uint8_t>(c);
  switch (state_) {
    case State::kIdle:
      if (c == '$') {
        state_ = State::kPayload;
        payload_.clear();
        sum_ = 0;
        oversized_ = false;
      } else if (c == kInterruptByte) {
        events_.push_back({RspEvent::Kind::kInterrupt, {}});
      } else if (c == '+') {
        events_.push_back({RspEvent::Kind::kAck, {}});
      } else if (c == '-') {
        events_.push_back({RspEvent::Kind::kNak, {}});
      }
      return;  // anything else between packets is noise
    case State::kPayload:
    case State::kEscape:
      if (c == '#') {
        state_ = State::kChecksum1;
        return;
      }
      sum_ = static_cast<uint8_t>(sum_ + byte);
      if (state_ == State::kPayload && c == kEscape) {
        state_ = State::kEscape;
        return;
      }
      if (payload_.size() >= kMaxPayload) {
        oversized_ = true;
      } else {
        payload_.push_back(state_ == State::kEscape ? static_cast<char>(byte ^ 0x20) : c);
      }
      state_ = State::kPayload;
      return;
    case State::kChecksum1:
      checksum_ = HexDigit(c) << 4;
      state_ = HexDigit(c) < 0 ? State::kIdle : State::kChecksum2;
      if (state_ == State::kIdle) {
        events_.push_back({RspEvent::Kind::kBadChecksum, {}});
      }
      return;
    case State::kChecksum2:
      checksum_ = HexDigit(c) < 0 ? -1 : checksum_ | HexDigit(c);
      EndPacket();
      return;
  }
}

void RspReader::EndPacket() {
  state_ = State::kIdle;
  if (oversized_) {
    events_.push_back({RspEvent::Kind::kOversized, {}});
  } else if (checksum_ != sum_) {
    events_.push_back({RspEvent::Kind::kBadChecksum, {}});
  } else {
    events_.push_back({RspEvent::Kind::kPacket, std::move(payload_)});
  }
  payload_.clear();
}

uint8_t Checksum(std::string_view bytes) {
  uint8_t sum = 0;
  for (const char c : bytes) {
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  }
  return sum;
}

std::string FramePacket(std::string_view payload) {
  std::string body;
  body.reserve(payload.size() + 8);
  for (const char c : payload) {
    if (c == '#' || c == '$' || c == kEscape || c == '*') {
      body.push_back(kEscape);
      body.push_back(static_cast<char>(c ^ 0x20));
    } else {
      body.push_back(c);
    }
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  const uint8_t sum = Checksum(body);
  return "$" + body + "#" + kDigits[sum >> 4] + kDigits[sum & 0xF];
}

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

bool FromHex(std::string_view hex, std::string* bytes) {
  if (hex.size() % 2 != 0) {
    return false;
  }
  bytes->clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) {
      return false;
    }
    bytes->push_back(static_cast<char>(high << 4 | low));
  }
  return true;
}

bool ParseHex(std::string_view text, uint64_t* value) {
  if (text.empty() || text.size() > 16) {
    return false;
  }
  uint64_t v = 0;
  for (const char c : text) {
    const int d = HexDigit(c);
    if (d < 0) {
      return false;
    }
    v = v << 4 | static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}

}  // namespace emu::debug
