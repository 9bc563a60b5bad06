#include "Emulator/debug/target_description.h"

#include <unicorn/unicorn.h>

#include <array>
#include <cstdio>
#include <string_view>

#include "Emulator/cpu/memory.h"

namespace emu::debug {

namespace {

constexpr const char* kCore = "org.gnu.gdb.arm.m-profile";
constexpr const char* kFpu = "org.gnu.gdb.arm.vfp";
// GDB knows msp and psp in this feature; the masks, CONTROL and MSPLIM ride along with them.
constexpr const char* kSystem = "org.gnu.gdb.arm.m-system";

constexpr std::array<TargetRegister, 41> kRegisters{{
    {"r0", 32, UC_ARM_REG_R0, "uint32", kCore},
    {"r1", 32, UC_ARM_REG_R1, "uint32", kCore},
    {"r2", 32, UC_ARM_REG_R2, "uint32", kCore},
    {"r3", 32, UC_ARM_REG_R3, "uint32", kCore},
    {"r4", 32, UC_ARM_REG_R4, "uint32", kCore},
    {"r5", 32, UC_ARM_REG_R5, "uint32", kCore},
    {"r6", 32, UC_ARM_REG_R6, "uint32", kCore},
    {"r7", 32, UC_ARM_REG_R7, "uint32", kCore},
    {"r8", 32, UC_ARM_REG_R8, "uint32", kCore},
    {"r9", 32, UC_ARM_REG_R9, "uint32", kCore},
    {"r10", 32, UC_ARM_REG_R10, "uint32", kCore},
    {"r11", 32, UC_ARM_REG_R11, "uint32", kCore},
    {"r12", 32, UC_ARM_REG_R12, "uint32", kCore},
    {"sp", 32, UC_ARM_REG_SP, "data_ptr", kCore},
    {"lr", 32, UC_ARM_REG_LR, "uint32", kCore},
    {"pc", 32, UC_ARM_REG_PC, "code_ptr", kCore},
    {"xpsr", 32, UC_ARM_REG_XPSR, "uint32", kCore},
    {"d0", 64, UC_ARM_REG_D0, "ieee_double", kFpu},
    {"d1", 64, UC_ARM_REG_D1, "ieee_double", kFpu},
    {"d2", 64, UC_ARM_REG_D2, "ieee_double", kFpu},
    {"d3", 64, UC_ARM_REG_D3, "ieee_double", kFpu},
    {"d4", 64, UC_ARM_REG_D4, "ieee_double", kFpu},
    {"d5", 64, UC_ARM_REG_D5, "ieee_double", kFpu},
    {"d6", 64, UC_ARM_REG_D6, "ieee_double", kFpu},
    {"d7", 64, UC_ARM_REG_D7, "ieee_double", kFpu},
    {"d8", 64, UC_ARM_REG_D8, "ieee_double", kFpu},
    {"d9", 64, UC_ARM_REG_D9, "ieee_double", kFpu},
    {"d10", 64, UC_ARM_REG_D10, "ieee_double", kFpu},
    {"d11", 64, UC_ARM_REG_D11, "ieee_double", kFpu},
    {"d12", 64, UC_ARM_REG_D12, "ieee_double", kFpu},
    {"d13", 64, UC_ARM_REG_D13, "ieee_double", kFpu},
    {"d14", 64, UC_ARM_REG_D14, "ieee_double", kFpu},
    {"d15", 64, UC_ARM_REG_D15, "ieee_double", kFpu},
    {"fpscr", 32, UC_ARM_REG_FPSCR, "int", kFpu},
    {"msp", 32, UC_ARM_REG_MSP, "data_ptr", kSystem},
    {"psp", 32, UC_ARM_REG_PSP, "data_ptr", kSystem},
    {"primask", 32, UC_ARM_REG_PRIMASK, "uint32", kSystem},
    {"basepri", 32, UC_ARM_REG_BASEPRI, "uint32", kSystem},
    {"faultmask", 32, UC_ARM_REG_FAULTMASK, "uint32", kSystem},
    {"control", 32, UC_ARM_REG_CONTROL, "uint32", kSystem},
    {"msplim", 32, -1, "data_ptr", kSystem},  // the core's shadow
}};

}  // namespace

std::span<const TargetRegister> TargetRegisters() { return kRegisters; }

std::string TargetXml() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n<architecture>arm</architecture>\n";
  std::string_view open;
  for (std::size_t i = 0; i < kRegisters.size(); ++i) {
    const TargetRegister& r = kRegisters[i];
    if (open != r.feature) {
      if (!open.empty()) {
        xml += "</feature>\n";
      }
      open = r.feature;
      xml += std::string("<feature name=\"") + r.feature + "\">\n";
    }
    xml += std::string("<reg name=\"") + r.name + "\" bitsize=\"" + std::to_string(r.bits) +
           "\" regnum=\"" + std::to_string(i) + "\" type=\"" + r.type + "\"";
    if (r.feature == kSystem) {
      xml += " group=\"system\"";
    }
    xml += "/>\n";
  }
  xml += "</feature>\n</target>\n";
  return xml;
}

std::string MemoryMapXml() {
  char xml[1024];
  std::snprintf(xml, sizeof(xml),
                "<?xml version=\"1.0\"?>\n"
                "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
                "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
                "<memory-map>\n"
                "<memory type=\"flash\" start=\"0x%x\" length=\"0x%x\">"
                "<property name=\"blocksize\">0x2000</property></memory>\n"
                "<memory type=\"ram\" start=\"0x%x\" length=\"0x%x\"/>\n"
                "<memory type=\"ram\" start=\"0x40000000\" length=\"0x20000000\"/>\n"
                "<memory type=\"ram\" start=\"0xe0000000\" length=\"0x100000\"/>\n"
                "</memory-map>\n",
                Memory::kFlashBase, Memory::kFlashSize, Memory::kSramBase, Memory::kSramSize);
  return xml;
}

}  // namespace emu::debug
