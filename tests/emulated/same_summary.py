#!/usr/bin/env python3
"""The run summary of a board program on its host build and on the shipped image.

usage: same_summary.py VBOARD_PROGRAM IMAGE.elf [--image-only-interrupt NAME]... -- ARGS...

Both runs (ARGS for both, --elf IMAGE for the second) must finish, configure the same
pins (the level a pin reads at the end is left out) and enable the same interrupts with
the same priorities, each taken at least once in both runs or in neither; the image may
enable the interrupts named with --image-only-interrupt besides (its platform's own).
"""
import re
import subprocess
import sys


def summary(arguments):
    result = subprocess.run(arguments, capture_output=True, text=True, timeout=600)
    if result.returncode != 0:
        sys.exit(f"{' '.join(arguments)} failed ({result.returncode}):\n{result.stdout[-3000:]}"
                 f"{result.stderr}")
    pins, interrupts, section = [], {}, None
    for line in result.stdout.splitlines():
        if line.startswith("Pins configured"):
            section = "pins"
        elif line.startswith("Interrupts enabled"):
            section = "interrupts"
        elif not line.startswith("  "):
            section = None
        elif section == "pins":
            pins.append(re.sub(r"output (high|low)", "output",
                               re.sub(r"\s+\(reads (high|low)\)", "", line)))
        elif section == "interrupts":
            match = re.match(r"\s+(\S+) \(IRQ (\d+)\)\s+priority (\d+), taken (\d+)", line)
            if match:
                interrupts[match.group(1)] = (match.group(3), int(match.group(4)) > 0)
    return pins, interrupts


def main():
    program, image = sys.argv[1:3]
    rest = sys.argv[3:]
    split = rest.index("--") if "--" in rest else len(rest)
    options, arguments = rest[:split], rest[split + 1:]
    image_only = {options[k + 1] for k in range(len(options) - 1)
                  if options[k] == "--image-only-interrupt"}
    host_pins, host_irqs = summary([program] + arguments)
    elf_pins, elf_irqs = summary([program, "--elf", image] + arguments)
    problems = []
    if host_pins != elf_pins:
        problems.append("pins differ:\n  host build: " + "\n  ".join(host_pins) +
                        "\n  image:      " + "\n  ".join(elf_pins))
    for name in sorted(set(host_irqs) | set(elf_irqs)):
        if name in image_only and name not in host_irqs:
            continue
        if host_irqs.get(name) != elf_irqs.get(name):
            problems.append(f"{name}: host build {host_irqs.get(name)}, image {elf_irqs.get(name)}"
                            " (priority, taken)")
    print(f"{len(host_pins)} pin lines, {len(host_irqs)} interrupts compared")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
