// Encoding a WAV stream of any length in a little memory: the frames are
// read one key group at a time (with the look-ahead that the encoder
// needs), coded, handed on block by block and dropped.
#ifndef QX_AUQENC_STREAM_ENCODER_H
#define QX_AUQENC_STREAM_ENCODER_H

#include <cstdint>
#include <functional>
#include <string>

#include "codec/decode_context.h"
#include "codec/sound_decoder.h"
#include "sound_encoder.h"
#include "wav_reader.h"

namespace auqenc {

struct StreamShape {
    std::uint32_t block_frames;
    std::uint32_t key_interval;  // a key block every key_interval blocks
};

// Takes each block as it is coded, with the input window that holds its
// frames from first_frame on.
using BlockSink = std::function<bool(const EncodedBlock& block, const FrameWindow& input, std::uint64_t first_frame,
                                     std::string& error)>;
// Told the frames done after each key group; false stops the encoding.
using GroupDone = std::function<bool(std::uint64_t frames_done)>;

// Encodes what reader delivers in blocks of shape (the same blocks as
// uniform_plan makes for the whole file). *frames receives the frames
// encoded. False with a one-line error (reading, the sink, or "stopped"
// when group_done said so).
bool encode_stream(SoundEncoder& encoder, WavStreamReader& reader, const StreamShape& shape, const BlockSink& sink,
                   const GroupDone& group_done, std::uint64_t* frames, std::string& error);

// Decodes each new block with the plug-in's decoder as a player would,
// right after it is coded, and compares it with the input: exactly for a
// lossless file, as an SNR for a lossy one. library_startup must have run.
class DecodeCheck {
public:
    DecodeCheck() : context_(nullptr, auq::DECODE_BUFFER_BYTES) {}
    bool start(const auq::SoundInfoRecord& info, std::string& error);
    bool check(const EncodedBlock& block, const FrameWindow& input, std::uint64_t first_frame, std::string& error);
    bool exact() const { return exact_; }
    // 10·log10(signal / error energy) over everything checked; 200 when equal.
    double snr_db() const;

private:
    void compare(const std::uint8_t* decoded, const FrameWindow& input, std::uint64_t first_frame,
                 std::uint32_t frames);

    auq::SoundInfoRecord info_ = {};
    auq::SoundDecoder decoder_;
    auq::FileDecodeContext context_;
    std::vector<std::uint8_t> pcm_;
    bool exact_ = true;
    double signal_ = 0, noise_ = 0;
};

}  // namespace auqenc

#endif
