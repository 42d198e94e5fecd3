"""Peripheral DMA controller blocks of the SAM4E."""
from chipgen import Header

PDC_REGS = [
    (0x00, "RW", "PERIPH_RPR", "receive pointer"),
    (0x04, "RW", "PERIPH_RCR", "receive counter (transfers)"),
    (0x08, "RW", "PERIPH_TPR", "transmit pointer"),
    (0x0C, "RW", "PERIPH_TCR", "transmit counter (transfers)"),
    (0x10, "RW", "PERIPH_RNPR", "receive next pointer"),
    (0x14, "RW", "PERIPH_RNCR", "receive next counter"),
    (0x18, "RW", "PERIPH_TNPR", "transmit next pointer"),
    (0x1C, "RW", "PERIPH_TNCR", "transmit next counter"),
    (0x20, "W", "PERIPH_PTCR", "transfer control"),
    (0x24, "R", "PERIPH_PTSR", "transfer status"),
]

if __name__ == "__main__":
    h = Header("sam4e", "sam4e_pdc.h", """
Peripheral DMA controller (PDC) of the SAM4E.  Each DMA-capable peripheral has its own
PDC block at its base + 0x100; receive-only and transmit-only peripherals implement only
their half.  Counters count transfers (bytes, half-words or words as the peripheral
moves them), not bytes.""")
    h.struct("Pdc", "PDC block (at peripheral base + 0x100).", PDC_REGS, size=0x28)
    h.instances("Pdc", [
        ("PDC_PWM", 0x40000100), ("PDC_USART0", 0x400A0100), ("PDC_USART1", 0x400A4100),
        ("PDC_SPI", 0x40088100), ("PDC_AFEC0", 0x400B0100), ("PDC_AFEC1", 0x400B4100),
        ("PDC_DACC", 0x400B8100), ("PDC_UART0", 0x400E0700), ("PDC_UART1", 0x40060700),
        ("PDC_TC0", 0x40090100), ("PDC_TC1", 0x40090140), ("PDC_TC2", 0x40090180),
        ("PDC_TC3", 0x40094100), ("PDC_TC4", 0x40094140), ("PDC_TC5", 0x40094180),
        ("PDC_TC6", 0x40098100), ("PDC_TC7", 0x40098140), ("PDC_TC8", 0x40098180)])
    h.comment("PDC_TCn is the receive-only PDC of timer channel n (ID_TCn numbering: block\n"
              "n / 3, channel n % 3).")
    h.text("")
    h.fields("PERIPH_RCR", [("RXCTR", 0, 16)])
    h.fields("PERIPH_TCR", [("TXCTR", 0, 16)])
    h.fields("PERIPH_RNCR", [("RXNCTR", 0, 16)])
    h.fields("PERIPH_TNCR", [("TXNCTR", 0, 16)])
    h.fields("PERIPH_PTCR", [("RXTEN", 0), ("RXTDIS", 1), ("TXTEN", 8), ("TXTDIS", 9)])
    h.fields("PERIPH_PTSR", [("RXTEN", 0), ("TXTEN", 8)])
    h.write()
