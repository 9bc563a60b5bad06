#include "Emulator/cpu/exception_frame.h"

#include <cstddef>

#include "Emulator/wba52/chip_regs.h"

namespace emu {

FramePlacement PlaceFrame(uint32_t sp, bool fp) {
  const bool realigned = (sp & 4U) != 0;
  return FramePlacement{(sp - 4U * FrameWords(fp)) & ~7U, realigned};
}

FrameImage EncodeFrame(const FrameContext& c, bool realigned) {
  FrameImage w{};
  w[0] = c.r0;
  w[1] = c.r1;
  w[2] = c.r2;
  w[3] = c.r3;
  w[4] = c.r12;
  w[5] = c.lr;
  w[6] = c.return_address;
  w[7] = (c.xpsr & ~psr::kStackRealigned) | (realigned ? psr::kStackRealigned : 0U);
  if (c.fp) {
    for (std::size_t i = 0; i < c.s.size(); ++i) {
      w[8 + i] = c.s[i];
    }
    w[24] = c.fpscr;
    w[25] = 0;  // reserved
  }
  return w;
}

FrameContext DecodeFrame(const FrameImage& w, bool fp, bool& realigned) {
  FrameContext c;
  c.r0 = w[0];
  c.r1 = w[1];
  c.r2 = w[2];
  c.r3 = w[3];
  c.r12 = w[4];
  c.lr = w[5];
  c.return_address = w[6];
  realigned = (w[7] & psr::kStackRealigned) != 0;
  c.xpsr = w[7] & ~psr::kStackRealigned;
  c.fp = fp;
  if (fp) {
    for (std::size_t i = 0; i < c.s.size(); ++i) {
      c.s[i] = w[8 + i];
    }
    c.fpscr = w[24];
  }
  return c;
}

uint32_t StackAfterPop(uint32_t frame_address, bool fp, bool realigned) {
  return frame_address + 4U * FrameWords(fp) + (realigned ? 4U : 0U);
}

namespace {

constexpr uint32_t kSecureMainBase =
    exc_return::kPrefix | exc_return::kS | exc_return::kDcrs | exc_return::kEs;

}  // namespace

uint32_t EncodeExcReturn(bool from_thread, bool fp, bool process_stack) {
  return kSecureMainBase | (from_thread ? exc_return::kMode : 0U) | (fp ? 0U : exc_return::kFType) |
         (process_stack ? exc_return::kSpsel : 0U);
}

ExcReturn DecodeExcReturn(uint32_t value) {
  const uint32_t variable = exc_return::kMode | exc_return::kFType | exc_return::kSpsel;
  return ExcReturn{(value & ~variable) == kSecureMainBase, (value & exc_return::kSpsel) != 0,
                   (value & exc_return::kMode) != 0, (value & exc_return::kFType) == 0};
}

}  // namespace emu
