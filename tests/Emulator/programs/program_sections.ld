/* The sections of the test programs, placed in FLASH and RAM as the including script defines them. */
ENTRY(Reset_Handler)

SECTIONS
{
  .vectors : { KEEP(*(.vectors)) } > FLASH
  .text : { *(.text .text.*) *(.rodata .rodata.*) } > FLASH
  /* First in RAM, not cleared at reset: where a program takes words a loader writes (the
     comparison program's mode and report flag, at the same offset in every memory map). */
  .control (NOLOAD) : ALIGN(4) { KEEP(*(.control)) } > RAM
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
