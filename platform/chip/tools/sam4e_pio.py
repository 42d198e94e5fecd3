"""Parallel I/O controllers PIOA..PIOE of the SAM4E."""
from chipgen import Header
import pio_common

h = Header("sam4e", "sam4e_pio.h", """
Parallel I/O controllers (PIOA..PIOE) of the SAM4E.  Every register is a pin mask, bit n
= pin n of the port.  Same layout as the SAM E70 without PIO_DRIVER.""")
PIO_REGS = [r for r in pio_common.PIO_REGS if r[2] != "PIO_DRIVER"]
h.struct("Pio", "PIO controller register file (one per port; stride 0x200).", PIO_REGS)
PORTS = [("A", 0x400E0E00), ("B", 0x400E1000), ("C", 0x400E1200), ("D", 0x400E1400),
         ("E", 0x400E1600)]
h.instances("Pio", [("PIO" + p, a) for p, a in PORTS])
h.fields("PIO_SCDR", [("DIV", 0, 14)])
h.fields("PIO_WPMR", [("WPEN", 0), ("WPKEY", 8, 24, {"PASSWD": 0x50494F})])
h.fields("PIO_WPSR", [("WPVS", 0), ("WPVSRC", 8, 16)])
h.defines([("PIO_P%s%d" % (p, n), "(0x1u << %d)" % n) for p, _ in PORTS for n in range(32)],
          "Pin masks: PIO_Pxn is bit n of port x.")
pairs = []
for port, _ in PORTS:
    for _, _, name, _ in PIO_REGS:
        short = name.split("[")[0][len("PIO_"):]
        if short == "ABCDSR":
            pairs += [("REG_PIO%s_ABCDSR%d" % (port, i), "(PIO%s->PIO_ABCDSR[%d])" % (port, i))
                      for i in range(2)]
        else:
            pairs.append(("REG_PIO%s_%s" % (port, short), "(PIO%s->%s)" % (port, name)))
h.defines(pairs, "Register names: REG_PIOx_<register>; REG_PIOx_ABCDSR0/1 are PIO_ABCDSR[0]/[1].")
h.write()
