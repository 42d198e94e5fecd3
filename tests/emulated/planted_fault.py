#!/usr/bin/env python3
"""A fault planted in an image shows on the emulated core and not in the host build.

usage: planted_fault.py VBOARD_PROGRAM FAULTY_IMAGE.elf EXPECTED_TEXT [DURATION]

Runs the board program on its host build (which must finish its run) and on the faulty
image (whose run must stop with a message containing EXPECTED_TEXT, the PC, the function
and the context).
"""
import subprocess
import sys


def run(arguments):
    return subprocess.run(arguments, capture_output=True, text=True, timeout=600)


def main():
    program, image, expected = sys.argv[1:4]
    duration = sys.argv[4] if len(sys.argv) > 4 else "200ms"
    host = run([program, "--for", duration])
    if host.returncode != 0:
        print(f"the host build did not finish its run ({host.returncode}):\n{host.stdout}"
              f"{host.stderr}")
        return 1
    faulty = run([program, "--elf", image, "--for", duration])
    stop = [line for line in faulty.stdout.splitlines() if line.startswith("The run stopped")]
    if faulty.returncode != 3 or not stop:
        print(f"the faulty image's run did not stop ({faulty.returncode}):\n"
              f"{faulty.stdout[-2000:]}{faulty.stderr}")
        return 1
    text = faulty.stdout[faulty.stdout.index("The run stopped"):]
    print(text)
    for needed in (expected, "PC 0x", "registers:"):
        if needed not in text:
            print(f"the message lacks '{needed}'")
            return 1
    print("The host build ran; the image stopped as expected.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
