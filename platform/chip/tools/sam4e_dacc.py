"""Digital-to-analog converter controller of the SAM4E."""
from chipgen import Header, bits
from sam4e_pdc import PDC_REGS

h = Header("sam4e", "sam4e_dacc.h", """
Digital-to-analog converter controller (DACC) of the SAM4E: two 12-bit channels sharing
one data register (the channel is chosen by MR.USER_SEL, or by a tag in the data), and a
transmit PDC at base + 0x100.""")
# Transmit half of the PDC block plus its control and status words.
PDC = [(0x100 + off, acc, "DACC_" + name[len("PERIPH_"):], "PDC " + note)
       for off, acc, name, note in PDC_REGS
       if name[len("PERIPH_"):].startswith("T") or name.startswith("PERIPH_PT")]
REGS = [
    (0x00, "W", "DACC_CR", "control"),
    (0x04, "RW", "DACC_MR", "mode"),
    (0x10, "W", "DACC_CHER", "channel enable"),
    (0x14, "W", "DACC_CHDR", "channel disable"),
    (0x18, "R", "DACC_CHSR", "channel status"),
    (0x20, "W", "DACC_CDR", "conversion data"),
    (0x24, "W", "DACC_IER", "interrupt enable"),
    (0x28, "W", "DACC_IDR", "interrupt disable"),
    (0x2C, "R", "DACC_IMR", "interrupt mask"),
    (0x30, "R", "DACC_ISR", "interrupt status"),
    (0x94, "RW", "DACC_ACR", "analog current"),
    (0xE4, "RW", "DACC_WPMR", "write protection mode"),
    (0xE8, "R", "DACC_WPSR", "write protection status"),
] + PDC
h.struct("Dacc", "DACC register file with its transmit PDC block.", REGS)
h.instances("Dacc", [("DACC", 0x400B8000)])
h.fields("DACC_CR", [("SWRST", 0)])

# Start-up time in DACC clock periods for each STARTUP value.
startup = {}
for value in range(64):
    periods = [0, 8, 16, 24, 64, 80, 96, 112][value] if value < 8 else 512 + 64 * (value - 8)
    startup["%d" % periods] = value
h.comment("Mode.  STARTUP_n: n DACC clock periods of start-up time; ONE must be written 1.")
h.fields("DACC_MR", [("TRGEN", 0, 1, {"DIS": 0, "EN": 1}),
                     ("TRGSEL", 1, 3, {"TRGSEL%d" % n: n for n in range(8)}),
                     ("WORD", 4, 1, {"HALF": 0, "WORD": 1}), ("ONE", 8),
                     ("USER_SEL", 16, 2, {"CHANNEL0": 0, "CHANNEL1": 1}),
                     ("TAG", 20, 1, {"DIS": 0, "EN": 1}), ("MAXS", 21, 1, {"NORMAL": 0,
                                                                          "MAXIMUM": 1}),
                     ("CLKDIV", 22, 1, {"DIV_2": 0, "DIV_4": 1}),
                     ("STARTUP", 24, 6, startup)])
h.fields("DACC_CHER", bits("CH", 2))
h.fields("DACC_CHDR", bits("CH", 2))
h.fields("DACC_CHSR", bits("CH", 2))
h.fields("DACC_CDR", [("DATA", 0, 32)])
IRQ = [("TXRDY", 0), ("EOC", 1), ("ENDTX", 2), ("TXBUFE", 3)]
for reg in ("DACC_IER", "DACC_IDR", "DACC_IMR", "DACC_ISR"):
    h.fields(reg, IRQ)
h.fields("DACC_ACR", [("IBCTLCH0", 0, 2), ("IBCTLCH1", 2, 2), ("IBCTLDACCORE", 8, 2)])
h.fields("DACC_WPMR", [("WPEN", 0), ("WPKEY", 8, 24, {"PASSWD": 0x444143})])
h.fields("DACC_WPSR", [("WPVS", 0), ("WPVSRC", 8, 8)])
h.defines([("REG_" + name, "(DACC->%s)" % name) for _, _, name, _ in REGS], "Register names.")
h.write()
