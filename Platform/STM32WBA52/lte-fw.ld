/* Memory layout of the connectivity test image, sized for the STM32WBA52CE (512 KiB flash,
   96 KiB SRAM) so that it fits the larger part too. The 1 KiB main stack sits at the bottom of
   SRAM with the stack limit register (MSPLIM) at its base: an overflow faults instead of running
   into static data. There is no heap. */

ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 512K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 96K
}

__stack_size = 1024;

SECTIONS
{
  /* VTOR needs the table aligned to its size rounded up to a power of two (87 words: 512). */
  .vectors ORIGIN(FLASH) : ALIGN(512)
  {
    __vectors_start = .;
    LONG(__stack_end)
    KEEP(*(.vectors.handlers))
  } > FLASH

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    /* One table of start-up calls: .preinit_array first, then .init_array by priority. */
    __init_array_start = .;
    KEEP(*(.preinit_array))
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > FLASH

  .stack (NOLOAD) : ALIGN(8)
  {
    __stack_start = .;
    . += __stack_size;
    __stack_end = .;
  } > RAM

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
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > RAM

  /* Thread-local data would need a thread pointer set up at reset, which this start-up does not
     do: the image must have none. */
  .tdata : { *(.tdata .tdata.*) } > RAM
  .tbss : { *(.tbss .tbss.*) } > RAM
  ASSERT(SIZEOF(.tdata) == 0 && SIZEOF(.tbss) == 0, "thread-local data in the image")

  /DISCARD/ :
  {
    *(.ARM.exidx*) *(.ARM.extab*) *(.eh_frame*) *(.fini_array*) *(.fini)
  }
}
