/* One misbehaviour per mode (test_mode), each in a function of its own so that the test can check
   the reported program counter. */
#include "program.h"

enum {
  kReadUnmodelled = 1,
  kWriteNowhere,
  kByteToWordRegister,
  kWriteFlash,
  kStackOverflow,
  kOverflowWhileStacking,
  kUndefined,
  kSvcMasked,
  kSvcTaken,
  kFatalStop,
  kNoThumbBit,
  kTrapNotModelled,
};

volatile uint32_t svc_calls;

void SVC_Handler(void) { svc_calls = svc_calls + 1; }

__attribute__((noinline)) void ReadUnmodelled(void) { (void)REG32(0x40000000); }
__attribute__((noinline)) void WriteNowhere(void) { REG32(0x30000000) = 1; }
__attribute__((noinline)) void ByteToWordRegister(void) { REG8(0xE000ED08) = 0; }
__attribute__((noinline)) void WriteFlash(void) { REG32(0x08000100) = 1; }
__attribute__((noinline)) void TrapNotModelled(void) { REG32(0xE000ED14) = 1u << 4; }

__attribute__((noinline)) uint32_t Recurse(uint32_t n) {
  volatile uint32_t pad[8];
  pad[0] = n;
  return n == 0 ? 0 : Recurse(n - 1) + pad[0];
}

/* Leaves 16 bytes above the stack limit and pends line 0: its 32-byte frame does not fit. */
__attribute__((naked)) void OverflowWhileStacking(void) {
  __asm volatile(
      "mov r0, sp\n"
      "ldr r1, =__stack_start\n"
      "adds r1, #16\n"
      "mov sp, r1\n"
      "ldr r2, =0xE000E200\n"
      "movs r3, #1\n"
      "str r3, [r2]\n"
      "nop\n"
      "mov sp, r0\n"
      "bx lr\n"
      ".ltorg\n");
}

__attribute__((noinline)) void Undefined(void) { __asm volatile("udf #0"); }

__attribute__((noinline)) void SvcMasked(void) { __asm volatile("cpsid i\n svc #0\n cpsie i"); }

__attribute__((noinline)) void NoThumbBit(void) {
  void (*target)(void) = (void (*)(void))0x08000100;
  target();
}

int main(void) {
  NVIC_ISER0 = 1u;
  switch (test_mode) {
    case kReadUnmodelled:
      ReadUnmodelled();
      break;
    case kWriteNowhere:
      WriteNowhere();
      break;
    case kByteToWordRegister:
      ByteToWordRegister();
      break;
    case kWriteFlash:
      WriteFlash();
      break;
    case kStackOverflow:
      Log(Recurse(1000));
      break;
    case kOverflowWhileStacking:
      OverflowWhileStacking();
      break;
    case kUndefined:
      Undefined();
      break;
    case kSvcMasked:
      SvcMasked();
      break;
    case kSvcTaken:
      __asm volatile("svc #0");
      break;
    case kFatalStop:
      __asm volatile("cpsid i");
      for (;;) {
        __asm volatile("wfi");
      }
    case kNoThumbBit:
      NoThumbBit();
      break;
    case kTrapNotModelled:
      TrapNotModelled();
      break;
    default:
      break;
  }
  return 0;
}
