"""Enhanced embedded flash controller of the SAM E70."""
from chipgen import Header

h = Header("same70", "same70_efc.h", """
Enhanced embedded flash controller (EEFC) of the SAM E70: flash wait states and the
flash command interface (key 0x5A in every command).""")
REGS = [
    (0x00, "RW", "EEFC_FMR", "flash mode"),
    (0x04, "W", "EEFC_FCR", "flash command"),
    (0x08, "R", "EEFC_FSR", "flash status"),
    (0x0C, "R", "EEFC_FRR", "flash result"),
    (0xE4, "RW", "EEFC_WPMR", "write protection mode"),
]
h.struct("Efc", "EEFC register file.", REGS)
h.instances("Efc", [("EFC", 0x400E0C00)])
h.fields("EEFC_FMR", [("FRDY", 0), ("FWS", 8, 4), ("SCOD", 16), ("CLOE", 26)])
h.fields("EEFC_FCR", [("FCMD", 0, 8, {"GETD": 0x00, "WP": 0x01, "WPL": 0x02, "EWP": 0x03,
                                      "EWPL": 0x04, "EA": 0x05, "EPA": 0x07, "SLB": 0x08,
                                      "CLB": 0x09, "GLB": 0x0A, "SGPB": 0x0B, "CGPB": 0x0C,
                                      "GGPB": 0x0D, "STUI": 0x0E, "SPUI": 0x0F, "GCALB": 0x10,
                                      "ES": 0x11, "WUS": 0x12, "EUS": 0x13, "STUS": 0x14,
                                      "SPUS": 0x15}),
                      ("FARG", 8, 16), ("FKEY", 24, 8, {"PASSWD": 0x5A})])
h.fields("EEFC_FSR", [("FRDY", 0), ("FCMDE", 1), ("FLOCKE", 2), ("FLERR", 3),
                      ("UECCELSB", 16), ("MECCELSB", 17), ("UECCEMSB", 18), ("MECCEMSB", 19)])
h.fields("EEFC_WPMR", [("WPEN", 0), ("WPKEY", 8, 24, {"PASSWD": 0x454643})])
h.defines([("REG_" + n, "(EFC->%s)" % n) for _, _, n, _ in REGS], "Register names.")
h.write()
