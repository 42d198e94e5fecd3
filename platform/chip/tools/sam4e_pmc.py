"""Power management controller of the SAM4E."""
from chipgen import Header, bits

h = Header("sam4e", "sam4e_pmc.h", """
Power management controller (PMC) of the SAM4E: clock sources, PLLA, the master clock,
the programmable clocks PCK0..2 and the peripheral clock gates.  Compared with the SAM E70
there is no UTMI PLL, no PMC_PCR and no MCKR.MDIV; MCKR has PLLADIV2 instead.""")
h.struct("Pmc", "PMC register file (base 0x400E0400).", [
    (0x000, "W", "PMC_SCER", "system clock enable"),
    (0x004, "W", "PMC_SCDR", "system clock disable"),
    (0x008, "R", "PMC_SCSR", "system clock status"),
    (0x010, "W", "PMC_PCER0", "peripheral clock enable, ids 7..31"),
    (0x014, "W", "PMC_PCDR0", "peripheral clock disable, ids 7..31"),
    (0x018, "R", "PMC_PCSR0", "peripheral clock status, ids 7..31"),
    (0x020, "RW", "CKGR_MOR", "main oscillator"),
    (0x024, "R", "CKGR_MCFR", "main clock frequency measure"),
    (0x028, "RW", "CKGR_PLLAR", "PLLA"),
    (0x030, "RW", "PMC_MCKR", "master clock"),
    (0x038, "RW", "PMC_USB", "USB clock"),
    (0x040, "RW", "PMC_PCK[3]", "programmable clocks 0..2"),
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
    (0x110, "RW", "PMC_OCR", "main RC oscillator calibration"),
])
h.instances("Pmc", [("PMC", 0x400E0400)])
sys_clocks = [("UDP", 7)] + bits("PCK", 3, 8)
h.fields("PMC_SCER", sys_clocks)
h.fields("PMC_SCDR", sys_clocks)
h.fields("PMC_SCSR", sys_clocks)
h.fields("CKGR_MOR", [
    ("MOSCXTEN", 0), ("MOSCXTBY", 1), ("WAITMODE", 2), ("MOSCRCEN", 3),
    ("MOSCRCF", 4, 3, {"4_MHz": 0, "8_MHz": 1, "12_MHz": 2}),
    ("MOSCXTST", 8, 8), ("KEY", 16, 8, {"PASSWD": 0x37}), ("MOSCSEL", 24), ("CFDEN", 25)])
h.fields("CKGR_MCFR", [("MAINF", 0, 16), ("MAINFRDY", 16)])
h.comment("PLLA output = input x (MULA + 1) / DIVA; DIVA 0 stops the PLL.  ONE must be written 1.")
h.fields("CKGR_PLLAR", [("DIVA", 0, 8, {"0": 0, "BYPASS": 1}), ("PLLACOUNT", 8, 6),
                        ("MULA", 16, 11), ("ONE", 29)])
h.fields("PMC_MCKR", [
    ("CSS", 0, 2, {"SLOW_CLK": 0, "MAIN_CLK": 1, "PLLA_CLK": 2}),
    ("PRES", 4, 3, {"CLK_1": 0, "CLK_2": 1, "CLK_4": 2, "CLK_8": 3, "CLK_16": 4,
                    "CLK_32": 5, "CLK_64": 6, "CLK_3": 7}),
    ("PLLADIV2", 12)])
h.fields("PMC_USB", [("USBS", 0), ("USBDIV", 8, 4)])
h.comment("Programmable clock n: source and a power-of-two prescaler.")
h.fields("PMC_PCK", [
    ("CSS", 0, 3, {"SLOW_CLK": 0, "MAIN_CLK": 1, "PLLA_CLK": 2, "MCK": 4}),
    ("PRES", 4, 3, {"CLK_1": 0, "CLK_2": 1, "CLK_4": 2, "CLK_8": 3, "CLK_16": 4, "CLK_32": 5,
                    "CLK_64": 6})])
status = [("MOSCXTS", 0), ("LOCKA", 1), ("MCKRDY", 3), ("OSCSELS", 7)] + bits("PCKRDY", 3, 8) + \
    [("MOSCSELS", 16), ("MOSCRCS", 17), ("CFDEV", 18), ("CFDS", 19), ("FOS", 20)]
irq = [s for s in status if s[0] not in ("OSCSELS", "CFDS")]
h.fields("PMC_IER", irq)
h.fields("PMC_IDR", irq)
h.fields("PMC_SR", status)
h.fields("PMC_IMR", irq)
h.fields("PMC_FOCR", [("FOCLR", 0)])
h.fields("PMC_WPMR", [("WPEN", 0), ("WPKEY", 8, 24, {"PASSWD": 0x504D43})])
h.fields("PMC_WPSR", [("WPVS", 0), ("WPVSRC", 8, 16)])
h.fields("PMC_OCR", [("CAL4", 0, 7), ("SEL4", 7), ("CAL8", 8, 7), ("SEL8", 15),
                     ("CAL12", 16, 7), ("SEL12", 23)])
regs = ["SCER", "SCDR", "SCSR", "PCER0", "PCDR0", "PCSR0", "IER", "IDR", "SR", "IMR",
        "FSMR", "FSPR", "FOCR", "WPMR", "WPSR", "PCER1", "PCDR1", "PCSR1", "OCR", "MCKR", "USB"]
pairs = [("REG_PMC_" + r, "(PMC->PMC_%s)" % r) for r in regs]
pairs += [("REG_CKGR_" + r, "(PMC->CKGR_%s)" % r) for r in ("MOR", "MCFR", "PLLAR")]
pairs += [("REG_PMC_PCK%d" % n, "(PMC->PMC_PCK[%d])" % n) for n in range(3)]
h.defines(pairs, "Register names.")
h.write()
