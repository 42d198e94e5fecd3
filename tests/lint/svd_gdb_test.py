#!/usr/bin/env python3
"""The gdb register view (scripts/lib/svd_gdb.py) outside gdb: it reads the SAM E70's SVD
into addresses as the firmware uses them and names the fields of a value."""
import os
import sys

root = sys.argv[1]
sys.path.insert(0, os.path.join(root, "scripts", "lib"))
import svd_gdb  # noqa: E402

device = svd_gdb.load(os.path.join(root, "platform", "chip", "same70", "same70.svd"))
failures = []


def expect(what, got, wanted):
    if got != wanted:
        failures.append("%s: %r, wanted %r" % (what, got, wanted))


base, registers = device["UART0"]
expect("UART0 base", base, 0x400E0800)
by_name = {r.name: r for r in registers}
# The host link's mode value: no parity, filter on, normal channel mode.
expect("UART_MR 0x810", svd_gdb.describe(by_name["UART_MR"], 0x810),
       ["UART_MR = 0x00000810", "  FILTER     [4] = 1 (ENABLED)", "  PAR        [11:9] = 4 (NO)",
        "  BRSRCCK    [12] = 0 (PERIPH_CLK)", "  CHMODE     [15:14] = 0 (NORMAL)"])
expect("UART_THR access", by_name["UART_THR"].access, "write-only")
# A derived instance has the registers of the first of its kind at its own base.
tc1_base, tc1 = device["TC1"]
expect("TC1 base", tc1_base, 0x40010000)
expect("TC1 channel 1 mode register", {r.name: r.address for r in tc1}["TC_CHANNEL[1].TC_CMR"],
       0x44)
expect("TC1 register count", len(tc1), len(device["TC0"][1]))
if failures:
    sys.exit("\n".join(failures))
print("svd_gdb: %d peripherals; UART0, TC1 as the firmware addresses them" % len(device))
