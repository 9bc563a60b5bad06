// Register description of the Cortex-M33's system control space as the image emulator models it:
// addresses, offsets and bit fields of the SCB, NVIC and SysTick registers, the exception numbers
// and the EXC_RETURN encoding. Plain constants, no behaviour.
//
// Sources:
//   [v8M] Armv8-M Architecture Reference Manual (Arm DDI 0553): B3 "The system address map" and
//         "Exception model" (exception numbers, priorities, EXC_RETURN, the stack frame), D1
//         "Register specification" (SCB, NVIC and SysTick registers, bit by bit).
//   [M33] Arm Cortex-M33 Processor Technical Reference Manual (Arm 100230), B2 "System control"
//         (CPUID value of r0p4, the implemented priority bits are the chip's: 4).
#ifndef EMU_SCS_REGS_H
#define EMU_SCS_REGS_H

#include <cstdint>

namespace emu {

constexpr uint32_t Bit(uint32_t pos) { return 1U << pos; }

// A bit field: position and width.
struct Field {
  uint32_t pos;
  uint32_t width;
  constexpr uint32_t Mask() const { return (width >= 32 ? ~0U : ((1U << width) - 1U)) << pos; }
  constexpr uint32_t Put(uint32_t value) const { return (value << pos) & Mask(); }
  constexpr uint32_t Get(uint32_t reg) const { return (reg & Mask()) >> pos; }
};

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

// Extent of the system control space that the models cover [v8M B3 "System Control Space"].
namespace scs {
constexpr uint32_t kBase = 0xE000E000;
constexpr uint32_t kSize = 0x1000;
// The private peripheral bus around it; anything there outside a model is reported.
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
constexpr uint32_t kClkSource = Bit(2);  // 1: the processor clock
constexpr uint32_t kCountFlag = Bit(16);
}  // namespace csr
constexpr uint32_t kCounterMask = 0x00FFFFFF;  // RELOAD and CURRENT are 24 bits
}  // namespace systick

// NVIC [v8M D1 "NVIC_ISERn" ... "NVIC_IPRn"]: word n of each bit array covers lines 32n..32n+31;
// IPR holds one priority byte per line and may be accessed by byte.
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
constexpr uint32_t kShpr1 = 0x18;  // byte n: priority of exception 4 + n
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
constexpr uint32_t kFpuFullAccess = kCp10.Mask() | kCp11.Mask();
}  // namespace cpacr
}  // namespace scb

}  // namespace emu

#endif  // EMU_SCS_REGS_H
