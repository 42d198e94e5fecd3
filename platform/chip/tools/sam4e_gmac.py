"""Ethernet MAC of the SAM4E (control and interrupt registers only)."""
from chipgen import Header

h = Header("sam4e", "sam4e_gmac.h", """
Ethernet MAC (GMAC) of the SAM4E: network control and the interrupt registers.  The SAM4E
image does not use the GMAC; only the registers whose offsets match the SAM E70's are laid
out.  Unlike the E70, GMAC_IMR is read-only here.""")
REGS = [
    (0x000, "RW", "GMAC_NCR", "network control"),
    (0x004, "RW", "GMAC_NCFGR", "network configuration"),
    (0x008, "R", "GMAC_NSR", "network status"),
    (0x00C, "RW", "GMAC_UR", "user"),
    (0x010, "RW", "GMAC_DCFGR", "DMA configuration"),
    (0x014, "RW", "GMAC_TSR", "transmit status"),
    (0x018, "RW", "GMAC_RBQB", "receive buffer queue base"),
    (0x01C, "RW", "GMAC_TBQB", "transmit buffer queue base"),
    (0x020, "RW", "GMAC_RSR", "receive status"),
    (0x024, "R", "GMAC_ISR", "interrupt status, cleared on read"),
    (0x028, "W", "GMAC_IER", "interrupt enable"),
    (0x02C, "W", "GMAC_IDR", "interrupt disable"),
    (0x030, "R", "GMAC_IMR", "interrupt mask (1 = masked)"),
    (0x034, "RW", "GMAC_MAN", "PHY maintenance"),
]
h.struct("Gmac", "GMAC register file (control part).", REGS)
h.instances("Gmac", [("GMAC", 0x40034000)])
h.fields("GMAC_NCR", [("LB", 0), ("LBL", 1), ("RXEN", 2), ("TXEN", 3), ("MPE", 4),
                      ("CLRSTAT", 5), ("INCSTAT", 6), ("WESTAT", 7), ("BP", 8), ("TSTART", 9),
                      ("THALT", 10)])
h.fields("GMAC_NSR", [("MDIO", 1), ("IDLE", 2)])
IRQ = [("MFS", 0), ("RCOMP", 1), ("RXUBR", 2), ("TXUBR", 3), ("TUR", 4), ("RLEX", 5),
       ("TFC", 6), ("TCOMP", 7), ("ROVR", 10), ("HRESP", 11), ("PFNZ", 12), ("PTZ", 13),
       ("PFTR", 14)]
for reg in ("GMAC_ISR", "GMAC_IER", "GMAC_IDR", "GMAC_IMR"):
    h.fields(reg, IRQ)
h.fields("GMAC_MAN", [("DATA", 0, 16), ("WTN", 16, 2), ("REGA", 18, 5), ("PHYA", 23, 5),
                      ("OP", 28, 2), ("CLTTO", 30), ("WZO", 31)])
h.defines([("REG_" + name, "(GMAC->%s)" % name) for _, _, name, _ in REGS], "Register names.")
h.write()
