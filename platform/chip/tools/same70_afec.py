"""Analog front-end controllers AFEC0 and AFEC1 of the SAM E70."""
from chipgen import Header, bits

h = Header("same70", "same70_afec.h", """
Analog front-end controllers (12-bit ADC with gain, offset and averaging) AFEC0 and AFEC1
of the SAM E70, twelve channels each.  On AFEC0, channel 11 is the internal temperature
sensor.  CDR and COCR act on the channel chosen in CSELR.""")
REGS = [
    (0x00, "W", "AFEC_CR", "control"),
    (0x04, "RW", "AFEC_MR", "mode"),
    (0x08, "RW", "AFEC_EMR", "extended mode"),
    (0x0C, "RW", "AFEC_SEQ1R", "channel sequence 1 (slots 0..7)"),
    (0x10, "RW", "AFEC_SEQ2R", "channel sequence 2 (slots 8..11)"),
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
    (0x60, "RW", "AFEC_DIFFR", "channel differential"),
    (0x64, "RW", "AFEC_CSELR", "channel selection"),
    (0x68, "R", "AFEC_CDR", "channel data (channel in CSELR)"),
    (0x6C, "RW", "AFEC_COCR", "channel offset compensation (channel in CSELR)"),
    (0x70, "RW", "AFEC_TEMPMR", "temperature sensor mode"),
    (0x74, "RW", "AFEC_TEMPCWR", "temperature compare window"),
    (0x94, "RW", "AFEC_ACR", "analog control"),
    (0xA0, "RW", "AFEC_SHMR", "sample and hold mode"),
    (0xD0, "RW", "AFEC_COSR", "correction select"),
    (0xD4, "RW", "AFEC_CVR", "correction values"),
    (0xD8, "RW", "AFEC_CECR", "channel error correction"),
    (0xE4, "RW", "AFEC_WPMR", "write protection mode"),
    (0xE8, "R", "AFEC_WPSR", "write protection status"),
]
h.struct("Afec", "AFEC register file.", REGS)
h.instances("Afec", [("AFEC0", 0x4003C000), ("AFEC1", 0x40064000)])
h.defines([("AFEC_CHANNEL_COUNT", "12u"), ("AFEC_TEMPERATURE_CHANNEL", "11u")],
          "Channels per controller, and the one wired to the temperature sensor.")
h.fields("AFEC_CR", [("SWRST", 0), ("START", 1)])
h.comment("Mode.  The documentation recommends TRANSFER = 2 (reset value 3); ONE must be\n"
          "written 1.")
h.fields("AFEC_MR", [
    ("TRGEN", 0, 1, {"DIS": 0, "EN": 1}),
    ("TRGSEL", 1, 3, {"AFEC_TRIG0": 0, "AFEC_TRIG1": 1, "AFEC_TRIG2": 2, "AFEC_TRIG3": 3,
                      "AFEC_TRIG4": 4, "AFEC_TRIG5": 5, "AFEC_TRIG6": 6}),
    ("SLEEP", 5, 1, {"NORMAL": 0, "SLEEP": 1}), ("FWUP", 6, 1, {"OFF": 0, "ON": 1}),
    ("FREERUN", 7, 1, {"OFF": 0, "ON": 1}), ("PRESCAL", 8, 8),
    ("STARTUP", 16, 4, {"SUT0": 0, "SUT8": 1, "SUT16": 2, "SUT24": 3, "SUT64": 4, "SUT80": 5,
                        "SUT96": 6, "SUT112": 7, "SUT512": 8, "SUT576": 9, "SUT640": 10,
                        "SUT704": 11, "SUT768": 12, "SUT832": 13, "SUT896": 14, "SUT960": 15}),
    ("ONE", 23), ("TRACKTIM", 24, 4), ("TRANSFER", 28, 2), ("USEQ", 31, 1, {"NUM_ORDER": 0,
                                                                          "REG_ORDER": 1})])
h.fields("AFEC_EMR", [
    ("CMPMODE", 0, 2, {"LOW": 0, "HIGH": 1, "IN": 2, "OUT": 3}), ("CMPSEL", 3, 5),
    ("CMPALL", 9), ("CMPFILTER", 12, 2),
    ("RES", 16, 3, {"NO_AVERAGE": 0, "OSR4": 2, "OSR16": 3, "OSR64": 4, "OSR256": 5}),
    ("TAG", 24), ("STM", 25),
    ("SIGNMODE", 28, 2, {"SE_UNSG_DF_SIGN": 0, "SE_SIGN_DF_UNSG": 1, "ALL_UNSIGNED": 2,
                         "ALL_SIGNED": 3})])
h.fields("AFEC_SEQ1R", [("USCH%d" % n, 4 * n, 4) for n in range(8)])
h.fields("AFEC_SEQ2R", [("USCH%d" % (n + 8), 4 * n, 4) for n in range(4)])
for reg in ("AFEC_CHER", "AFEC_CHDR", "AFEC_CHSR"):
    h.fields(reg, bits("CH", 12))
h.fields("AFEC_LCDR", [("LDATA", 0, 16), ("CHNB", 24, 4)])
IRQ = bits("EOC", 12) + [("DRDY", 24), ("GOVRE", 25), ("COMPE", 26), ("TEMPCHG", 30)]
for reg in ("AFEC_IER", "AFEC_IDR", "AFEC_IMR", "AFEC_ISR"):
    h.fields(reg, IRQ)
h.fields("AFEC_OVER", bits("OVRE", 12))
h.fields("AFEC_CWR", [("LOWTHRES", 0, 16), ("HIGHTHRES", 16, 16)])
h.fields("AFEC_CGR", [("GAIN%d" % n, 2 * n, 2) for n in range(12)])
h.fields("AFEC_DIFFR", bits("DIFF", 12))
h.fields("AFEC_CSELR", [("CSEL", 0, 4)])
h.fields("AFEC_CDR", [("DATA", 0, 16)])
h.fields("AFEC_COCR", [("AOFF", 0, 10)])
h.fields("AFEC_TEMPMR", [("RTCT", 0), ("TEMPCMPMOD", 4, 2, {"LOW": 0, "HIGH": 1, "IN": 2,
                                                             "OUT": 3})])
h.fields("AFEC_TEMPCWR", [("TLOWTHRES", 0, 16), ("THIGHTHRES", 16, 16)])
h.fields("AFEC_ACR", [("PGA0EN", 2), ("PGA1EN", 3), ("IBCTL", 8, 2)])
h.fields("AFEC_SHMR", bits("DUAL", 12))
h.fields("AFEC_COSR", [("CSEL", 0)])
h.fields("AFEC_CVR", [("OFFSETCORR", 0, 16), ("GAINCORR", 16, 16)])
h.fields("AFEC_CECR", bits("ECORR", 12))
h.fields("AFEC_WPMR", [("WPEN", 0), ("WPKEY", 8, 24, {"PASSWD": 0x414443})])
h.fields("AFEC_WPSR", [("WPVS", 0), ("WPVSRC", 8, 16)])
pairs = []
for inst in ("AFEC0", "AFEC1"):
    pairs += [("REG_%s_%s" % (inst, name[5:]), "(%s->%s)" % (inst, name)) for _, _, name, _ in REGS]
h.defines(pairs, "Register names.")
h.write()
