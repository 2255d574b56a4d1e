// Encoding a WAV stream of any length in a little memory, on several
// threads: the frames are read one key group at a time (with the frames
// around it that the encoder looks at), each group is coded by a worker
// thread with its own encoder, and the blocks are handed on in stream
// order and dropped. Every key group restarts the byte models, and every
// encoder codes a group from its frames alone, so the blocks are the same
// whatever the number of threads.
#ifndef QX_AUQENC_STREAM_ENCODER_H
#define QX_AUQENC_STREAM_ENCODER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codec/decode_context.h"
#include "codec/sound_decoder.h"
#include "noise_meter.h"
#include "sound_encoder.h"
#include "wav_reader.h"

namespace auqenc {

struct StreamShape {
    std::uint32_t block_frames;
    std::uint32_t key_interval;  // a key block every key_interval blocks
};

// Decodes blocks with the plug-in's decoder as a player would, right after
// they are coded, and compares them with the input: exactly for a lossless
// file, through a NoiseMeter for a lossy one. library_startup must have
// run.
class DecodeCheck {
public:
    DecodeCheck() : context_(nullptr, auq::DECODE_BUFFER_BYTES) {}
    bool start(const auq::SoundInfoRecord& info, std::string& error);
    // The blocks of a key group, in order, the block at first_frame; then
    // finish_group. A lossy group is measured as a whole, so that the
    // figures do not depend on where its blocks end.
    bool check(const EncodedBlock& block, const FrameWindow& input, std::uint64_t first_frame, CheckTally& tally,
               std::string& error);
    void finish_group(CheckTally& tally);

private:
    void compare(const std::uint8_t* decoded, const FrameWindow& input, std::uint64_t first_frame,
                 std::uint32_t frames, CheckTally& tally);

    auq::SoundInfoRecord info_ = {};
    std::unique_ptr<NoiseMeter> meter_;  // lossy files
    // The group's samples so far, per channel: input and decoded.
    std::vector<float> original_[2], decoded_[2];
    auq::SoundDecoder decoder_;
    auq::FileDecodeContext context_;
    std::vector<std::uint8_t> pcm_;
};

// One way of coding the stream. Every worker thread makes its own encoder;
// with check set, every block is also decoded again against info.
struct Coding {
    std::function<std::unique_ptr<SoundEncoder>()> make_encoder;
    bool check = false;
    auq::SoundInfoRecord info = {};
};

// Takes each block of coding number coding as it is coded, in stream order.
using BlockSink = std::function<bool(std::size_t coding, const EncodedBlock& block, std::string& error)>;
// Told the frames done after each key group; false stops the encoding.
using GroupDone = std::function<bool(std::uint64_t frames_done)>;

// Chooses each key group's quality from the groups written before it, for
// an encoding that keeps to an average bit rate. Group number k may only
// depend on the groups before k - STEERING_LAG, whatever the number of
// threads: the pipeline holds group k back until those are written, and
// the steering must not look at later ones even when it knows them.
class QualitySteering {
public:
    virtual ~QualitySteering() = default;
    // Called in stream order, before group k is coded.
    virtual double quality_for(std::size_t k) = 0;
    // Called in stream order, once group k is written.
    virtual void group_written(std::size_t k, double quality, std::uint64_t frames, std::uint64_t bytes) = 0;
};
inline constexpr std::size_t STEERING_LAG = 16;

struct StreamResult {
    std::uint64_t frames = 0;        // frames encoded
    std::vector<CheckTally> checks;  // per coding
    bool check_failed = false;       // a block that did not decode stopped the encoding
};

// The processor count (at least 1).
std::uint32_t default_thread_count();

// Encodes what reader delivers in blocks of shape (the same blocks as
// uniform_plan makes for the whole file), in each of codings, with threads
// worker threads. False with a one-line error (reading, a check, the sink,
// or "stopped" when group_done said so).
// With steering, the first coding's encoder takes each group's quality
// from it.
bool encode_stream(const std::vector<Coding>& codings, std::uint32_t threads, WavStreamReader& reader,
                   const StreamShape& shape, const BlockSink& sink, const GroupDone& group_done, StreamResult& result,
                   std::string& error, QualitySteering* steering = nullptr);

}  // namespace auqenc

#endif
