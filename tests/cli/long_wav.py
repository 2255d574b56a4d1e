# Writes to standard output a WAV file of SECONDS seconds made by repeating
# the sample frames of SOURCE.wav (a canonical 44-byte-header WAV), without
# holding more than SOURCE in memory:  python3 long_wav.py SOURCE.wav SECONDS
import struct
import sys

source, seconds = sys.argv[1], float(sys.argv[2])
with open(source, "rb") as f:
    header = f.read(44)
    pcm = f.read()
channels, rate, _, block_align, bits = struct.unpack("<HIIHH", header[22:36])
total = int(seconds * rate) * block_align
out = sys.stdout.buffer
out.write(header[:4] + struct.pack("<I", 36 + total) + header[8:40] + struct.pack("<I", total))
left = total
while left > 0:
    piece = pcm[:left]
    out.write(piece)
    left -= len(piece)
out.flush()
