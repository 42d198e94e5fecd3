"""Watchdog, reset and supply controllers of the SAM4E."""
from chipgen import Header
import sysctrl_common as sc

h = Header("sam4e", "sam4e_sysctrl.h", """
System controller blocks of the SAM4E: watchdog (WDT), reset controller (RSTC) and supply
controller (SUPC), at the same addresses and offsets as on the SAM E70.  Every control
write carries the key 0xA5.""")
sc.wdt(h, 0x400E1850)
sc.rstc_supc(h, 0x400E1800, 0x400E1810)
h.write()
