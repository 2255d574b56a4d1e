#!/usr/bin/env python3
"""qxplay names why a plug-in refused a file: crafted modules and AUQ files,
each refused for one reason, must give "cannot play FILE: REASON".

    refusal_reasons.py WORK QXPLAY [EMULATOR...]

All files go to one qxplay run (a refusal does not stop the others), which
must end with the refusal status. A well-formed module and AUQ container of
the same shape as the crafted ones are built too and must not be refused,
so that each crafted file differs from a playable one by its fault alone.
"""
import os
import shutil
import struct
import subprocess
import sys

EXIT_REFUSED = 4


# ---------------------------------------------------------------- XM


def xm(version=0x0104, channels=2, patterns=None, instruments=None, instrument_count=None, cut=None):
    """An XM file: header, patterns (rows, packed bytes, declared size) and
    instruments (raw bytes); cut keeps only the first bytes."""
    if patterns is None:
        patterns = [(64, b"\x80" * (64 * channels), None)]
    if instruments is None:
        instruments = [xm_instrument()]
    head = b"Extended Module: " + b"crafted".ljust(20, b"\0") + b"\x1a" + b"qx".ljust(20, b"\0")
    head += struct.pack("<H", version)
    head += struct.pack("<IHHHHHHHH", 276, 1, 0, channels, len(patterns),
                        instrument_count if instrument_count is not None else len(instruments), 1, 6, 125)
    head += bytes(256)
    body = b""
    for rows, packed, declared in patterns:
        body += struct.pack("<IBHH", 9, 0, rows, len(packed) if declared is None else declared) + packed
    data = head + body + b"".join(instruments)
    return data if cut is None else data[:cut]


def xm_instrument(samples=(), declared_samples=None):
    """An instrument with the given samples (length, stored bytes)."""
    count = len(samples) if declared_samples is None else declared_samples
    if count == 0:
        return struct.pack("<I22sBH", 29, b"empty", 0, 0)
    details = struct.pack("<I", 40) + bytes(96) + bytes(48) + bytes(48) + bytes(14) + struct.pack("<HH", 0, 0)
    header = struct.pack("<I22sBH", 243, b"ins", 0, count) + details
    assert len(header) == 243
    headers = b"".join(struct.pack("<IIIBbBBbB22s", length, 0, 0, 64, 0, 0, 128, 0, 0, b"s") for length, _ in samples)
    return header + headers + b"".join(stored for _, stored in samples)


# ---------------------------------------------------------------- MOD


def mod(patterns=1, sample_words=0, pattern_bytes=None, sample_bytes=None, loop=(0, 0)):
    """A 4-channel M.K. module with one sample of sample_words words."""
    data = b"crafted".ljust(20, b"\0")
    for i in range(31):
        words = sample_words if i == 0 else 0
        data += b"s".ljust(22, b"\0") + struct.pack(">HBBHH", words, 0, 64, loop[0] if i == 0 else 0,
                                                       loop[1] if i == 0 else 0)
    data += bytes([patterns, 127]) + bytes(range(patterns)).ljust(128, b"\0") + b"M.K."
    assert len(data) == 1084
    full = patterns * 1024
    data += bytes(full if pattern_bytes is None else pattern_bytes)
    if pattern_bytes is None:
        data += bytes(2 * sample_words if sample_bytes is None else sample_bytes)
    return data


# ---------------------------------------------------------------- S3M


def s3m(order_count=2, pattern_pointer=None):
    """An S3M file with one instrument slot (empty) and one pattern."""
    head = b"crafted".ljust(28, b"\0") + bytes([0x1A, 16, 0, 0])
    head += struct.pack("<HHHHHH", order_count, 1, 1, 0, 0x1320, 2) + b"SCRM"
    head += bytes([64, 6, 125, 0xB0, 0, 0]) + bytes(10)
    head += bytes([0, 8] + [255] * 30)
    assert len(head) == 0x60
    orders = bytes([0, 255]) if order_count == 2 else bytes(order_count)
    lists_end = 0x60 + len(orders) + 4
    pattern_at = (lists_end + 15) // 16
    pointer = pattern_at if pattern_pointer is None else pattern_pointer
    data = head + orders + struct.pack("<HH", 0, pointer)
    data = data.ljust(pattern_at * 16, b"\0")
    packed = bytes(64)  # 64 empty rows
    return data + struct.pack("<H", len(packed) + 2) + packed


# ---------------------------------------------------------------- AUQ


def record(tag, data, declared=None):
    length = len(data) if declared is None else declared
    return tag.ljust(8).encode() + struct.pack("<II", length, 0) + data


def sound_info(transform=0x03020000, architecture=-4, channels=2, bits=16):
    return struct.pack("<IIiIIIIIII", 0, transform, architecture, channels, 44100, 0, 0, 0, 0, bits)


def auq(magic=b"Vetra\x1a\0\0", file_type=0x03000100, version=0x00020100, header=None, stream=True, cut=None):
    head = (magic + struct.pack("<I", file_type)).ljust(64, b"\0")
    if header is None:
        header = record("FileHdr", struct.pack("<I", version) + bytes(16)) + record("SoundInf", sound_info())
    data = head + record("Header", header)
    if stream:
        data += record("Stream", b"")
    return data if cut is None else data[:cut]


FILE_HEADER = record("FileHdr", struct.pack("<I", 0x00020100) + bytes(16))

# File name, bytes (or a size for a sparse file), the reason qxplay must give.
CASES = [
    ("truncated.xm", xm(patterns=[(64, b"\x80" * 128, None), (64, b"", 1000)]),
     "pattern 1 ends 971 bytes past the end of the file"),
    ("old.xm", xm(version=0x0102), "XM version 1.02 is older than the 1.03 this player reads"),
    ("short.xm", xm(cut=200), "the XM header is cut off: the file is 200 bytes, the header 336"),
    ("channels.xm", xm(channels=65, patterns=[(1, b"", None)]), "65 channels (1 to 64 are played)"),
    ("instruments.xm", xm(instrument_count=200), "200 instruments (1 to 128 are played)"),
    ("samples.xm", xm(instruments=[xm_instrument(declared_samples=17)]),
     "instrument 1 has 17 samples (at most 16 are played)"),
    ("sample_data.xm", xm(instruments=[xm_instrument(samples=[(5000, b"")])]),
     "the sample data of instrument 1 end 5,000 bytes past the end of the file"),
    ("instrument_cut.xm", xm(instruments=[xm_instrument(samples=[(10, bytes(10))])[:100]]),
     "the header of instrument 1 ends 143 bytes past the end of the file"),
    ("patterns.mod", mod(patterns=2, pattern_bytes=1500), "pattern 1 ends 548 bytes past the end of the file"),
    ("sample.mod", mod(sample_words=1000, sample_bytes=100), "sample 1 ends 1,900 bytes past the end of the file"),
    ("loop.mod", mod(sample_words=100, loop=(90, 20)), "the loop of sample 1 ends 20 bytes past the sample's end"),
    ("noise.mod", bytes((i * 37 + 11) % 251 for i in range(3000)),
     "not a module of a known kind (no XM, S3M, IT or MOD signature)"),
    ("empty.mod", b"", "the file is empty"),
    ("huge.mod", 33554433, "the file is 33,554,433 bytes, over the 33,554,432 that a module may have"),
    ("pattern.s3m", s3m(pattern_pointer=0x1000), "pattern 0 starts 65,360 bytes past the end of the file"),
    ("orders.s3m", s3m(order_count=300),
     "300 orders (at most 256 are played)"),
    ("text.auq", b"this is not a sound file at all, only some text\n" * 4, "not a Vetra container"),
    ("image.auq", auq(file_type=0x03000200),
     "a Vetra container of file type 0x03000200, not a sound file (0x03000100)"),
    ("cut.auq", auq(cut=28), "the container header is cut off: 28 of its 64 bytes are in the file"),
    ("no_header.auq", auq(header=b"")[:64] + record("Stream", b""), 'the container holds no "Header  " record'),
    ("no_file_header.auq", auq(header=record("SoundInf", sound_info())),
     'the "Header  " record holds no "FileHdr " record'),
    ("newer.auq", auq(version=0x00030000),
     "file version 0x00030000 is newer than 0x00020100, the newest this reader knows"),
    ("sound_info_cut.auq", auq(header=FILE_HEADER + record("SoundInf", sound_info()[:24])),
     'the "SoundInf" record is cut off: 24 of its 40 bytes'),
    ("no_stream.auq", auq(stream=False), 'the container holds no "Stream  " record'),
    ("codec.auq", auq(header=FILE_HEADER + record("SoundInf", sound_info(transform=7))),
     "the decoder does not take its sound format: unknown transform code 7, 16-bit stereo, 44100 Hz"),
    ("channels.auq", auq(header=FILE_HEADER + record("SoundInf", sound_info(channels=3))),
     "the decoder does not take its sound format: lossless, 16-bit 3 channels, 44100 Hz"),
    ("no_block.auq", auq(), 'the "Stream  " record holds no sound block'),
]

# Files of the same shapes without the faults: the plug-ins must take them.
PLAYABLE = [
    ("good.xm", xm(patterns=[(64, b"\x80" * 128, None), (64, b"\x80" * 128, None)],
                   instruments=[xm_instrument(samples=[(10, bytes(10))])])),
    ("good.mod", mod(patterns=2, sample_words=100, loop=(80, 20))),
    ("good.s3m", s3m()),
]


def main():
    work, command = sys.argv[1], sys.argv[2:]
    qxplay, emulator = command[0], command[1:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    names = []
    for name, content, _ in CASES:
        path = os.path.join(work, name)
        with open(path, "wb") as f:
            if isinstance(content, int):
                f.truncate(content)
            else:
                f.write(content)
        names.append(path)
    for name, content in PLAYABLE:
        with open(os.path.join(work, name), "wb") as f:
            f.write(content)

    run = subprocess.run(emulator + [qxplay, "--info"] + names, capture_output=True, text=True, timeout=120)
    said = run.stderr.replace("\r", "")
    failures = []
    if run.returncode != EXIT_REFUSED:
        failures.append(f"status {run.returncode}, not {EXIT_REFUSED}")
    for (name, _, reason), path in zip(CASES, names):
        lines = [l for l in said.split("\n") if f"cannot play {path}" in l]
        if len(lines) != 1 or not lines[0].endswith(f"cannot play {path}: {reason}"):
            failures.append(f"{name}: {lines or 'not refused'}\n    wanted: ...cannot play {path}: {reason}")

    good = [os.path.join(work, name) for name, _ in PLAYABLE]
    played = subprocess.run(emulator + [qxplay, "--info"] + good, capture_output=True, text=True, timeout=120)
    if played.returncode != 0 or "cannot play" in played.stderr:
        failures.append(f"the well-formed files: status {played.returncode}\n{played.stderr}")

    if failures:
        print(said)
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print(f"passed: {len(CASES)} refusals named")
    return 0


if __name__ == "__main__":
    sys.exit(main())
