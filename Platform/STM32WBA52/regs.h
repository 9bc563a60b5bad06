// Register description of the STM32WBA52: base addresses, offsets, bit fields and value
// encodings of just the registers this firmware's vendor layer touches. Plain constants, no
// access: the vendor layer (through mmio.h) and the register-level models of the image emulator
// both take their numbers from here, and it builds on the host as well as for the chip.
//
// Sources, cited per group below:
//   [ED] embassy-rs/stm32-data-generated: data/chips/STM32WBA52CE.json (addresses, interrupt
//        numbers, pins, bus clocks) and data/registers/<block>.json (offsets, fields, value
//        tables).
//   [SR] stm32-rs/stm32-rs-nightlies: stm32wba/src/stm32wba52/mod.rs (addresses, interrupt
//        numbers), <block>.rs and <block>/<reg>.rs (offsets, bit positions, reset values and,
//        for some fields, value tables), generated from the chip's SVD.
//   [ARM] Arm's Cortex-M devices generic user guides (DUI 0553 for SysTick, the NVIC, VTOR,
//        AIRCR and the system handler priorities; DUI 0646 for CPACR): the system control space
//        that Armv8-M keeps at the same addresses and bits.
//   [PLL] The STM32WBA PLL1 limits as Zephyr's st,stm32wba-pll-clock binding documents them
//        (input 4..16 MHz, VCO 128..544 MHz); neither generated description gives the VCO range.
// Every address, offset and bit position of the chip's own peripherals below reads the same in
// [ED] and [SR]. Where a multi-bit field's values are in one of them only, the group says so.
#ifndef WBA52_REGS_H
#define WBA52_REGS_H

#include <cstdint>

namespace wba52 {

constexpr uint32_t Bit(uint32_t pos) { return 1U << pos; }

// A bit field: position and width, and the conversions between a field value and its place in
// the register. Always inlined: with constant fields each folds to a shift and a mask, where a
// call would also keep the field itself in flash.
struct Field {
  uint32_t pos;
  uint32_t width;
  [[gnu::always_inline]] constexpr uint32_t Mask() const {
    return (width >= 32 ? ~0U : ((1U << width) - 1U)) << pos;
  }
  [[gnu::always_inline]] constexpr uint32_t Put(uint32_t value) const {
    return (value << pos) & Mask();
  }
  [[gnu::always_inline]] constexpr uint32_t Get(uint32_t reg) const {
    return (reg & Mask()) >> pos;
  }
  [[gnu::always_inline]] constexpr bool Fits(uint32_t value) const {
    return (value & ~(Mask() >> pos)) == 0;
  }
};

// ---------------------------------------------------------------------------------------------
// Memory map [ED chips/STM32WBA52CE.json "memory"]: the CE part, the smaller of the two. [SR] has
// no memory sizes.
namespace mem {
constexpr uint32_t kFlashBase = 0x08000000;
constexpr uint32_t kFlashSize = 512U * 1024U;
constexpr uint32_t kSramBase = 0x20000000;
constexpr uint32_t kSramSize = 96U * 1024U;
}  // namespace mem

// Interrupt lines [ED chips "interrupts", nvic_priority_bits 4] [SR mod.rs Interrupt,
// NVIC_PRIO_BITS 4]. [ED] lists 71 lines (WKUP_S the last, 70), [SR] 70 (HSEM_S the last, 69):
// the table keeps 71, one unused word at worst.
namespace irq {
constexpr uint32_t kLines = 71;
constexpr uint32_t kPriorityBits = 4;
constexpr uint32_t kRtc = 2;
constexpr uint32_t kRcc = 9;
constexpr uint32_t kUsart1 = 46;
constexpr uint32_t kLpuart1 = 48;
constexpr uint32_t kIcache = 64;
constexpr uint32_t kHsem = 68;
}  // namespace irq

// ---------------------------------------------------------------------------------------------
// The Cortex-M33's system control space: exception numbers, EXC_RETURN, program status and
// CONTROL bits, and the SysTick, NVIC and SCB registers, as bases and offsets. Not in [ED] or
// [SR], which describe the chip's own peripherals only; the implemented priority bits and the
// number of interrupt lines are the chip's (irq above).
//   [v8M] Armv8-M Architecture Reference Manual (Arm DDI 0553): B3 "The system address map" and
//         "Exception model" (exception numbers, priorities, EXC_RETURN, the stack frame), D1
//         the register descriptions (SCB, NVIC and SysTick registers, bit by bit).
//   [M33] Arm Cortex-M33 Processor Technical Reference Manual (Arm 100230), B2 "System control"
//         (CPUID value of r0p4).
//   [ARM] above: the same registers and bits in the generic user guides.

// Exception numbers [v8M B3 "Exception numbers"]; interrupt line n is exception 16 + n.
namespace exc {
constexpr int kReset = 1;
constexpr int kNmi = 2;
constexpr int kHardFault = 3;
constexpr int kMemManage = 4;
constexpr int kBusFault = 5;
constexpr int kUsageFault = 6;
constexpr int kSecureFault = 7;
constexpr int kSvCall = 11;
constexpr int kDebugMonitor = 12;
constexpr int kPendSv = 14;
constexpr int kSysTick = 15;
constexpr int kFirstIrq = 16;
// The fixed priorities of Reset, NMI and HardFault; every other priority is 0..255.
constexpr int kResetPriority = -4;
constexpr int kNmiPriority = -2;
constexpr int kHardFaultPriority = -1;
}  // namespace exc

// EXC_RETURN [v8M B3 "EXC_RETURN"]: the value LR holds in a handler. Bits 31:7 are all ones.
namespace exc_return {
constexpr uint32_t kPrefix = 0xFFFFFF80;
constexpr uint32_t kEs = Bit(0);     // taken to the Secure state
constexpr uint32_t kSpsel = Bit(2);  // the frame is on the process stack
constexpr uint32_t kMode = Bit(3);   // returns to Thread mode
constexpr uint32_t kFType = Bit(4);  // 1: no space for the FP context in the frame
constexpr uint32_t kDcrs = Bit(5);   // 1: default stacking rules (no callee registers)
constexpr uint32_t kS = Bit(6);      // the frame is on a Secure stack
}  // namespace exc_return

// Program status and CONTROL bits [v8M B3 "XPSR", "CONTROL"].
namespace psr {
constexpr Field kIpsr{0, 9};
constexpr uint32_t kStackRealigned = Bit(9);  // in a stacked xPSR: 4 bytes of padding above
constexpr uint32_t kThumb = Bit(24);
}  // namespace psr
namespace control {
constexpr uint32_t kNpriv = Bit(0);
constexpr uint32_t kSpsel = Bit(1);
constexpr uint32_t kFpca = Bit(2);
constexpr uint32_t kSfpa = Bit(3);
}  // namespace control

// Extent of the system control space [v8M B3 "System Control Space"], and the private
// peripheral bus around it.
namespace scs {
constexpr uint32_t kBase = 0xE000E000;
constexpr uint32_t kSize = 0x1000;
constexpr uint32_t kPpbBase = 0xE0000000;
constexpr uint32_t kPpbSize = 0x00100000;
}  // namespace scs

// SysTick [v8M D1 "SYST_CSR", "SYST_RVR", "SYST_CVR", "SYST_CALIB"], word access only.
namespace systick {
constexpr uint32_t kBase = 0xE000E010;
constexpr uint32_t kSize = 0x10;
constexpr uint32_t kCsr = 0x0;
constexpr uint32_t kRvr = 0x4;
constexpr uint32_t kCvr = 0x8;
constexpr uint32_t kCalib = 0xC;
namespace csr {
constexpr uint32_t kEnable = Bit(0);
constexpr uint32_t kTickInt = Bit(1);
constexpr uint32_t kClkSource = Bit(2);  // 1: the processor clock (HCLK)
constexpr uint32_t kCountFlag = Bit(16);
}  // namespace csr
constexpr uint32_t kMaxReload = 0x00FFFFFF;  // RELOAD and CURRENT are 24 bits
}  // namespace systick

// NVIC [v8M D1 "NVIC_ISERn" ... "NVIC_IPRn"]: word n of each bit array covers lines 32n..32n+31
// (write 1 to set or clear); IPR holds one priority byte per line, implemented bits on top, and
// may be accessed by byte.
namespace nvic {
constexpr uint32_t kBase = 0xE000E100;
constexpr uint32_t kSize = 0x4F0;  // through IPR123 at 0xE000E5EC
constexpr uint32_t kIser = 0x000;
constexpr uint32_t kIcer = 0x080;
constexpr uint32_t kIspr = 0x100;
constexpr uint32_t kIcpr = 0x180;
constexpr uint32_t kIabr = 0x200;
constexpr uint32_t kItns = 0x280;
constexpr uint32_t kIpr = 0x300;
constexpr uint32_t kBitArraySize = 0x40;    // 16 words in each of ISER ... ITNS
constexpr uint32_t kBitArrayStride = 0x80;  // from one array to the next
}  // namespace nvic

// System control block [v8M D1, one register each], offsets from kBase. Word access only except
// SHPR1-3, which may be accessed by byte.
namespace scb {
constexpr uint32_t kBase = 0xE000ED00;
constexpr uint32_t kSize = 0x90;  // CPUID through NSACR
constexpr uint32_t kCpuid = 0x00;
constexpr uint32_t kIcsr = 0x04;
constexpr uint32_t kVtor = 0x08;
constexpr uint32_t kAircr = 0x0C;
constexpr uint32_t kScr = 0x10;
constexpr uint32_t kCcr = 0x14;
constexpr uint32_t kShpr1 = 0x18;  // byte n of SHPR1..3: priority of exception 4 + n
constexpr uint32_t kShpr2 = 0x1C;
constexpr uint32_t kShpr3 = 0x20;
constexpr uint32_t kShcsr = 0x24;
constexpr uint32_t kCfsr = 0x28;
constexpr uint32_t kHfsr = 0x2C;
constexpr uint32_t kMmfar = 0x34;
constexpr uint32_t kBfar = 0x38;
constexpr uint32_t kCpacr = 0x88;

// [M33 B2 "CPUID Base Register"]: Arm, variant 0, Armv8-M, part 0xD21 (Cortex-M33), patch 4.
constexpr uint32_t kCpuidValue = 0x410FD214;

namespace icsr {
constexpr Field kVectActive{0, 9};
constexpr uint32_t kRetToBase = Bit(11);
constexpr Field kVectPending{12, 9};
constexpr uint32_t kIsrPending = Bit(22);
constexpr uint32_t kPendStClr = Bit(25);
constexpr uint32_t kPendStSet = Bit(26);
constexpr uint32_t kPendSvClr = Bit(27);
constexpr uint32_t kPendSvSet = Bit(28);
constexpr uint32_t kPendNmiClr = Bit(30);
constexpr uint32_t kPendNmiSet = Bit(31);
}  // namespace icsr

namespace vtor {
constexpr uint32_t kTblOffMask = 0xFFFFFF80;  // bits 31:7
}

namespace aircr {
constexpr Field kVectKeyField{16, 16};
constexpr uint32_t kVectKeyWrite = 0x05FA;  // must accompany every write
constexpr uint32_t kVectKeyRead = 0xFA05;   // reads back in the same field
constexpr Field kPrigroup{8, 3};
constexpr uint32_t kSysResetReq = Bit(2);
constexpr uint32_t kVectClrActive = Bit(1);
}  // namespace aircr

namespace ccr {
constexpr uint32_t kUserSetMPend = Bit(1);
constexpr uint32_t kUnalignTrp = Bit(3);
constexpr uint32_t kDiv0Trp = Bit(4);
constexpr uint32_t kBfhfnmign = Bit(8);
constexpr uint32_t kStkAlign = Bit(9);  // RES1 in Armv8-M: frames are always 8-byte aligned
constexpr uint32_t kStkOfHfnmign = Bit(10);
constexpr uint32_t kResetValue = kStkAlign;
}  // namespace ccr

namespace shcsr {
constexpr uint32_t kMemFaultAct = Bit(0);
constexpr uint32_t kBusFaultAct = Bit(1);
constexpr uint32_t kHardFaultAct = Bit(2);
constexpr uint32_t kUsgFaultAct = Bit(3);
constexpr uint32_t kSvCallAct = Bit(7);
constexpr uint32_t kMonitorAct = Bit(8);
constexpr uint32_t kPendSvAct = Bit(10);
constexpr uint32_t kSysTickAct = Bit(11);
constexpr uint32_t kUsgFaultPended = Bit(12);
constexpr uint32_t kMemFaultPended = Bit(13);
constexpr uint32_t kBusFaultPended = Bit(14);
constexpr uint32_t kSvCallPended = Bit(15);
constexpr uint32_t kMemFaultEna = Bit(16);
constexpr uint32_t kBusFaultEna = Bit(17);
constexpr uint32_t kUsgFaultEna = Bit(18);
}  // namespace shcsr

// CFSR = UFSR (31:16) : BFSR (15:8) : MMFSR (7:0). Write one to clear.
namespace cfsr {
constexpr uint32_t kIaccViol = Bit(0);
constexpr uint32_t kDaccViol = Bit(1);
constexpr uint32_t kMStkErr = Bit(4);
constexpr uint32_t kMmarValid = Bit(7);
constexpr uint32_t kIBusErr = Bit(8);
constexpr uint32_t kPreciseErr = Bit(9);
constexpr uint32_t kUnstkErr = Bit(11);
constexpr uint32_t kStkErr = Bit(12);
constexpr uint32_t kBfarValid = Bit(15);
constexpr uint32_t kUndefInstr = Bit(16);
constexpr uint32_t kInvState = Bit(17);
constexpr uint32_t kInvPc = Bit(18);
constexpr uint32_t kNoCp = Bit(19);
constexpr uint32_t kStkOf = Bit(20);
constexpr uint32_t kUnaligned = Bit(24);
constexpr uint32_t kDivByZero = Bit(25);
}  // namespace cfsr

namespace hfsr {
constexpr uint32_t kVectTbl = Bit(1);
constexpr uint32_t kForced = Bit(30);
}  // namespace hfsr

// CP10 and CP11 (the FPU) take two bits each; 0b11 is full access.
namespace cpacr {
constexpr Field kCp10{20, 2};
constexpr Field kCp11{22, 2};
constexpr uint32_t kFullAccess = 3;
constexpr uint32_t kFpuFullAccess = kCp10.Mask() | kCp11.Mask();
}  // namespace cpacr

// SCR: sleep behaviour. Bit 0 and bits 31:5 are reserved.
namespace scr {
constexpr uint32_t kSleepOnExit = Bit(1);
constexpr uint32_t kSleepDeep = Bit(2);
constexpr uint32_t kSleepDeepS = Bit(3);
constexpr uint32_t kSevOnPend = Bit(4);
constexpr uint32_t kWritable = kSleepOnExit | kSleepDeep | kSleepDeepS | kSevOnPend;
}  // namespace scr
}  // namespace scb

// STIR [v8M D1 "NVIC_STIR"]: writing INTID pends that interrupt line. Write-only.
namespace stir {
constexpr uint32_t kAddress = 0xE000EF00;
constexpr Field kIntId{0, 9};
}  // namespace stir

// The floating-point context registers [v8M D1 "FPCCR", "FPCAR", "FPDSCR"], offsets from kBase.
namespace fp {
constexpr uint32_t kBase = 0xE000EF34;
constexpr uint32_t kSize = 0xC;
constexpr uint32_t kFpccr = 0x0;
constexpr uint32_t kFpcar = 0x4;
constexpr uint32_t kFpdscr = 0x8;
namespace fpccr {
constexpr uint32_t kLspAct = Bit(0);  // a lazy save of the FP context is pending
constexpr uint32_t kUser = Bit(1);
constexpr uint32_t kS = Bit(2);  // the pending FP context is Secure
constexpr uint32_t kThread = Bit(3);
constexpr uint32_t kHfRdy = Bit(4);
constexpr uint32_t kMmRdy = Bit(5);
constexpr uint32_t kBfRdy = Bit(6);
constexpr uint32_t kSfRdy = Bit(7);
constexpr uint32_t kMonRdy = Bit(8);
constexpr uint32_t kSplimViol = Bit(9);
constexpr uint32_t kUfRdy = Bit(10);
constexpr uint32_t kTs = Bit(26);
constexpr uint32_t kClrOnRetS = Bit(27);
constexpr uint32_t kClrOnRet = Bit(28);
constexpr uint32_t kLspEnS = Bit(29);
constexpr uint32_t kLspEn = Bit(30);  // lazy stacking
constexpr uint32_t kAspEn = Bit(31);  // CONTROL.FPCA set by the first FP instruction
// ASPEN and LSPEN set, and S: a PE that resets into the Secure state owns its FP context.
constexpr uint32_t kResetValue = kAspEn | kLspEn | kS;
}  // namespace fpccr
constexpr uint32_t kFpcarMask = 0xFFFFFFF8;  // bits 31:3, the address of S0 in a frame
}  // namespace fp

// ---------------------------------------------------------------------------------------------
// The oscillators by their names in [ED] and [SR] (HSI16, HSE32, LSI1): the 16 MHz internal
// oscillator, the board's 32 MHz crystal and the 32 kHz internal low-speed oscillator, nominal.
namespace osc {
constexpr uint32_t kHsi16Hz = 16000000;
constexpr uint32_t kHse32Hz = 32000000;
constexpr uint32_t kLsi1Hz = 32000;
constexpr uint32_t kLsi1PreDivisor = 128;  // with BDCR1.LSI1PREDIV
}  // namespace osc

// ---------------------------------------------------------------------------------------------
// RCC at 0x4602_0C00 [ED chips, registers/rcc_wba.json] [SR mod.rs, rcc.rs, rcc/*.rs]. [ED] names
// BDCR1 "BDCR".
namespace rcc {
constexpr uint32_t kBase = 0x46020C00;
constexpr uint32_t kCr = 0x000;
constexpr uint32_t kCfgr1 = 0x01C;
constexpr uint32_t kCfgr2 = 0x020;
constexpr uint32_t kCfgr3 = 0x024;
constexpr uint32_t kPll1Cfgr = 0x028;
constexpr uint32_t kPll1Divr = 0x034;
constexpr uint32_t kPll1Fracr = 0x038;
constexpr uint32_t kAhb2Enr = 0x08C;
constexpr uint32_t kAhb4Enr = 0x094;
constexpr uint32_t kApb2Enr = 0x0A4;
constexpr uint32_t kApb7Enr = 0x0A8;
constexpr uint32_t kCcipr1 = 0x0E0;
constexpr uint32_t kCcipr3 = 0x0E8;
constexpr uint32_t kBdcr1 = 0x0F0;
constexpr uint32_t kCfgr4 = 0x200;  // far from CFGR1..3
constexpr uint32_t kSize = 0x400;
// Reset values [SR rcc/*.rs]: HSI16 on and ready, SRAM2 clocked, HDIV5 set; the other registers
// used here reset to 0 (PLL1DIVR below).
constexpr uint32_t kCrResetValue = 0x00000500;
constexpr uint32_t kAhb2EnrResetValue = 0x40000000;
constexpr uint32_t kCfgr4ResetValue = 0x00000010;

namespace cr {
constexpr uint32_t kHsiOn = Bit(8);
constexpr uint32_t kHsiKerOn = Bit(9);  // HSI16 kept on for the peripherals' kernel clocks
constexpr uint32_t kHsiRdy = Bit(10);
constexpr uint32_t kHseOn = Bit(16);
constexpr uint32_t kHseRdy = Bit(17);
constexpr uint32_t kHseCssOn = Bit(19);
constexpr uint32_t kHsePre = Bit(20);  // SYSCLK = HSE32 / 2 when set
constexpr uint32_t kPll1On = Bit(24);
constexpr uint32_t kPll1Rdy = Bit(25);
}  // namespace cr

namespace cfgr1 {
constexpr Field kSw{0, 2};
constexpr Field kSws{2, 2};
// SW and SWS values [ED enum SW]; [SR] has no value table.
constexpr uint32_t kSysclkHsi16 = 0;
constexpr uint32_t kSysclkHse32 = 2;
constexpr uint32_t kSysclkPll1R = 3;
}  // namespace cfgr1

// Bus prescalers: 0xx not divided, 100 /2, 101 /4, 110 /8, 111 /16 [ED enums HPRE, PPRE]; [SR]
// describes 0xx only. HPRE is also how software limits the incremental frequency step of hclk1
// [ED fieldset CFGR2.HPRE] [SR rcc/cfgr2.rs HPRE: "The software must limit the incremental
// frequency step by setting these bits correctly ..."; after a write, read the register back];
// the largest step allowed is in a table of the reference manual that neither description gives.
namespace cfgr2 {
constexpr Field kHpre{0, 3};
constexpr uint32_t kHpreDiv2 = 4;
constexpr Field kPpre1{4, 3};
constexpr Field kPpre2{8, 3};
// The divisor of each HPRE and PPREx value.
constexpr uint32_t kDivisors[8] = {1, 1, 1, 1, 2, 4, 8, 16};
}  // namespace cfgr2
namespace cfgr3 {
constexpr Field kPpre7{4, 3};
}  // namespace cfgr3
// AHB5: HPRE5 (SYSCLK from PLL1) 0xx /1, 100 /2, 101 /3, 110 /4, 111 /6 [ED enum HPRE5]; HDIV5
// (SYSCLK from HSI16 or HSE32) 0 /1, 1 /2, reset value 1 [SR rcc/cfgr4.rs: reset 0x10].
namespace cfgr4 {
constexpr Field kHpre5{0, 3};
constexpr uint32_t kHdiv5 = Bit(4);
constexpr uint32_t kHpre5Divisors[8] = {1, 1, 1, 1, 2, 3, 4, 6};
}  // namespace cfgr4

// PLL1CFGR also has PLL1RCLKPRE (bit 20: pll1rclk divided for SYSCLK, "sysclkpre"),
// PLL1RCLKPRESTEP (bit 21: a 2-step or 3-step division) and PLL1RCLKPRERDY (bit 22, set by
// hardware once the undivided pll1rclk is back on sysclkpre) [ED fieldset PLL1CFGR, enums
// PLLRCLKPRE, PLLRCLKPRESTEP] [SR rcc/pll1cfgr.rs]. Neither description gives the divisor of
// either step setting, how long the return to undivided takes or when the ready flag is valid
// (its reset value is 0 [SR: PLL1CFGR resets to 0]), so a sequence built on them, and a model to
// check it, would both rest on the same guess. The vendor layer limits the step with HPRE
// instead (cfgr2 above), whose divisors both descriptions give, and leaves these bits at 0.
namespace pll1cfgr {
constexpr Field kSrc{0, 2};  // 0 none, 2 HSI16, 3 HSE32 (after HSEPRE) [ED enum PLLSRC]
constexpr Field kRge{2, 2};  // 0..2: 4-8 MHz, 3: 8-16 MHz [ED enum PLLRGE] [SR description]
constexpr uint32_t kRge4To8MHz = 0;
constexpr uint32_t kRge8To16MHz = 3;
constexpr uint32_t kFracEn = Bit(4);
constexpr Field kM{8, 3};  // divider minus one
constexpr uint32_t kPEn = Bit(16);
constexpr uint32_t kQEn = Bit(17);
constexpr uint32_t kREn = Bit(18);
constexpr uint32_t kSrcNone = 0;
constexpr uint32_t kSrcHsi16 = 2;
constexpr uint32_t kSrcHse32 = 3;
}  // namespace pll1cfgr

// Every PLL1 divider field holds its value minus one; P must be even; the VCO input (after M)
// must lie in 4..16 MHz and N in 4..512 [ED] [SR field descriptions]; the VCO in 128..544 MHz
// [PLL].
namespace pll1divr {
constexpr Field kN{0, 9};
constexpr Field kP{9, 7};
constexpr Field kQ{16, 7};
constexpr Field kR{24, 7};
constexpr uint32_t kResetValue = 0x01010280;  // [SR rcc/pll1divr.rs]
}  // namespace pll1divr
namespace pll1fracr {
constexpr Field kFracN{3, 13};
}  // namespace pll1fracr

namespace ahb2enr {
constexpr uint32_t kGpioAEn = Bit(0);
constexpr uint32_t kGpioBEn = Bit(1);
constexpr uint32_t kGpioCEn = Bit(2);
constexpr uint32_t kGpioHEn = Bit(7);
constexpr uint32_t kHsemEn = Bit(20);  // not 19: that is SAESEN
}  // namespace ahb2enr
namespace ahb4enr {
constexpr uint32_t kPwrEn = Bit(2);
}  // namespace ahb4enr
namespace apb2enr {
constexpr uint32_t kUsart1En = Bit(14);
}  // namespace apb2enr
namespace apb7enr {
constexpr uint32_t kLpuart1En = Bit(6);
constexpr uint32_t kRtcApbEn = Bit(21);
}  // namespace apb7enr

// Kernel clock selections: USART1SEL 0 PCLK2, 1 SYSCLK, 2 HSI16, 3 LSE; LPUART1SEL 0 PCLK7,
// 1 SYSCLK, 2 HSI16, 3 LSE [ED enums USARTSEL, LPUARTSEL]; [SR] has the fields, not the values.
// One [ED] version names value 0 of USARTSEL "pclk1", the enum being shared with USART2; later
// ones give USART1 an enum of its own with 0 "pclk2 selected", and USART1 sits on APB2 [ED
// chips: bus_clock PCLK2].
namespace ccipr1 {
constexpr Field kUsart1Sel{0, 2};
}  // namespace ccipr1
namespace ccipr3 {
constexpr Field kLpuart1Sel{0, 2};
}  // namespace ccipr3
namespace kernel {
constexpr uint32_t kPclk = 0;
constexpr uint32_t kSysclk = 1;
constexpr uint32_t kHsi16 = 2;
constexpr uint32_t kLse = 3;
}  // namespace kernel

// Backup domain: writable only with PWR DBPCR.DBP set. There is no RTCEN: a non-zero RTCSEL both
// selects and enables the RTC clock [ED enum RTCSEL; values in [ED] only].
namespace bdcr1 {
constexpr uint32_t kLseOn = Bit(0);
constexpr uint32_t kLseRdy = Bit(1);
constexpr Field kRtcSel{8, 2};
constexpr uint32_t kRtcSelNone = 0;
constexpr uint32_t kRtcSelLse = 1;
constexpr uint32_t kRtcSelLsi = 2;
constexpr uint32_t kRtcSelHse32Div32 = 3;
constexpr uint32_t kBdRst = Bit(16);
constexpr uint32_t kLsi1On = Bit(26);
constexpr uint32_t kLsi1Rdy = Bit(27);
constexpr uint32_t kLsi1PreDiv = Bit(28);  // LSI / 128 when set
}  // namespace bdcr1
}  // namespace rcc

// ---------------------------------------------------------------------------------------------
// PWR at 0x4602_0800 [ED chips, registers/pwr_wba.json] [SR mod.rs, pwr.rs, pwr/vosr.rs,
// pwr/dbpr.rs]. [SR] names DBPCR "DBPR"; both put it at 0x28 with DBP in bit 0.
namespace pwr {
constexpr uint32_t kBase = 0x46020800;
constexpr uint32_t kSize = 0x400;
constexpr uint32_t kVosr = 0x00C;
constexpr uint32_t kDbpcr = 0x028;
namespace vosr {
constexpr uint32_t kVosRdy = Bit(15);
constexpr uint32_t kVos = Bit(16);         // 0: range 2 (reset, up to 16 MHz), 1: range 1
constexpr uint32_t kResetValue = kVosRdy;  // [SR pwr/vosr.rs: 0x8000]
constexpr uint32_t kRange2MaxHz = 16000000;
}  // namespace vosr
namespace dbpcr {
constexpr uint32_t kDbp = Bit(0);
}  // namespace dbpcr
}  // namespace pwr

// ---------------------------------------------------------------------------------------------
// Embedded flash interface at 0x4002_2000 [ED chips, registers/flash_wba.json] [SR mod.rs,
// flash/acr.rs].
namespace flash {
constexpr uint32_t kBase = 0x40022000;
constexpr uint32_t kSize = 0x400;
constexpr uint32_t kAcr = 0x000;
namespace acr {
constexpr Field kLatency{0, 4};
constexpr uint32_t kPrftEn = Bit(8);
constexpr uint32_t kResetValue = 0x1;  // one wait state [SR flash/acr.rs]
}  // namespace acr
}  // namespace flash

// ---------------------------------------------------------------------------------------------
// Instruction cache at 0x4003_0400 [ED chips, registers/icache_v1_4crr.json] [SR mod.rs, icache.rs,
// icache/cr.rs (reset 0x04: two-way), icache/sr.rs]. WAYSEL values [ED enum WAYSEL].
namespace icache {
constexpr uint32_t kBase = 0x40030400;
constexpr uint32_t kSize = 0x400;
constexpr uint32_t kCr = 0x000;
constexpr uint32_t kSr = 0x004;
namespace cr {
constexpr uint32_t kEn = Bit(0);
constexpr uint32_t kCacheInv = Bit(1);
constexpr uint32_t kWaySel = Bit(2);  // 0 direct-mapped, 1 two-way (reset); only while EN = 0
constexpr uint32_t kResetValue = kWaySel;
}  // namespace cr
// BUSYF is set at reset [SR icache/sr.rs: reset 0x01]: the cache invalidates itself first.
namespace sr {
constexpr uint32_t kBusyF = Bit(0);
constexpr uint32_t kBsyEndF = Bit(1);
constexpr uint32_t kResetValue = kBusyF;
}  // namespace sr
}  // namespace icache

// ---------------------------------------------------------------------------------------------
// GPIO ports A, B, C [ED chips: gpio v2 at 0x4202_0000 + 0x400 * n] [ED registers/gpio_v2.json]
// [SR mod.rs, gpioa.rs, gpioa/*.rs, gpiob/*.rs]. Two bits per pin in MODER, OSPEEDR and PUPDR,
// four in AFR[L|H]. OSPEEDR and AFR values in both; MODER and PUPDR values [ED enums] only, [SR]
// reset values agreeing (unused pins analog 3, debug pins alternate 2, PB4 pull-up 1).
namespace gpio {
constexpr uint32_t kPortA = 0x42020000;
constexpr uint32_t kPortB = 0x42020400;
constexpr uint32_t kPortC = 0x42020800;
constexpr uint32_t kPortH = 0x42021C00;  // [ED chips] [SR mod.rs]: PH3 only on this package
constexpr uint32_t kPortSize = 0x400;
constexpr uint32_t kModer = 0x00;
constexpr uint32_t kOtyper = 0x04;
constexpr uint32_t kOspeedr = 0x08;
constexpr uint32_t kPupdr = 0x0C;
constexpr uint32_t kIdr = 0x10;
constexpr uint32_t kOdr = 0x14;
constexpr uint32_t kBsrr = 0x18;  // low half sets, high half resets, in one write
constexpr uint32_t kAfrl = 0x20;
constexpr uint32_t kAfrh = 0x24;
constexpr uint32_t kBrr = 0x28;  // resets the pins of the low half [SR gpioa.rs]
// Reset values [SR gpiox/moder.rs, ospeedr.rs, pupdr.rs]; the other registers reset to 0.
struct PortReset {
  uint32_t moder;
  uint32_t ospeedr;
  uint32_t pupdr;
};
constexpr PortReset kResetA{0xABFFFFFF, 0x08000000, 0x64000000};  // PA13, PA14: debug port
constexpr PortReset kResetB{0xFFFFFEBF, 0x00000080, 0x00000100};  // PB3, PB4: debug port
constexpr PortReset kResetC{0xFC000000, 0, 0};                    // PC13..PC15 only
constexpr PortReset kResetH{0x0000C000, 0, 0};  // as [SR] gives it, though PH3 is bits 7:6
constexpr uint32_t kModeInput = 0;
constexpr uint32_t kModeOutput = 1;
constexpr uint32_t kModeAlternate = 2;
constexpr uint32_t kModeAnalog = 3;
constexpr uint32_t kBsrrResetShift = 16;
constexpr Field Pin2(uint32_t pin) { return Field{2 * pin, 2}; }
constexpr Field Pin4(uint32_t pin) { return Field{4 * (pin % 8), 4}; }
constexpr uint32_t AfrOffset(uint32_t pin) { return pin < 8 ? kAfrl : kAfrh; }

// The alternate functions of the board's serial pins [ED chips "pins" of USART1 and LPUART1];
// [SR] has no pin functions. Port 0 is A, 1 is B.
struct PinFunction {
  uint8_t port;
  uint8_t pin;
  uint8_t af;
};
constexpr PinFunction kUsart1Tx{1, 12, 7};   // PB12
constexpr PinFunction kUsart1Rx{0, 8, 7};    // PA8
constexpr PinFunction kLpuart1Tx{1, 11, 8};  // PB11
constexpr PinFunction kLpuart1Rx{0, 10, 8};  // PA10
}  // namespace gpio

// ---------------------------------------------------------------------------------------------
// USART1 at 0x4001_3800 and LPUART1 at 0x4600_2400, both usart v4 with FIFO [ED chips]
// [ED registers/usart_v4.json] [SR mod.rs, usart1.rs, lpuart1.rs and their registers]. The
// LPUART block has no GTPR/RTOR, no OVER8 and no ONEBIT, and a 20-bit BRR [SR lpuart1/*.rs]; [ED]
// gives both blocks one set of fields. STOP values [ED] [SR]; M[1:0] 00 8, 01 9, 10 7 data bits
// [ED enums M0, M1] [SR description]; PRESC 0..11 [ED enum PRESC], [SR] naming 1011 /256. The
// FIFO thresholds 0..5 have no value table in either, the FIFO flag descriptions [SR] naming
// 101 the full FIFO; the BRR minimums (USART 16, LPUART 0x300) are in neither.
namespace usart {
constexpr uint32_t kUsart1 = 0x40013800;
constexpr uint32_t kLpuart1 = 0x46002400;
constexpr uint32_t kCr1 = 0x00;
constexpr uint32_t kCr2 = 0x04;
constexpr uint32_t kCr3 = 0x08;
constexpr uint32_t kBrr = 0x0C;
constexpr uint32_t kRqr = 0x18;
constexpr uint32_t kIsr = 0x1C;
constexpr uint32_t kIcr = 0x20;
constexpr uint32_t kRdr = 0x24;
constexpr uint32_t kTdr = 0x28;
constexpr uint32_t kPresc = 0x2C;
constexpr uint32_t kSize = 0x400;
// ISR after reset: TXE and TC, and on the LPUART TXFE as well [SR usart1/isr.rs, lpuart1/isr.rs].
constexpr uint32_t kUsartIsrResetValue = 0x000000C0;
constexpr uint32_t kLpuartIsrResetValue = 0x008000C0;
namespace cr1 {
constexpr uint32_t kUe = Bit(0);
constexpr uint32_t kRe = Bit(2);
constexpr uint32_t kTe = Bit(3);
constexpr uint32_t kRxneIe = Bit(5);  // RXFNEIE with the FIFO on
constexpr uint32_t kPs = Bit(9);
constexpr uint32_t kPce = Bit(10);
constexpr uint32_t kM0 = Bit(12);
constexpr uint32_t kOver8 = Bit(15);  // USART only
constexpr uint32_t kM1 = Bit(28);
constexpr uint32_t kFifoEn = Bit(29);
}  // namespace cr1
namespace cr2 {
constexpr Field kStop{12, 2};  // 0: 1 stop bit, 2: 2 stop bits
}  // namespace cr2
namespace cr3 {
constexpr uint32_t kRtsE = Bit(8);
constexpr uint32_t kCtsE = Bit(9);
constexpr uint32_t kOneBit = Bit(11);  // USART only
constexpr Field kRxFtCfg{25, 3};
constexpr Field kTxFtCfg{29, 3};
constexpr uint32_t kFifoThresholdMax = 5;  // 0 1/8, 1 1/4, 2 1/2, 3 3/4, 4 7/8, 5 full
}  // namespace cr3
namespace rqr {
constexpr uint32_t kRxFrq = Bit(3);  // drops the received character, clears RXNE
constexpr uint32_t kTxFrq = Bit(4);  // empties the transmit FIFO (FIFO mode)
}  // namespace rqr
namespace isr {
constexpr uint32_t kPe = Bit(0);
constexpr uint32_t kFe = Bit(1);
constexpr uint32_t kNe = Bit(2);
constexpr uint32_t kOre = Bit(3);
constexpr uint32_t kRxne = Bit(5);  // RXFNE with the FIFO on
constexpr uint32_t kTc = Bit(6);
constexpr uint32_t kTxe = Bit(7);  // TXFNF with the FIFO on
constexpr uint32_t kTeack = Bit(21);
constexpr uint32_t kReack = Bit(22);
}  // namespace isr
namespace icr {  // write 1 to clear the ISR flag of the same position
constexpr uint32_t kPeCf = Bit(0);
constexpr uint32_t kFeCf = Bit(1);
constexpr uint32_t kNeCf = Bit(2);
constexpr uint32_t kOreCf = Bit(3);
constexpr uint32_t kIdleCf = Bit(4);
constexpr uint32_t kTcCf = Bit(6);
}  // namespace icr
namespace presc {
constexpr Field kPrescaler{0, 4};  // 0..11: /1 /2 /4 /6 /8 /10 /12 /16 /32 /64 /128 /256
constexpr uint32_t kMax = 11;
constexpr uint32_t kDivisors[kMax + 1] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
}  // namespace presc
// Divisor limits: USART BRR 16..0xFFFF (oversampling 16), LPUART BRR 0x300..0xFFFFF.
constexpr uint32_t kUsartBrrMin = 0x10;
constexpr uint32_t kUsartBrrMax = 0xFFFF;
constexpr uint32_t kLpuartBrrMin = 0x300;
constexpr uint32_t kLpuartBrrMax = 0xFFFFF;
}  // namespace usart

// ---------------------------------------------------------------------------------------------
// RTC at 0x4600_7800, rtc v3 [ED chips: version v3u5] [ED registers/rtc_v3u5.json]
// [SR mod.rs, rtc.rs, rtc/*.rs]. Writable after the key sequence 0xCA, 0x53 in WPR [ED enum KEY]
// [SR wpr.rs] and with the backup domain unlocked. [ED] names PRIVCFGR "PRIVCR".
namespace rtc {
constexpr uint32_t kBase = 0x46007800;
constexpr uint32_t kSize = 0x400;
constexpr uint32_t kIcsr = 0x0C;
constexpr uint32_t kPrer = 0x10;
constexpr uint32_t kWutr = 0x14;
constexpr uint32_t kCr = 0x18;
constexpr uint32_t kPrivcfgr = 0x1C;
constexpr uint32_t kWpr = 0x24;
constexpr uint32_t kSr = 0x50;
constexpr uint32_t kScr = 0x5C;
namespace icsr {
constexpr uint32_t kWutwf = Bit(2);
constexpr uint32_t kRsf = Bit(5);
constexpr uint32_t kInitf = Bit(6);
constexpr uint32_t kInit = Bit(7);
constexpr Field kBin{8, 2};
constexpr Field kBcdu{10, 3};
constexpr uint32_t kResetValue = 0x07;  // WUTWF among them [SR rtc/icsr.rs]
}  // namespace icsr
namespace prer {
constexpr Field kPredivS{0, 15};
constexpr Field kPredivA{16, 7};
constexpr uint32_t kResetValue = 0x007F00FF;  // [SR rtc/prer.rs]
}  // namespace prer
namespace wutr {
constexpr Field kWut{0, 16};
constexpr uint32_t kResetValue = 0xFFFF;  // [SR rtc/wutr.rs]
}  // namespace wutr
namespace cr {
// 0..3: RTC clock / 16, 8, 4, 2; 4..7: the 1 Hz calendar clock; WUT 0 with /2 is forbidden
// [SR rtc/wutr.rs, rtc/cr.rs].
constexpr Field kWuckSel{0, 3};
constexpr uint32_t kFmt = Bit(6);
constexpr uint32_t kWute = Bit(10);
constexpr uint32_t kWutie = Bit(14);
constexpr uint32_t kPol = Bit(20);
constexpr Field kOsel{21, 2};
constexpr uint32_t kTampalrmPu = Bit(29);
constexpr uint32_t kTampalrmType = Bit(30);  // 1: open drain [ED] [SR]; see hal_rtc.cpp
constexpr uint32_t kOut2En = Bit(31);
}  // namespace cr
namespace privcfgr {
// ALRAPRIV 0, ALRBPRIV 1, WUTPRIV 2, TSPRIV 3, CALPRIV 13, INITPRIV 14, PRIV 15.
constexpr uint32_t kFeatures = Bit(0) | Bit(1) | Bit(2) | Bit(3) | Bit(13) | Bit(14);
constexpr uint32_t kPriv = Bit(15);
}  // namespace privcfgr
namespace wpr {
constexpr uint32_t kKey1 = 0xCA;
constexpr uint32_t kKey2 = 0x53;
constexpr uint32_t kLock = 0xFF;
}  // namespace wpr
namespace sr {
constexpr uint32_t kWutf = Bit(2);
}  // namespace sr
namespace scr {
constexpr uint32_t kCwutf = Bit(2);
}  // namespace scr
}  // namespace rtc

// ---------------------------------------------------------------------------------------------
// Hardware semaphore at 0x420C_1C00 [ED chips: address, interrupt 68] [SR mod.rs]. The interrupt
// registers [ED registers/hsem_v4.json: 16 semaphores, IER 0x100, ICR 0x104, ISR 0x108, MISR
// 0x10C] [SR hsem.rs]: the same offsets in both. (Earlier [ED] chip files mapped no register file
// to HSEM, so [SR] was once the only source.)
namespace hsem {
constexpr uint32_t kBase = 0x420C1C00;
constexpr uint32_t kSize = 0x400;
constexpr uint32_t kSemaphores = 16;
constexpr uint32_t kIer = 0x100;   // one enable bit per semaphore (16)
constexpr uint32_t kIcr = 0x104;   // write 1 to clear
constexpr uint32_t kIsr = 0x108;   // a semaphore was freed
constexpr uint32_t kMisr = 0x10C;  // status masked by IER
}  // namespace hsem

}  // namespace wba52

#endif  // WBA52_REGS_H
