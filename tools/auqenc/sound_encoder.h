// What auqenc needs from an encoder: the sound information it writes and
// one encoded payload per planned block. The lossless encoder implements
// it; another coding method plugs in beside it. Also what the coding
// methods share: checking a block plan, and coding the blocks from one key
// block to the next through the zero-run byte stream.
#ifndef QX_AUQENC_SOUND_ENCODER_H
#define QX_AUQENC_SOUND_ENCODER_H

#include <cstdint>
#include <functional>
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

// Checks a plan for audio of total_frames frames described by info: no
// block decodes to more than MAX_BLOCK_PCM_BYTES, the blocks' frames add up
// to total_frames and the first block is a key block. False with a one-line
// error otherwise.
bool check_block_plan(const auq::SoundInfoRecord& info, std::uint32_t total_frames, const BlockPlan& plan,
                      std::string& error);

// A field of side information: value in its low width bits.
struct BitField {
    std::uint32_t value;
    std::uint32_t width;
};

// One block before the byte stream: the side information written at the
// start of its payload, then the bytes the decoder's decode_huffman_bytes
// delivers for it.
struct BlockCode {
    std::vector<BitField> fields;
    std::vector<std::uint8_t> bytes;
};

// Gives the code of the block of frames frames starting at first_frame.
using BlockCoder = std::function<BlockCode(std::uint32_t first_frame, std::uint32_t frames)>;

// Appends one encoded block per planned block to blocks, asking code_block
// for each block's code in plan order. Zero runs may run on into the blocks
// that follow up to the next key block, which restarts the models and drops
// owed zeros; so each stretch from one key block to the next is coded as
// one byte sequence, cut where the blocks end. Returns the byte stream's
// run counts.
EncoderStats encode_key_groups(const BlockPlan& plan, const BlockCoder& code_block, std::vector<EncodedBlock>& blocks);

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
