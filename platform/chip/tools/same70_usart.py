"""USART0..USART2 of the SAM E70."""
from chipgen import Header

h = Header("same70", "same70_usart.h", """
Universal synchronous/asynchronous receiver-transmitters USART0..USART2 of the SAM E70.
The boards use them as SPI masters (US_MR_USART_MODE_SPI_MASTER); in that mode some bits
change meaning, and both names are given (CPHA = SYNC, CPOL = MSBF, FCS = RTSEN,
RCS = RTSDIS).""")
REGS = [
    (0x00, "W", "US_CR", "control"),
    (0x04, "RW", "US_MR", "mode"),
    (0x08, "W", "US_IER", "interrupt enable"),
    (0x0C, "W", "US_IDR", "interrupt disable"),
    (0x10, "R", "US_IMR", "interrupt mask"),
    (0x14, "R", "US_CSR", "channel status"),
    (0x18, "R", "US_RHR", "receive holding"),
    (0x1C, "W", "US_THR", "transmit holding"),
    (0x20, "RW", "US_BRGR", "baud rate generator"),
    (0x24, "RW", "US_RTOR", "receiver time-out"),
    (0x28, "RW", "US_TTGR", "transmitter timeguard"),
    (0x40, "RW", "US_FIDI", "FI/DI ratio"),
    (0x44, "R", "US_NER", "number of errors"),
    (0x4C, "RW", "US_IF", "IrDA filter"),
    (0x50, "RW", "US_MAN", "Manchester configuration"),
    (0x54, "RW", "US_LINMR", "LIN mode"),
    (0x58, "RW", "US_LINIR", "LIN identifier"),
    (0x5C, "R", "US_LINBRR", "LIN baud rate"),
    (0x60, "RW", "US_LONMR", "LON mode"),
    (0x64, "RW", "US_LONPR", "LON preamble"),
    (0x68, "RW", "US_LONDL", "LON data length"),
    (0x6C, "RW", "US_LONL2HDR", "LON L2 header"),
    (0x70, "R", "US_LONBL", "LON backlog"),
    (0x74, "RW", "US_LONB1TX", "LON beta1 tx"),
    (0x78, "RW", "US_LONB1RX", "LON beta1 rx"),
    (0x7C, "RW", "US_LONPRIO", "LON priority"),
    (0x80, "RW", "US_IDTTX", "LON IDT tx"),
    (0x84, "RW", "US_IDTRX", "LON IDT rx"),
    (0x88, "RW", "US_ICDIFF", "IC differentiator number"),
    (0xE4, "RW", "US_WPMR", "write protection mode"),
    (0xE8, "R", "US_WPSR", "write protection status"),
]
h.struct("Usart", "USART register file.", REGS)
h.instances("Usart", [("USART0", 0x40024000), ("USART1", 0x40028000), ("USART2", 0x4002C000)])
h.fields("US_CR", [("RSTRX", 2), ("RSTTX", 3), ("RXEN", 4), ("RXDIS", 5), ("TXEN", 6),
                   ("TXDIS", 7), ("RSTSTA", 8), ("STTBRK", 9), ("STPBRK", 10), ("STTTO", 11),
                   ("SENDA", 12), ("RSTIT", 13), ("RSTNACK", 14), ("RETTO", 15), ("RTSEN", 18),
                   ("RTSDIS", 19), ("FCS", 18), ("RCS", 19)])
h.fields("US_MR", [
    ("USART_MODE", 0, 4, {"NORMAL": 0x0, "RS485": 0x1, "HW_HANDSHAKING": 0x2, "ISO7816_T_0": 0x4,
                          "ISO7816_T_1": 0x6, "IRDA": 0x8, "LON": 0x9, "LIN_MASTER": 0xA,
                          "LIN_SLAVE": 0xB, "SPI_MASTER": 0xE, "SPI_SLAVE": 0xF}),
    ("USCLKS", 4, 2, {"MCK": 0, "DIV": 1, "PCK": 2, "SCK": 3}),
    ("CHRL", 6, 2, {"5_BIT": 0, "6_BIT": 1, "7_BIT": 2, "8_BIT": 3}),
    ("SYNC", 8), ("CPHA", 8),
    ("PAR", 9, 3, {"EVEN": 0, "ODD": 1, "SPACE": 2, "MARK": 3, "NO": 4, "MULTIDROP": 6}),
    ("NBSTOP", 12, 2, {"1_BIT": 0, "1_5_BIT": 1, "2_BIT": 2}),
    ("CHMODE", 14, 2, {"NORMAL": 0, "AUTOMATIC": 1, "LOCAL_LOOPBACK": 2, "REMOTE_LOOPBACK": 3}),
    ("MSBF", 16), ("CPOL", 16), ("MODE9", 17), ("CLKO", 18), ("OVER", 19), ("INACK", 20),
    ("WRDBT", 20), ("DSNACK", 21), ("INVDATA", 23), ("VAR_SYNC", 22),
    ("MAX_ITERATION", 24, 3), ("FILTER", 28), ("MAN", 29), ("MODSYNC", 30), ("ONEBIT", 31)])
STATUS = [("RXRDY", 0), ("TXRDY", 1), ("RXBRK", 2), ("OVRE", 5), ("FRAME", 6), ("PARE", 7),
          ("TIMEOUT", 8), ("TXEMPTY", 9), ("ITER", 10), ("UNRE", 10), ("NACK", 13),
          ("CTSIC", 19), ("NSSE", 19), ("MANE", 24)]
for reg in ("US_IER", "US_IDR", "US_IMR"):
    h.fields(reg, STATUS)
h.fields("US_CSR", STATUS + [("CTS", 23), ("NSS", 23)])
h.fields("US_RHR", [("RXCHR", 0, 9), ("RXSYNH", 15)])
h.fields("US_THR", [("TXCHR", 0, 9), ("TXSYNH", 15)])
h.fields("US_BRGR", [("CD", 0, 16), ("FP", 16, 3)])
h.fields("US_RTOR", [("TO", 0, 17)])
h.fields("US_TTGR", [("TG", 0, 8)])
h.fields("US_WPMR", [("WPEN", 0), ("WPKEY", 8, 24, {"PASSWD": 0x555341})])
h.fields("US_WPSR", [("WPVS", 0), ("WPVSRC", 8, 16)])
pairs = []
for inst in ("USART0", "USART1", "USART2"):
    pairs += [("REG_%s_%s" % (inst, name[3:]), "(%s->%s)" % (inst, name)) for _, _, name, _ in REGS]
h.defines(pairs, "Register names.")
h.write()
