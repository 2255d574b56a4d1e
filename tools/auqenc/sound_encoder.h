// What auqenc needs from an encoder: the sound information it writes and
// one encoded payload per planned block. The lossless encoder implements
// it; another coding method plugs in beside it.
#ifndef QX_AUQENC_SOUND_ENCODER_H
#define QX_AUQENC_SOUND_ENCODER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "auq_writer.h"
#include "container/sound_info.h"
#include "wav_reader.h"

namespace auqenc {

struct PlannedBlock {
    std::uint32_t frames;
    bool key;
};
using BlockPlan = std::vector<PlannedBlock>;

// Blocks of block_frames frames (the last one shorter), a key block every
// key_interval blocks from the first on.
BlockPlan uniform_plan(std::uint32_t total_frames, std::uint32_t block_frames, std::uint32_t key_interval);

struct EncoderStats {
    std::uint64_t runs = 0;              // zero runs coded
    std::uint64_t cross_block_runs = 0;  // of them, runs owed into a later block
};

class SoundEncoder {
public:
    virtual ~SoundEncoder() = default;
    // The "SoundInf" record for audio.
    virtual auq::SoundInfoRecord sound_info(const WavAudio& audio) const = 0;
    // Encodes audio in the planned blocks (their frames add up to the
    // audio's). False with a one-line error when it cannot.
    virtual bool encode(const WavAudio& audio, const BlockPlan& plan, std::vector<EncodedBlock>& blocks,
                        std::string& error) = 0;
    const EncoderStats& stats() const { return stats_; }

protected:
    EncoderStats stats_;
};

std::unique_ptr<SoundEncoder> make_lossless_encoder();

}  // namespace auqenc

#endif
