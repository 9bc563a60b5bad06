// The framing of GDB's remote serial protocol: "$payload#cc", cc the modulo-256 sum of the payload
// as two hex digits, '}' escaping '#', '$', '}' and '*' (the byte XOR 0x20), '+' and '-' the
// acknowledgements, 0x03 alone the interrupt. The reader takes bytes as they come, in any cut,
// and hands out whole events; what is not a packet between packets is skipped.
#ifndef EMU_DEBUG_RSP_PACKET_H
#define EMU_DEBUG_RSP_PACKET_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace emu::debug {

struct RspEvent {
  enum class Kind {
    kPacket,       // payload: the packet's contents, unescaped
    kBadChecksum,  // a packet whose checksum is wrong: answer '-'
    kOversized,    // a packet longer than the reader takes: dropped
    kInterrupt,    // 0x03 outside a packet
    kAck,
    kNak,
  };
  Kind kind;
  std::string payload;
};

class RspReader {
 public:
  // Packets longer than this (unescaped) are dropped whole: GDB is told the size in qSupported.
  static constexpr std::size_t kMaxPayload = 16384;

  void Feed(std::string_view bytes);
  bool HasEvent() const { return !events_.empty(); }
  RspEvent Next();
  // True while a packet has started and not ended.
  bool InPacket() const { return state_ != State::kIdle; }

 private:
  enum class State { kIdle, kPayload, kEscape, kChecksum1, kChecksum2 };
  void Take(char c);
  void EndPacket();

  State state_ = State::kIdle;
  std::string payload_;
  uint8_t sum_ = 0;
  bool oversized_ = false;
  int checksum_ = 0;
  std::deque<RspEvent> events_;
};

// "$payload#cc", with the bytes the protocol reserves escaped.
std::string FramePacket(std::string_view payload);
uint8_t Checksum(std::string_view bytes);

// Hex of bytes (two lower-case digits each) and back; false on a digit that is not one.
std::string ToHex(std::string_view bytes);
bool FromHex(std::string_view hex, std::string* bytes);
// A number in hex digits; false when empty, too long or not hex.
bool ParseHex(std::string_view text, uint64_t* value);

}  // namespace emu::debug

#endif  // EMU_DEBUG_RSP_PACKET_H
