// What auqenc needs from an encoder: the sound information it writes and
// one encoded payload per planned block. The lossless and the lossy
// encoders implement it. Also what the coding methods share: checking a
// block plan, the window of sample frames that a key group is coded from,
// and coding the blocks from one key block to the next through the
// zero-run byte stream.
#ifndef QX_AUQENC_SOUND_ENCODER_H
#define QX_AUQENC_SOUND_ENCODER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "auq_writer.h"
#include "byte_stream_encoder.h"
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
    std::uint64_t byte_tree_rescales = 0;        // halvings of the byte trees
    std::uint64_t run_length_tree_rescales = 0;  // and of the run-length tree
    std::uint64_t run_lengths_replaced = 0;      // run lengths that met a full run-length tree
};

// Checks a plan for audio of total_frames frames described by info: no
// block decodes to more than MAX_BLOCK_PCM_BYTES, the blocks' frames add up
// to total_frames and the first block is a key block. False with a one-line
// error otherwise.
bool check_block_plan(const auq::SoundInfoRecord& info, std::uint32_t total_frames, const BlockPlan& plan,
                      std::string& error);

// A stretch of the input's sample frames, as the file holds them, counted
// from the start of the stream.
struct FrameWindow {
    PcmFormat format;
    std::uint64_t first_frame = 0;
    const std::uint8_t* pcm = nullptr;
    std::uint32_t frame_count = 0;
    // True when the stream ends where the window does: frames after it are
    // silence to an encoder that looks past a block's end.
    bool reaches_end = false;

    const std::uint8_t* frame(std::uint64_t t) const {
        return pcm + static_cast<std::size_t>(t - first_frame) * format.frame_bytes();
    }
};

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
using BlockCoder = std::function<BlockCode(std::uint64_t first_frame, std::uint32_t frames)>;

// Codes key groups: the blocks from one key block to the next. Zero runs
// may run on into the blocks that follow up to the next key block, which
// restarts the models and drops owed zeros; so each key group is coded as
// one byte sequence, cut where the blocks end.
class KeyGroupCoder {
public:
    // Appends one encoded block per block of group (the first a key block,
    // no other) to blocks, asking code_block for each block's code in order.
    void code_group(const PlannedBlock* group, std::size_t count, std::uint64_t first_frame,
                    const BlockCoder& code_block, std::vector<EncodedBlock>& blocks);
    EncoderStats stats() const;

private:
    ByteStreamEncoder coder_;
};

class SoundEncoder {
public:
    virtual ~SoundEncoder() = default;
    // The "SoundInf" record for a stream of total_frames frames.
    virtual auq::SoundInfoRecord sound_info(const PcmFormat& format, std::uint32_t total_frames) const = 0;
    auq::SoundInfoRecord sound_info(const WavAudio& audio) const { return sound_info(audio, audio.frame_count()); }
    // False with a one-line error when the encoder cannot code format.
    virtual bool accepts(const PcmFormat& format, std::string& error) const = 0;
    // How many frames past a block's end coding the block reads.
    virtual std::uint32_t lookahead_frames() const { return 0; }
    // How many frames before a key group's first frame coding the group
    // reads. A key group's code depends on these frames and its own only,
    // not on the groups coded before it: so key groups can be coded in any
    // order, by any number of encoders, with the same result.
    virtual std::uint32_t lookbehind_frames() const { return 0; }

    // Streaming: start, then code key groups, each from a window that holds
    // lookbehind_frames() before the group (or reaches back to the start of
    // the stream), the group and lookahead_frames() after it (or reaches the
    // end of the stream).
    virtual void start(const PcmFormat& format) = 0;
    // The quality of the key groups coded from now on, for encoders that
    // have one (the lossy one's 0..100); others ignore it.
    virtual void set_quality(double /*quality*/) {}
    void code_group(const FrameWindow& window, const PlannedBlock* group, std::size_t count,
                    std::uint64_t first_frame, std::vector<EncodedBlock>& blocks);

    // Encodes the whole of audio in the planned blocks (their frames add up
    // to the audio's). False with a one-line error when it cannot.
    bool encode(const WavAudio& audio, const BlockPlan& plan, std::vector<EncodedBlock>& blocks, std::string& error);
    EncoderStats stats() const { return coder_.stats(); }

protected:
    // Takes the window the next blocks are coded from.
    virtual void load_window(const FrameWindow& window) = 0;
    // Called before the first block of the key group that starts at
    // first_frame is coded.
    virtual void begin_group(std::uint64_t /*first_frame*/) {}
    virtual BlockCode code_block(std::uint64_t first_frame, std::uint32_t frames) = 0;

private:
    KeyGroupCoder coder_;
};

std::unique_ptr<SoundEncoder> make_lossless_encoder();

}  // namespace auqenc

#endif
