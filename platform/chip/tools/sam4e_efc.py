"""Enhanced embedded flash controller of the SAM4E."""
from chipgen import Header

h = Header("sam4e", "sam4e_efc.h", """
Enhanced embedded flash controller (EEFC) of the SAM4E: flash wait states and the flash
command interface (key 0x5A in every command).""")
REGS = [
    (0x00, "RW", "EEFC_FMR", "flash mode"),
    (0x04, "W", "EEFC_FCR", "flash command"),
    (0x08, "R", "EEFC_FSR", "flash status"),
    (0x0C, "R", "EEFC_FRR", "flash result"),
]
h.struct("Efc", "EEFC register file.", REGS)
h.instances("Efc", [("EFC", 0x400E0A00)])
h.fields("EEFC_FMR", [("FRDY", 0), ("FWS", 8, 4), ("SCOD", 16), ("FAM", 24), ("CLOE", 26)])
h.fields("EEFC_FCR", [("FCMD", 0, 8, {"GETD": 0x00, "WP": 0x01, "WPL": 0x02, "EWP": 0x03,
                                      "EWPL": 0x04, "EA": 0x05, "EPA": 0x07, "SLB": 0x08,
                                      "CLB": 0x09, "GLB": 0x0A, "SGPB": 0x0B, "CGPB": 0x0C,
                                      "GGPB": 0x0D, "STUI": 0x0E, "SPUI": 0x0F, "GCALB": 0x10,
                                      "ES": 0x11, "WUS": 0x12, "EUS": 0x13, "STUS": 0x14,
                                      "SPUS": 0x15}),
                      ("FARG", 8, 16), ("FKEY", 24, 8, {"PASSWD": 0x5A})])
h.fields("EEFC_FSR", [("FRDY", 0), ("FCMDE", 1), ("FLOCKE", 2), ("FLERR", 3)])
h.defines([("REG_" + n, "(EFC->%s)" % n) for _, _, n, _ in REGS], "Register names.")
h.write()
