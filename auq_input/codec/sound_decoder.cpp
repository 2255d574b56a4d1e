#include "codec/sound_decoder.h"

#include "codec/decode_context.h"
#include "platform/memory.h"

namespace auq {

std::uint64_t frame_bytes(const SoundInfoRecord& info) {
    return static_cast<std::uint64_t>(info.channel_count) * info.bits_per_sample / 8;
}

std::uint64_t block_pcm_bytes(const SoundInfoRecord& info, std::uint32_t sample_count) {
    // At most 2^32 x (2^32 x 2^32 / 8): a product of 32-bit values this large
    // can wrap, so saturate instead.
    const std::uint64_t frame = frame_bytes(info);
    if (frame != 0 && sample_count > UINT64_MAX / frame) return UINT64_MAX;
    return frame * sample_count;
}

namespace {

bool is_lossy(const SoundInfoRecord& info) {
    return info.transform_code == TRANSFORM_LOSSY_CHANNELS || info.transform_code == TRANSFORM_LOSSY_JOINT;
}

// Side information of a lossy block, in bits, per transform block and
// channel at most: a division code, the entry closing the previous run and
// 8 entries (per channel: 48 bits each; joint stereo, per transform block
// for both channels: 50 bits for the closing one and 52 for the others).
constexpr std::uint64_t LOSSY_SIDE_BITS_PER_TRANSFORM_BLOCK = 2 + 50 + 8 * 52;
// The two 0 bits and the closing entries of the last runs.
constexpr std::uint64_t LOSSY_SIDE_BITS_PER_BLOCK = 2 + 2 * 50;
// The costliest byte of the zero-run byte stream: a zero that opens a run
// of one, sent as a walk to the escape and a literal, then a walk to the
// run-length tree's escape and the 1-bit gamma code of 1. A longer run of r
// zeros costs the same walks and 2 log2 r + 1 bits for all r of them.
constexpr std::uint64_t BITS_PER_STREAM_BYTE = 2 * MAX_WALK_BITS + 8 + 1;
// The gamma code of the block's last run, which may be owed into later
// blocks (a 32-bit run length), and the last word's padding.
constexpr std::uint64_t LAST_RUN_BITS = 63 + 32;

}  // namespace

std::uint32_t block_input_bound(const SoundInfoRecord& info, std::uint32_t sample_count) {
    if (block_pcm_bytes(info, sample_count) > MAX_BLOCK_PCM_BYTES) return 0;
    const bool lossy = is_lossy(info);
    if (sample_count == 0) return lossy ? 1 : 0;  // two 0 bits, or nothing at all
    std::uint64_t stream_bytes = block_pcm_bytes(info, sample_count);
    std::uint64_t side_bits = 0;
    if (lossy) {
        if (info.transform_degree < MIN_LOSSY_DEGREE || info.transform_degree > MAX_LOSSY_DEGREE) return 0;
        const std::uint64_t l = std::uint64_t(1) << info.transform_degree;
        const std::uint64_t c = info.channel_count;
        const std::uint64_t padded = (sample_count + l - 1) / l * l;
        stream_bytes = 2 * padded * c;
        side_bits = padded / l * c * LOSSY_SIDE_BITS_PER_TRANSFORM_BLOCK + LOSSY_SIDE_BITS_PER_BLOCK;
    }
    const std::uint64_t bits = side_bits + stream_bytes * BITS_PER_STREAM_BYTE + LAST_RUN_BITS;
    return static_cast<std::uint32_t>((bits + 7) / 8);
}

std::uint64_t block_decode_frames(const SoundInfoRecord& info, std::uint32_t sample_count) {
    if (!is_lossy(info) || info.transform_degree < MIN_LOSSY_DEGREE || info.transform_degree > MAX_LOSSY_DEGREE)
        return sample_count;
    const std::uint64_t l = std::uint64_t(1) << info.transform_degree;
    return (sample_count + l - 1) / l * l;
}

EmptyBlockOutcome empty_block_outcome(const SoundInfoRecord& info, const StreamBlockHeader& header,
                                      const std::uint8_t* payload, std::uint32_t payload_bytes) {
    EmptyBlockOutcome outcome = {header.is_key_block(), false};
    if (info.transform_code == TRANSFORM_LOSSLESS) {
        outcome.decodes = info.bits_per_sample == 8 || info.bits_per_sample == 16;
    } else if (is_lossy(info)) {
        // The 0 bit before the side information and the one before the
        // coefficients, with nothing between them.
        outcome.decodes = payload_bytes > 0 && payload && (payload[0] & 0xC0) == 0;
    }
    return outcome;
}

SoundDecoder::~SoundDecoder() { release(); }

void SoundDecoder::release() {
    platform::heap_free(byte_planes_);
    byte_planes_ = nullptr;
    block_capacity_ = 0;
    lossy_.release();
}

std::int32_t SoundDecoder::initialize(const SoundInfoRecord* info) {
    release();
    if (!info) return 1;
    info_ = *info;
    if (info_.transform_code == TRANSFORM_LOSSLESS) {
        if (info_.architecture_code != ARCHITECTURE_LOSSLESS) return 1;
        if (info_.channel_count != 1 && info_.channel_count != 2) return 1;
        if (info_.bits_per_sample != 8 && info_.bits_per_sample != 16) return 1;
        return 0;  // the buffers come with the first block
    }
    if (info_.transform_code == TRANSFORM_LOSSY_CHANNELS || info_.transform_code == TRANSFORM_LOSSY_JOINT)
        return lossy_.initialize(info_);
    return 1;
}

std::int32_t SoundDecoder::decode_block(DecodeContext& context, const StreamBlockHeader* header, void* output,
                                        std::uint32_t output_bytes) {
    context.reset_input();
    if (!header) return 1;
    if (info_.transform_code == TRANSFORM_LOSSLESS) {
        // The PCM size bounds everything the block touches (its byte planes
        // are exactly as large), so a crafted sample_count fails here.
        const std::uint64_t pcm_bytes = block_pcm_bytes(info_, header->sample_count);
        if (pcm_bytes > output_bytes || pcm_bytes > MAX_BLOCK_PCM_BYTES) return 1;
        if (pcm_bytes > 0 && !output) return 1;
        auto* out = static_cast<std::uint8_t*>(output);
        if (info_.bits_per_sample == 8) return decode_lossless_8(context, *header, out);
        if (info_.bits_per_sample == 16) return decode_lossless_16(context, *header, out);
        return 1;
    }
    if (info_.transform_code == TRANSFORM_LOSSY_CHANNELS || info_.transform_code == TRANSFORM_LOSSY_JOINT) {
        // The PCM bound also caps the lossy block arrays, which hold at most
        // one transform block per channel more than the PCM.
        const std::uint64_t pcm_bytes = block_pcm_bytes(info_, header->sample_count);
        if (pcm_bytes > output_bytes || pcm_bytes > MAX_BLOCK_PCM_BYTES) return 1;
        if (pcm_bytes > 0 && !output) return 1;
        // An empty block may come without a buffer; the lossy paths still
        // form their channels' start positions from it but write nothing.
        std::int16_t no_output[2] = {};
        auto* out = output ? static_cast<std::int16_t*>(output) : no_output;
        if (info_.transform_code == TRANSFORM_LOSSY_JOINT && info_.channel_count == 2)
            return lossy_.decode_lossy_stereo(context, *header, out);
        return lossy_.decode_lossy_channels(context, *header, out);
    }
    return 1;
}

bool SoundDecoder::reserve_planes(std::uint32_t sample_count, std::uint32_t plane_bytes) {
    if (sample_count <= block_capacity_ && byte_planes_) return true;
    if (sample_count <= block_capacity_ && plane_bytes == 0) return true;
    platform::heap_free(byte_planes_);
    byte_planes_ = static_cast<std::uint8_t*>(platform::heap_alloc_zeroed(plane_bytes));
    block_capacity_ = byte_planes_ ? sample_count : 0;
    return byte_planes_ != nullptr;
}

// C planes of n bytes, channel 0 first: each byte is the difference of two
// samples modulo 256, summed up from 0 at the start of every block.
std::int32_t SoundDecoder::decode_lossless_8(DecodeContext& context, const StreamBlockHeader& header,
                                             std::uint8_t* output) {
    const std::uint32_t n = header.sample_count;
    const std::uint32_t channels = info_.channel_count;
    const std::uint32_t plane_bytes = n * channels;  // bounded by MAX_BLOCK_PCM_BYTES
    if (!reserve_planes(n, plane_bytes)) return 1;
    if (header.is_key_block() && !context.prepare_huffman()) return 1;
    if (context.decode_huffman_bytes(byte_planes_, plane_bytes) < plane_bytes) return 1;
    // An empty block may come with no output buffer at all.
    if (n == 0) return 0;
    for (std::uint32_t c = 0; c < channels; ++c) {
        const std::uint8_t* plane = byte_planes_ + static_cast<std::size_t>(c) * n;
        std::uint8_t* out = output + c;
        std::uint8_t sum = 0;
        for (std::uint32_t j = 0; j < n; ++j) {
            sum = static_cast<std::uint8_t>(sum + plane[j]);
            *out = sum;
            out += channels;
        }
    }
    return 0;
}

// C sections of 2n bytes, channel 0 first, each a high plane and a low plane
// of the second differences e = s[j] - 2 s[j-1] + s[j-2] (mod 65536). The
// high byte is sent XOR 0xFF when the low byte is 0x80 or more, so that it
// is 0 for every e in -128..127. The rebuild of e and both integrations run
// in one pass.
std::int32_t SoundDecoder::decode_lossless_16(DecodeContext& context, const StreamBlockHeader& header,
                                              std::uint8_t* output) {
    const std::uint32_t n = header.sample_count;
    const std::uint32_t channels = info_.channel_count;
    const std::uint32_t plane_bytes = n * channels * 2;  // bounded by MAX_BLOCK_PCM_BYTES
    if (!reserve_planes(n, plane_bytes)) return 1;
    if (header.is_key_block() && !context.prepare_huffman()) return 1;
    if (context.decode_huffman_bytes(byte_planes_, plane_bytes) < plane_bytes) return 1;
    if (n == 0) return 0;
    const std::size_t stride = static_cast<std::size_t>(channels) * 2;
    for (std::uint32_t c = 0; c < channels; ++c) {
        const std::uint8_t* high = byte_planes_ + static_cast<std::size_t>(c) * 2 * n;
        const std::uint8_t* low = high + n;
        std::uint8_t* out = output + static_cast<std::size_t>(c) * 2;
        std::uint16_t a1 = 0;
        std::uint16_t a2 = 0;
        for (std::uint32_t j = 0; j < n; ++j) {
            const std::uint32_t l = low[j];
            const std::uint32_t h = high[j] ^ (l >= 0x80 ? 0xFFu : 0u);
            a1 = static_cast<std::uint16_t>(a1 + (h << 8 | l));
            a2 = static_cast<std::uint16_t>(a2 + a1);
            out[0] = static_cast<std::uint8_t>(a2);
            out[1] = static_cast<std::uint8_t>(a2 >> 8);
            out += stride;
        }
    }
    return 0;
}

}  // namespace auq
