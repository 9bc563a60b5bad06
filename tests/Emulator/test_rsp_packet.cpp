// The remote protocol's framing: checksums, escapes, packets cut anywhere, noise between packets,
// packets too long to take, and the interrupt byte.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "Emulator/debug/rsp_packet.h"

namespace emu::debug {
namespace {

using Kind = RspEvent::Kind;

std::vector<RspEvent> Events(RspReader& r) {
  std::vector<RspEvent> out;
  while (r.HasEvent()) {
    out.push_back(r.Next());
  }
  return out;
}

TEST(RspPacket, FramesCarryTheirChecksumAndEscapeTheReservedBytes) {
  EXPECT_EQ(FramePacket("OK"), "$OK#9a");
  EXPECT_EQ(FramePacket(""), "$#00");
  // '#', '$', '}' and '*' go out as '}' and the byte XOR 0x20; the sum is of what is sent.
  EXPECT_EQ(FramePacket("a#b$c}d*e"),
            "$a}\x03"
            "b}\x04"
            "c}]d}\x0a"
            "e#51");
}

// Every payload framed and fed back, whole and in every cut into two reads, comes out as it went
// in, escapes included.
TEST(RspPacket, WhatIsFramedReadsBackHoweverTheBytesAreCut) {
  const std::vector<std::string> payloads = {"qSupported:swbreak+", "X20000000,4:}#$*",
                                             std::string("M0,2:\x03\x00", 7), ""};
  for (const std::string& p : payloads) {
    const std::string framed = FramePacket(p);
    for (std::size_t cut = 0; cut <= framed.size(); ++cut) {
      RspReader r;
      r.Feed(framed.substr(0, cut));
      r.Feed(framed.substr(cut));
      const std::vector<RspEvent> e = Events(r);
      ASSERT_EQ(e.size(), 1U) << p << " cut at " << cut;
      EXPECT_EQ(e[0].kind, Kind::kPacket);
      EXPECT_EQ(e[0].payload, p);
    }
    RspReader bytewise;
    for (const char c : framed) {
      bytewise.Feed(std::string(1, c));
    }
    EXPECT_EQ(Events(bytewise).at(0).payload, p);
  }
}

TEST(RspPacket, NoiseAcksInterruptsAndBadPacketsBetweenGoodOnes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Kind> kinds;
  };
  const std::vector<Case> cases = {
      {"acks and noise", "+-xyz\r\n" + FramePacket("g"), {Kind::kAck, Kind::kNak, Kind::kPacket}},
      {"interrupt between packets", FramePacket("c") + "\x03", {Kind::kPacket, Kind::kInterrupt}},
      {"wrong checksum", "$g#00" + FramePacket("g"), {Kind::kBadChecksum, Kind::kPacket}},
      {"checksum not hex", "$g#zz" + FramePacket("?"), {Kind::kBadChecksum, Kind::kPacket}},
      {"oversized",
       FramePacket(std::string(RspReader::kMaxPayload + 1, 'a')) + FramePacket("?"),
       {Kind::kOversized, Kind::kPacket}},
      {"largest taken", FramePacket(std::string(RspReader::kMaxPayload, 'a')), {Kind::kPacket}},
  };
  for (const Case& c : cases) {
    RspReader r;
    r.Feed(c.bytes);
    std::vector<Kind> kinds;
    for (const RspEvent& e : Events(r)) {
      kinds.push_back(e.kind);
    }
    EXPECT_EQ(kinds, c.kinds) << c.name;
  }
}

TEST(RspPacket, APacketCutOffStaysOpenUntilItEnds) {
  RspReader r;
  r.Feed("$m2000");
  EXPECT_FALSE(r.HasEvent());
  EXPECT_TRUE(r.InPacket());
  r.Feed("0000,4#");
  EXPECT_TRUE(r.InPacket());
  r.Feed("8c");
  EXPECT_FALSE(r.InPacket());
  ASSERT_TRUE(r.HasEvent());
  EXPECT_EQ(r.Next().kind, Kind::kBadChecksum);  // the sum of "m20000000,4" is 0x4f
}

TEST(RspPacket, HexDigitsBothWays) {
  std::string bytes;
  EXPECT_TRUE(FromHex("00ff7F", &bytes));
  EXPECT_EQ(bytes, std::string("\x00\xff\x7f", 3));
  EXPECT_EQ(ToHex(bytes), "00ff7f");
  EXPECT_FALSE(FromHex("0", &bytes));
  EXPECT_FALSE(FromHex("0g", &bytes));
  uint64_t v = 0;
  EXPECT_TRUE(ParseHex("8000e7c", &v));
  EXPECT_EQ(v, 0x8000e7cU);
  EXPECT_FALSE(ParseHex("", &v));
  EXPECT_FALSE(ParseHex("12345678901234567", &v));
  EXPECT_FALSE(ParseHex("-1", &v));
}

}  // namespace
}  // namespace emu::debug
