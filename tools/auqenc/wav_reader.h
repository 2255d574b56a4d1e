// Reads the PCM WAV files that auqenc encodes: 8- or 16-bit integer PCM,
// mono or stereo, as WAVE_FORMAT_PCM or as WAVE_FORMAT_EXTENSIBLE with the
// PCM sub-format and all container bits valid.
#ifndef QX_AUQENC_WAV_READER_H
#define QX_AUQENC_WAV_READER_H

#include <cstdint>
#include <string>
#include <vector>

namespace auqenc {

struct WavAudio {
    std::uint32_t channel_count = 0;
    std::uint32_t bits_per_sample = 0;
    std::uint32_t sample_rate = 0;
    // Interleaved frames as the file holds them: unsigned bytes for 8-bit,
    // signed little-endian 16-bit words for 16-bit.
    std::vector<std::uint8_t> pcm;

    std::uint32_t frame_bytes() const { return channel_count * bits_per_sample / 8; }
    std::uint32_t frame_count() const { return frame_bytes() ? static_cast<std::uint32_t>(pcm.size() / frame_bytes()) : 0; }
};

// Parses a whole WAV file. On failure returns false and sets error to one
// line that says what is wrong ("16-bit integer PCM expected, found 32-bit
// float", "truncated data chunk", ...).
bool parse_wav(const std::uint8_t* bytes, std::size_t size, WavAudio& audio, std::string& error);
bool read_wav_file(const std::string& path, WavAudio& audio, std::string& error);

// The canonical 44-byte-header WAV of audio (for tests and tools).
std::vector<std::uint8_t> make_wav(const WavAudio& audio);

}  // namespace auqenc

#endif
