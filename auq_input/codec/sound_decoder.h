// Turns one stream block of an AUQ file into interleaved PCM. The decoder
// reads all of its input through a DecodeContext and never opens a file.
#ifndef QX_AUQ_CODEC_SOUND_DECODER_H
#define QX_AUQ_CODEC_SOUND_DECODER_H

#include <cstdint>

#include "codec/lossy_decoder.h"
#include "container/file_object.h"
#include "container/sound_info.h"

namespace auq {

class DecodeContext;

// The largest decoded block the front can stage after its first block
// (512 KiB staging buffer less one 32 KiB chunk). The decoder refuses any
// block whose PCM would be larger, so a crafted sample_count can neither
// make anyone allocate gigabytes nor overrun the staging buffer.
inline constexpr std::uint32_t MAX_BLOCK_PCM_BYTES = 0x78000;

// Bytes of one sample frame: channel_count x bits_per_sample / 8, widened.
std::uint64_t frame_bytes(const SoundInfoRecord& info);
// Bytes of PCM that a block of sample_count frames decodes to, in 64 bits
// so that no product wraps.
std::uint64_t block_pcm_bytes(const SoundInfoRecord& info, std::uint32_t sample_count);

// The most payload bytes decode_block can read for a block of sample_count
// frames of this stream: its side information, and for every byte of its
// byte stream the longest walk, an 8-bit literal and, for a zero, another
// walk and a gamma code (a run length coded for a 32-bit count has at most
// 63 bits). 0 for a block that decode_block refuses before reading.
// Whatever a record holds beyond this bound cannot change the block's
// decode, so a reader need not load it.
std::uint32_t block_input_bound(const SoundInfoRecord& info, std::uint32_t sample_count);

// The frames that decode_block synthesises for a block of sample_count
// frames: the lossy codes work in whole transform blocks of
// 2^transform_degree frames, the lossless code frame by frame.
std::uint64_t block_decode_frames(const SoundInfoRecord& info, std::uint32_t sample_count);

// What decode_block does with a block of 0 frames, known without decoding
// it: it writes nothing, reads at most two bits, and changes the decoder
// only by emptying the adaptive models of a key block (before it reads).
struct EmptyBlockOutcome {
    bool resets_models;  // a key block
    bool decodes;        // decode_block answers 0
};
// payload holds the block's first payload bytes (payload_bytes of them, at
// least block_input_bound(info, 0) when the record has that many).
EmptyBlockOutcome empty_block_outcome(const SoundInfoRecord& info, const StreamBlockHeader& header,
                                      const std::uint8_t* payload, std::uint32_t payload_bytes);

class SoundDecoder {
public:
    SoundDecoder() = default;
    virtual ~SoundDecoder();
    SoundDecoder(const SoundDecoder&) = delete;
    SoundDecoder& operator=(const SoundDecoder&) = delete;

    // Checks the record and prepares for its stream: 0 = accepted, 1 =
    // refused. Starts with release; the record is copied even when refused.
    virtual std::int32_t initialize(const SoundInfoRecord* info);
    // Frees every buffer; back to the constructed state except for info.
    virtual void release();
    // Decodes the block that context is attached to. output has room for
    // output_bytes bytes and receives header->sample_count interleaved
    // frames. 0 = decoded; 1 = failure (the data ended early, the block
    // needs more than output_bytes or MAX_BLOCK_PCM_BYTES, memory ran out,
    // or the record has no path): output is then incomplete.
    virtual std::int32_t decode_block(DecodeContext& context, const StreamBlockHeader* header, void* output,
                                      std::uint32_t output_bytes);

    const SoundInfoRecord& info() const { return info_; }
    std::uint32_t block_capacity() const { return block_capacity_; }

    // Lossy path: selects the sub-block degree (6..12; others are ignored).
    void set_transform_degree(std::int32_t d) { lossy_.set_transform_degree(d); }
    const LossyDecoder& lossy() const { return lossy_; }

private:
    std::int32_t decode_lossless_8(DecodeContext& context, const StreamBlockHeader& header, std::uint8_t* output);
    std::int32_t decode_lossless_16(DecodeContext& context, const StreamBlockHeader& header,
                                    std::uint8_t* output);
    // Grows byte_planes to hold plane_bytes; false (and no buffer) when
    // memory runs out.
    bool reserve_planes(std::uint32_t sample_count, std::uint32_t plane_bytes);

    SoundInfoRecord info_ = {};
    std::uint32_t block_capacity_ = 0;
    std::uint8_t* byte_planes_ = nullptr;
    // The lossy codes' buffers, tables and block arrays.
    LossyDecoder lossy_;
};

}  // namespace auq

#endif
