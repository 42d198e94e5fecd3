"""UART0..UART4 of the SAM E70."""
from chipgen import Header

h = Header("same70", "same70_uart.h", """
Universal asynchronous receiver-transmitters UART0..UART4 of the SAM E70 (two-pin
serial ports; no DMA block of their own, they use XDMAC request lines).""")
REGS = [
    (0x00, "W", "UART_CR", "control"),
    (0x04, "RW", "UART_MR", "mode"),
    (0x08, "W", "UART_IER", "interrupt enable"),
    (0x0C, "W", "UART_IDR", "interrupt disable"),
    (0x10, "R", "UART_IMR", "interrupt mask"),
    (0x14, "R", "UART_SR", "status"),
    (0x18, "R", "UART_RHR", "receive holding"),
    (0x1C, "W", "UART_THR", "transmit holding"),
    (0x20, "RW", "UART_BRGR", "baud rate generator: baud = clock / (16 x CD)"),
    (0x24, "RW", "UART_CMPR", "comparison"),
    (0xE4, "RW", "UART_WPMR", "write protection mode"),
]
h.struct("Uart", "UART register file.", REGS)
h.instances("Uart", [("UART0", 0x400E0800), ("UART1", 0x400E0A00), ("UART2", 0x400E1A00),
                     ("UART3", 0x400E1C00), ("UART4", 0x400E1E00)])
h.fields("UART_CR", [("RSTRX", 2), ("RSTTX", 3), ("RXEN", 4), ("RXDIS", 5), ("TXEN", 6),
                     ("TXDIS", 7), ("RSTSTA", 8), ("REQCLR", 12)])
h.fields("UART_MR", [("FILTER", 4, 1, {"DISABLED": 0, "ENABLED": 1}),
                     ("PAR", 9, 3, {"EVEN": 0, "ODD": 1, "SPACE": 2, "MARK": 3, "NO": 4}),
                     ("BRSRCCK", 12, 1, {"PERIPH_CLK": 0, "PMC_PCK": 1}),
                     ("CHMODE", 14, 2, {"NORMAL": 0, "AUTOMATIC": 1, "LOCAL_LOOPBACK": 2,
                                        "REMOTE_LOOPBACK": 3})])
STATUS = [("RXRDY", 0), ("TXRDY", 1), ("OVRE", 5), ("FRAME", 6), ("PARE", 7), ("TXEMPTY", 9),
          ("CMP", 15)]
for reg in ("UART_IER", "UART_IDR", "UART_IMR", "UART_SR"):
    h.fields(reg, STATUS)
h.fields("UART_RHR", [("RXCHR", 0, 8)])
h.fields("UART_THR", [("TXCHR", 0, 8)])
h.fields("UART_BRGR", [("CD", 0, 16)])
h.fields("UART_CMPR", [("VAL1", 0, 8), ("CMPMODE", 12, 1, {"FLAG_ONLY": 0, "START_CONDITION": 1}),
                       ("CMPPAR", 14), ("VAL2", 16, 8)])
h.fields("UART_WPMR", [("WPEN", 0), ("WPKEY", 8, 24, {"PASSWD": 0x554152})])
pairs = []
for inst in ("UART0", "UART1", "UART2", "UART3", "UART4"):
    pairs += [("REG_%s_%s" % (inst, name[5:]), "(%s->%s)" % (inst, name)) for _, _, name, _ in REGS]
h.defines(pairs, "Register names.")
h.write()
