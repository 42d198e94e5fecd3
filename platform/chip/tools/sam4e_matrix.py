"""Bus matrix chip-configuration register of the SAM4E."""
from chipgen import Header

h = Header("sam4e", "sam4e_matrix.h", """
Bus matrix of the SAM4E: only CCFG_SYSIO (debug and erase pins PB4/5/6/7/12 as GPIO or
their system function) is laid out.""")
REGS = [(0x114, "RW", "CCFG_SYSIO", "system I/O configuration")]
h.struct("Matrix", "Bus matrix register file (only the configuration word we use).", REGS)
h.instances("Matrix", [("MATRIX", 0x400E0200)])
h.comment("A set SYSIOn bit gives pin PBn to the PIO instead of its system function.")
h.fields("CCFG_SYSIO", [("SYSIO4", 4), ("SYSIO5", 5), ("SYSIO6", 6), ("SYSIO7", 7),
                        ("SYSIO12", 12)])
h.defines([("REG_" + n, "(MATRIX->%s)" % n) for _, _, n, _ in REGS], "Register names.")
h.write()
