"""Named registers and fields in gdb, from a chip's SVD file (platform/chip/<chip>/<chip>.svd).

In gdb (scripts/debug loads it):
    source scripts/lib/svd_gdb.py
    svd-load platform/chip/same70/same70.svd
    svd                     the peripherals
    svd UART0               every register of UART0 with its value
    svd UART0 UART_MR       one register, field by field, named values named
Registers are read from the target's memory as they are; mind that reading some status
registers (TC_SR, PWM_ISR1, ...) clears their flags, as any read by the firmware does.
The parsing and formatting need no gdb, so they are tested outside it.
"""
import xml.etree.ElementTree as ET

try:
    import gdb  # noqa: F401 (only inside gdb)
except ImportError:
    gdb = None


class Register:
    def __init__(self, name, address, size, access, fields):
        self.name, self.address, self.size, self.access, self.fields = (name, address, size,
                                                                          access, fields)


def _registers(element, prefix, base, out):
    for child in element:
        if child.tag not in ("register", "cluster"):
            continue
        name = child.findtext("name")
        offset = base + int(child.findtext("addressOffset"), 0)
        dim = int(child.findtext("dim") or "1")
        step = int(child.findtext("dimIncrement") or "0", 0)
        for i in range(dim):
            full = prefix + (name.replace("[%s]", "[%d]" % i) if dim > 1 else name)
            if child.tag == "cluster":
                _registers(child, full + ".", offset + i * step, out)
                continue
            fields = []
            for field in child.iter("field"):
                values = {int(v.findtext("value"), 0): v.findtext("name")
                          for v in field.iter("enumeratedValue")}
                fields.append((field.findtext("name"), int(field.findtext("bitOffset")),
                               int(field.findtext("bitWidth")), values))
            out.append(Register(full, offset + i * step, int(child.findtext("size") or "32"),
                                child.findtext("access") or "read-write", fields))


def load(path):
    """{peripheral name: (base address, [Register with its offset])}."""
    device = ET.parse(path).getroot()
    peripherals = {}
    elements = {p.findtext("name"): p for p in device.find("peripherals")}
    for name, element in elements.items():
        source = elements[element.get("derivedFrom")] if element.get("derivedFrom") else element
        registers = []
        _registers(source.find("registers"), "", 0, registers)
        peripherals[name] = (int(element.findtext("baseAddress"), 0), registers)
    return peripherals


def describe(register, value):
    """One line per field: its bits and, for a named value, the name."""
    lines = ["%s = 0x%0*X" % (register.name, register.size // 4, value)]
    for name, pos, width, values in register.fields:
        field = (value >> pos) & ((1 << width) - 1)
        named = " (%s)" % values[field] if field in values else ""
        lines.append("  %-10s [%d%s] = %d%s" % (name, pos + width - 1,
                                                 ":%d" % pos if width > 1 else "", field, named))
    return lines


if gdb is not None:
    _device = {}

    def _read(address, size):
        memory = gdb.selected_inferior().read_memory(address, size // 8)
        return int.from_bytes(bytes(memory), "little")

    class SvdLoad(gdb.Command):
        """svd-load FILE: read a chip's SVD file for the svd command."""

        def __init__(self):
            super().__init__("svd-load", gdb.COMMAND_DATA, gdb.COMPLETE_FILENAME)

        def invoke(self, argument, from_tty):
            _device.clear()
            _device.update(load(argument.strip()))
            print("svd: %d peripherals from %s" % (len(_device), argument.strip()))

    class Svd(gdb.Command):
        """svd [PERIPHERAL [REGISTER]]: peripherals, or registers with their values."""

        def __init__(self):
            super().__init__("svd", gdb.COMMAND_DATA)

        def invoke(self, argument, from_tty):
            words = argument.split()
            if not _device:
                raise gdb.GdbError("svd: no SVD file loaded (svd-load FILE)")
            if not words:
                for name, (base, registers) in sorted(_device.items(), key=lambda i: i[1][0]):
                    print("%-12s 0x%08X  %d registers" % (name, base, len(registers)))
                return
            if words[0] not in _device:
                raise gdb.GdbError("svd: no peripheral %s" % words[0])
            base, registers = _device[words[0]]
            chosen = [r for r in registers if len(words) < 2 or r.name == words[1]]
            if not chosen:
                raise gdb.GdbError("svd: %s has no register %s" % (words[0], words[1]))
            for register in chosen:
                if register.access == "write-only":
                    print("%s: write-only" % register.name)
                    continue
                lines = describe(register, _read(base + register.address, register.size))
                print("\n".join(lines if len(words) > 1 else lines[:1]))

    SvdLoad()
    Svd()
