/* The small test programs of the emulated core: vector table and code in the SAM E70's
 * flash, results in its SRAM, a 1 KiB stack at the SRAM's top. */
MEMORY
{
  flash (rx)  : ORIGIN = 0x00400000, LENGTH = 0x00200000
  ram   (rwx) : ORIGIN = 0x20400000, LENGTH = 0x00060000
}
SECTIONS
{
  .vectors ORIGIN(flash) : { KEEP(*(.vectors)) } > flash
  .text : { *(.text*) } > flash
  .bss (NOLOAD) : { _sbss = .; *(.bss*) _ebss = .; } > ram
  _estack = ORIGIN(ram) + LENGTH(ram);
  _sstack = _estack - 0x400;
}
