/* Memory layout of the emulator's test programs: the STM32WBA52CE's flash and SRAM, a 1 KiB main
   stack right after the static data, guarded by the stack limit register. */
MEMORY
{
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 512K
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 96K
}

ENTRY(Reset_Handler)

SECTIONS
{
  .vectors : { KEEP(*(.vectors)) } > FLASH
  .text : { *(.text .text.*) *(.rodata .rodata.*) } > FLASH
  .data : ALIGN(4)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM AT > FLASH
  __data_load = LOADADDR(.data);
  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM
  /* Not cleared at reset: the tests put a program's parameters here before it runs. */
  .noinit (NOLOAD) : ALIGN(4) { *(.noinit) } > RAM
  .stack (NOLOAD) : ALIGN(8)
  {
    __stack_start = .;
    . += 1024;
    __stack_end = .;
  } > RAM
  /DISCARD/ : { *(.ARM.exidx*) }
}
