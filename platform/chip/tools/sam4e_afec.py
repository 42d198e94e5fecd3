"""Analog front-end controllers AFEC0 and AFEC1 of the SAM4E."""
from chipgen import Header, bits
from sam4e_pdc import PDC_REGS

h = Header("sam4e", "sam4e_afec.h", """
Analog front-end controllers AFEC0 and AFEC1 of the SAM4E (12-bit ADC with gain, offset
and averaging; 16 channel inputs, channel 15 of AFEC0 is the temperature sensor) with a
receive PDC at base + 0x100.  The SAM4E image drives them through platform/ops calls.""")
# Receive half of the PDC block plus its control and status words.
PDC = [(0x100 + off, acc, "AFEC_" + name[len("PERIPH_"):], "PDC " + note)
       for off, acc, name, note in PDC_REGS
       if name[len("PERIPH_"):].startswith("R") or name.startswith("PERIPH_PT")]
REGS = [
    (0x00, "W", "AFEC_CR", "control"),
    (0x04, "RW", "AFEC_MR", "mode"),
    (0x08, "RW", "AFEC_EMR", "extended mode"),
    (0x0C, "RW", "AFEC_SEQ1R", "channel sequence 1"),
    (0x10, "RW", "AFEC_SEQ2R", "channel sequence 2"),
    (0x14, "W", "AFEC_CHER", "channel enable"),
    (0x18, "W", "AFEC_CHDR", "channel disable"),
    (0x1C, "R", "AFEC_CHSR", "channel status"),
    (0x20, "R", "AFEC_LCDR", "last converted data"),
    (0x24, "W", "AFEC_IER", "interrupt enable"),
    (0x28, "W", "AFEC_IDR", "interrupt disable"),
    (0x2C, "R", "AFEC_IMR", "interrupt mask"),
    (0x30, "R", "AFEC_ISR", "interrupt status"),
    (0x4C, "R", "AFEC_OVER", "overrun status"),
    (0x50, "RW", "AFEC_CWR", "compare window"),
    (0x54, "RW", "AFEC_CGR", "channel gain"),
    (0x5C, "RW", "AFEC_CDOR", "channel DC offset"),
    (0x60, "RW", "AFEC_DIFFR", "channel differential"),
    (0x64, "RW", "AFEC_CSELR", "channel selection"),
    (0x68, "R", "AFEC_CDR", "channel data (channel in CSELR)"),
    (0x6C, "RW", "AFEC_COCR", "channel offset compensation (channel in CSELR)"),
    (0x70, "RW", "AFEC_TEMPMR", "temperature sensor mode"),
    (0x74, "RW", "AFEC_TEMPCWR", "temperature compare window"),
    (0x94, "RW", "AFEC_ACR", "analog control"),
    (0xE4, "RW", "AFEC_WPMR", "write protection mode"),
    (0xE8, "R", "AFEC_WPSR", "write protection status"),
] + PDC
h.struct("Afec", "AFEC register file with its receive PDC block.", REGS)
h.instances("Afec", [("AFEC0", 0x400B0000), ("AFEC1", 0x400B4000)])
h.defines([("AFEC_CHANNEL_COUNT", "16u"), ("AFEC_TEMPERATURE_CHANNEL", "15u")],
          "Channels per controller, and the one wired to the temperature sensor.")
h.fields("AFEC_CR", [("SWRST", 0), ("START", 1), ("AUTOCAL", 3)])
h.comment("AUTOCAL starts the automatic calibration; ISR.EOCAL reports its end.")
h.fields("AFEC_MR", [
    ("TRGEN", 0, 1, {"DIS": 0, "EN": 1}), ("TRGSEL", 1, 3),
    ("SLEEP", 5, 1, {"NORMAL": 0, "SLEEP": 1}), ("FWUP", 6, 1, {"OFF": 0, "ON": 1}),
    ("FREERUN", 7, 1, {"OFF": 0, "ON": 1}), ("PRESCAL", 8, 8),
    ("STARTUP", 16, 4, {"SUT0": 0, "SUT8": 1, "SUT16": 2, "SUT24": 3, "SUT64": 4, "SUT80": 5,
                        "SUT96": 6, "SUT112": 7, "SUT512": 8, "SUT576": 9, "SUT640": 10,
                        "SUT704": 11, "SUT768": 12, "SUT832": 13, "SUT896": 14, "SUT960": 15}),
    ("SETTLING", 20, 2, {"AST3": 0, "AST5": 1, "AST9": 2, "AST17": 3}),
    ("ANACH", 23, 1, {"NONE": 0, "ALLOWED": 1}), ("TRACKTIM", 24, 4), ("TRANSFER", 28, 2),
    ("USEQ", 31, 1, {"NUM_ORDER": 0, "REG_ORDER": 1})])
h.fields("AFEC_EMR", [
    ("CMPMODE", 0, 2, {"LOW": 0, "HIGH": 1, "IN": 2, "OUT": 3}), ("CMPSEL", 3, 5),
    ("CMPALL", 9), ("CMPFILTER", 12, 2),
    ("RES", 16, 3, {"NO_AVERAGE": 0, "LOW_RES": 1, "OSR4": 2, "OSR16": 3, "OSR64": 4,
                    "OSR256": 5}),
    ("TAG", 24), ("STM", 25)])
for reg in ("AFEC_CHER", "AFEC_CHDR", "AFEC_CHSR"):
    h.fields(reg, bits("CH", 16))
h.fields("AFEC_LCDR", [("LDATA", 0, 16), ("CHNB", 24, 4)])
IRQ = bits("EOC", 16) + [("DRDY", 24), ("GOVRE", 25), ("COMPE", 26), ("ENDRX", 27),
                         ("RXBUFF", 28), ("TEMPCHG", 30), ("EOCAL", 31)]
for reg in ("AFEC_IER", "AFEC_IDR", "AFEC_IMR", "AFEC_ISR"):
    h.fields(reg, IRQ)
h.fields("AFEC_OVER", bits("OVRE", 16))
h.fields("AFEC_CWR", [("LOWTHRES", 0, 16), ("HIGHTHRES", 16, 16)])
h.fields("AFEC_CGR", [("GAIN%d" % n, 2 * n, 2) for n in range(16)])
h.fields("AFEC_CDOR", bits("OFF", 16))
h.fields("AFEC_DIFFR", bits("DIFF", 16))
h.fields("AFEC_CSELR", [("CSEL", 0, 4)])
h.fields("AFEC_CDR", [("DATA", 0, 16)])
h.fields("AFEC_COCR", [("AOFF", 0, 10)])
h.fields("AFEC_TEMPMR", [("RTCT", 0), ("TEMPCMPMOD", 4, 2, {"LOW": 0, "HIGH": 1, "IN": 2,
                                                             "OUT": 3})])
h.fields("AFEC_TEMPCWR", [("TLOWTHRES", 0, 16), ("THIGHTHRES", 16, 16)])
h.fields("AFEC_ACR", [("PGA0EN", 2), ("PGA1EN", 3), ("IBCTL", 8, 2)])
h.fields("AFEC_WPMR", [("WPEN", 0), ("WPKEY", 8, 24, {"PASSWD": 0x414443})])
h.fields("AFEC_WPSR", [("WPVS", 0), ("WPVSRC", 8, 16)])
pairs = []
for inst in ("AFEC0", "AFEC1"):
    pairs += [("REG_%s_%s" % (inst, name[5:]), "(%s->%s)" % (inst, name)) for _, _, name, _ in REGS]
h.defines(pairs, "Register names.")
h.write()
