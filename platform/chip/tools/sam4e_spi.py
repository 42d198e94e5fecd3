"""SPI controller of the SAM4E."""
from chipgen import Header
from sam4e_pdc import PDC_REGS

h = Header("sam4e", "sam4e_spi.h", """
Serial peripheral interface (SPI) of the SAM4E, master of the external ADC, with its PDC
block at base + 0x100 (PDC_SPI; registers also laid out here as SPI_RPR..SPI_PTSR).""")
PDC = [(0x100 + off, acc, "SPI_" + name[len("PERIPH_"):], "PDC " + note)
       for off, acc, name, note in PDC_REGS]
REGS = [
    (0x00, "W", "SPI_CR", "control"),
    (0x04, "RW", "SPI_MR", "mode"),
    (0x08, "R", "SPI_RDR", "receive data"),
    (0x0C, "W", "SPI_TDR", "transmit data"),
    (0x10, "R", "SPI_SR", "status"),
    (0x14, "W", "SPI_IER", "interrupt enable"),
    (0x18, "W", "SPI_IDR", "interrupt disable"),
    (0x1C, "R", "SPI_IMR", "interrupt mask"),
    (0x30, "RW", "SPI_CSR[4]", "chip select 0..3"),
    (0xE4, "RW", "SPI_WPMR", "write protection mode"),
    (0xE8, "R", "SPI_WPSR", "write protection status"),
] + PDC
h.struct("Spi", "SPI register file with its PDC block.", REGS)
h.instances("Spi", [("SPI", 0x40088000)])
h.fields("SPI_CR", [("SPIEN", 0), ("SPIDIS", 1), ("SWRST", 7), ("LASTXFER", 24)])
h.fields("SPI_MR", [("MSTR", 0), ("PS", 1), ("PCSDEC", 2), ("MODFDIS", 4), ("WDRBT", 5),
                    ("LLB", 7), ("PCS", 16, 4), ("DLYBCS", 24, 8)])
h.fields("SPI_RDR", [("RD", 0, 16), ("PCS", 16, 4)])
h.fields("SPI_TDR", [("TD", 0, 16), ("PCS", 16, 4), ("LASTXFER", 24)])
IRQ = [("RDRF", 0), ("TDRE", 1), ("MODF", 2), ("OVRES", 3), ("ENDRX", 4), ("ENDTX", 5),
       ("RXBUFF", 6), ("TXBUFE", 7), ("NSSR", 8), ("TXEMPTY", 9), ("UNDES", 10)]
h.fields("SPI_SR", IRQ + [("SPIENS", 16)])
for reg in ("SPI_IER", "SPI_IDR", "SPI_IMR"):
    h.fields(reg, IRQ)
h.comment("Chip select n.  NCPHA is the inverse of the usual clock phase: 1 captures data on\n"
          "the leading edge.  SPCK = MCK / SCBR.")
h.fields("SPI_CSR", [("CPOL", 0), ("NCPHA", 1), ("CSNAAT", 2), ("CSAAT", 3),
                     ("BITS", 4, 4, {"8_BIT": 0, "9_BIT": 1, "10_BIT": 2, "11_BIT": 3,
                                     "12_BIT": 4, "13_BIT": 5, "14_BIT": 6, "15_BIT": 7,
                                     "16_BIT": 8}),
                     ("SCBR", 8, 8), ("DLYBS", 16, 8), ("DLYBCT", 24, 8)])
h.fields("SPI_WPMR", [("WPEN", 0), ("WPKEY", 8, 24, {"PASSWD": 0x535049})])
h.fields("SPI_WPSR", [("WPVS", 0), ("WPVSRC", 8, 8)])
pairs = []
for _, _, name, _ in REGS:
    if name.startswith("SPI_CSR"):
        pairs += [("REG_SPI_CSR%d" % i, "(SPI->SPI_CSR[%d])" % i) for i in range(4)]
    else:
        pairs.append(("REG_" + name, "(SPI->%s)" % name))
h.defines(pairs, "Register names.")
h.write()
