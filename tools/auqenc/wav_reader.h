// Reads the PCM WAV files that auqenc encodes: 8- or 16-bit integer PCM,
// mono or stereo, as WAVE_FORMAT_PCM or as WAVE_FORMAT_EXTENSIBLE with the
// PCM sub-format and all container bits valid.
#ifndef QX_AUQENC_WAV_READER_H
#define QX_AUQENC_WAV_READER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace auqenc {

struct PcmFormat {
    std::uint32_t channel_count = 0;
    std::uint32_t bits_per_sample = 0;
    std::uint32_t sample_rate = 0;

    std::uint32_t frame_bytes() const { return channel_count * bits_per_sample / 8; }
};

struct WavAudio : PcmFormat {
    // Interleaved frames as the file holds them: unsigned bytes for 8-bit,
    // signed little-endian 16-bit words for 16-bit.
    std::vector<std::uint8_t> pcm;

    const PcmFormat& format() const { return *this; }
    std::uint32_t frame_count() const { return frame_bytes() ? static_cast<std::uint32_t>(pcm.size() / frame_bytes()) : 0; }
};

// Parses a whole WAV file. On failure returns false and sets error to one
// line that says what is wrong ("16-bit integer PCM expected, found 32-bit
// float", "truncated data chunk", ...).
bool parse_wav(const std::uint8_t* bytes, std::size_t size, WavAudio& audio, std::string& error);

// The canonical 44-byte-header WAV of audio; the tests write their inputs
// with it.
std::vector<std::uint8_t> make_wav(const WavAudio& audio);

// Reads a WAV file from a stream front to back, without seeking: the
// header chunks on open, then the sample frames piece by piece, so that a
// file of any length passes through a little memory, and a pipe works.
class WavStreamReader {
public:
    // Reads up to the start of the data chunk. A data size of all ones, or
    // one that a pipe cannot have held (a writer that could not seek back
    // leaves such a size), means: to the end of the stream. False with a
    // one-line error.
    bool open(std::FILE* file, std::string& error);
    const PcmFormat& format() const { return format_; }
    // Frames the data chunk declares; whether that is the real count.
    std::uint64_t declared_frames() const { return declared_bytes_ / format_.frame_bytes(); }
    bool length_known() const { return !to_end_of_stream_; }

    // Appends up to frames frames to out; *got receives how many (fewer
    // only at the end of the data). False with a one-line error when the
    // stream fails or ends before the data chunk says.
    bool read_frames(std::uint32_t frames, std::vector<std::uint8_t>& out, std::uint32_t* got, std::string& error);

private:
    bool read_exactly(void* destination, std::size_t bytes);
    bool skip(std::uint64_t bytes);
    bool read_format_chunk(std::uint32_t chunk_size, std::string& error);
    bool start_data_chunk(std::uint32_t chunk_size, std::string& error);

    std::FILE* file_ = nullptr;
    PcmFormat format_;
    std::uint64_t declared_bytes_ = 0;
    std::uint64_t read_bytes_ = 0;
    bool to_end_of_stream_ = false;
};

}  // namespace auqenc

#endif
