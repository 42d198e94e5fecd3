"""Watchdog, reset and supply controllers: the same registers on the SAM E70 and SAM4E."""

WDT_REGS = [
    (0x0, "W", "WDT_CR", "control"),
    (0x4, "RW", "WDT_MR", "mode (writable once after reset)"),
    (0x8, "R", "WDT_SR", "status, cleared on read"),
]
RSTC_REGS = [
    (0x0, "W", "RSTC_CR", "control"),
    (0x4, "R", "RSTC_SR", "status"),
    (0x8, "RW", "RSTC_MR", "mode"),
]
SUPC_REGS = [
    (0x00, "W", "SUPC_CR", "control"),
    (0x04, "RW", "SUPC_SMMR", "supply monitor mode"),
    (0x08, "RW", "SUPC_MR", "mode"),
    (0x0C, "RW", "SUPC_WUMR", "wake-up mode"),
    (0x10, "RW", "SUPC_WUIR", "wake-up inputs"),
    (0x14, "R", "SUPC_SR", "status"),
]


def wdt(h, base):
    h.struct("Wdt", "Watchdog timer register file.", WDT_REGS)
    h.instances("Wdt", [("WDT", base)])
    h.fields("WDT_CR", [("WDRSTT", 0), ("KEY", 24, 8, {"PASSWD": 0xA5})])
    h.comment("Mode.  The first write locks the register until the next reset, so disabling\n"
              "the watchdog (WDDIS) must happen in that one write.  Reset value 0x3FFF2FFF.")
    h.fields("WDT_MR", [("WDV", 0, 12), ("WDFIEN", 12), ("WDRSTEN", 13), ("WDDIS", 15),
                        ("WDD", 16, 12), ("WDDBGHLT", 28), ("WDIDLEHLT", 29)])
    h.fields("WDT_SR", [("WDUNF", 0), ("WDERR", 1)])
    h.defines([("REG_" + n, "(WDT->%s)" % n) for _, _, n, _ in WDT_REGS], "Register names.")


def rstc_supc(h, rstc_base, supc_base):
    h.struct("Rstc", "Reset controller register file.", RSTC_REGS)
    h.instances("Rstc", [("RSTC", rstc_base)])
    h.fields("RSTC_CR", [("PROCRST", 0), ("EXTRST", 3), ("KEY", 24, 8, {"PASSWD": 0xA5})])
    h.fields("RSTC_SR", [("URSTS", 0), ("RSTTYP", 8, 3, {"GENERAL_RST": 0, "BACKUP_RST": 1,
                                                          "WDT_RST": 2, "SOFT_RST": 3,
                                                          "USER_RST": 4}),
                         ("NRSTL", 16), ("SRCMP", 17)])
    h.fields("RSTC_MR", [("URSTEN", 0), ("URSTIEN", 4), ("ERSTL", 8, 4),
                         ("KEY", 24, 8, {"PASSWD": 0xA5})])
    h.defines([("REG_" + n, "(RSTC->%s)" % n) for _, _, n, _ in RSTC_REGS], "Register names.")

    h.struct("Supc", "Supply controller register file.", SUPC_REGS)
    h.instances("Supc", [("SUPC", supc_base)])
    h.fields("SUPC_CR", [("VROFF", 2), ("XTALSEL", 3), ("KEY", 24, 8, {"PASSWD": 0xA5})])
    h.fields("SUPC_SMMR", [("SMTH", 0, 4), ("SMSMPL", 8, 3), ("SMRSTEN", 12), ("SMIEN", 13)])
    h.fields("SUPC_MR", [("BODRSTEN", 12), ("BODDIS", 13), ("ONREG", 14), ("BKUPRETON", 17),
                         ("OSCBYPASS", 20), ("KEY", 24, 8, {"PASSWD": 0xA5})])
    h.fields("SUPC_SR", [("WKUPS", 1), ("SMWS", 2), ("BODRSTS", 3), ("SMRSTS", 4), ("SMS", 5),
                         ("SMOS", 6), ("OSCSEL", 7)])
    h.defines([("REG_" + n, "(SUPC->%s)" % n) for _, _, n, _ in SUPC_REGS], "Register names.")
