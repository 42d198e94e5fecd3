"""Watchdog, reset and supply controllers of the SAM E70."""
from chipgen import Header
import sysctrl_common as sc

h = Header("same70", "same70_sysctrl.h", """
System controller blocks of the SAM E70: watchdog (WDT), reset controller (RSTC) and
supply controller (SUPC).  Every control write carries the key 0xA5.""")
sc.wdt(h, 0x400E1850)
sc.rstc_supc(h, 0x400E1800, 0x400E1810)
h.write()
