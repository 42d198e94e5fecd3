#!/usr/bin/env python3
"""Runs a board's comparison scenario on the host build and on the shipped image, and
compares the two transcripts.

usage: compare_transcripts.py TRANSCRIPT_PROGRAM IMAGE.elf [--time-tolerance SECONDS]
           [--time-ids ID...] [--timestamp-tolerance TICKS] [--value-tolerance ID=TOL...]
           [--console-tolerance COLUMN=TOL...]

The image runs on the emulated core with the host build's cost per register access, so
both runs are timed alike.  They must show the same pin configuration (pin levels of
outputs that toggle are left out), the same sequence of telemetry frames (the same ids;
every value bit for bit unless a tolerance is given for its id; ids listed as times and
the data points' timestamps within the timestamp tolerance; arrival times within the
time tolerance), the same console text (numeric tab-separated columns within the given
tolerances), and the same board facts (power stage counts, EEPROM contents).  Exit 0
when they match, 1 with the first differences otherwise.

Tolerances exist because the two runs still take interrupts at slightly different
points (the host build before a register access, the emulated core at the next block
boundary), which moves a measurement by a sample now and then.
"""
import argparse
import re
import struct
import subprocess
import sys


def run(program, extra):
    result = subprocess.run([program] + extra, capture_output=True, text=True, timeout=900)
    if result.returncode != 0:
        sys.exit(f"{' '.join([program] + extra)} failed ({result.returncode}):\n"
                 f"{result.stderr.strip()}")
    return result.stdout.splitlines()


def split(lines):
    frames, pins, console, facts = [], [], [], []
    for line in lines:
        kind, _, rest = line.partition(" ")
        if kind == "frame":
            frames.append(rest.split())
        elif kind == "pins":
            # The configuration of a pin, not the level it reads at that instant.
            pins.append(re.sub(r"output (high|low)", "output",
                               re.sub(r"\s+\(reads (high|low)\)", "", rest)))
        elif kind == "console":
            console.append(rest)
        else:
            facts.append(line)
    return frames, pins, console, facts


def as_float(hex_bits):
    return struct.unpack(">f", bytes.fromhex(hex_bits))[0]


def pairs(text):
    result = {}
    for item in text or []:
        key, _, value = item.partition("=")
        result[key] = float(value)
    return result


def frame_problem(a, b, args, value_tolerance, time_ids):
    """The first difference between two frames beyond the tolerances, or None."""
    for point_a, point_b in zip(a[1:], b[1:]):
        id_a, value_a, stamp_a = point_a.split(":")
        id_b, value_b, stamp_b = point_b.split(":")
        if id_a != id_b:
            return f"id {id_a} against {id_b}"
        if abs(int(stamp_a) - int(stamp_b)) > args.timestamp_tolerance:
            return f"id {id_a}: timestamp {stamp_a} against {stamp_b}"
        if value_a == value_b:
            continue
        if id_a in time_ids:
            tolerance = args.timestamp_tolerance
        elif id_a in value_tolerance:
            tolerance = value_tolerance[id_a]
        else:
            return f"id {id_a}: value {value_a} against {value_b}"
        if not abs(as_float(value_a) - as_float(value_b)) <= tolerance:
            return f"id {id_a}: {as_float(value_a)} against {as_float(value_b)}"
    return None


def console_equal(a, b, tolerance):
    if a == b:
        return True
    if not tolerance:
        return False
    columns_a, columns_b = a.split("\\t"), b.split("\\t")
    if len(columns_a) != len(columns_b):
        return False
    for k, (x, y) in enumerate(zip(columns_a, columns_b)):
        if x == y:
            continue
        try:
            if abs(int(x.replace("\\r\\n", "")) - int(y.replace("\\r\\n", ""))) > tolerance.get(str(k), -1):
                return False
        except ValueError:
            return False
    return True


def compare_lists(name, host, elf, problems):
    if host == elf:
        return
    for i, (a, b) in enumerate(zip(host, elf)):
        if a != b:
            problems.append(f"{name} line {i + 1}: host build '{a}', image '{b}'")
            return
    problems.append(f"{name}: host build {len(host)} lines, image {len(elf)} lines")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("image")
    parser.add_argument("--time-tolerance", type=float, default=50e-6)
    parser.add_argument("--time-ids", nargs="*", default=[])
    parser.add_argument("--timestamp-tolerance", type=int, default=0)
    parser.add_argument("--value-tolerance", nargs="*")
    parser.add_argument("--console-tolerance", nargs="*")
    args = parser.parse_args()
    value_tolerance = pairs(args.value_tolerance)
    console_tolerance = pairs(args.console_tolerance)

    host = split(run(args.program, []))
    elf = split(run(args.program, ["--elf", args.image, "--access-timing"]))
    problems = []
    compare_lists("pins", host[1], elf[1], problems)
    if len(host[2]) != len(elf[2]):
        problems.append(f"console: host build {len(host[2])} lines, image {len(elf[2])} lines")
    for k, (a, b) in enumerate(zip(host[2], elf[2])):
        if not console_equal(a, b, console_tolerance):
            problems.append(f"console line {k + 1}: host build '{a}', image '{b}'")
            break
    compare_lists("facts", host[3], elf[3], problems)

    host_frames, elf_frames = host[0], elf[0]
    # The run ends at a fixed time: the last frame may be on the line in one run only.
    if abs(len(host_frames) - len(elf_frames)) > 1 or not host_frames:
        problems.append(f"frames: host build {len(host_frames)}, image {len(elf_frames)}")
    worst = 0.0
    for k, (a, b) in enumerate(zip(host_frames, elf_frames)):
        problem = frame_problem(a, b, args, value_tolerance, set(args.time_ids))
        if problem:
            problems.append(f"frame {k} ({problem}): host build {' '.join(a)}; "
                            f"image {' '.join(b)}")
            break
        worst = max(worst, abs(float(a[0]) - float(b[0])))
    if worst > args.time_tolerance:
        problems.append(f"frames: arrival times differ by up to {worst * 1e6:.1f} us "
                        f"(tolerance {args.time_tolerance * 1e6:.1f} us)")

    print(f"{min(len(host_frames), len(elf_frames))} frames compared, arrival times within "
          f"{worst * 1e6:.1f} us; {len(host[1])} pin lines, {len(host[2])} console lines, "
          f"{len(host[3])} board facts")
    if problems:
        print("The image and the host build differ:")
        for problem in problems[:20]:
            print("  " + problem)
        return 1
    print("The image and the host build agree.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
