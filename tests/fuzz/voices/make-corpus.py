#!/usr/bin/env python3
"""Writes the seed corpus of the voices_wav_npy fuzzer: small WAV files of every
sample format the readers take, the awkward layouts (LIST and odd chunks,
extensible, chunk sizes 0 and 0xFFFFFFFF, zero channels, truncated data) and
NPY files of each version."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "..", "corpus", "voices_wav_npy")
os.makedirs(out, exist_ok=True)


def chunk(cid, body, declared=None):
    size = len(body) if declared is None else declared
    c = cid + struct.pack("<I", size) + body
    return c + (b"\0" if len(body) % 2 else b"")


def fmt(tag, channels, rate, bits):
    align = bits // 8 * channels
    return struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)


def extensible(sub, channels, rate, bits):
    return fmt(0xFFFE, channels, rate, bits) + struct.pack("<HHIH", 22, bits, 0, sub) + \
        bytes.fromhex("000000001000800000aa00389b71")


def riff(chunks):
    return b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks


def wav(tag, channels, rate, bits, data):
    return riff(chunk(b"fmt ", fmt(tag, channels, rate, bits)) + chunk(b"data", data))


pcm16 = struct.pack("<6h", 0, 1000, -1000, 32767, -32768, 5)
seeds = {
    "pcm8.wav": wav(1, 1, 8000, 8, bytes([0, 128, 255, 1, 2, 3])),
    "pcm16.wav": wav(1, 1, 24000, 16, pcm16),
    "pcm16_stereo.wav": wav(1, 2, 44100, 16, pcm16),
    "pcm24.wav": wav(1, 1, 48000, 24, bytes.fromhex("000080ffff7f010000")),
    "pcm32.wav": wav(1, 1, 16000, 32, struct.pack("<3i", -2**31, 2**31 - 1, 7)),
    "float32.wav": wav(3, 1, 22050, 32, struct.pack("<3f", 0.5, -2.0, float("nan"))),
    "float64.wav": wav(3, 2, 11025, 64, struct.pack("<4d", 0.25, -0.25, 1e300, float("inf"))),
    "extensible_float.wav": riff(chunk(b"fmt ", extensible(3, 1, 96000, 32)) + chunk(b"data", struct.pack("<2f", 0.1, 0.2))),
    "list_and_odd.wav": riff(chunk(b"fmt ", fmt(1, 1, 24000, 16)) + chunk(b"LIST", b"INFOINAMx") + chunk(b"data", pcm16)),
    "size_zero.wav": riff(chunk(b"fmt ", fmt(1, 1, 24000, 16)) + chunk(b"JUNK", b"", 0) + chunk(b"data", b"", 0)),
    "size_max.wav": riff(chunk(b"fmt ", fmt(1, 1, 24000, 16)) + chunk(b"data", pcm16, 0xFFFFFFFF)),
    "size_max_junk.wav": riff(chunk(b"fmt ", fmt(1, 1, 24000, 16)) + chunk(b"JUNK", b"ab", 0xFFFFFFFF) + chunk(b"data", pcm16)),
    "zero_channels.wav": wav(1, 0, 24000, 16, pcm16),
    "rate_zero.wav": wav(1, 1, 0, 16, pcm16),
    "truncated.wav": wav(1, 1, 24000, 16, pcm16)[:-3],
    "npy_v1.npy": b"\x93NUMPY\x01\x00" + struct.pack("<H", 118) +
        b"{'descr': '<f4', 'fortran_order': False, 'shape': (3,), }" + b" " * 58 + b"\n" + struct.pack("<3f", 1, 2, 3),
    "npy_v2.npy": b"\x93NUMPY\x02\x00" + struct.pack("<I", 32) + b"{'descr': '<f4', 'shape': (1,)} " + struct.pack("<f", 1),
    "npy_v3_2d.npy": b"\x93NUMPY\x03\x00" + struct.pack("<I", 36) + b"{'descr': '<f4', 'shape': (1, 1), }" + struct.pack("<f", 1),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
