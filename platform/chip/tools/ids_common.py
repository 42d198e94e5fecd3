"""Peripheral ids and the IRQn_Type enum: shared writer for both chips."""

CORE_EXCEPTIONS = [
    ("NonMaskableInt_IRQn", -14, "non-maskable interrupt"),
    ("HardFault_IRQn", -13, "hard fault"),
    ("MemoryManagement_IRQn", -12, "memory management fault"),
    ("BusFault_IRQn", -11, "bus fault"),
    ("UsageFault_IRQn", -10, "usage fault"),
    ("SVCall_IRQn", -5, "supervisor call"),
    ("DebugMonitor_IRQn", -4, "debug monitor"),
    ("PendSV_IRQn", -2, "pendable service request"),
    ("SysTick_IRQn", -1, "system tick"),
]


def write_ids(h, peripherals, count, clock_only=(), aliases=()):
    """peripherals: (name, id, description) with an interrupt line; clock_only: (name, id,
    description) with a clock gate but no interrupt; aliases: (alias, name)."""
    pairs = [("ID_" + name, "%d" % pid) for name, pid, _ in sorted(
        list(peripherals) + list(clock_only), key=lambda p: p[1])]
    pairs += [("ID_" + alias, "ID_" + name) for alias, name in aliases]
    pairs.append(("ID_PERIPH_COUNT", "%d" % count))
    h.defines(pairs, "Peripheral ids: the PMC clock id, which is also the NVIC interrupt number.")
    lines = ["// Interrupt numbers: core exceptions are negative, peripheral n is IRQ n.",
             "typedef enum IRQn {"]
    for name, number, note in CORE_EXCEPTIONS:
        lines.append("  %-22s = %3d,  // %s" % (name, number, note))
    for name, pid, note in peripherals:
        lines.append("  %-22s = %3d,  // %s" % (name + "_IRQn", pid, note))
    lines.append("  %-22s = %3d   // number of peripheral interrupt lines" % ("PERIPH_COUNT_IRQn", count))
    lines.append("} IRQn_Type;")
    h.text("\n".join(lines))
