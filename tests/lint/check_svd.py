#!/usr/bin/env python3
"""Checks a chip's SVD file against its register headers.

1. The SVD parses as XML and has peripherals with registers.
2. It is what platform/chip/tools/svdgen.py writes from the descriptions now (so it cannot
   drift from the headers, which the same descriptions write).
3. Compiled with the headers: every register's offset in its structure, every field's
   position and mask, and every peripheral's base address are those of the headers.
Usage: check_svd.py ROOT same70|sam4e
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET


def expand(element, struct_path, offset, out):
    """(member path, offset, register element) of every register under `element`."""
    for child in element:
        if child.tag not in ("register", "cluster"):
            continue
        name = child.findtext("name")
        base_offset = offset + int(child.findtext("addressOffset"), 0)
        dim = int(child.findtext("dim") or "1")
        step = int(child.findtext("dimIncrement") or "0", 0)
        for i in range(dim):
            member = name.replace("[%s]", "[%d]" % i) if dim > 1 else name
            path = struct_path + ("." if struct_path else "") + member
            if child.tag == "register":
                out.append((path, base_offset + i * step, child))
            else:
                expand(child, path, base_offset + i * step, out)


def main():
    root, chip = sys.argv[1], sys.argv[2]
    svd = os.path.join(root, "platform", "chip", chip, chip + ".svd")
    device = ET.parse(svd).getroot()
    peripherals = device.find("peripherals")
    if peripherals is None or len(peripherals) == 0:
        sys.exit("%s: no peripherals" % svd)

    with tempfile.TemporaryDirectory() as work:
        fresh = os.path.join(work, chip + ".svd")
        subprocess.run([sys.executable, os.path.join(root, "platform/chip/tools/svdgen.py"), chip,
                        fresh], check=True, stdout=subprocess.DEVNULL)
        if open(fresh).read() != open(svd).read():
            sys.exit("%s differs from what svdgen.py writes now: run "
                     "python3 platform/chip/tools/svdgen.py %s" % (svd, chip))

        by_name = {p.findtext("name"): p for p in peripherals}
        lines = ["#include <stddef.h>", "#include <stdint.h>", "#include <stdio.h>",
                 '#include "chip.h"', ""]
        checks = []
        registers = fields = 0
        seen_fields = set()
        for peripheral in peripherals:
            name = peripheral.findtext("name")
            source = by_name[peripheral.get("derivedFrom")] if peripheral.get("derivedFrom") \
                else peripheral
            struct = source.findtext("headerStructName")
            base = int(peripheral.findtext("baseAddress"), 0)
            checks.append('  if ((uintptr_t)%s != 0x%08XU) { printf("%s base\\n"); bad = 1; }'
                          % (name, base, name))
            if peripheral.get("derivedFrom"):
                continue
            members = []
            expand(source.find("registers"), "", 0, members)
            for path, offset, register in members:
                registers += 1
                lines.append('static_assert(offsetof(%s, %s) == 0x%X, "%s.%s");'
                             % (struct, path, offset, name, path))
                reg_name = register.findtext("name").replace("[%s]", "")
                for field in register.iter("field"):
                    macro = "%s_%s" % (reg_name, field.findtext("name"))
                    if macro in seen_fields:
                        continue
                    seen_fields.add(macro)
                    fields += 1
                    pos = int(field.findtext("bitOffset"))
                    width = int(field.findtext("bitWidth"))
                    lines.append('static_assert(%s_Pos == %d && %s_Msk == (0x%XULL << %d), "%s");'
                                 % (macro, pos, macro, (1 << width) - 1, pos, macro))
        lines += ["", "int main() {", "  int bad = 0;"] + checks + ["  return bad;", "}", ""]
        source = os.path.join(work, "svd_check.cpp")
        with open(source, "w") as handle:
            handle.write("\n".join(lines))
        program = os.path.join(work, "svd_check")
        subprocess.run(["g++", "-std=c++17", "-Wall", "-Werror", "-Wno-invalid-offsetof",
                        "-I" + os.path.join(root, "platform"),
                        "-I" + os.path.join(root, "platform", "chip", chip),
                        "-I" + os.path.join(root, "platform", "target"), source, "-o", program],
                       check=True)
        subprocess.run([program], check=True)
    print("%s: %d peripherals, %d registers and %d fields match the headers"
          % (svd, len(peripherals), registers, fields))


if __name__ == "__main__":
    main()
