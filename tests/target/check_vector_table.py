#!/usr/bin/env python3
"""Checks an image's vector table: it lies at the start of flash and the named words
hold the named handlers (thumb addresses, bit 0 set).

usage: check_vector_table.py IMAGE.elf FLASH_START WORD=SYMBOL ...
"""
import subprocess
import sys


def symbol_addresses(elf):
    out = subprocess.run(["arm-none-eabi-nm", elf], check=True, capture_output=True, text=True)
    table = {}
    for line in out.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def section_bytes(elf, name):
    out = subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", "--only-section=" + name,
                          elf, "/dev/stdout"], check=True, capture_output=True)
    return out.stdout


def section_address(elf, name):
    out = subprocess.run(["arm-none-eabi-readelf", "-S", "-W", elf], check=True,
                         capture_output=True, text=True)
    for line in out.stdout.splitlines():
        fields = line.replace("[", " ").replace("]", " ").split()
        if name in fields:
            index = fields.index(name)
            return int(fields[index + 2], 16)
    raise SystemExit(f"{elf}: no section {name}")


def main():
    elf, flash_start, checks = sys.argv[1], int(sys.argv[2], 0), sys.argv[3:]
    address = section_address(elf, ".vectors")
    if address != flash_start:
        raise SystemExit(f".vectors at {address:#010x}, expected {flash_start:#010x}")
    words = section_bytes(elf, ".vectors")
    symbols = symbol_addresses(elf)
    failures = 0
    for check in checks:
        word_text, symbol = check.split("=")
        word = int(word_text)
        value = int.from_bytes(words[4 * word:4 * word + 4], "little")
        expected = symbols.get(symbol)
        if expected is None or value != (expected | 1):
            print(f"word {word}: {value:#010x}, expected {symbol} at {expected}")
            failures += 1
        else:
            print(f"word {word}: {value:#010x} = {symbol}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
