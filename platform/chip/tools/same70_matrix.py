"""Bus matrix chip-configuration registers of the SAM E70."""
from chipgen import Header

h = Header("same70", "same70_matrix.h", """
Bus matrix of the SAM E70: only its chip-configuration registers are laid out here --
CCFG_SYSIO (debug pins PB4/5/6/7/12 as GPIO or JTAG/SWD/ERASE) and CCFG_PCCR (which
programmable clock, PCK6 or PCK7, is TIMER_CLOCK1 of TC0 channel 0).""")
REGS = [
    (0x114, "RW", "CCFG_SYSIO", "system I/O configuration"),
    (0x118, "RW", "CCFG_PCCR", "peripheral clock configuration"),
]
h.struct("Matrix", "Bus matrix register file (only the configuration words we use).", REGS)
h.instances("Matrix", [("MATRIX", 0x40088000)])
h.comment("A set SYSIOn bit gives pin PBn to the PIO instead of its system function.")
h.fields("CCFG_SYSIO", [("SYSIO4", 4), ("SYSIO5", 5), ("SYSIO6", 6), ("SYSIO7", 7),
                        ("SYSIO12", 12)])
h.fields("CCFG_PCCR", [("TC0CC", 20), ("I2SC0CC", 21), ("I2SC1CC", 22)])
h.defines([("REG_" + n, "(MATRIX->%s)" % n) for _, _, n, _ in REGS], "Register names.")
h.write()
