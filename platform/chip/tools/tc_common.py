"""Timer counter description shared by the SAM E70 and the SAM4E (same register file)."""
from chipgen import bits

CHANNEL_REGS = [
    (0x00, "W", "TC_CCR", "channel control"),
    (0x04, "RW", "TC_CMR", "channel mode"),
    (0x08, "RW", "TC_SMMR", "stepper motor mode"),
    (0x0C, "R", "TC_RAB", "register AB (next captured RA/RB)"),
    (0x10, "R", "TC_CV", "counter value"),
    (0x14, "RW", "TC_RA", "register A"),
    (0x18, "RW", "TC_RB", "register B"),
    (0x1C, "RW", "TC_RC", "register C"),
    (0x20, "R", "TC_SR", "status, cleared on read"),
    (0x24, "W", "TC_IER", "interrupt enable"),
    (0x28, "W", "TC_IDR", "interrupt disable"),
    (0x2C, "R", "TC_IMR", "interrupt mask"),
    (0x30, "RW", "TC_EMR", "extended mode"),
]
BLOCK_REGS = [
    (0x00, "TcChannel", "TC_CHANNEL[3]", "channels 0..2"),
    (0xC0, "W", "TC_BCR", "block control"),
    (0xC4, "RW", "TC_BMR", "block mode"),
    (0xC8, "W", "TC_QIER", "quadrature decoder interrupt enable"),
    (0xCC, "W", "TC_QIDR", "quadrature decoder interrupt disable"),
    (0xD0, "R", "TC_QIMR", "quadrature decoder interrupt mask"),
    (0xD4, "R", "TC_QISR", "quadrature decoder interrupt status"),
    (0xD8, "RW", "TC_FMR", "fault mode"),
    (0xE4, "RW", "TC_WPMR", "write protection mode"),
]
ACTION = {"NONE": 0, "SET": 1, "CLEAR": 2, "TOGGLE": 3}
EDGE = {"NONE": 0, "RISING": 1, "FALLING": 2, "EDGE": 3}
STATUS = [("COVFS", 0), ("LOVRS", 1), ("CPAS", 2), ("CPBS", 3), ("CPCS", 4), ("LDRAS", 5),
          ("LDRBS", 6), ("ETRGS", 7)]
QUAD = [("IDX", 0), ("DIRCHG", 1), ("QERR", 2), ("MPE", 3)]


def channel_fields(h, clocks):
    h.fields("TC_CCR", [("CLKEN", 0), ("CLKDIS", 1), ("SWTRG", 2)])
    h.comment("Channel mode.  Capture mode (WAVE = 0) and waveform mode (WAVE = 1) share the\n"
              "register; the fields of both are given, as the register reads in that mode.")
    h.fields("TC_CMR", [
        ("TCCLKS", 0, 3, clocks), ("CLKI", 3), ("BURST", 4, 2, {"NONE": 0, "XC0": 1, "XC1": 2,
                                                                 "XC2": 3}),
        # capture mode
        ("LDBSTOP", 6), ("LDBDIS", 7), ("ETRGEDG", 8, 2, EDGE), ("ABETRG", 10), ("CPCTRG", 14),
        ("WAVE", 15), ("LDRA", 16, 2, EDGE), ("LDRB", 18, 2, EDGE), ("SBSMPLR", 20, 3, {
            "ONE": 0, "HALF": 1, "FOURTH": 2, "EIGHTH": 3, "SIXTEENTH": 4}),
        # waveform mode
        ("CPCSTOP", 6), ("CPCDIS", 7), ("EEVTEDG", 8, 2, EDGE),
        ("EEVT", 10, 2, {"TIOB": 0, "XC0": 1, "XC1": 2, "XC2": 3}), ("ENETRG", 12),
        ("WAVSEL", 13, 2, {"UP": 0, "UPDOWN": 1, "UP_RC": 2, "UPDOWN_RC": 3}),
        ("ACPA", 16, 2, ACTION), ("ACPC", 18, 2, ACTION), ("AEEVT", 20, 2, ACTION),
        ("ASWTRG", 22, 2, ACTION), ("BCPB", 24, 2, ACTION), ("BCPC", 26, 2, ACTION),
        ("BEEVT", 28, 2, ACTION), ("BSWTRG", 30, 2, ACTION)])
    h.fields("TC_SMMR", [("GCEN", 0), ("DOWN", 1)])
    h.fields("TC_SR", STATUS + [("CLKSTA", 16), ("MTIOA", 17), ("MTIOB", 18)])
    for reg in ("TC_IER", "TC_IDR", "TC_IMR"):
        h.fields(reg, STATUS)
    h.fields("TC_EMR", [("TRIGSRCA", 0, 2, {"EXTERNAL_TIOAx": 0, "PWMx": 1}),
                        ("TRIGSRCB", 4, 2, {"EXTERNAL_TIOBx": 0, "PWMx": 1}),
                        ("NODIVCLK", 8)])


def block_fields(h):
    h.fields("TC_BCR", [("SYNC", 0)])
    h.fields("TC_BMR", [
        ("TC0XC0S", 0, 2, {"TCLK0": 0, "TIOA1": 2, "TIOA2": 3}),
        ("TC1XC1S", 2, 2, {"TCLK1": 0, "TIOA0": 2, "TIOA2": 3}),
        ("TC2XC2S", 4, 2, {"TCLK2": 0, "TIOA0": 2, "TIOA1": 3}),
        ("QDEN", 8), ("POSEN", 9), ("SPEEDEN", 10), ("QDTRANS", 11), ("EDGPHA", 12),
        ("INVA", 13), ("INVB", 14), ("INVIDX", 15), ("SWAP", 16), ("IDXPHB", 17),
        ("AUTOC", 18), ("MAXFILT", 20, 6), ("MAXCMP", 26, 4)])
    for reg in ("TC_QIER", "TC_QIDR", "TC_QIMR"):
        h.fields(reg, QUAD)
    h.fields("TC_QISR", QUAD + [("DIR", 8)])
    h.fields("TC_FMR", [("ENCF0", 0), ("ENCF1", 1)])
    h.fields("TC_WPMR", [("WPEN", 0), ("WPKEY", 8, 24, {"PASSWD": 0x54494D})])


def reg_names(blocks):
    """REG_TCn_Xc for channel registers and REG_TCn_X for block registers."""
    pairs = []
    for block in blocks:
        for channel in range(3):
            for _, _, name, _ in CHANNEL_REGS:
                pairs.append(("REG_%s_%s%d" % (block, name[3:], channel),
                              "(%s->TC_CHANNEL[%d].%s)" % (block, channel, name)))
        for _, _, name, _ in BLOCK_REGS[1:]:
            pairs.append(("REG_%s_%s" % (block, name[3:]), "(%s->%s)" % (block, name)))
    return pairs
