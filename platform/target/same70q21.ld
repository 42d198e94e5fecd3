/* Memory layout of the SAM E70 Q21 (2 MiB flash, 384 KiB SRAM) for the firmware images.
 *
 * Flash: vector table at its first word, then code, read-only data, unwind index,
 * constructor tables and the load image of .data.  SRAM: .data, .bss, and the stack at
 * its top.  There is no heap: the firmware allocates nothing, and _sbrk refuses.
 * Stack size: _stack_size, 8 KiB unless the link defines it (-Wl,--defsym=_stack_size=N).
 */

MEMORY
{
  flash (rx)  : ORIGIN = 0x00400000, LENGTH = 0x00200000
  ram   (rwx) : ORIGIN = 0x20400000, LENGTH = 0x00060000
}

_stack_size = DEFINED(_stack_size) ? _stack_size : 0x2000;

ENTRY(Reset_Handler)

SECTIONS
{
  /* VTOR needs the table aligned to the power of two at or above its size, at least
   * 32 words: 90 words -> 512 bytes. */
  .vectors ORIGIN(flash) :
  {
    _svectors = .;
    KEEP(*(.vectors .vectors.*))
    _evectors = .;
  } > flash

  .text :
  {
    . = ALIGN(4);
    *(.text .text.* .gnu.linkonce.t.*)
    *(.glue_7t) *(.glue_7)
    *(.vfp11_veneer) *(.v4_bx)
    KEEP(*(.init))
    KEEP(*(.fini))
    . = ALIGN(4);
  } > flash

  .rodata :
  {
    . = ALIGN(4);
    *(.rodata .rodata.* .gnu.linkonce.r.*)
    . = ALIGN(4);
  } > flash

  .ARM.extab :
  {
    *(.ARM.extab* .gnu.linkonce.armextab.*)
  } > flash

  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > flash

  /* Constructor tables, walked by Reset_Handler. */
  .preinit_array :
  {
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
  } > flash

  .init_array :
  {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > flash

  .fini_array :
  {
    . = ALIGN(4);
    __fini_array_start = .;
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array))
    __fini_array_end = .;
    . = ALIGN(4);
  } > flash

  _etext = .;

  /* Initialised data: runs in SRAM, loaded from flash; Reset_Handler copies it word by
   * word, so both ends are word-aligned. */
  .data :
  {
    . = ALIGN(4);
    _sdata = .;
    *(.data .data.* .gnu.linkonce.d.*)
    *(.ramfunc .ramfunc.*)
    . = ALIGN(4);
    _edata = .;
  } > ram AT > flash
  _sidata = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    _sbss = .;
    *(.bss .bss.* .gnu.linkonce.b.*)
    *(COMMON)
    . = ALIGN(4);
    _ebss = .;
  } > ram

  /* newlib's names for the end of static data. */
  end = _ebss;
  _end = _ebss;

  /* The stack fills the top of SRAM; the initial stack pointer is its top. */
  _estack = ORIGIN(ram) + LENGTH(ram);
  _sstack = _estack - _stack_size;
  .stack _sstack (NOLOAD) :
  {
    . += _stack_size;
  } > ram

  ASSERT(_ebss <= _sstack, "static data and stack do not fit into SRAM")
  ASSERT(_evectors - _svectors == 360, "the vector table has 90 words")
  ASSERT((_svectors & 0x1FF) == 0, "the vector table is not aligned for VTOR")
  ASSERT((_estack & 7) == 0, "the stack top must be 8-byte aligned")
}
