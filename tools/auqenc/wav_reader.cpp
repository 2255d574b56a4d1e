#include "wav_reader.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace auqenc {

namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
// The PCM sub-format GUID's bytes after its first two (the format tag).
const std::uint8_t PCM_GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::uint16_t u16le(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] | b[1] << 8); }
std::uint32_t u32le(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void put_u16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

}  // namespace

bool parse_wav(const std::uint8_t* bytes, std::size_t size, WavAudio& audio, std::string& error) {
    audio = WavAudio();
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        error = "not a RIFF WAVE file";
        return false;
    }
    bool have_format = false;
    std::size_t at = 12;
    while (at + 8 <= size) {
        const std::uint8_t* chunk = bytes + at;
        const std::uint32_t chunk_size = u32le(chunk + 4);
        const std::size_t body = at + 8;
        const std::size_t available = size - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (chunk_size < 16 || chunk_size > available) {
                error = "truncated or malformed fmt chunk";
                return false;
            }
            const std::uint8_t* f = bytes + body;
            std::uint16_t format = u16le(f);
            const std::uint32_t channels = u16le(f + 2);
            const std::uint32_t rate = u32le(f + 4);
            const std::uint32_t block_align = u16le(f + 12);
            const std::uint32_t bits = u16le(f + 14);
            if (format == FORMAT_EXTENSIBLE) {
                if (chunk_size < 40 || u16le(f + 16) < 22) {
                    error = "truncated extensible fmt chunk";
                    return false;
                }
                const std::uint32_t valid_bits = u16le(f + 18);
                const std::uint16_t sub_format = u16le(f + 24);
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
                format = sub_format;
            }
            if (format == FORMAT_FLOAT) {
                error = "floating-point samples are not supported (8- or 16-bit integer PCM expected)";
                return false;
            }
            if (format != FORMAT_PCM) {
                error = "unsupported WAV format tag " + std::to_string(format) + " (integer PCM expected)";
                return false;
            }
            if (bits != 8 && bits != 16) {
                error = "unsupported bit depth " + std::to_string(bits) + " (8 or 16 expected)";
                return false;
            }
            if (channels != 1 && channels != 2) {
                error = "unsupported channel count " + std::to_string(channels) + " (1 or 2 expected)";
                return false;
            }
            if (block_align != channels * bits / 8) {
                error = "inconsistent block alignment " + std::to_string(block_align);
                return false;
            }
            if (rate == 0) {
                error = "sample rate 0";
                return false;
            }
            audio.channel_count = channels;
            audio.bits_per_sample = bits;
            audio.sample_rate = rate;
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
        if (chunk_size > available) break;
        at = body + chunk_size + (chunk_size & 1u);
    }
    error = have_format ? "no data chunk" : "no fmt chunk";
    return false;
}

bool read_wav_file(const std::string& path, WavAudio& audio, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the file";
        return false;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_wav(bytes.data(), bytes.size(), audio, error);
}

std::vector<std::uint8_t> make_wav(const WavAudio& audio) {
    std::vector<std::uint8_t> out;
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(audio.pcm.size());
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put_u32(out, 36 + data_bytes + (data_bytes & 1u));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put_u32(out, 16);
    put_u16(out, FORMAT_PCM);
    put_u16(out, audio.channel_count);
    put_u32(out, audio.sample_rate);
    put_u32(out, audio.sample_rate * audio.frame_bytes());
    put_u16(out, audio.frame_bytes());
    put_u16(out, audio.bits_per_sample);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put_u32(out, data_bytes);
    out.insert(out.end(), audio.pcm.begin(), audio.pcm.end());
    if (data_bytes & 1u) out.push_back(0);
    return out;
}

}  // namespace auqenc
