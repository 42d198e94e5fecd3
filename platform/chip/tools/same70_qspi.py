"""Quad SPI interface of the SAM E70."""
from chipgen import Header

h = Header("same70", "same70_qspi.h", """
Quad serial peripheral interface (QSPI) of the SAM E70.  The boards run it in SPI mode
(QSPI_MR_SMM_SPI) as the external ADC's master, fed by XDMAC.""")
REGS = [
    (0x00, "W", "QSPI_CR", "control"),
    (0x04, "RW", "QSPI_MR", "mode"),
    (0x08, "R", "QSPI_RDR", "receive data"),
    (0x0C, "W", "QSPI_TDR", "transmit data"),
    (0x10, "R", "QSPI_SR", "status"),
    (0x14, "W", "QSPI_IER", "interrupt enable"),
    (0x18, "W", "QSPI_IDR", "interrupt disable"),
    (0x1C, "R", "QSPI_IMR", "interrupt mask"),
    (0x20, "RW", "QSPI_SCR", "serial clock"),
    (0x30, "RW", "QSPI_IAR", "instruction address"),
    (0x34, "RW", "QSPI_ICR", "instruction code"),
    (0x38, "RW", "QSPI_IFR", "instruction frame"),
    (0x40, "RW", "QSPI_SMR", "scrambling mode"),
    (0x44, "W", "QSPI_SKR", "scrambling key"),
    (0xE4, "RW", "QSPI_WPMR", "write protection mode"),
    (0xE8, "R", "QSPI_WPSR", "write protection status"),
]
h.struct("Qspi", "QSPI register file.", REGS)
h.instances("Qspi", [("QSPI", 0x4007C000)])
h.defines([("QSPI_MEMORY_BASE", "0x80000000u")], "Memory-mapped window of serial-memory mode.")
h.fields("QSPI_CR", [("QSPIEN", 0), ("QSPIDIS", 1), ("SWRST", 7), ("LASTXFER", 24)])
h.fields("QSPI_MR", [("SMM", 0, 1, {"SPI": 0, "MEMORY": 1}), ("LLB", 1), ("WDRBT", 2),
                     ("CSMODE", 4, 2, {"NOT_RELOADED": 0, "LASTXFER": 1, "SYSTEMATICALLY": 2}),
                     ("NBBITS", 8, 4, {"8_BIT": 0, "9_BIT": 1, "10_BIT": 2, "11_BIT": 3,
                                       "12_BIT": 4, "13_BIT": 5, "14_BIT": 6, "15_BIT": 7,
                                       "16_BIT": 8}),
                     ("DLYBCT", 16, 8), ("DLYCS", 24, 8)])
h.comment("SMM is a one-bit field: QSPI_MR_SMM is serial-memory mode, QSPI_MR_SMM_SPI is 0.")
h.fields("QSPI_RDR", [("RD", 0, 16)])
h.fields("QSPI_TDR", [("TD", 0, 16)])
IRQ = [("RDRF", 0), ("TDRE", 1), ("TXEMPTY", 2), ("OVRES", 3), ("CSR", 8), ("CSS", 9),
       ("INSTRE", 10)]
h.fields("QSPI_SR", IRQ + [("QSPIENS", 24)])
for reg in ("QSPI_IER", "QSPI_IDR", "QSPI_IMR"):
    h.fields(reg, IRQ)
h.comment("QSCK = MCK / (SCBR + 1).")
h.fields("QSPI_SCR", [("CPOL", 0), ("CPHA", 1), ("SCBR", 8, 8), ("DLYBS", 16, 8)])
h.fields("QSPI_IAR", [("ADDR", 0, 32)])
h.fields("QSPI_ICR", [("INST", 0, 8), ("OPT", 16, 8)])
h.fields("QSPI_IFR", [("WIDTH", 0, 3, {"SINGLE_BIT_SPI": 0, "DUAL_OUTPUT": 1, "QUAD_OUTPUT": 2,
                                       "DUAL_IO": 3, "QUAD_IO": 4, "DUAL_CMD": 5, "QUAD_CMD": 6}),
                      ("INSTEN", 4), ("ADDREN", 5), ("OPTEN", 6), ("DATAEN", 7),
                      ("OPTL", 8, 2, {"OPTION_1BIT": 0, "OPTION_2BIT": 1, "OPTION_4BIT": 2,
                                      "OPTION_8BIT": 3}),
                      ("ADDRL", 10), ("TFRTYP", 12, 2, {"TRSFR_READ": 0, "TRSFR_READ_MEMORY": 1,
                                                        "TRSFR_WRITE": 2,
                                                        "TRSFR_WRITE_MEMORY": 3}),
                      ("CRM", 14), ("NBDUM", 16, 5)])
h.fields("QSPI_SMR", [("SCREN", 0), ("RVDIS", 1)])
h.fields("QSPI_WPMR", [("WPEN", 0), ("WPKEY", 8, 24, {"PASSWD": 0x515350})])
h.fields("QSPI_WPSR", [("WPVS", 0), ("WPVSRC", 8, 8)])
h.defines([("REG_" + name, "(QSPI->%s)" % name) for _, _, name, _ in REGS], "Register names.")
h.write()
