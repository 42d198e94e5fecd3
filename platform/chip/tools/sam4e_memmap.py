"""Memory map of the SAM4E."""
from chipgen import Header

h = Header("sam4e", "sam4e_memmap.h", """
Memory map of the SAM4E (ATSAM4E16E): 1 MiB of flash in 512-byte pages (8 KiB lock
regions) and 128 KiB of SRAM, both with bit-band aliases.""", includes=())
h.defines([
    ("IFLASH_ADDR", "0x00400000u"), ("IFLASH_SIZE", "0x00100000u"),
    ("IFLASH_PAGE_SIZE", "512u"), ("IFLASH_LOCK_REGION_SIZE", "8192u"),
    ("IROM_ADDR", "0x00800000u"),
    ("IRAM_ADDR", "0x20000000u"), ("IRAM_SIZE", "0x00020000u"),
    ("IRAM_BITBAND_ADDR", "0x22000000u"), ("PERIPH_ADDR", "0x40000000u"),
    ("PERIPH_BITBAND_ADDR", "0x42000000u"), ("SCS_ADDR", "0xE000E000u"),
])
h.write()
