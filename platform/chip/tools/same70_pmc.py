"""Power management controller of the SAM E70."""
from chipgen import Header, bits

h = Header("same70", "same70_pmc.h", """
Power management controller (PMC) of the SAM E70: clock sources, the PLL, the master
clock, the programmable clocks PCK0..7 and the peripheral clock gates.""")

h.struct("Pmc", "PMC register file (base 0x400E0600).", [
    (0x000, "W", "PMC_SCER", "system clock enable"),
    (0x004, "W", "PMC_SCDR", "system clock disable"),
    (0x008, "R", "PMC_SCSR", "system clock status"),
    (0x010, "W", "PMC_PCER0", "peripheral clock enable, ids 7..31"),
    (0x014, "W", "PMC_PCDR0", "peripheral clock disable, ids 7..31"),
    (0x018, "R", "PMC_PCSR0", "peripheral clock status, ids 7..31"),
    (0x01C, "RW", "CKGR_UCKR", "UTMI clock"),
    (0x020, "RW", "CKGR_MOR", "main oscillator"),
    (0x024, "RW", "CKGR_MCFR", "main clock frequency measure"),
    (0x028, "RW", "CKGR_PLLAR", "PLLA"),
    (0x030, "RW", "PMC_MCKR", "master clock"),
    (0x038, "RW", "PMC_USB", "USB clock"),
    (0x040, "RW", "PMC_PCK[8]", "programmable clocks 0..7"),
    (0x060, "W", "PMC_IER", "interrupt enable"),
    (0x064, "W", "PMC_IDR", "interrupt disable"),
    (0x068, "R", "PMC_SR", "status"),
    (0x06C, "R", "PMC_IMR", "interrupt mask"),
    (0x070, "RW", "PMC_FSMR", "fast start-up mode"),
    (0x074, "RW", "PMC_FSPR", "fast start-up polarity"),
    (0x078, "W", "PMC_FOCR", "fault output clear"),
    (0x0E4, "RW", "PMC_WPMR", "write protection mode"),
    (0x0E8, "R", "PMC_WPSR", "write protection status"),
    (0x100, "W", "PMC_PCER1", "peripheral clock enable, ids 32..63"),
    (0x104, "W", "PMC_PCDR1", "peripheral clock disable, ids 32..63"),
    (0x108, "R", "PMC_PCSR1", "peripheral clock status, ids 32..63"),
    (0x10C, "RW", "PMC_PCR", "peripheral control (any id, generic clock)"),
    (0x110, "RW", "PMC_OCR", "main RC oscillator calibration"),
    (0x130, "RW", "PMC_PMMR", "PLL maximum multiplier"),
])
h.instances("Pmc", [("PMC", 0x400E0600)])

h.comment("System clocks: USB clock and the eight programmable clock outputs.")
sys_clocks = [("USBCLK", 5)] + bits("PCK", 8, 8)
h.fields("PMC_SCER", sys_clocks)
h.fields("PMC_SCDR", sys_clocks)
h.fields("PMC_SCSR", [("HCLKS", 0)] + sys_clocks)

h.fields("CKGR_UCKR", [("UPLLEN", 16), ("UPLLCOUNT", 20, 4)])
h.fields("CKGR_MOR", [
    ("MOSCXTEN", 0), ("MOSCXTBY", 1), ("WAITMODE", 2), ("MOSCRCEN", 3),
    ("MOSCRCF", 4, 3, {"4_MHz": 0, "8_MHz": 1, "12_MHz": 2}),
    ("MOSCXTST", 8, 8), ("KEY", 16, 8, {"PASSWD": 0x37}),
    ("MOSCSEL", 24), ("CFDEN", 25), ("XT32KFME", 26)])
h.fields("CKGR_MCFR", [("MAINF", 0, 16), ("MAINFRDY", 16), ("RCMEAS", 20), ("CCSS", 24)])
h.comment("PLLA output = input x (MULA + 1) / DIVA; DIVA 0 stops the PLL.  ONE must be written 1.")
h.fields("CKGR_PLLAR", [("DIVA", 0, 8, {"0": 0, "BYPASS": 1}), ("PLLACOUNT", 8, 6),
                        ("MULA", 16, 11), ("ONE", 29)])
h.fields("PMC_MCKR", [
    ("CSS", 0, 2, {"SLOW_CLK": 0, "MAIN_CLK": 1, "PLLA_CLK": 2, "UPLL_CLK": 3}),
    ("PRES", 4, 3, {"CLK_1": 0, "CLK_2": 1, "CLK_4": 2, "CLK_8": 3, "CLK_16": 4,
                    "CLK_32": 5, "CLK_64": 6, "CLK_3": 7}),
    ("MDIV", 8, 2, {"EQ_PCK": 0, "PCK_DIV2": 1, "PCK_DIV4": 2, "PCK_DIV3": 3}),
    ("UPLLDIV2", 13)])
h.fields("PMC_USB", [("USBS", 0), ("USBDIV", 8, 4)])
h.comment("Programmable clock n: source and prescaler; the output is source / (PRES + 1).")
h.fields("PMC_PCK", [
    ("CSS", 0, 3, {"SLOW_CLK": 0, "MAIN_CLK": 1, "PLLA_CLK": 2, "UPLL_CLK": 3, "MCK": 4}),
    ("PRES", 4, 8)])
status = [("MOSCXTS", 0), ("LOCKA", 1), ("MCKRDY", 3), ("LOCKU", 6), ("OSCSELS", 7)] + \
    bits("PCKRDY", 8, 8) + [("MOSCSELS", 16), ("MOSCRCS", 17), ("CFDEV", 18), ("CFDS", 19),
                            ("FOS", 20), ("XT32KERR", 21)]
h.fields("PMC_IER", [s for s in status if s[0] not in ("OSCSELS", "CFDS")])
h.fields("PMC_IDR", [s for s in status if s[0] not in ("OSCSELS", "CFDS")])
h.fields("PMC_SR", status)
h.fields("PMC_IMR", [s for s in status if s[0] not in ("OSCSELS", "CFDS")])
h.fields("PMC_FOCR", [("FOCLR", 0)])
h.fields("PMC_WPMR", [("WPEN", 0), ("WPKEY", 8, 24, {"PASSWD": 0x504D43})])
h.fields("PMC_WPSR", [("WPVS", 0), ("WPVSRC", 8, 16)])
h.fields("PMC_PCR", [("PID", 0, 7), ("GCLKCSS", 8, 3, {"SLOW_CLK": 0, "MAIN_CLK": 1,
                                                        "PLLA_CLK": 2, "UPLL_CLK": 3,
                                                        "MCK_CLK": 4}),
                     ("CMD", 12), ("GCLKDIV", 20, 8), ("EN", 28), ("GCLKEN", 29)])
h.fields("PMC_OCR", [("CAL4", 0, 7), ("SEL4", 7), ("CAL8", 8, 7), ("SEL8", 15),
                     ("CAL12", 16, 7), ("SEL12", 23)])
h.fields("PMC_PMMR", [("PLLA_MMAX", 0, 11)])

regs = ["SCER", "SCDR", "SCSR", "PCER0", "PCDR0", "PCSR0", "IER", "IDR", "SR", "IMR",
        "FSMR", "FSPR", "FOCR", "WPMR", "WPSR", "PCER1", "PCDR1", "PCSR1", "PCR", "OCR",
        "PMMR", "MCKR", "USB"]
pairs = [("REG_PMC_" + r, "(PMC->PMC_%s)" % r) for r in regs]
pairs += [("REG_CKGR_" + r, "(PMC->CKGR_%s)" % r) for r in ("UCKR", "MOR", "MCFR", "PLLAR")]
pairs += [("REG_PMC_PCK%d" % n, "(PMC->PMC_PCK[%d])" % n) for n in range(8)]
h.defines(pairs, "Register names.")
h.write()
