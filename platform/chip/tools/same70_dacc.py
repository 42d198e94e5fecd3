"""Digital-to-analog converter controller of the SAM E70."""
from chipgen import Header, bits

h = Header("same70", "same70_dacc.h", """
Digital-to-analog converter controller (DACC) of the SAM E70: two 12-bit channels,
DAC0 on PB13 and DAC1 on PD0, free-running, max-speed or triggered (DATRG on PA2).""")
REGS = [
    (0x00, "W", "DACC_CR", "control"),
    (0x04, "RW", "DACC_MR", "mode"),
    (0x08, "RW", "DACC_TRIGR", "trigger"),
    (0x10, "W", "DACC_CHER", "channel enable"),
    (0x14, "W", "DACC_CHDR", "channel disable"),
    (0x18, "R", "DACC_CHSR", "channel status"),
    (0x1C, "W", "DACC_CDR[2]", "conversion data, channel 0 and 1"),
    (0x24, "W", "DACC_IER", "interrupt enable"),
    (0x28, "W", "DACC_IDR", "interrupt disable"),
    (0x2C, "R", "DACC_IMR", "interrupt mask"),
    (0x30, "R", "DACC_ISR", "interrupt status"),
    (0x94, "RW", "DACC_ACR", "analog current"),
    (0xE4, "RW", "DACC_WPMR", "write protection mode"),
    (0xE8, "R", "DACC_WPSR", "write protection status"),
]
h.struct("Dacc", "DACC register file.", REGS)
h.instances("Dacc", [("DACC", 0x40040000)])
h.fields("DACC_CR", [("SWRST", 0)])
h.fields("DACC_MR", [("MAXS0", 0, 1, {"TRIG_EVENT": 0, "MAXIMUM": 1}),
                     ("MAXS1", 1, 1, {"TRIG_EVENT": 0, "MAXIMUM": 1}),
                     ("WORD", 4, 1, {"DISABLED": 0, "ENABLED": 1}), ("ZERO", 5),
                     ("DIFF", 23, 1, {"DISABLED": 0, "ENABLED": 1}), ("PRESCALER", 24, 4)])
h.fields("DACC_TRIGR", [("TRGEN0", 0), ("TRGEN1", 1),
                        ("TRGSEL0", 4, 3, {"TRGSEL0": 0, "TRGSEL1": 1, "TRGSEL2": 2,
                                           "TRGSEL3": 3, "TRGSEL4": 4, "TRGSEL5": 5,
                                           "TRGSEL6": 6, "TRGSEL7": 7}),
                        ("TRGSEL1", 8, 3, {"TRGSEL0": 0, "TRGSEL1": 1, "TRGSEL2": 2,
                                           "TRGSEL3": 3, "TRGSEL4": 4, "TRGSEL5": 5,
                                           "TRGSEL6": 6, "TRGSEL7": 7}),
                        ("OSR0", 16, 3, {"OSR_1": 0, "OSR_2": 1, "OSR_4": 2, "OSR_8": 3,
                                         "OSR_16": 4, "OSR_32": 5}),
                        ("OSR1", 20, 3, {"OSR_1": 0, "OSR_2": 1, "OSR_4": 2, "OSR_8": 3,
                                         "OSR_16": 4, "OSR_32": 5})])
h.comment("Trigger source 0 is the DATRG input pin.")
h.fields("DACC_CHER", bits("CH", 2))
h.fields("DACC_CHDR", bits("CH", 2))
h.fields("DACC_CHSR", bits("CH", 2) + bits("DACRDY", 2, 8))
h.fields("DACC_CDR", [("DATA0", 0, 16), ("DATA1", 16, 16)])
IRQ = bits("TXRDY", 2) + bits("EOC", 2, 4)
for reg in ("DACC_IER", "DACC_IDR", "DACC_IMR", "DACC_ISR"):
    h.fields(reg, IRQ)
h.fields("DACC_ACR", [("IBCTLCH0", 0, 2), ("IBCTLCH1", 2, 2)])
h.fields("DACC_WPMR", [("WPEN", 0), ("WPKEY", 8, 24, {"PASSWD": 0x444143})])
h.fields("DACC_WPSR", [("WPVS", 0), ("WPVSRC", 8, 8)])
pairs = []
for _, _, name, _ in REGS:
    if name.startswith("DACC_CDR"):
        pairs += [("REG_DACC_CDR%d" % i, "(DACC->DACC_CDR[%d])" % i) for i in range(2)]
    else:
        pairs.append(("REG_" + name, "(DACC->%s)" % name))
h.defines(pairs, "Register names; REG_DACC_CDRn is channel n's data register.")
h.write()
