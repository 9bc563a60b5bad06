/* The comparison program on QEMU's mps2-an505 (Cortex-M33, booting Secure): code in SSRAM1 and data
   in SSRAM2 at their Secure aliases, the only memory a Secure program may run from there. */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x10000000, LENGTH = 512K
  RAM (rwx) : ORIGIN = 0x38000000, LENGTH = 96K
}

INCLUDE program_sections.ld
