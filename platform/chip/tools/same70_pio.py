"""Parallel I/O controllers PIOA..PIOE of the SAM E70."""
from chipgen import Header
import pio_common

h = Header("same70", "same70_pio.h", """
Parallel I/O controllers (PIOA..PIOE) of the SAM E70.  Every register is a pin mask,
bit n = pin n of the port; set/clear pairs sit next to a read-only status register.""")

PIO_REGS = pio_common.PIO_REGS
h.struct("Pio", "PIO controller register file (one per port; stride 0x200).", PIO_REGS)
PORTS = [("A", 0x400E0E00), ("B", 0x400E1000), ("C", 0x400E1200), ("D", 0x400E1400),
         ("E", 0x400E1600)]
h.instances("Pio", [("PIO" + p, a) for p, a in PORTS])

h.fields("PIO_SCDR", [("DIV", 0, 14)])
h.fields("PIO_WPMR", [("WPEN", 0), ("WPKEY", 8, 24, {"PASSWD": 0x50494F})])
h.fields("PIO_WPSR", [("WPVS", 0), ("WPVSRC", 8, 16)])

h.defines([("PIO_P%s%d" % (p, n), "(0x1u << %d)" % n) for p, _ in PORTS for n in range(32)],
          "Pin masks: PIO_Pxn is bit n of port x.")

# Peripheral functions of the pins the boards use (ATSAME70Q21B, 144 pins).  The value is
# the pin mask; the letter after the pin is the function to select in PIO_ABCDSR.
FUNCTIONS = [
    ("A", 0, "B", "TIOA0"), ("A", 0, "A", "PWMC0_PWMH0"),
    ("A", 1, "B", "TIOB0"), ("A", 1, "A", "PWMC0_PWML0"),
    ("A", 2, "A", "PWMC0_PWMH1"), ("A", 2, "C", "DATRG"),
    ("A", 3, "A", "TWD0"), ("A", 4, "A", "TWCK0"),
    ("A", 9, "A", "URXD0"), ("A", 10, "A", "UTXD0"),
    ("A", 11, "A", "QCS"), ("A", 12, "A", "QIO1"), ("A", 13, "A", "QIO0"),
    ("A", 14, "A", "QSCK"), ("A", 15, "B", "TIOA1"), ("A", 15, "C", "PWMC0_PWML3"),
    ("A", 17, "A", "QIO2"), ("A", 26, "B", "TIOA2"), ("A", 28, "B", "TCLK1"),
    ("C", 1, "B", "PWMC0_PWML1"), ("C", 2, "B", "PWMC0_PWML2"), ("C", 3, "B", "PWMC0_PWML3"),
    ("C", 5, "B", "TIOA6"), ("C", 6, "B", "TIOB6"), ("C", 9, "B", "TIOB7"),
    ("C", 12, "C", "CANRX1"), ("C", 14, "C", "CANTX1"),
    ("D", 1, "B", "PWMC1_PWMH0"), ("D", 3, "B", "PWMC1_PWMH1"), ("D", 5, "B", "PWMC1_PWMH2"),
    ("D", 6, "B", "PWMC1_PWML3"),
    ("D", 15, "B", "RXD2"), ("D", 16, "B", "TXD2"), ("D", 17, "B", "SCK2"), ("D", 18, "B", "RTS2"),
    ("D", 21, "A", "PWMC0_PWMH1"), ("D", 22, "A", "PWMC0_PWMH2"), ("D", 23, "A", "PWMC0_PWMH3"),
    ("D", 31, "A", "QIO3"),
]
h.defines([("PIO_P%s%d%s_%s" % (p, n, f, s), "PIO_P%s%d" % (p, n)) for p, n, f, s in FUNCTIONS],
          "Pin functions PIO_P<port><pin><function letter>_<signal>: the pin's mask.\n"
          "PA2 DATRG is listed as function C by the pin tables we have; one other source\n"
          "says B, so check it on the board before relying on the DACC trigger pin.")
h.defines([("PIO_PD0X1_DAC1", "PIO_PD0"), ("PIO_PB13X1_DAC0", "PIO_PB13")],
          "Analog (extra) functions, selected by enabling the analog block, not PIO_ABCDSR.")

names = [r[2].split("[")[0] for r in PIO_REGS]
pairs = []
for port, _ in PORTS:
    for name in names:
        short = name[len("PIO_"):]
        if short == "ABCDSR":
            pairs += [("REG_PIO%s_ABCDSR%d" % (port, i), "(PIO%s->PIO_ABCDSR[%d])" % (port, i))
                      for i in range(2)]
        else:
            pairs.append(("REG_PIO%s_%s" % (port, short), "(PIO%s->%s)" % (port, name)))
h.defines(pairs, "Register names: REG_PIOx_<register>; REG_PIOx_ABCDSR0/1 are PIO_ABCDSR[0]/[1].")
h.write()
