"""Pulse-width modulation controller PWM of the SAM4E."""
from chipgen import Header, bits

h = Header("sam4e", "sam4e_pwm.h", """
Pulse-width modulation controller (PWM) of the SAM4E: four channels, eight comparison
units and a transmit PDC for the synchronous channels' duty cycles.  Its channel block
sits at 0x200 with stride 0x20, as on the SAM E70; the global registers differ (no DMAR,
spread spectrum or leading-edge blanking).""")
CH_REGS = [
    (0x00, "RW", "PWM_CMR", "channel mode"),
    (0x04, "RW", "PWM_CDTY", "duty cycle"),
    (0x08, "W", "PWM_CDTYUPD", "duty cycle update (double-buffered)"),
    (0x0C, "RW", "PWM_CPRD", "period"),
    (0x10, "W", "PWM_CPRDUPD", "period update (double-buffered)"),
    (0x14, "R", "PWM_CCNT", "counter"),
    (0x18, "RW", "PWM_DT", "dead time"),
    (0x1C, "W", "PWM_DTUPD", "dead time update"),
]
h.struct("PwmChNum", "One PWM channel (stride 0x20, from offset 0x200).", CH_REGS, size=0x20)
CMP_REGS = [
    (0x0, "RW", "PWM_CMPV", "comparison value"),
    (0x4, "W", "PWM_CMPVUPD", "comparison value update"),
    (0x8, "RW", "PWM_CMPM", "comparison mode"),
    (0xC, "W", "PWM_CMPMUPD", "comparison mode update"),
]
h.struct("PwmCmp", "One comparison unit (stride 0x10, from offset 0x130).", CMP_REGS, size=0x10)
REGS = [
    (0x000, "RW", "PWM_CLK", "clock"),
    (0x004, "W", "PWM_ENA", "enable"),
    (0x008, "W", "PWM_DIS", "disable"),
    (0x00C, "R", "PWM_SR", "status"),
    (0x010, "W", "PWM_IER1", "interrupt enable 1"),
    (0x014, "W", "PWM_IDR1", "interrupt disable 1"),
    (0x018, "R", "PWM_IMR1", "interrupt mask 1"),
    (0x01C, "R", "PWM_ISR1", "interrupt status 1, cleared on read"),
    (0x020, "RW", "PWM_SCM", "sync channels mode"),
    (0x028, "RW", "PWM_SCUC", "sync channels update control"),
    (0x02C, "RW", "PWM_SCUP", "sync channels update period"),
    (0x030, "W", "PWM_SCUPUPD", "sync channels update period update"),
    (0x034, "W", "PWM_IER2", "interrupt enable 2"),
    (0x038, "W", "PWM_IDR2", "interrupt disable 2"),
    (0x03C, "R", "PWM_IMR2", "interrupt mask 2"),
    (0x040, "R", "PWM_ISR2", "interrupt status 2, cleared on read"),
    (0x044, "RW", "PWM_OOV", "output override value"),
    (0x048, "RW", "PWM_OS", "output selection"),
    (0x04C, "W", "PWM_OSS", "output selection set"),
    (0x050, "W", "PWM_OSC", "output selection clear"),
    (0x054, "W", "PWM_OSSUPD", "output selection set update"),
    (0x058, "W", "PWM_OSCUPD", "output selection clear update"),
    (0x05C, "RW", "PWM_FMR", "fault mode"),
    (0x060, "R", "PWM_FSR", "fault status"),
    (0x064, "W", "PWM_FCR", "fault clear"),
    (0x068, "RW", "PWM_FPV", "fault protection value"),
    (0x07C, "RW", "PWM_ELMR[2]", "event line 0/1 mode"),
    (0x0B0, "RW", "PWM_SMMR", "stepper motor mode"),
    (0x0E4, "W", "PWM_WPCR", "write protection control"),
    (0x0E8, "R", "PWM_WPSR", "write protection status"),
    (0x108, "RW", "PWM_TPR", "PDC transmit pointer"),
    (0x10C, "RW", "PWM_TCR", "PDC transmit counter"),
    (0x118, "RW", "PWM_TNPR", "PDC transmit next pointer"),
    (0x11C, "RW", "PWM_TNCR", "PDC transmit next counter"),
    (0x120, "W", "PWM_PTCR", "PDC transfer control"),
    (0x124, "R", "PWM_PTSR", "PDC transfer status"),
    (0x130, "PwmCmp", "PWM_CMP[8]", "comparison units 0..7"),
    (0x200, "PwmChNum", "PWM_CH_NUM[4]", "channels 0..3"),
]
h.struct("Pwm", "PWM controller register file.", REGS)
h.instances("Pwm", [("PWM", 0x40000000)])
h.defines([("PWM_COUNTER_MASK", "0xFFFFu")],
          "Width of the channel counters taken as 16 bits, as on the SAM E70.")
PRE = {"CLK": 0, "CLK_DIV2": 1, "CLK_DIV4": 2, "CLK_DIV8": 3, "CLK_DIV16": 4, "CLK_DIV32": 5,
       "CLK_DIV64": 6, "CLK_DIV128": 7, "CLK_DIV256": 8, "CLK_DIV512": 9, "CLK_DIV1024": 10}
h.fields("PWM_CLK", [("DIVA", 0, 8), ("PREA", 8, 4, PRE), ("DIVB", 16, 8), ("PREB", 24, 4, PRE)])
for reg in ("PWM_ENA", "PWM_DIS", "PWM_SR"):
    h.fields(reg, bits("CHID", 4))
for reg in ("PWM_IER1", "PWM_IDR1", "PWM_IMR1", "PWM_ISR1"):
    h.fields(reg, bits("CHID", 4) + bits("FCHID", 4, 16))
h.fields("PWM_SCM", bits("SYNC", 4) + [
    ("UPDM", 16, 2, {"MODE0": 0, "MODE1": 1, "MODE2": 2}), ("PTRM", 20), ("PTRCS", 21, 3)])
h.fields("PWM_SCUC", [("UPDULOCK", 0)])
h.fields("PWM_SCUP", [("UPR", 0, 4), ("UPRCNT", 4, 4)])
h.fields("PWM_SCUPUPD", [("UPRUPD", 0, 4)])
for reg in ("PWM_IER2", "PWM_IDR2", "PWM_IMR2", "PWM_ISR2"):
    h.fields(reg, [("WRDY", 0), ("ENDTX", 1), ("TXBUFE", 2), ("UNRE", 3)] + bits("CMPM", 8, 8) +
             bits("CMPU", 8, 16))
h.fields("PWM_OOV", bits("OOVH", 4) + bits("OOVL", 4, 16))
h.fields("PWM_OS", bits("OSH", 4) + bits("OSL", 4, 16))
h.fields("PWM_OSS", bits("OSSH", 4) + bits("OSSL", 4, 16))
h.fields("PWM_OSC", bits("OSCH", 4) + bits("OSCL", 4, 16))
h.fields("PWM_OSSUPD", bits("OSSUPH", 4) + bits("OSSUPL", 4, 16))
h.fields("PWM_OSCUPD", bits("OSCUPH", 4) + bits("OSCUPL", 4, 16))
h.fields("PWM_FMR", [("FPOL", 0, 8), ("FMOD", 8, 8), ("FFIL", 16, 8)])
h.fields("PWM_FSR", [("FIV", 0, 8), ("FS", 8, 8)])
h.fields("PWM_FCR", [("FCLR", 0, 8)])
h.fields("PWM_ELMR", bits("CSEL", 8))
h.fields("PWM_SMMR", bits("GCEN", 2) + bits("DOWN", 2, 16))
h.fields("PWM_WPCR", [("WPCMD", 0, 2, {"DISABLE_SW_PROT": 0, "ENABLE_SW_PROT": 1,
                                       "ENABLE_HW_PROT": 2})] + bits("WPRG", 6, 2) +
         [("WPKEY", 8, 24, {"PASSWD": 0x50574D})])
h.fields("PWM_WPSR", bits("WPSWS", 6) + [("WPVS", 7)] + bits("WPHWS", 6, 8) +
         [("WPVSRC", 16, 16)])
h.fields("PWM_CMPV", [("CV", 0, 24), ("CVM", 24)])
h.fields("PWM_CMPVUPD", [("CVUPD", 0, 24), ("CVMUPD", 24)])
h.fields("PWM_CMPM", [("CEN", 0), ("CTR", 4, 4), ("CPR", 8, 4), ("CPRCNT", 12, 4),
                      ("CUPR", 16, 4), ("CUPRCNT", 20, 4)])
h.fields("PWM_CMPMUPD", [("CENUPD", 0), ("CTRUPD", 4, 4), ("CPRUPD", 8, 4), ("CUPRUPD", 16, 4)])
h.fields("PWM_CMR", [
    ("CPRE", 0, 4, {"MCK": 0, "MCK_DIV_2": 1, "MCK_DIV_4": 2, "MCK_DIV_8": 3, "MCK_DIV_16": 4,
                    "MCK_DIV_32": 5, "MCK_DIV_64": 6, "MCK_DIV_128": 7, "MCK_DIV_256": 8,
                    "MCK_DIV_512": 9, "MCK_DIV_1024": 10, "CLKA": 11, "CLKB": 12}),
    ("CALG", 8), ("CPOL", 9), ("CES", 10), ("UPDS", 11), ("DPOLI", 12), ("TCTS", 13),
    ("DTE", 16), ("DTHI", 17), ("DTLI", 18)])
h.fields("PWM_CDTY", [("CDTY", 0, 24)])
h.fields("PWM_CDTYUPD", [("CDTYUPD", 0, 24)])
h.fields("PWM_CPRD", [("CPRD", 0, 24)])
h.fields("PWM_CPRDUPD", [("CPRDUPD", 0, 24)])
h.fields("PWM_CCNT", [("CNT", 0, 24)])
h.fields("PWM_DT", [("DTH", 0, 16), ("DTL", 16, 16)])
h.fields("PWM_DTUPD", [("DTHUPD", 0, 16), ("DTLUPD", 16, 16)])
pairs = []
for _, _, name, _ in REGS:
    base = name.split("[")[0]
    if base in ("PWM_CMP", "PWM_CH_NUM"):
        continue
    if base == "PWM_ELMR":
        pairs += [("REG_PWM_ELMR%d" % i, "(PWM->PWM_ELMR[%d])" % i) for i in range(2)]
        continue
    pairs.append(("REG_%s" % base, "(PWM->%s)" % base))
for k in range(8):
    pairs += [("REG_%s%d" % (n, k), "(PWM->PWM_CMP[%d].%s)" % (k, n)) for _, _, n, _ in CMP_REGS]
for ch in range(4):
    pairs += [("REG_%s%d" % (n, ch), "(PWM->PWM_CH_NUM[%d].%s)" % (ch, n)) for _, _, n, _ in CH_REGS]
h.defines(pairs, "Register names: REG_PWM_Xc is register X of channel (or comparison unit) c.")
h.write()
