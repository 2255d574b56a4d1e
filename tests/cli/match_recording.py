#!/usr/bin/env python3
"""Finds the pieces of a render (a WAV file from qxplay -o) in a recording
of the sound output (raw PCM of the same format), sample for sample.

  match_recording.py RENDER.wav RECORDING.raw [--min-seconds S]

Prints each piece of the recording that equals the render exactly, as
"recording R s = render F s, L s", the pieces that continue one another
joined, and the silence between them. With --min-seconds the recording must
hold one piece of at least S seconds that starts with the render's first
sound; --max-gap-seconds G lets silences of G seconds in all, inserted by an
output that ran dry (Wine's), interrupt it, and --max-skip-seconds K lets it
go on past K seconds of the render in all, which such an output can drop when
it catches up (the server plays late data from where it has got to), each
skip with at most K seconds of anything in the recording. Exit status 1
otherwise. keys_test.py uses the pieces to check pause, seeking and quitting.
"""
import argparse
import struct
import sys

PROBE_FRAMES = 2048


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    at = 12
    fmt = None
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            return fmt[1] * fmt[5] // 8, fmt[2], body
        at += 8 + size + (size & 1)
    sys.exit(f"{path}: no data")


def aligned_find(haystack, needle, frame_bytes, start=0):
    at = haystack.find(needle, start)
    while at >= 0 and at % frame_bytes:
        at = haystack.find(needle, at + 1)
    return at


def matching_bytes(a, a_at, b, b_at, frame_bytes):
    limit = min(len(a) - a_at, len(b) - b_at)
    n = 0
    block = 16384 * frame_bytes
    while n < limit:
        step = min(block, limit - n)
        if a[a_at + n:a_at + n + step] == b[b_at + n:b_at + n + step]:
            n += step
            continue
        while n + frame_bytes <= limit and a[a_at + n:a_at + n + frame_bytes] == b[b_at + n:b_at + n + frame_bytes]:
            n += frame_bytes
        break
    return n - n % frame_bytes


def pieces(render, recording, frame_bytes):
    """[(recording frame, render frame, frames)], joined where one piece
    continues the other in both."""
    found = []
    probe_bytes = PROBE_FRAMES * frame_bytes
    silence = bytes(probe_bytes)
    at = 0
    while at + probe_bytes <= len(recording):
        probe = recording[at:at + probe_bytes]
        if probe == silence:
            at += probe_bytes
            continue
        # A song repeats itself: of the places in the render that hold the
        # probe, the one that goes on matching longest is the one heard.
        where, best = -1, -1
        candidate = aligned_find(render, probe, frame_bytes)
        tries = 0
        while candidate >= 0 and tries < 64:
            n = matching_bytes(recording, at, render, candidate, frame_bytes)
            if n > best:
                where, best = candidate, n
            candidate = aligned_find(render, probe, frame_bytes, candidate + frame_bytes)
            tries += 1
        if where < 0:
            at += frame_bytes * 64
            continue
        # Back up to where the match starts (not into the piece before).
        floor = (found[-1][0] + found[-1][2]) * frame_bytes if found else 0
        while at - frame_bytes >= floor and where >= frame_bytes and \
                recording[at - frame_bytes:at] == render[where - frame_bytes:where] and \
                recording[at - frame_bytes:at] != bytes(frame_bytes):
            at -= frame_bytes
            where -= frame_bytes
        n = matching_bytes(recording, at, render, where, frame_bytes)
        piece = [at // frame_bytes, where // frame_bytes, n // frame_bytes]
        if found and piece[0] == found[-1][0] + found[-1][2] and piece[1] == found[-1][1] + found[-1][2]:
            found[-1][2] += piece[2]
        else:
            found.append(piece)
        at += n
    return found


def match_start(render, frame_bytes):
    """The first frame of the render that is not silent."""
    zero = bytes(frame_bytes)
    for at in range(0, len(render), frame_bytes):
        if render[at:at + frame_bytes] != zero:
            return at // frame_bytes
    return 0


def describe(found, rate):
    lines = []
    for i, (rec, ren, n) in enumerate(found):
        if i:
            gap = rec - (found[i - 1][0] + found[i - 1][2])
            lines.append(f"  then {gap / rate:.3f} s of other sound or silence")
        lines.append(f"recording {rec / rate:.3f} s = render {ren / rate:.3f} s, {n / rate:.3f} s")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("render")
    parser.add_argument("recording")
    parser.add_argument("--min-seconds", type=float)
    parser.add_argument("--max-gap-seconds", type=float, default=0.0)
    parser.add_argument("--max-skip-seconds", type=float, default=0.0)
    args = parser.parse_args()
    frame_bytes, rate, render = read_wav(args.render)
    with open(args.recording, "rb") as f:
        recording = f.read()
    found = pieces(render, recording, frame_bytes)
    print(describe(found, rate) or "no piece of the render in the recording")
    if args.min_seconds is None:
        return 0
    # Pieces that go on from the same sample in the render, with silence
    # between them in the recording (an underrun), count as one when the
    # silences add up to at most --max-gap-seconds.
    # [recording start, render start, render frames spanned, recording end,
    #  silence inserted, render frames skipped]
    max_skip = int(args.max_skip_seconds * rate)
    joined = []
    for rec, ren, n in found:
        if joined:
            last = joined[-1]
            gap = rec - last[3]
            skip = ren - (last[1] + last[2])
            between = recording[last[3] * frame_bytes:rec * frame_bytes]
            if skip == 0 and between == bytes(gap * frame_bytes):
                last[2] += n
                last[3] = rec + n
                last[4] += gap
                continue
            if 0 <= skip and last[5] + skip <= max_skip and 0 <= gap <= max_skip:
                last[2] += skip + n
                last[3] = rec + n
                last[5] += skip
                continue
        joined.append([rec, ren, n, rec + n, 0, 0])
    start = match_start(render, frame_bytes)
    ok = False
    for rec, ren, n, _, gaps, skipped in joined:
        # A late start drops the render's first sound the same way.
        if ren > start and skipped + (ren - start) <= max_skip:
            skipped += ren - start
            n += ren - start
            ren = start
        if (ren <= start and ren + n >= start + args.min_seconds * rate and gaps <= args.max_gap_seconds * rate
                and skipped <= max_skip):
            ok = True
            print(f"the render from its first sound on for {n / rate:.3f} s, sample for sample"
                  + (f", with {gaps} frames ({gaps / rate * 1000:.1f} ms) of silence inserted" if gaps else "")
                  + (f", {skipped} frames ({skipped / rate * 1000:.1f} ms) dropped" if skipped else ""))
    if not ok:
        print(f"FAILED: the render is not heard from its first sound on for {args.min_seconds} s"
              + (f" (allowing {args.max_gap_seconds} s of inserted silence)" if args.max_gap_seconds else "")
              + (f" and {args.max_skip_seconds} s dropped" if args.max_skip_seconds else ""))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
