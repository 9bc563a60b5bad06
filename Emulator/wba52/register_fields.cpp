#include "Emulator/wba52/register_fields.h"

#include <algorithm>
#include <cstdio>

namespace emu {

namespace {

using namespace wba52;

// A one-bit constant of regs.h as a field; a Field as itself.
constexpr Field F(uint32_t bit) { return Field{static_cast<uint32_t>(__builtin_ctz(bit)), 1}; }
constexpr Field F(Field field) { return field; }

// Each name is the constant's own without its k, in capitals (kHseRdy: HSERDY), except where the
// documentation spells it otherwise (PLL1SRC for rcc::pll1cfgr::kSrc, PREDIV_S for kPredivS).
constexpr NamedField kRCCCR[] = {
    {"HSION", F(rcc::cr::kHsiOn)},     {"HSIKERON", F(rcc::cr::kHsiKerOn)},
    {"HSIRDY", F(rcc::cr::kHsiRdy)},   {"HSEON", F(rcc::cr::kHseOn)},
    {"HSERDY", F(rcc::cr::kHseRdy)},   {"HSECSSON", F(rcc::cr::kHseCssOn)},
    {"HSEPRE", F(rcc::cr::kHsePre)},   {"PLL1ON", F(rcc::cr::kPll1On)},
    {"PLL1RDY", F(rcc::cr::kPll1Rdy)},
};
constexpr NamedField kRCCCFGR1[] = {
    {"SW", F(rcc::cfgr1::kSw)},
    {"SWS", F(rcc::cfgr1::kSws)},
};
constexpr NamedField kRCCCFGR2[] = {
    {"HPRE", F(rcc::cfgr2::kHpre)},
    {"PPRE1", F(rcc::cfgr2::kPpre1)},
    {"PPRE2", F(rcc::cfgr2::kPpre2)},
};
constexpr NamedField kRCCCFGR3[] = {
    {"PPRE7", F(rcc::cfgr3::kPpre7)},
};
constexpr NamedField kRCCCFGR4[] = {
    {"HPRE5", F(rcc::cfgr4::kHpre5)},
    {"HDIV5", F(rcc::cfgr4::kHdiv5)},
};
constexpr NamedField kRCCPLL1CFGR[] = {
    {"PLL1SRC", F(rcc::pll1cfgr::kSrc)},       {"PLL1RGE", F(rcc::pll1cfgr::kRge)},
    {"PLL1FRACEN", F(rcc::pll1cfgr::kFracEn)}, {"PLL1M", F(rcc::pll1cfgr::kM)},
    {"PLL1PEN", F(rcc::pll1cfgr::kPEn)},       {"PLL1QEN", F(rcc::pll1cfgr::kQEn)},
    {"PLL1REN", F(rcc::pll1cfgr::kREn)},
};
constexpr NamedField kRCCPLL1DIVR[] = {
    {"PLL1N", F(rcc::pll1divr::kN)},
    {"PLL1P", F(rcc::pll1divr::kP)},
    {"PLL1Q", F(rcc::pll1divr::kQ)},
    {"PLL1R", F(rcc::pll1divr::kR)},
};
constexpr NamedField kRCCPLL1FRACR[] = {
    {"PLL1FRACN", F(rcc::pll1fracr::kFracN)},
};
constexpr NamedField kRCCAHB2ENR[] = {
    {"GPIOAEN", F(rcc::ahb2enr::kGpioAEn)}, {"GPIOBEN", F(rcc::ahb2enr::kGpioBEn)},
    {"GPIOCEN", F(rcc::ahb2enr::kGpioCEn)}, {"GPIOHEN", F(rcc::ahb2enr::kGpioHEn)},
    {"HSEMEN", F(rcc::ahb2enr::kHsemEn)},
};
constexpr NamedField kRCCAHB4ENR[] = {
    {"PWREN", F(rcc::ahb4enr::kPwrEn)},
};
constexpr NamedField kRCCAPB2ENR[] = {
    {"USART1EN", F(rcc::apb2enr::kUsart1En)},
};
constexpr NamedField kRCCAPB7ENR[] = {
    {"LPUART1EN", F(rcc::apb7enr::kLpuart1En)},
    {"RTCAPBEN", F(rcc::apb7enr::kRtcApbEn)},
};
constexpr NamedField kRCCCCIPR1[] = {
    {"USART1SEL", F(rcc::ccipr1::kUsart1Sel)},
};
constexpr NamedField kRCCCCIPR3[] = {
    {"LPUART1SEL", F(rcc::ccipr3::kLpuart1Sel)},
};
constexpr NamedField kRCCBDCR1[] = {
    {"LSEON", F(rcc::bdcr1::kLseOn)},           {"LSERDY", F(rcc::bdcr1::kLseRdy)},
    {"RTCSEL", F(rcc::bdcr1::kRtcSel)},         {"BDRST", F(rcc::bdcr1::kBdRst)},
    {"LSI1ON", F(rcc::bdcr1::kLsi1On)},         {"LSI1RDY", F(rcc::bdcr1::kLsi1Rdy)},
    {"LSI1PREDIV", F(rcc::bdcr1::kLsi1PreDiv)},
};
constexpr NamedField kPWRVOSR[] = {
    {"VOSRDY", F(pwr::vosr::kVosRdy)},
    {"VOS", F(pwr::vosr::kVos)},
};
constexpr NamedField kPWRDBPCR[] = {
    {"DBP", F(pwr::dbpcr::kDbp)},
};
constexpr NamedField kFLASHACR[] = {
    {"LATENCY", F(flash::acr::kLatency)},
    {"PRFTEN", F(flash::acr::kPrftEn)},
};
constexpr NamedField kICACHECR[] = {
    {"EN", F(icache::cr::kEn)},
    {"CACHEINV", F(icache::cr::kCacheInv)},
    {"WAYSEL", F(icache::cr::kWaySel)},
};
constexpr NamedField kICACHESR[] = {
    {"BUSYF", F(icache::sr::kBusyF)},
    {"BSYENDF", F(icache::sr::kBsyEndF)},
};
constexpr NamedField kUSARTCR1[] = {
    {"UE", F(usart::cr1::kUe)}, {"RE", F(usart::cr1::kRe)},
    {"TE", F(usart::cr1::kTe)}, {"RXNEIE", F(usart::cr1::kRxneIe)},
    {"PS", F(usart::cr1::kPs)}, {"PCE", F(usart::cr1::kPce)},
    {"M0", F(usart::cr1::kM0)}, {"OVER8", F(usart::cr1::kOver8)},
    {"M1", F(usart::cr1::kM1)}, {"FIFOEN", F(usart::cr1::kFifoEn)},
};
constexpr NamedField kUSARTCR2[] = {
    {"STOP", F(usart::cr2::kStop)},
};
constexpr NamedField kUSARTCR3[] = {
    {"RTSE", F(usart::cr3::kRtsE)},       {"CTSE", F(usart::cr3::kCtsE)},
    {"ONEBIT", F(usart::cr3::kOneBit)},   {"RXFTCFG", F(usart::cr3::kRxFtCfg)},
    {"TXFTCFG", F(usart::cr3::kTxFtCfg)},
};
constexpr NamedField kUSARTRQR[] = {
    {"RXFRQ", F(usart::rqr::kRxFrq)},
    {"TXFRQ", F(usart::rqr::kTxFrq)},
};
constexpr NamedField kUSARTISR[] = {
    {"PE", F(usart::isr::kPe)},       {"FE", F(usart::isr::kFe)},
    {"NE", F(usart::isr::kNe)},       {"ORE", F(usart::isr::kOre)},
    {"RXNE", F(usart::isr::kRxne)},   {"TC", F(usart::isr::kTc)},
    {"TXE", F(usart::isr::kTxe)},     {"TEACK", F(usart::isr::kTeack)},
    {"REACK", F(usart::isr::kReack)},
};
constexpr NamedField kUSARTICR[] = {
    {"PECF", F(usart::icr::kPeCf)},     {"FECF", F(usart::icr::kFeCf)},
    {"NECF", F(usart::icr::kNeCf)},     {"ORECF", F(usart::icr::kOreCf)},
    {"IDLECF", F(usart::icr::kIdleCf)}, {"TCCF", F(usart::icr::kTcCf)},
};
constexpr NamedField kUSARTPRESC[] = {
    {"PRESCALER", F(usart::presc::kPrescaler)},
};
constexpr NamedField kRTCICSR[] = {
    {"WUTWF", F(rtc::icsr::kWutwf)}, {"RSF", F(rtc::icsr::kRsf)}, {"INITF", F(rtc::icsr::kInitf)},
    {"INIT", F(rtc::icsr::kInit)},   {"BIN", F(rtc::icsr::kBin)}, {"BCDU", F(rtc::icsr::kBcdu)},
};
constexpr NamedField kRTCPRER[] = {
    {"PREDIV_S", F(rtc::prer::kPredivS)},
    {"PREDIV_A", F(rtc::prer::kPredivA)},
};
constexpr NamedField kRTCWUTR[] = {
    {"WUT", F(rtc::wutr::kWut)},
};
constexpr NamedField kRTCCR[] = {
    {"WUCKSEL", F(rtc::cr::kWuckSel)},
    {"FMT", F(rtc::cr::kFmt)},
    {"WUTE", F(rtc::cr::kWute)},
    {"WUTIE", F(rtc::cr::kWutie)},
    {"POL", F(rtc::cr::kPol)},
    {"OSEL", F(rtc::cr::kOsel)},
    {"TAMPALRM_PU", F(rtc::cr::kTampalrmPu)},
    {"TAMPALRM_TYPE", F(rtc::cr::kTampalrmType)},
    {"OUT2EN", F(rtc::cr::kOut2En)},
};
constexpr NamedField kRTCPRIVCFGR[] = {
    {"PRIV", F(rtc::privcfgr::kPriv)},
};
constexpr NamedField kRTCSR[] = {
    {"WUTF", F(rtc::sr::kWutf)},
};
constexpr NamedField kRTCSCR[] = {
    {"CWUTF", F(rtc::scr::kCwutf)},
};
constexpr NamedField kSysTickCSR[] = {
    {"ENABLE", F(systick::csr::kEnable)},
    {"TICKINT", F(systick::csr::kTickInt)},
    {"CLKSOURCE", F(systick::csr::kClkSource)},
    {"COUNTFLAG", F(systick::csr::kCountFlag)},
};
constexpr NamedField kSCBICSR[] = {
    {"VECTACTIVE", F(scb::icsr::kVectActive)},   {"RETTOBASE", F(scb::icsr::kRetToBase)},
    {"VECTPENDING", F(scb::icsr::kVectPending)}, {"ISRPENDING", F(scb::icsr::kIsrPending)},
    {"PENDSTCLR", F(scb::icsr::kPendStClr)},     {"PENDSTSET", F(scb::icsr::kPendStSet)},
    {"PENDSVCLR", F(scb::icsr::kPendSvClr)},     {"PENDSVSET", F(scb::icsr::kPendSvSet)},
    {"PENDNMICLR", F(scb::icsr::kPendNmiClr)},   {"PENDNMISET", F(scb::icsr::kPendNmiSet)},
};
constexpr NamedField kSCBAIRCR[] = {
    {"VECTKEY", F(scb::aircr::kVectKeyField)},
    {"PRIGROUP", F(scb::aircr::kPrigroup)},
    {"SYSRESETREQ", F(scb::aircr::kSysResetReq)},
    {"VECTCLRACTIVE", F(scb::aircr::kVectClrActive)},
};
constexpr NamedField kSCBCCR[] = {
    {"USERSETMPEND", F(scb::ccr::kUserSetMPend)}, {"UNALIGN_TRP", F(scb::ccr::kUnalignTrp)},
    {"DIV_0_TRP", F(scb::ccr::kDiv0Trp)},         {"BFHFNMIGN", F(scb::ccr::kBfhfnmign)},
    {"STKALIGN", F(scb::ccr::kStkAlign)},
};
constexpr NamedField kSCBSHCSR[] = {
    {"MEMFAULTACT", F(scb::shcsr::kMemFaultAct)},
    {"BUSFAULTACT", F(scb::shcsr::kBusFaultAct)},
    {"HARDFAULTACT", F(scb::shcsr::kHardFaultAct)},
    {"USGFAULTACT", F(scb::shcsr::kUsgFaultAct)},
    {"SVCALLACT", F(scb::shcsr::kSvCallAct)},
    {"MONITORACT", F(scb::shcsr::kMonitorAct)},
    {"PENDSVACT", F(scb::shcsr::kPendSvAct)},
    {"SYSTICKACT", F(scb::shcsr::kSysTickAct)},
    {"USGFAULTPENDED", F(scb::shcsr::kUsgFaultPended)},
    {"MEMFAULTPENDED", F(scb::shcsr::kMemFaultPended)},
    {"BUSFAULTPENDED", F(scb::shcsr::kBusFaultPended)},
    {"SVCALLPENDED", F(scb::shcsr::kSvCallPended)},
    {"MEMFAULTENA", F(scb::shcsr::kMemFaultEna)},
    {"BUSFAULTENA", F(scb::shcsr::kBusFaultEna)},
    {"USGFAULTENA", F(scb::shcsr::kUsgFaultEna)},
};
constexpr NamedField kSCBCFSR[] = {
    {"IACCVIOL", F(scb::cfsr::kIaccViol)},   {"DACCVIOL", F(scb::cfsr::kDaccViol)},
    {"MSTKERR", F(scb::cfsr::kMStkErr)},     {"MMARVALID", F(scb::cfsr::kMmarValid)},
    {"IBUSERR", F(scb::cfsr::kIBusErr)},     {"PRECISEERR", F(scb::cfsr::kPreciseErr)},
    {"UNSTKERR", F(scb::cfsr::kUnstkErr)},   {"STKERR", F(scb::cfsr::kStkErr)},
    {"BFARVALID", F(scb::cfsr::kBfarValid)}, {"UNDEFINSTR", F(scb::cfsr::kUndefInstr)},
    {"INVSTATE", F(scb::cfsr::kInvState)},   {"INVPC", F(scb::cfsr::kInvPc)},
    {"NOCP", F(scb::cfsr::kNoCp)},           {"STKOF", F(scb::cfsr::kStkOf)},
    {"UNALIGNED", F(scb::cfsr::kUnaligned)}, {"DIVBYZERO", F(scb::cfsr::kDivByZero)},
};
constexpr NamedField kSCBHFSR[] = {
    {"VECTTBL", F(scb::hfsr::kVectTbl)},
    {"FORCED", F(scb::hfsr::kForced)},
};
constexpr NamedField kSCBCPACR[] = {
    {"CP10", F(scb::cpacr::kCp10)},
    {"CP11", F(scb::cpacr::kCp11)},
};

constexpr RegisterFields kRegisters[] = {
    {"RCC", wba52::rcc::kCr, "CR", kRCCCR},
    {"RCC", wba52::rcc::kCfgr1, "CFGR1", kRCCCFGR1},
    {"RCC", wba52::rcc::kCfgr2, "CFGR2", kRCCCFGR2},
    {"RCC", wba52::rcc::kCfgr3, "CFGR3", kRCCCFGR3},
    {"RCC", wba52::rcc::kCfgr4, "CFGR4", kRCCCFGR4},
    {"RCC", wba52::rcc::kPll1Cfgr, "PLL1CFGR", kRCCPLL1CFGR},
    {"RCC", wba52::rcc::kPll1Divr, "PLL1DIVR", kRCCPLL1DIVR},
    {"RCC", wba52::rcc::kPll1Fracr, "PLL1FRACR", kRCCPLL1FRACR},
    {"RCC", wba52::rcc::kAhb2Enr, "AHB2ENR", kRCCAHB2ENR},
    {"RCC", wba52::rcc::kAhb4Enr, "AHB4ENR", kRCCAHB4ENR},
    {"RCC", wba52::rcc::kApb2Enr, "APB2ENR", kRCCAPB2ENR},
    {"RCC", wba52::rcc::kApb7Enr, "APB7ENR", kRCCAPB7ENR},
    {"RCC", wba52::rcc::kCcipr1, "CCIPR1", kRCCCCIPR1},
    {"RCC", wba52::rcc::kCcipr3, "CCIPR3", kRCCCCIPR3},
    {"RCC", wba52::rcc::kBdcr1, "BDCR1", kRCCBDCR1},
    {"PWR", wba52::pwr::kVosr, "VOSR", kPWRVOSR},
    {"PWR", wba52::pwr::kDbpcr, "DBPCR", kPWRDBPCR},
    {"FLASH", wba52::flash::kAcr, "ACR", kFLASHACR},
    {"ICACHE", wba52::icache::kCr, "CR", kICACHECR},
    {"ICACHE", wba52::icache::kSr, "SR", kICACHESR},
    {"USART", wba52::usart::kCr1, "CR1", kUSARTCR1},
    {"USART", wba52::usart::kCr2, "CR2", kUSARTCR2},
    {"USART", wba52::usart::kCr3, "CR3", kUSARTCR3},
    {"USART", wba52::usart::kBrr, "BRR", {}},
    {"USART", wba52::usart::kRqr, "RQR", kUSARTRQR},
    {"USART", wba52::usart::kIsr, "ISR", kUSARTISR},
    {"USART", wba52::usart::kIcr, "ICR", kUSARTICR},
    {"USART", wba52::usart::kRdr, "RDR", {}},
    {"USART", wba52::usart::kTdr, "TDR", {}},
    {"USART", wba52::usart::kPresc, "PRESC", kUSARTPRESC},
    {"GPIO", wba52::gpio::kModer, "MODER", {}},
    {"GPIO", wba52::gpio::kOtyper, "OTYPER", {}},
    {"GPIO", wba52::gpio::kOspeedr, "OSPEEDR", {}},
    {"GPIO", wba52::gpio::kPupdr, "PUPDR", {}},
    {"GPIO", wba52::gpio::kIdr, "IDR", {}},
    {"GPIO", wba52::gpio::kOdr, "ODR", {}},
    {"GPIO", wba52::gpio::kBsrr, "BSRR", {}},
    {"GPIO", wba52::gpio::kAfrl, "AFRL", {}},
    {"GPIO", wba52::gpio::kAfrh, "AFRH", {}},
    {"GPIO", wba52::gpio::kBrr, "BRR", {}},
    {"RTC", wba52::rtc::kIcsr, "ICSR", kRTCICSR},
    {"RTC", wba52::rtc::kPrer, "PRER", kRTCPRER},
    {"RTC", wba52::rtc::kWutr, "WUTR", kRTCWUTR},
    {"RTC", wba52::rtc::kCr, "CR", kRTCCR},
    {"RTC", wba52::rtc::kPrivcfgr, "PRIVCFGR", kRTCPRIVCFGR},
    {"RTC", wba52::rtc::kWpr, "WPR", {}},
    {"RTC", wba52::rtc::kSr, "SR", kRTCSR},
    {"RTC", wba52::rtc::kScr, "SCR", kRTCSCR},
    {"HSEM", wba52::hsem::kIer, "IER", {}},
    {"HSEM", wba52::hsem::kIcr, "ICR", {}},
    {"HSEM", wba52::hsem::kIsr, "ISR", {}},
    {"HSEM", wba52::hsem::kMisr, "MISR", {}},
    {"SysTick", wba52::systick::kCsr, "CSR", kSysTickCSR},
    {"SysTick", wba52::systick::kRvr, "RVR", {}},
    {"SysTick", wba52::systick::kCvr, "CVR", {}},
    {"SysTick", wba52::systick::kCalib, "CALIB", {}},
    {"SCB", wba52::scb::kCpuid, "CPUID", {}},
    {"SCB", wba52::scb::kIcsr, "ICSR", kSCBICSR},
    {"SCB", wba52::scb::kVtor, "VTOR", {}},
    {"SCB", wba52::scb::kAircr, "AIRCR", kSCBAIRCR},
    {"SCB", wba52::scb::kScr, "SCR", {}},
    {"SCB", wba52::scb::kCcr, "CCR", kSCBCCR},
    {"SCB", wba52::scb::kShpr1, "SHPR1", {}},
    {"SCB", wba52::scb::kShpr2, "SHPR2", {}},
    {"SCB", wba52::scb::kShpr3, "SHPR3", {}},
    {"SCB", wba52::scb::kShcsr, "SHCSR", kSCBSHCSR},
    {"SCB", wba52::scb::kCfsr, "CFSR", kSCBCFSR},
    {"SCB", wba52::scb::kHfsr, "HFSR", kSCBHFSR},
    {"SCB", wba52::scb::kMmfar, "MMFAR", {}},
    {"SCB", wba52::scb::kBfar, "BFAR", {}},
    {"SCB", wba52::scb::kCpacr, "CPACR", kSCBCPACR},
};

}  // namespace

std::string_view BlockKind(std::string_view model_name) {
  if (model_name.starts_with("USART") || model_name.starts_with("LPUART")) {
    return "USART";
  }
  if (model_name.starts_with("GPIO")) {
    return "GPIO";
  }
  return model_name;
}

const RegisterFields* FindRegister(std::string_view kind, uint32_t offset) {
  const auto* it =
      std::find_if(std::begin(kRegisters), std::end(kRegisters),
                   [&](const RegisterFields& r) { return r.offset == offset && r.block == kind; });
  return it == std::end(kRegisters) ? nullptr : it;
}

std::string DescribeFields(const RegisterFields& reg, uint32_t value) {
  std::string text;
  for (const NamedField& f : reg.fields) {
    const uint32_t v = f.field.Get(value);
    if (v == 0) {
      continue;
    }
    if (!text.empty()) {
      text += ' ';
    }
    text += f.name;
    if (f.field.width > 1) {
      text += '=' + std::to_string(v);
    }
  }
  return text;
}

}  // namespace emu
