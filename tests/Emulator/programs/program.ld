/* Memory layout of the emulator's test programs: the STM32WBA52CE's flash and SRAM, a 1 KiB main
   stack right after the static data, guarded by the stack limit register. */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 512K
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 96K
}

INCLUDE program_sections.ld
