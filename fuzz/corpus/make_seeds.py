#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz corpus (seed-*.bin); run from any folder.

Inputs the fuzzers find on their own are not kept here; these seeds are the decisive cases
of the two formats, so that every run starts from them.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def checksum(payload):
    return (1 + sum(payload)) & 0xFFFF


def packet(ident, bits):
    body = struct.pack(">HI", ident, bits)
    return body + struct.pack(">H", checksum(body))


def frame(points):
    body = b"".join(struct.pack(">HII", i, v, t) for i, v, t in points)
    return body + struct.pack(">H", checksum(body))


def script(start, steps):
    """Parser script: start index, then (bytes to push, parser calls) steps."""
    out = bytearray(struct.pack(">H", start))
    for data, pops in steps:
        for at in range(0, max(len(data), 1), 63):
            chunk = data[at:at + 63]
            last = at + 63 >= len(data)
            out.append(len(chunk) | ((pops if last else 0) << 6))
            out += chunk
    return bytes(out)


ONE = 0x3F800000
FIVE = packet(5, ONE)
assert FIVE == bytes([0x00, 0x05, 0x3F, 0x80, 0x00, 0x00, 0x00, 0xC5])
BURST = b"".join(packet(i, ONE + i) for i in range(8))

parser_seeds = {
    "packet-id5": script(0, [(FIVE, 2)]),
    "stray-byte": script(0, [(b"\x77" + FIVE, 2)]),
    "seven-then-eighth": script(0, [(FIVE[:7], 1), (FIVE[7:], 1)]),
    "straddles-ring-end": script(496, [(FIVE, 1)]),
    "burst-of-eight": script(0, [(BURST, 3), (b"", 3), (b"", 3)]),
    "ring-full": script(3, [(bytes(range(256)) * 2, 0), (FIVE, 3)]),
    "noise-then-packet": script(100, [(bytes([0xFF, 0x00, 0x13, 0x37, 0x42]) + FIVE, 3)]),
}

nine = [(0x0102, 0x03040506, 0x0708090A)] * 9
ones = [(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)] * 9
counting = [(i, ONE, 1000 * i) for i in range(9)]
decoder_seeds = {
    "nine-copies": frame(nine),
    "all-ones": frame(ones),
    "noise-then-frames": b"\x13\x37\x00\xff" + frame(counting) + frame(nine),
    "lost-byte": frame(counting)[:40] + frame(counting)[41:] + frame(nine) + frame(ones),
    "zeros": frame([(0, 0, 0)] * 9),
}



def receive(start, steps):
    """Receive-path script: start index, then steps: ("packet", id, bits), ("raw", bytes),
    ("idle", units of 131 cycles), ("task",)."""
    out = bytearray(struct.pack(">H", start))
    for step in steps:
        if step[0] == "packet":
            out.append(0x00)
            out += struct.pack(">HI", step[1], step[2])
        elif step[0] == "raw":
            for at in range(0, len(step[1]), 64):
                chunk = step[1][at:at + 64]
                out.append(0x40 | (len(chunk) - 1))
                out += chunk
        elif step[0] == "idle":
            out.append(0x80 | step[1])
        else:
            out.append(0xC0)
    return bytes(out)


SEVEN = [("packet", i, ONE + i) for i in range(7)]
receive_seeds = {
    "one-packet": receive(0, [("packet", 5, ONE), ("idle", 63), ("task",)]),
    # Seven packets (56 bytes) in one buffer, the task running while they arrive.
    "seven-in-flight": receive(490, SEVEN + [("task",)] + [("idle", 63)] * 30 + [("task",)]),
    "seven-then-task": receive(0, SEVEN + [("idle", 63)] * 40 + [("task",)] + SEVEN),
    "noise-and-gaps": receive(200, [("raw", bytes([0xFF, 0x00, 0x13])), ("idle", 7),
                                    ("packet", 9, 300), ("idle", 25), ("task",),
                                    ("raw", FIVE[:5]), ("task",), ("idle", 50),
                                    ("raw", FIVE[5:]), ("packet", 8, ONE)]),
}

for folder, seeds in (("firmware_packet_parser", parser_seeds),
                      ("host_frame_decoder", decoder_seeds),
                      ("firmware_receive_path", receive_seeds)):
    os.makedirs(os.path.join(HERE, folder), exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(HERE, folder, "seed-" + name + ".bin"), "wb") as f:
            f.write(data)
