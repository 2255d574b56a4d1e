/*
 * Takes 8- or 16-bit integer PCM out of RIFF WAVE data in two ways, from a whole file in memory or
 * piece by piece from a stdio stream, and writes such files as well. Both readers walk the chunks
 * until the data chunk and share one check of the fmt chunk, so they accept the same formats. The
 * stream reader must be opened before frames are read, since opening sets the format, the byte
 * limit and the file position that reading continues from. Failures come back as false with a
 * one-line error.
 */
#include "wav_reader.h"

#include <cstring>

#include "container/little_endian.h"

namespace auqenc {

namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// The PCM sub-format GUID's bytes after its first two (the format tag).
const std::uint8_t PCM_GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// fmt chunks are 16 to 40 bytes; anything far larger is not a WAV file.
constexpr std::uint32_t MAX_FORMAT_CHUNK_BYTES = 4096;
// Data sizes that writers which cannot seek back put in the header.
constexpr std::uint32_t UNKNOWN_DATA_SIZE = 0xFFFFFFFF;
// Matters only when the stream cannot be measured by seeking: a declared size from here up is then
// ignored and reading goes on to the end of the stream. In a seekable file the same size is
// compared with the bytes really there.
constexpr std::uint32_t PLACEHOLDER_DATA_SIZE_FROM = 0x7FFF0000;

using auq::append_u16le;
using auq::append_u32le;
using auq::load_u16le;
using auq::load_u32le;

// The format tag, with an extensible chunk's sub-format resolved.
bool resolve_format_tag(const std::uint8_t* f, std::uint32_t chunk_size, std::uint16_t* tag, std::string& error) {
    *tag = load_u16le(f);
    if (*tag != FORMAT_EXTENSIBLE) return true;
    // The sub-format GUID occupies bytes 24 to 39, hence at least 40 bytes; the extension size at
    // offset 16 counts what follows offset 18, hence 40 - 18 = 22. The check comes before any read
    // past the basic 16 bytes.
    if (chunk_size < 40 || load_u16le(f + 16) < 22) {
        error = "truncated extensible fmt chunk";
        return false;
    }
    const std::uint32_t valid_bits = load_u16le(f + 18), bits = load_u16le(f + 14);
    const std::uint16_t sub_format = load_u16le(f + 24);
    // The GUID's first two bytes are the format tag and the other 14 must match the PCM tail.
    // Float passes here so that parse_format_chunk can reject it with its own message.
    if (std::memcmp(f + 26, PCM_GUID_TAIL, sizeof PCM_GUID_TAIL) != 0 ||
        (sub_format != FORMAT_PCM && sub_format != FORMAT_FLOAT)) {
        error = "unsupported extensible sub-format (integer PCM expected)";
        return false;
    }
    if (valid_bits != bits) {
        error = "unsupported extensible format: " + std::to_string(valid_bits) + " valid bits in " +
                std::to_string(bits) + "-bit samples";
        return false;
    }
    *tag = sub_format;
    return true;
}

// Checks the body of a fmt chunk and takes the format from it.
bool parse_format_chunk(const std::uint8_t* f, std::uint32_t chunk_size, PcmFormat& format, std::string& error) {
    std::uint16_t tag = 0;
    if (!resolve_format_tag(f, chunk_size, &tag, error)) return false;
    const std::uint32_t channels = load_u16le(f + 2), rate = load_u32le(f + 4), block_align = load_u16le(f + 12),
                        bits = load_u16le(f + 14);
    if (tag == FORMAT_FLOAT) {
        error = "floating-point samples are not supported (8- or 16-bit integer PCM expected)";
    } else if (tag != FORMAT_PCM) {
        error = "unsupported WAV format tag " + std::to_string(tag) + " (integer PCM expected)";
    } else if (bits != 8 && bits != 16) {
        error = "unsupported bit depth " + std::to_string(bits) + " (8 or 16 expected)";
    } else if (channels != 1 && channels != 2) {
        error = "unsupported channel count " + std::to_string(channels) + " (1 or 2 expected)";
    } else if (block_align != channels * bits / 8) {
        error = "inconsistent block alignment " + std::to_string(block_align);
    } else if (rate == 0) {
        error = "sample rate 0";
    } else {
        // Written only once every check has passed, so a rejected chunk leaves format untouched.
        // frame_bytes() is now 1, 2 or 4, never 0, which the later divisions and remainders by it
        // rely on.
        format.channel_count = channels;
        format.bits_per_sample = bits;
        format.sample_rate = rate;
        return true;
    }
    return false;
}

bool is_riff_wave(const std::uint8_t* head) {
    return std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
}

}  // namespace

bool parse_wav(const std::uint8_t* bytes, std::size_t size, WavAudio& audio, std::string& error) {
    audio = WavAudio();
    if (size < 12 || !is_riff_wave(bytes)) {
        error = "not a RIFF WAVE file";
        return false;
    }
    bool have_format = false;
    std::size_t at = 12;
    while (at + 8 <= size) {
        const std::uint8_t* chunk = bytes + at;
        const std::uint32_t chunk_size = load_u32le(chunk + 4);
        const std::size_t body = at + 8;
        const std::size_t available = size - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (chunk_size < 16 || chunk_size > available) {
                error = "truncated or malformed fmt chunk";
                return false;
            }
            // Fills the PcmFormat part of audio directly. If several fmt chunks precede the data,
            // the last one counts.
            if (!parse_format_chunk(bytes + body, chunk_size, audio, error)) return false;
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) {
                error = "data chunk before the fmt chunk";
                return false;
            }
            if (chunk_size > available) {
                error = "truncated data chunk: " + std::to_string(chunk_size) + " bytes declared, " +
                        std::to_string(available) + " present";
                return false;
            }
            if (chunk_size % audio.frame_bytes() != 0) {
                error = "data chunk ends inside a sample frame";
                return false;
            }
            audio.pcm.assign(bytes + body, bytes + body + chunk_size);
            return true;
        }
        // Stopping here keeps the next offset at no more than size + 1, so it cannot wrap. Chunks
        // are padded to an even length: a 5-byte body moves on by 6.
        if (chunk_size > available) break;
        at = body + chunk_size + (chunk_size & 1u);
    }
    error = have_format ? "no data chunk" : "no fmt chunk";
    return false;
}

std::vector<std::uint8_t> make_wav(const WavAudio& audio) {
    std::vector<std::uint8_t> out;
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(audio.pcm.size());
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8 header bytes: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data header make 36. With 3 data bytes it is 36 + 3 + 1 = 40 and the file has 48 bytes,
    // while the data chunk still declares 3, without the pad.
    append_u32le(out, 36 + data_bytes + (data_bytes & 1u));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    append_u32le(out, 16);
    append_u16le(out, FORMAT_PCM);
    append_u16le(out, audio.channel_count);
    append_u32le(out, audio.sample_rate);
    append_u32le(out, audio.sample_rate * audio.frame_bytes());
    append_u16le(out, audio.frame_bytes());
    append_u16le(out, audio.bits_per_sample);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    append_u32le(out, data_bytes);
    out.insert(out.end(), audio.pcm.begin(), audio.pcm.end());
    if (data_bytes & 1u) out.push_back(0);
    return out;
}

bool WavStreamReader::read_exactly(void* destination, std::size_t bytes) {
    return std::fread(destination, 1, bytes, file_) == bytes;
}

// Reads and discards instead of seeking, so that it works on a pipe too.
bool WavStreamReader::skip(std::uint64_t bytes) {
    std::uint8_t sink[4096];
    while (bytes > 0) {
        const std::size_t n = bytes < sizeof sink ? static_cast<std::size_t>(bytes) : sizeof sink;
        if (!read_exactly(sink, n)) return false;
        bytes -= n;
    }
    return true;
}

bool WavStreamReader::read_format_chunk(std::uint32_t chunk_size, std::string& error) {
    std::uint8_t body[MAX_FORMAT_CHUNK_BYTES];
    // The size is tested before the read, because body is a fixed array of MAX_FORMAT_CHUNK_BYTES.
    if (chunk_size < 16 || chunk_size > MAX_FORMAT_CHUNK_BYTES || !read_exactly(body, chunk_size) ||
        !skip(chunk_size & 1u)) {
        error = "truncated or malformed fmt chunk";
        return false;
    }
    return parse_format_chunk(body, chunk_size, format_, error);
}

// The data chunk's size, checked against what a seekable file holds.
bool WavStreamReader::start_data_chunk(std::uint32_t chunk_size, std::string& error) {
    declared_bytes_ = chunk_size;
    const long here = std::ftell(file_);
    // On a pipe ftell or fseek fails and the size has to be judged by its value alone. Otherwise
    // the end is measured and the position put back on the first sample byte.
    if (here >= 0 && std::fseek(file_, 0, SEEK_END) == 0) {
        const long end = std::ftell(file_);
        std::fseek(file_, here, SEEK_SET);
        const std::uint64_t available = end > here ? static_cast<std::uint64_t>(end - here) : 0;
        if (chunk_size == UNKNOWN_DATA_SIZE && available < chunk_size) {
            // Rounded down to whole frames: 1003 bytes left with 4-byte frames become 1000, and
            // the odd tail is never read.
            declared_bytes_ = available / format_.frame_bytes() * format_.frame_bytes();
        } else if (chunk_size > available) {
            error = "truncated data chunk: " + std::to_string(chunk_size) + " bytes declared, " +
                    std::to_string(available) + " present";
            return false;
        }
    } else if (chunk_size == UNKNOWN_DATA_SIZE || chunk_size >= PLACEHOLDER_DATA_SIZE_FROM) {
        to_end_of_stream_ = true;
    }
    // Together with the whole-frame requests in read_frames, this keeps the bytes remaining a
    // multiple of the frame size.
    if (!to_end_of_stream_ && declared_bytes_ % format_.frame_bytes() != 0) {
        error = "data chunk ends inside a sample frame";
        return false;
    }
    return true;
}

bool WavStreamReader::open(std::FILE* file, std::string& error) {
    file_ = file;
    format_ = PcmFormat();
    std::uint8_t head[12];
    if (!read_exactly(head, sizeof head) || !is_riff_wave(head)) {
        error = std::ferror(file) ? "cannot read the file" : "not a RIFF WAVE file";
        return false;
    }
    bool have_format = false;
    std::uint8_t chunk[8];
    while (read_exactly(chunk, sizeof chunk)) {
        const std::uint32_t chunk_size = load_u32le(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (!read_format_chunk(chunk_size, error)) return false;
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) {
                error = "data chunk before the fmt chunk";
                return false;
            }
            return start_data_chunk(chunk_size, error);
        } else if (!skip(static_cast<std::uint64_t>(chunk_size) + (chunk_size & 1u))) {
            // A chunk cut short ends the walk like a missing header does, and the message below
            // tells a read error from a missing chunk.
            break;
        }
    }
    error = std::ferror(file) ? "cannot read the file" : have_format ? "no data chunk" : "no fmt chunk";
    return false;
}

bool WavStreamReader::read_frames(std::uint32_t frames, std::vector<std::uint8_t>& out, std::uint32_t* got,
                                  std::string& error) {
    const std::uint32_t frame_bytes = format_.frame_bytes();
    std::uint64_t want = static_cast<std::uint64_t>(frames) * frame_bytes;
    // Once the declared data is used up, want is 0 and the call succeeds with *got at 0.
    if (!to_end_of_stream_ && want > declared_bytes_ - read_bytes_) want = declared_bytes_ - read_bytes_;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(want));
    const std::size_t n = std::fread(out.data() + at, 1, static_cast<std::size_t>(want), file_);
    read_bytes_ += n;
    // Only whole frames stay in out: 4098 bytes read with 4-byte frames leave 4096, or 1024
    // frames.
    const std::size_t whole = n / frame_bytes * frame_bytes;
    out.resize(at + whole);
    *got = static_cast<std::uint32_t>(whole / frame_bytes);
    if (n == want) return true;
    if (std::ferror(file_)) {
        error = "cannot read the file";
        return false;
    }
    // With a known length, want never exceeds what was declared, so a short read means that the
    // data is missing. Without one, it is the normal end, provided it falls on a frame boundary.
    if (!to_end_of_stream_) {
        error = "truncated data chunk: " + std::to_string(declared_bytes_) + " bytes declared, " +
                std::to_string(read_bytes_) + " present";
        return false;
    }
    if (whole != n) {
        error = "data chunk ends inside a sample frame";
        return false;
    }
    return true;
}

}  // namespace auqenc
