"""USART0 and USART1 of the SAM4E."""
from chipgen import Header
from sam4e_pdc import PDC_REGS

h = Header("sam4e", "sam4e_usart.h", """
Universal synchronous/asynchronous receiver-transmitters USART0 and USART1 of the SAM4E,
each with a PDC block at base + 0x100.  The board uses USART1 as an SPI master for the
angle sensor; in SPI mode some bits change meaning and both names are given
(CPHA = SYNC, CPOL = MSBF, FCS = RTSEN, RCS = RTSDIS).""")
PDC = [(0x100 + off, acc, "US_" + name[len("PERIPH_"):], "PDC " + note)
       for off, acc, name, note in PDC_REGS]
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
    (0xE4, "RW", "US_WPMR", "write protection mode"),
    (0xE8, "R", "US_WPSR", "write protection status"),
] + PDC
h.struct("Usart", "USART register file with its PDC block.", REGS)
h.instances("Usart", [("USART0", 0x400A0000), ("USART1", 0x400A4000)])
h.fields("US_CR", [("RSTRX", 2), ("RSTTX", 3), ("RXEN", 4), ("RXDIS", 5), ("TXEN", 6),
                   ("TXDIS", 7), ("RSTSTA", 8), ("STTBRK", 9), ("STPBRK", 10), ("STTTO", 11),
                   ("SENDA", 12), ("RSTIT", 13), ("RSTNACK", 14), ("RETTO", 15), ("RTSEN", 18),
                   ("RTSDIS", 19), ("FCS", 18), ("RCS", 19)])
h.fields("US_MR", [
    ("USART_MODE", 0, 4, {"NORMAL": 0x0, "RS485": 0x1, "HW_HANDSHAKING": 0x2, "ISO7816_T_0": 0x4,
                          "ISO7816_T_1": 0x6, "IRDA": 0x8, "SPI_MASTER": 0xE, "SPI_SLAVE": 0xF}),
    ("USCLKS", 4, 2, {"MCK": 0, "DIV": 1, "SCK": 3}),
    ("CHRL", 6, 2, {"5_BIT": 0, "6_BIT": 1, "7_BIT": 2, "8_BIT": 3}),
    ("SYNC", 8), ("CPHA", 8),
    ("PAR", 9, 3, {"EVEN": 0, "ODD": 1, "SPACE": 2, "MARK": 3, "NO": 4, "MULTIDROP": 6}),
    ("NBSTOP", 12, 2, {"1_BIT": 0, "1_5_BIT": 1, "2_BIT": 2}),
    ("CHMODE", 14, 2, {"NORMAL": 0, "AUTOMATIC": 1, "LOCAL_LOOPBACK": 2, "REMOTE_LOOPBACK": 3}),
    ("MSBF", 16), ("CPOL", 16), ("MODE9", 17), ("CLKO", 18), ("OVER", 19), ("INACK", 20),
    ("WRDBT", 20), ("DSNACK", 21), ("VAR_SYNC", 22), ("INVDATA", 23),
    ("MAX_ITERATION", 24, 3), ("FILTER", 28), ("MAN", 29), ("MODSYNC", 30), ("ONEBIT", 31)])
STATUS = [("RXRDY", 0), ("TXRDY", 1), ("RXBRK", 2), ("ENDRX", 3), ("ENDTX", 4), ("OVRE", 5),
          ("FRAME", 6), ("PARE", 7), ("TIMEOUT", 8), ("TXEMPTY", 9), ("ITER", 10), ("UNRE", 10),
          ("TXBUFE", 11), ("RXBUFF", 12), ("NACK", 13), ("CTSIC", 19), ("MANE", 24)]
for reg in ("US_IER", "US_IDR", "US_IMR"):
    h.fields(reg, STATUS)
h.fields("US_CSR", STATUS + [("CTS", 23)])
h.fields("US_RHR", [("RXCHR", 0, 9), ("RXSYNH", 15)])
h.fields("US_THR", [("TXCHR", 0, 9), ("TXSYNH", 15)])
h.fields("US_BRGR", [("CD", 0, 16), ("FP", 16, 3)])
h.fields("US_RTOR", [("TO", 0, 17)])
h.fields("US_TTGR", [("TG", 0, 8)])
h.fields("US_WPMR", [("WPEN", 0), ("WPKEY", 8, 24, {"PASSWD": 0x555341})])
h.fields("US_WPSR", [("WPVS", 0), ("WPVSRC", 8, 16)])
pairs = []
for inst in ("USART0", "USART1"):
    pairs += [("REG_%s_%s" % (inst, name[3:]), "(%s->%s)" % (inst, name)) for _, _, name, _ in REGS]
h.defines(pairs, "Register names.")
h.write()
