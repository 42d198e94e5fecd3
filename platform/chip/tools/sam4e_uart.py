"""UART0 and UART1 of the SAM4E."""
from chipgen import Header
from sam4e_pdc import PDC_REGS

h = Header("sam4e", "sam4e_uart.h", """
Universal asynchronous receiver-transmitters UART0 and UART1 of the SAM4E.  Each has a
PDC block at base + 0x100 (PDC_UART0, PDC_UART1 in sam4e_pdc.h); its registers are also
laid out here as UART_RPR..UART_PTSR.""")
PDC = [(0x100 + off, acc, "UART_" + name[len("PERIPH_"):], "PDC " + note)
       for off, acc, name, note in PDC_REGS]
REGS = [
    (0x00, "W", "UART_CR", "control"),
    (0x04, "RW", "UART_MR", "mode"),
    (0x08, "W", "UART_IER", "interrupt enable"),
    (0x0C, "W", "UART_IDR", "interrupt disable"),
    (0x10, "R", "UART_IMR", "interrupt mask"),
    (0x14, "R", "UART_SR", "status"),
    (0x18, "R", "UART_RHR", "receive holding"),
    (0x1C, "W", "UART_THR", "transmit holding"),
    (0x20, "RW", "UART_BRGR", "baud rate generator: baud = MCK / (16 x CD)"),
] + PDC
h.struct("Uart", "UART register file with its PDC block.", REGS)
h.instances("Uart", [("UART0", 0x400E0600), ("UART1", 0x40060600)])
h.fields("UART_CR", [("RSTRX", 2), ("RSTTX", 3), ("RXEN", 4), ("RXDIS", 5), ("TXEN", 6),
                     ("TXDIS", 7), ("RSTSTA", 8)])
h.fields("UART_MR", [("PAR", 9, 3, {"EVEN": 0, "ODD": 1, "SPACE": 2, "MARK": 3, "NO": 4}),
                     ("CHMODE", 14, 2, {"NORMAL": 0, "AUTOMATIC": 1, "LOCAL_LOOPBACK": 2,
                                        "REMOTE_LOOPBACK": 3})])
STATUS = [("RXRDY", 0), ("TXRDY", 1), ("ENDRX", 3), ("ENDTX", 4), ("OVRE", 5), ("FRAME", 6),
          ("PARE", 7), ("TXEMPTY", 9), ("TXBUFE", 11), ("RXBUFF", 12)]
h.comment("ENDTX: the PDC transmit counter reached 0; TXBUFE: both transmit counters are 0.")
for reg in ("UART_IER", "UART_IDR", "UART_IMR", "UART_SR"):
    h.fields(reg, STATUS)
h.fields("UART_RHR", [("RXCHR", 0, 8)])
h.fields("UART_THR", [("TXCHR", 0, 8)])
h.fields("UART_BRGR", [("CD", 0, 16)])
pairs = []
for inst in ("UART0", "UART1"):
    pairs += [("REG_%s_%s" % (inst, name[5:]), "(%s->%s)" % (inst, name)) for _, _, name, _ in REGS]
h.defines(pairs, "Register names.")
h.write()
