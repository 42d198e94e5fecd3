"""Watchdog, reset and supply controllers: the same blocks at the same addresses on the
SAM E70 and the SAM4E, so both chips include one header."""
from chipgen import Header
import sysctrl_common as sc

h = Header("common", "sam_sysctrl.h", """
System controller blocks of the SAM E70 and the SAM4E: watchdog (WDT), reset controller
(RSTC) and supply controller (SUPC), at the same addresses and offsets on both chips.
Every control write carries the key 0xA5.""")
sc.wdt(h, 0x400E1850)
sc.rstc_supc(h, 0x400E1800, 0x400E1810)
h.write()
