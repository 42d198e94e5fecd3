"""Ethernet MAC of the SAM E70 (the firmware uses its timestamp unit as a clock)."""
from chipgen import Header, bits

h = Header("same70", "same70_gmac.h", """
Gigabit Ethernet MAC (GMAC) of the SAM E70: network control, the interrupt registers of
the main queue and the timestamp unit (TSU).  The boards use only the TSU, as a
nanosecond clock with a comparison interrupt (ISR bit 29, TSUTIMCOMP).  On this chip a
write to GMAC_IMR sets the written bits in GMAC_ISR (a software trigger).""")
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
    (0x030, "RW", "GMAC_IMR", "interrupt mask (1 = masked); a write sets ISR bits"),
    (0x034, "RW", "GMAC_MAN", "PHY maintenance"),
    (0x080, "RW", "GMAC_HRB", "hash register bottom"),
    (0x084, "RW", "GMAC_HRT", "hash register top"),
    (0x088, "RW", "GMAC_SAB1", "specific address 1 bottom"),
    (0x08C, "RW", "GMAC_SAT1", "specific address 1 top"),
    (0x090, "RW", "GMAC_SAB2", "specific address 2 bottom"),
    (0x094, "RW", "GMAC_SAT2", "specific address 2 top"),
    (0x098, "RW", "GMAC_SAB3", "specific address 3 bottom"),
    (0x09C, "RW", "GMAC_SAT3", "specific address 3 top"),
    (0x0A0, "RW", "GMAC_SAB4", "specific address 4 bottom"),
    (0x0A4, "RW", "GMAC_SAT4", "specific address 4 top"),
    (0x0DC, "RW", "GMAC_NSC", "TSU timer comparison, nanoseconds"),
    (0x0E0, "RW", "GMAC_SCL", "TSU timer comparison, seconds low"),
    (0x0E4, "RW", "GMAC_SCH", "TSU timer comparison, seconds high"),
    (0x0E8, "R", "GMAC_EFTSH", "PTP event frame transmitted, seconds high"),
    (0x0EC, "R", "GMAC_EFRSH", "PTP event frame received, seconds high"),
    (0x0F0, "R", "GMAC_PEFTSH", "PTP peer event frame transmitted, seconds high"),
    (0x0F4, "R", "GMAC_PEFRSH", "PTP peer event frame received, seconds high"),
    (0x1BC, "RW", "GMAC_TISUBN", "TSU timer increment, sub-nanoseconds"),
    (0x1C0, "RW", "GMAC_TSH", "TSU timer, seconds high"),
    (0x1D0, "RW", "GMAC_TSL", "TSU timer, seconds low"),
    (0x1D4, "RW", "GMAC_TN", "TSU timer, nanoseconds"),
    (0x1D8, "W", "GMAC_TA", "TSU timer adjust"),
    (0x1DC, "RW", "GMAC_TI", "TSU timer increment"),
    (0x1E0, "R", "GMAC_EFTSL", "PTP event frame transmitted, seconds low"),
    (0x1E4, "R", "GMAC_EFTN", "PTP event frame transmitted, nanoseconds"),
    (0x1E8, "R", "GMAC_EFRSL", "PTP event frame received, seconds low"),
    (0x1EC, "R", "GMAC_EFRN", "PTP event frame received, nanoseconds"),
    (0x1F0, "R", "GMAC_PEFTSL", "PTP peer event frame transmitted, seconds low"),
    (0x1F4, "R", "GMAC_PEFTN", "PTP peer event frame transmitted, nanoseconds"),
    (0x1F8, "R", "GMAC_PEFRSL", "PTP peer event frame received, seconds low"),
    (0x1FC, "R", "GMAC_PEFRN", "PTP peer event frame received, nanoseconds"),
]
h.struct("Gmac", "GMAC register file (the part the firmware reaches).", REGS)
h.instances("Gmac", [("GMAC", 0x40050000)])
h.fields("GMAC_NCR", [("LBL", 1), ("RXEN", 2), ("TXEN", 3), ("MPE", 4), ("CLRSTAT", 5),
                      ("INCSTAT", 6), ("WESTAT", 7), ("BP", 8), ("TSTART", 9), ("THALT", 10),
                      ("TXPF", 11), ("TXZQPF", 12), ("SRTSM", 15), ("ENPBPR", 16),
                      ("TXPBPF", 17), ("FNP", 18), ("TXLPIEN", 19)])
h.fields("GMAC_NCFGR", [("SPD", 0), ("FD", 1), ("DNVLAN", 2), ("JFRAME", 3), ("CAF", 4),
                        ("NBC", 5), ("MTIHEN", 6), ("UNIHEN", 7), ("MAXFS", 8), ("RTY", 12),
                        ("PEN", 13), ("RXBUFO", 14, 2), ("LFERD", 16), ("RFCS", 17),
                        ("CLK", 18, 3, {"MCK_8": 0, "MCK_16": 1, "MCK_32": 2, "MCK_48": 3,
                                        "MCK_64": 4, "MCK_96": 5}),
                        ("DBW", 21, 2), ("DCPF", 23), ("RXCOEN", 24), ("EFRHD", 25),
                        ("IRXFCS", 26), ("IPGSEN", 28), ("RXBP", 29), ("IRXER", 30)])
h.fields("GMAC_NSR", [("MDIO", 1), ("IDLE", 2)])
IRQ = [("MFS", 0), ("RCOMP", 1), ("RXUBR", 2), ("TXUBR", 3), ("TUR", 4), ("RLEX", 5),
       ("TFC", 6), ("TCOMP", 7), ("ROVR", 10), ("HRESP", 11), ("PFNZ", 12), ("PTZ", 13),
       ("PFTR", 14), ("DRQFR", 18), ("SFR", 19), ("DRQFT", 20), ("SFT", 21), ("PDRQFR", 22),
       ("PDRSFR", 23), ("PDRQFT", 24), ("PDRSFT", 25), ("SRI", 26), ("RXLPISBC", 27),
       ("WOL", 28), ("TSUTIMCOMP", 29)]
h.comment("Interrupt causes (same bits in ISR, IER, IDR and IMR).  TSUTIMCOMP: the TSU\n"
          "timer reached NSC/SCL/SCH.")
for reg in ("GMAC_ISR", "GMAC_IER", "GMAC_IDR"):
    h.fields(reg, IRQ)
h.fields("GMAC_IMR", IRQ + [("EXINT", 15)])
h.fields("GMAC_MAN", [("DATA", 0, 16), ("WTN", 16, 2), ("REGA", 18, 5), ("PHYA", 23, 5),
                      ("OP", 28, 2), ("CLTTO", 30), ("WZO", 31)])
h.fields("GMAC_NSC", [("NANOSEC", 0, 22)])
h.fields("GMAC_SCH", [("SECH", 0, 16)])
h.comment("Sub-nanosecond increment: bit n is 2^(n-16) ns per clock.")
h.fields("GMAC_TISUBN", [("LSBTIR", 0, 16)])
h.fields("GMAC_TSH", [("TCS", 0, 16)])
h.fields("GMAC_TN", [("TNS", 0, 30)])
h.fields("GMAC_TA", [("ITDT", 0, 30), ("ADJ", 31)])
h.fields("GMAC_TI", [("CNS", 0, 8), ("ACNS", 8, 8), ("NIT", 16, 8)])
h.defines([("REG_" + name, "(GMAC->%s)" % name) for _, _, name, _ in REGS], "Register names.")
h.write()
