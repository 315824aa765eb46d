#!/usr/bin/env python3
"""Writes the seed corpus of the voices_ogg_opus fuzzer: a short take as our
encoder lays it out, and the damage the decoder must survive: lacing that runs
past the end, endless 255s, a packet over 64 KiB, every granule -1, a pre-skip
beyond the audio, a short OpusHead, trailing bytes and a packet continued on the
next page. The audio packets are six 20 ms packets at 24 kHz that our Opus
encoder wrote for a 440 Hz tone."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "..", "corpus", "voices_ogg_opus")
os.makedirs(out, exist_ok=True)

PACKETS = [bytes.fromhex(h) for h in (
    "6882e24cf3b171bd000001ef4c152ec64812225562078d2db8f580ec9bde5def811eef7fde95e33aee218b44c3fc55"
    "4858e970ee9d9e1f775266af627061766d8664edd9ed8e04a7053cd18f0a86635a6fa30d25fc20ad13f21d01ffbfbd"
    "d1c8bc57efb29f68c52f6ab4181dfe",
    "68a71957418ec159d29a8e8ec2542cf98764e129d9d29da50d3268856553945c6ba13aa7f660db37dd1c50e3c4f3fe"
    "eeca7ae2e16adbb70e099c5f4f76bf2ddafca3",
    "689ef2206a4754b8ac643009f6c77f7560273766e3c33349960e4b87e18063651448d0680a53f000be64f2ac8a0b52"
    "abe0e642771e1a6bcf130ea1300983612e",
    "68a0af23290d7ebc3d63f76fc4fb01d608f9f3ec7edf1bc923977366e47cb9cf5e7e8fc71e9e686b9d52924ac03221"
    "9d0b187a6f0f108d383009d0a17dfdce5de9fd49bf971586ab761ae295",
    "6899c25f732dd2333a46124ebde5eed71edf15ed0c541c06da0e95cb1d94d5c8678b36c914acd79c1f03e3c167487c"
    "13d59c76d79f9e6320f6de80ec916a7bea8c0079e896e545f2beca09e946f6cf69edbb75",
    "6881a4361eb0cb324332434d9bc4c9686ff59fdf6fd9416fd5c0fd65e368586e156bb6a9b0cde915b839d54bf1d40f"
    "426df13fd60a53b4b35e45e936861b38a0e3c98388",
)]
PRE_SKIP = 312
SAMPLES = 2400


def crc(data):
    r = 0
    for b in data:
        r ^= b << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else r << 1
            r &= 0xFFFFFFFF
    return r


def page(header_type, granule, sequence, lacing, body):
    head = b"OggS" + bytes([0, header_type]) + struct.pack("<qII", granule, 0x1234, sequence) + b"\0\0\0\0"
    p = bytearray(head + bytes([len(lacing)]) + bytes(lacing) + body)
    p[22:26] = struct.pack("<I", crc(p))
    return bytes(p)


def lacing(length):
    return [255] * (length // 255) + [length % 255]


def opus_head(pre_skip):
    return b"OpusHead" + struct.pack("<BBHIhB", 1, 1, pre_skip, 24000, 0, 0)


def opus_tags():
    return b"OpusTags" + struct.pack("<I", 5) + b"Tolvi" + struct.pack("<I", 1) + \
        struct.pack("<I", 15) + b"GENRE=Audiobook"


def headers(pre_skip=PRE_SKIP, granule=0):
    head = opus_head(pre_skip)
    return page(2, granule, 0, lacing(len(head)), head) + page(0, granule, 1, lacing(len(opus_tags())), opus_tags())


def audio(packets, granule, sequence=2, header_type=4):
    lace, body = [], b""
    for p in packets:
        lace += lacing(len(p))
        body += p
    return page(header_type, granule, sequence, lace, body)


take = headers() + audio(PACKETS, (PRE_SKIP // 2 + SAMPLES) * 2)

seeds = {
    "take": take,
    "granule_minus_one": headers(granule=-1) + audio(PACKETS, -1),
    "pre_skip_beyond_output": headers(pre_skip=65535, granule=-1) + audio(PACKETS, -1),
    "headers_only": headers(),
    "short_head": page(2, 0, 0, [11], opus_head(PRE_SKIP)[:11]),
    "lacing_past_end": headers() + page(0, 960, 2, [200, 200], PACKETS[0])[:-10],
    "segment_table_past_end": take[:27 + 3],
    "endless_255": headers() + page(0, -1, 2, [255] * 255, bytes(255 * 255))
        + page(1, -1, 3, [255] * 255, bytes(255 * 255)) + page(1, -1, 4, [255] * 10, bytes(2550)),
    "unfinished_packet": headers() + audio(PACKETS[:2], 1272) + page(0, -1, 3, [255, 255], bytes(510)),
    "trailing_26": take + b"x" * 26,
    "trailing_27": take + b"x" * 27,
    "empty_packets": headers() + audio([b"", PACKETS[0], b"", PACKETS[1], b""], 1272),
    "invalid_packet": headers() + audio([b"\x03\x00"], 1272),
}

# A packet continued on the next page: every audio packet laid out over pages
# of at most three lacing values, so that longer ones are split.
lace, body = [], b""
for p in PACKETS:
    lace += lacing(len(p))
    body += p
continued, at, seq = b"", 0, 2
for i in range(0, len(lace), 3):
    part = lace[i:i + 3]
    length = sum(part)
    last = i + 3 >= len(lace)
    flags = (1 if i and lace[i - 1] == 255 else 0) | (4 if last else 0)
    ends = any(v < 255 for v in part)
    continued += page(flags, (PRE_SKIP // 2 + SAMPLES) * 2 if last else (960 * seq if ends else -1), seq, part,
                      body[at:at + length])
    at += length
    seq += 1
seeds["continued"] = headers() + continued

for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
