"""Two-wire interfaces TWIHS0..TWIHS2 of the SAM E70."""
from chipgen import Header

h = Header("same70", "same70_twihs.h", """
High-speed two-wire interfaces (I2C) TWIHS0..TWIHS2 of the SAM E70.""")
REGS = [
    (0x00, "W", "TWIHS_CR", "control"),
    (0x04, "RW", "TWIHS_MMR", "master mode"),
    (0x08, "RW", "TWIHS_SMR", "slave mode"),
    (0x0C, "RW", "TWIHS_IADR", "internal address"),
    (0x10, "RW", "TWIHS_CWGR", "clock waveform generator"),
    (0x20, "R", "TWIHS_SR", "status"),
    (0x24, "W", "TWIHS_IER", "interrupt enable"),
    (0x28, "W", "TWIHS_IDR", "interrupt disable"),
    (0x2C, "R", "TWIHS_IMR", "interrupt mask"),
    (0x30, "R", "TWIHS_RHR", "receive holding"),
    (0x34, "W", "TWIHS_THR", "transmit holding"),
    (0x38, "RW", "TWIHS_SMBTR", "SMBus timing"),
    (0x44, "RW", "TWIHS_FILTR", "filter"),
    (0x4C, "RW", "TWIHS_SWMR", "SleepWalking matching"),
    (0xE4, "RW", "TWIHS_WPMR", "write protection mode"),
    (0xE8, "R", "TWIHS_WPSR", "write protection status"),
]
h.struct("Twihs", "TWIHS register file.", REGS)
h.instances("Twihs", [("TWIHS0", 0x40018000), ("TWIHS1", 0x4001C000), ("TWIHS2", 0x40060000)])
h.fields("TWIHS_CR", [("START", 0), ("STOP", 1), ("MSEN", 2), ("MSDIS", 3), ("SVEN", 4),
                      ("SVDIS", 5), ("QUICK", 6), ("SWRST", 7), ("HSEN", 8), ("HSDIS", 9),
                      ("SMBEN", 10), ("SMBDIS", 11), ("PECEN", 12), ("PECDIS", 13),
                      ("PECRQ", 14), ("CLEAR", 15), ("ACMEN", 16), ("ACMDIS", 17),
                      ("THRCLR", 24), ("LOCKCLR", 26), ("FIFOEN", 28), ("FIFODIS", 29)])
h.fields("TWIHS_MMR", [("IADRSZ", 8, 2, {"NONE": 0, "1_BYTE": 1, "2_BYTE": 2, "3_BYTE": 3}),
                       ("MREAD", 12), ("DADR", 16, 7)])
h.fields("TWIHS_SMR", [("NACKEN", 0), ("SMDA", 2), ("SMHH", 3), ("SCLWSDIS", 6),
                       ("MASK", 8, 7), ("SADR", 16, 7), ("SADR1EN", 28), ("SADR2EN", 29),
                       ("SADR3EN", 30), ("DATAMEN", 31)])
h.fields("TWIHS_IADR", [("IADR", 0, 24)])
h.comment("t_low = (CLDIV x 2^CKDIV + 3) x t_periph, t_high likewise with CHDIV;\n"
          "hold time = (HOLD + 3) x t_periph outside high-speed mode.")
h.fields("TWIHS_CWGR", [("CLDIV", 0, 8), ("CHDIV", 8, 8), ("CKDIV", 16, 3), ("HOLD", 24, 6)])
IRQ = [("TXCOMP", 0), ("RXRDY", 1), ("TXRDY", 2), ("SVACC", 4), ("GACC", 5), ("OVRE", 6),
       ("UNRE", 7), ("NACK", 8), ("ARBLST", 9), ("SCL_WS", 10), ("EOSACC", 11), ("MCACK", 16),
       ("TOUT", 18), ("PECERR", 19), ("SMBDAM", 20), ("SMBHHM", 21)]
h.fields("TWIHS_SR", IRQ + [("SVREAD", 3), ("SCLWS", 10), ("SCL", 24), ("SDA", 25)])
for reg in ("TWIHS_IER", "TWIHS_IDR", "TWIHS_IMR"):
    h.fields(reg, IRQ)
h.fields("TWIHS_RHR", [("RXDATA", 0, 8)])
h.fields("TWIHS_THR", [("TXDATA", 0, 8)])
h.fields("TWIHS_SMBTR", [("PRESC", 0, 4), ("TLOWS", 8, 8), ("TLOWM", 16, 8), ("THMAX", 24, 8)])
h.fields("TWIHS_FILTR", [("FILT", 0), ("PADFEN", 1), ("PADFCFG", 2), ("THRES", 8, 3)])
h.fields("TWIHS_SWMR", [("SADR1", 0, 7), ("SADR2", 8, 7), ("SADR3", 16, 7), ("DATAM", 24, 8)])
h.fields("TWIHS_WPMR", [("WPEN", 0), ("WPKEY", 8, 24, {"PASSWD": 0x545749})])
h.fields("TWIHS_WPSR", [("WPVS", 0), ("WPVSRC", 8, 24)])
pairs = []
for inst in ("TWIHS0", "TWIHS1", "TWIHS2"):
    pairs += [("REG_%s_%s" % (inst, name[6:]), "(%s->%s)" % (inst, name)) for _, _, name, _ in REGS]
h.defines(pairs, "Register names.")
h.write()
