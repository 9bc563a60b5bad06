// The exception stack frame and EXC_RETURN of the Armv8-M exception model [regs.h, v8M B3]:
// the basic frame is R0-R3, R12, LR, the return address and xPSR (8 words); with an active FP
// context (CONTROL.FPCA) S0-S15, FPSCR and a reserved word follow (26 words). The frame starts
// 8-byte aligned; when that took 4 bytes of padding, bit 9 of the stacked xPSR says so.
#ifndef EMU_EXCEPTION_FRAME_H
#define EMU_EXCEPTION_FRAME_H

#include <array>
#include <cstdint>

namespace emu {

constexpr uint32_t kBasicFrameWords = 8;
constexpr uint32_t kFpFrameWords = 26;

struct FrameContext {
  uint32_t r0 = 0, r1 = 0, r2 = 0, r3 = 0, r12 = 0, lr = 0;
  uint32_t return_address = 0;
  uint32_t xpsr = 0;  // without the realignment marker
  bool fp = false;
  std::array<uint32_t, 16> s{};
  uint32_t fpscr = 0;
};

struct FramePlacement {
  uint32_t address;  // the lowest word of the frame: the stack pointer in the handler
  bool realigned;    // 4 bytes of padding above the frame
};

constexpr uint32_t FrameWords(bool fp) { return fp ? kFpFrameWords : kBasicFrameWords; }
// Where the frame for a stack pointer `sp` goes.
FramePlacement PlaceFrame(uint32_t sp, bool fp);

// The frame's words in memory order, lowest address first.
using FrameImage = std::array<uint32_t, kFpFrameWords>;
FrameImage EncodeFrame(const FrameContext& context, bool realigned);
// The context back from a frame, and whether it was realigned; `fp` from EXC_RETURN.FType.
FrameContext DecodeFrame(const FrameImage& words, bool fp, bool& realigned);
// The stack pointer after the frame is popped.
uint32_t StackAfterPop(uint32_t frame_address, bool fp, bool realigned);

// EXC_RETURN for an exception taken to the Secure state, its frame on the main stack or (from
// Thread mode only) on the process stack.
uint32_t EncodeExcReturn(bool from_thread, bool fp, bool process_stack = false);

struct ExcReturn {
  bool valid;          // one of the values EncodeExcReturn gives
  bool process_stack;  // SPSEL: the frame is on the process stack
  bool to_thread;
  bool fp;
};
ExcReturn DecodeExcReturn(uint32_t value);

}  // namespace emu

#endif  // EMU_EXCEPTION_FRAME_H
