/* Small cases of the exception model, one per mode (test_mode), run on this emulator and on QEMU's
   Cortex-M machines to compare what each records. Self-contained (its own start-up and vector
   table) and built for Armv7-M as well, so that one image runs on a Cortex-M4 machine too.

   Each case records (field, value) pairs (compare_fields.h). On QEMU, where `report` is set, the
   records are printed through semihosting and the machine is stopped; on the emulator the program
   ends in the final idle and the test reads the records from memory. */
#include <stdint.h>

#include "scs.h"

enum Field {
#define FIELD(name, what) name,
#include "compare_fields.h"
#undef FIELD
};

enum {
  kFrame = 1,
  kPriorities,
  kFaultmaskFromHandler,
  kFaultmaskAcrossNmi,
  kPendingOrder,
  kSvcMasked,
  kWfiMasked,
  kWfiTickLoop,
  kProcessStack,
  kScr,
  kStir,
  kLazyStacking,
  kFpuOff,
  kSleepOnExit,
  kPreemption,
  kSvcTaken,
};

/* At the start of RAM (program_sections.ld), where QEMU's loader writes them. */
__attribute__((section(".control"))) volatile uint32_t test_mode;
__attribute__((section(".control"))) volatile uint32_t report; /* 1: print through semihosting */

volatile uint32_t records[64][2];
volatile uint32_t record_count;

static void Record(enum Field field, uint32_t value) {
  if (record_count < 64) {
    records[record_count][0] = field;
    records[record_count][1] = value;
    record_count = record_count + 1;
  }
}

/* ----- semihosting (QEMU only) */

static void Semihost(uint32_t op, uint32_t arg) {
  register uint32_t r0 __asm("r0") = op;
  register uint32_t r1 __asm("r1") = arg;
  __asm volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
}

static char* Hex(char* out, uint32_t value) {
  for (int shift = 28; shift >= 0; shift -= 4) {
    *out++ = "0123456789abcdef"[(value >> shift) & 0xF];
  }
  return out;
}

static void Finish(void) {
  if (report != 1) {
    return;
  }
  static char line[24];
  for (uint32_t i = 0; i < record_count; ++i) {
    char* p = Hex(line, records[i][0]);
    *p++ = ' ';
    p = Hex(p, records[i][1]);
    *p++ = '\n';
    *p = 0;
    Semihost(0x04, (uint32_t)line); /* SYS_WRITE0 */
  }
  Semihost(0x18, 0x20026); /* SYS_EXIT, ADP_Stopped_ApplicationExit */
}

/* ----- helpers */

static inline void Barrier(void) { __asm volatile("dsb\n isb" ::: "memory"); }

static void Pend(uint32_t line) {
  NVIC_ISPR0 = 1u << line;
  Barrier();
}

#define MRS(reg)                                \
  ({                                            \
    uint32_t v_;                                \
    __asm volatile("mrs %0, " #reg : "=r"(v_)); \
    v_;                                         \
  })

volatile uint32_t runs[4];
volatile uint32_t order[4], order_count;
volatile uint32_t ticks;
volatile uint32_t sp_before, psp_before, msp_before;

/* ----- handlers */

__attribute__((naked)) void Line0_Handler(void) {
  __asm volatile("mov r0, sp\n mov r1, lr\n mrs r2, psp\n mrs r3, control\n b Line0");
}

static void FrameCase(const uint32_t* frame, uint32_t exc_return);
static void PspCase(uint32_t msp, uint32_t exc_return, uint32_t psp, uint32_t control);
static void LazyCase(const uint32_t* frame, uint32_t exc_return);

void Line0(const uint32_t* sp, uint32_t exc_return, uint32_t psp, uint32_t control) {
  runs[0] = runs[0] + 1;
  switch (test_mode) {
    case kFrame:
      FrameCase(sp, exc_return);
      break;
    case kProcessStack:
      PspCase((uint32_t)sp, exc_return, psp, control);
      break;
    case kLazyStacking:
      LazyCase(sp, exc_return);
      break;
    case kFaultmaskFromHandler:
      __asm volatile("cpsid f");
      break;
    case kPreemption:
      Record(kPreemptLr, exc_return);
      Record(kPreemptIpsr, MRS(ipsr));
      break;
    default:
      break;
  }
}

static void Ran(uint32_t line) {
  runs[line] = runs[line] + 1;
  if (order_count < 4) {
    order[order_count++] = line;
  }
}

/* In the pre-emption case line 1 (priority 0x80) pends line 0 (0x40), which runs at once. */
void Line1_Handler(void) {
  Ran(1);
  if (test_mode == kPreemption) {
    Pend(0);
    Record(kPreemptDone, runs[0]);
  }
}
void Line2_Handler(void) {
  uint32_t lr;
  __asm volatile("mov %0, lr" : "=r"(lr));
  Ran(2);
  if (test_mode == kPendingOrder) {
    Record(kChainLr, lr);
  }
}
void Line3_Handler(void) { Ran(3); }

volatile uint32_t nmi_runs;
void NMI_Handler(void) { nmi_runs = nmi_runs + 1; }

/* The tick loop's third tick stops the tick: the count is exact however slowly the host runs. */
volatile uint32_t thread_loops, loops_at_tick[4];
void SysTick_Handler(void) {
  ticks = ticks + 1;
  loops_at_tick[ticks & 3] = thread_loops;
  if (ticks == 3) {
    SYST_CSR = 0;
    SCB_SCR = 0;
  }
}

void Fault_Handler(void) {
  Record(kFaultIpsr, MRS(ipsr));
  Record(kFaultCfsr, SCB_CFSR);
  Record(kFaultHfsr, SCB_HFSR);
  Finish();
  for (;;) {
  }
}

void SVC_Handler(void) {
  if (test_mode == kSvcTaken) {
    Record(kSvcIpsr, MRS(ipsr));
  }
}

void Default_Handler(void) {
  for (;;) {
  }
}

/* ----- the cases */

static void FrameCase(const uint32_t* frame, uint32_t exc_return) {
  extern const char after_pend[];
  Record(kFrameLr, exc_return);
  Record(kFrameOffset, (uint32_t)frame - sp_before);
  Record(kFrameR0, frame[0]);
  Record(kFrameR12, frame[4]);
  Record(kFrameLrStacked, frame[5]);
  Record(kFramePc, frame[6] - (uint32_t)after_pend);
  Record(kFrameXpsr, frame[7]);
}

/* SP 4 mod 8 (the frame needs padding), known values in R0, R12 and LR, line 0 pended. */
__attribute__((naked, noinline)) static void PendWithPadding(void) {
  __asm volatile(
      "push {r4-r7, lr}\n"
      "mov r7, sp\n"
      "mov r6, sp\n"
      "bic r6, r6, #7\n"
      "sub r6, r6, #4\n"
      "mov sp, r6\n"
      "ldr r4, =sp_before\n"
      "str r6, [r4]\n"
      "ldr r4, =0xE000E200\n"
      "movs r5, #1\n"
      "movs r0, #0xA0\n"
      "mov r12, #0xAC\n"
      "mov lr, #0xAE\n"
      "str r5, [r4]\n"
      ".global after_pend\n"
      "after_pend:\n"
      "dsb\n"
      "isb\n"
      "mov r6, sp\n"
      "ldr r5, =sp_before\n"
      "ldr r5, [r5]\n"
      "subs r0, r6, r5\n"
      "mov sp, r7\n"
      "pop {r4-r7, pc}\n"
      ".ltorg\n");
}

static void Frame(void) {
  register uint32_t moved __asm("r0");
  PendWithPadding();
  __asm volatile("" : "=r"(moved));
  Record(kSpRestored, moved == 0);
}

static void Priorities(void) {
  NVIC_IPR(1) = 0xFF;
  Record(kPriorityReadBack, NVIC_IPR(1));
  __asm volatile("msr basepri, %0" ::"r"(0x05));
  Record(kBasepriReadBack, MRS(basepri));
  Pend(1);
  Record(kBasepriLowBitsTaken, runs[1]);
  __asm volatile("msr basepri, %0" ::"r"(0));
  Barrier();
  runs[1] = 0;
  NVIC_IPR(1) = 0x80;
  __asm volatile("msr basepri, %0" ::"r"(0x40));
  Pend(1);
  Record(kBasepriMaskHeld, runs[1]);
  __asm volatile("msr basepri, %0" ::"r"(0));
  Barrier();
  Record(kBasepriMaskReleased, runs[1]);
}

static void FaultmaskFromHandler(void) {
  Pend(0);
  Record(kFaultmaskAfterReturn, MRS(faultmask));
  __asm volatile("cpsie f");
}

static void FaultmaskAcrossNmi(void) {
  __asm volatile("cpsid f");
  SCB_ICSR = 1u << 31; /* NMIPENDSET */
  Barrier();
  Record(kNmiRuns, nmi_runs);
  Record(kFaultmaskAfterNmi, MRS(faultmask));
  __asm volatile("cpsie f");
}

static void PendingOrder(void) {
  NVIC_IPR(1) = 0x40;
  NVIC_IPR(2) = 0x80;
  NVIC_IPR(3) = 0x40;
  __asm volatile("cpsid i");
  NVIC_ISPR0 = (1u << 2) | (1u << 3) | (1u << 1);
  Barrier();
  __asm volatile("cpsie i");
  Barrier();
  Record(kOrder1, order[0]);
  Record(kOrder2, order[1]);
  Record(kOrder3, order[2]);
}

static void SvcMasked(void) { __asm volatile("cpsid i\n svc #0\n cpsie i"); }

static void WfiMasked(void) {
  __asm volatile("cpsid i");
  NVIC_ISPR0 = 1u << 1;
  __asm volatile("wfi");
  Record(kWfiWoke, 1);
  Record(kWfiTakenBefore, runs[1]);
  __asm volatile("cpsie i");
  Barrier();
  Record(kWfiTakenAfter, runs[1]);
}

static void StartTick(void) {
  SCB_SHPR3 = (SCB_SHPR3 & 0x00FFFFFFu) | (0xF0u << 24);
  SYST_RVR = 9999;
  SYST_CVR = 0;
  SYST_CSR = 7; /* core clock, interrupt, enable */
}

static void WfiTickLoop(void) {
  StartTick();
  while (ticks < 3) {
    __asm volatile("wfi");
  }
  Record(kTickLoopTicks, ticks);
}

static void PspCase(uint32_t msp, uint32_t exc_return, uint32_t psp, uint32_t control) {
  Record(kPspLr, exc_return);
  Record(kPspFrameOffset, psp - psp_before);
  Record(kPspMspKept, msp == msp_before);
  Record(kPspControl, control);
}

static uint32_t process_stack[128] __attribute__((aligned(8)));

static void ProcessStack(void) {
  __asm volatile("msr psp, %0" ::"r"(&process_stack[128]));
  __asm volatile("mrs r0, control\n orr r0, r0, #2\n msr control, r0\n isb" ::: "r0");
  msp_before = MRS(msp);
  psp_before = MRS(psp);
  Pend(0);
  Record(kPspControlAfter, MRS(control));
  Record(kPspRestored, MRS(psp) == psp_before);
  __asm volatile("mrs r0, control\n bic r0, r0, #2\n msr control, r0\n isb" ::: "r0");
}

/* With SLEEPONEXIT the core sleeps as each tick handler returns: the thread does not run between
   the first two ticks. The third clears it. */
static void SleepOnExit(void) {
  SCB_SCR = 1u << 1;
  StartTick();
  while (ticks < 3) {
    thread_loops = thread_loops + 1;
  }
  Record(kSleptBetweenTicks, loops_at_tick[2] == loops_at_tick[1]);
}

static void Scr(void) {
  SCB_SCR = (1u << 4) | (1u << 2);
  Record(kScrReadBack, SCB_SCR);
  SCB_SCR = 0;
}

static void Stir(void) {
  STIR = 1;
  Barrier();
  Record(kStirTaken, runs[1]);
}

static void LazyCase(const uint32_t* frame, uint32_t exc_return) {
  Record(kFpFrameLr, exc_return);
  Record(kFpcarSet, FPCAR - (uint32_t)frame);
  Record(kFpccrInHandler, FPCCR);
  Record(kLazyAreaUntouched, frame[8] == 0xDEADBEEF);
  __asm volatile("movs r2, #0x55\n vmov s0, r2" ::: "r2", "s0");
  Record(kLazyAreaSaved, frame[8]);
  Record(kLazyFpccrAfterUse, FPCCR);
}

__attribute__((noinline)) static void Paint(void) {
  volatile uint32_t* p = (volatile uint32_t*)(MRS(msp) - 512);
  for (int i = 0; i < 112; ++i) {
    p[i] = 0xDEADBEEF;
  }
}

static void LazyStacking(void) {
  Record(kFpccrReset, FPCCR);
  Paint();
  uint32_t s0;
  __asm volatile("movw r2, #0x1234\n vmov s0, r2" ::: "r2", "s0");
  Pend(0);
  __asm volatile("vmov %0, s0" : "=r"(s0));
  Record(kLazyS0After, s0);
}

static void FpuOff(void) {
  SCB_CPACR = 0;
  Barrier();
  __asm volatile("vmov s0, %0" ::"r"(1) : "s0");
}

int main(void) {
  NVIC_IPR(0) = 0x40;
  NVIC_IPR(1) = 0x80;
  NVIC_ISER0 = 0xFu;
  switch (test_mode) {
    case kFrame:
      Frame();
      break;
    case kPriorities:
      Priorities();
      break;
    case kFaultmaskFromHandler:
      FaultmaskFromHandler();
      break;
    case kFaultmaskAcrossNmi:
      FaultmaskAcrossNmi();
      break;
    case kPendingOrder:
      PendingOrder();
      break;
    case kSvcMasked:
      SvcMasked();
      break;
    case kWfiMasked:
      WfiMasked();
      break;
    case kWfiTickLoop:
      WfiTickLoop();
      break;
    case kProcessStack:
      ProcessStack();
      break;
    case kScr:
      Scr();
      break;
    case kStir:
      Stir();
      break;
    case kLazyStacking:
      LazyStacking();
      break;
    case kFpuOff:
      FpuOff();
      break;
    case kSleepOnExit:
      SleepOnExit();
      break;
    case kPreemption:
      Pend(1);
      break;
    case kSvcTaken:
      __asm volatile("svc #0");
      Record(kSvcReturned, 1);
      break;
    default:
      break;
  }
  return 0;
}

/* ----- start-up */

typedef void (*Handler)(void);
extern uint32_t __data_start, __data_end, __data_load, __bss_start, __bss_end, __stack_end;

void Reset_Handler(void) {
  for (uint32_t *src = &__data_load, *dst = &__data_start; dst < &__data_end;) {
    *dst++ = *src++;
  }
  for (uint32_t* dst = &__bss_start; dst < &__bss_end;) {
    *dst++ = 0;
  }
  SCB_CPACR |= 0xFu << 20;
  Barrier();
  main();
  Finish();
  for (;;) {
    __asm volatile("wfi");
  }
}

#define D Default_Handler
#define D10 D, D, D, D, D, D, D, D, D, D

__attribute__((section(".vectors"), used)) const Handler vectors[16 + 71] = {
    (Handler)&__stack_end,
    Reset_Handler,
    NMI_Handler,
    Fault_Handler,
    Fault_Handler,
    Fault_Handler,
    Fault_Handler,
    Fault_Handler,
    0,
    0,
    0,
    SVC_Handler,
    D,
    0,
    D,
    SysTick_Handler,
    Line0_Handler,
    Line1_Handler,
    Line2_Handler,
    Line3_Handler,
    D,
    D,
    D,
    D,
    D,
    D, /* lines 0..9 */
    D10,
    D10,
    D10,
    D10,
    D10,
    D10, /* lines 10..69 */
    D,   /* line 70 */
};
