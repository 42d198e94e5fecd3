"""Memory map of the SAM E70."""
from chipgen import Header

h = Header("same70", "same70_memmap.h", """
Memory map of the SAM E70 (ATSAME70Q21B): 2 MiB of flash in 512-byte pages and 384 KiB
of system SRAM, part of which can be given to the TCMs (GPNVM bits 7-8).""", includes=())
h.defines([
    ("IFLASH_ADDR", "0x00400000u"), ("IFLASH_SIZE", "0x00200000u"),
    ("IFLASH_PAGE_SIZE", "512u"), ("IFLASH_LOCK_REGION_SIZE", "8192u"),
    ("IROM_ADDR", "0x00800000u"),
    ("IRAM_ADDR", "0x20400000u"), ("IRAM_SIZE", "0x00060000u"),
    ("DTCM_ADDR", "0x20000000u"), ("ITCM_ADDR", "0x00000000u"),
    ("PERIPH_ADDR", "0x40000000u"), ("QSPIMEM_ADDR", "0x80000000u"),
    ("EBI_CS0_ADDR", "0x60000000u"), ("SCS_ADDR", "0xE000E000u"),
])
h.write()
