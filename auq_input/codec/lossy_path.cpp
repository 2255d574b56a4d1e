// A lossy block: a 0 bit, the side information as fixed-width fields, a 0
// bit, the quantised coefficients as 2 bytes each in the zero-run byte
// stream; then the walk through the block's transform blocks and sub-blocks.
// Everything is read before the first sample is written, so a block that
// fails leaves the output and the histories as they were.
#include <cstddef>

#include "codec/decode_context.h"
#include "codec/lossy_decoder.h"
#include "platform/memory.h"

namespace auq {

namespace {

constexpr std::uint32_t NO_DIVISION = 0xFF;

template <typename T>
T* allocate(std::uint64_t count) {
    const std::uint64_t bytes = count * sizeof(T);
    if (bytes > SIZE_MAX) return nullptr;
    return static_cast<T*>(platform::heap_alloc_zeroed(static_cast<std::size_t>(bytes)));
}

template <typename T>
void free_array(T*& p) {
    platform::heap_free(p);
    p = nullptr;
}

// P: sample_count rounded up to whole transform blocks. False when the
// block's coefficient bytes (2·P·C) would not fit a 31-bit count; the sound
// decoder's PCM bound keeps real blocks far below that.
bool padded_length(std::uint32_t sample_count, std::uint32_t l, std::uint32_t c, std::uint32_t* p) {
    const std::uint64_t padded = (std::uint64_t(sample_count) + (l - 1)) & ~std::uint64_t(l - 1);
    if (padded * c * 2 > 0x7FFFFFFFu) return false;
    *p = static_cast<std::uint32_t>(padded);
    return true;
}

inline std::uint32_t min_u32(std::uint32_t a, std::uint32_t b) { return a < b ? a : b; }

}  // namespace

std::int32_t LossyDecoder::initialize(const SoundInfoRecord& info) {
    release();
    if (info.architecture_code != ARCHITECTURE_LOSSY) return 1;
    if (info.channel_count != 1 && info.channel_count != 2) return 1;
    if (info.bits_per_sample != 16) return 1;
    if (info.transform_degree < MIN_LOSSY_DEGREE || info.transform_degree > MAX_LOSSY_DEGREE) return 1;
    if (info.overlap_blocks != 1) return 1;
    channel_count = info.channel_count;
    transform_degree = info.transform_degree;
    overlap_blocks = info.overlap_blocks;

    const std::uint32_t l = 1u << transform_degree;
    const std::uint32_t c = channel_count;
    sparse_coefficients = allocate<std::int32_t>(l);
    spectrum = allocate<float>(std::uint64_t(c) * l);
    pcm_floats = allocate<float>(l);
    combined = allocate<float>(l);
    coefficient_weights = allocate<float>(l);
    lap_history = allocate<float>(std::uint64_t(c) * l * overlap_blocks);
    if (!sparse_coefficients || !spectrum || !pcm_floats || !combined || !coefficient_weights || !lap_history) {
        release();
        return 1;
    }
    for (int d = MIN_SUB_BLOCK_DEGREE; d <= MAX_SUB_BLOCK_DEGREE; ++d)
        build_rotation_table(d, &rotation_tables[d - MIN_SUB_BLOCK_DEGREE]);
    for (std::uint32_t v = 0; v < 4; ++v) channel_rotations[v] = channel_rotation(v);
    set_transform_degree(static_cast<std::int32_t>(transform_degree));
    return 0;
}

void LossyDecoder::free_block_arrays() {
    free_array(coefficients);
    free_array(coefficient_bytes);
    free_array(division_codes);
    free_array(rotation_codes);
    free_array(weight_codes);
    free_array(scale_codes);
    block_capacity = 0;
}

void LossyDecoder::release() {
    free_block_arrays();
    free_array(sparse_coefficients);
    free_array(spectrum);
    free_array(pcm_floats);
    free_array(combined);
    free_array(coefficient_weights);
    free_array(lap_history);
    division_cursor = rotation_cursor = nullptr;
    weight_cursor = scale_cursor = nullptr;
    coefficient_cursor = nullptr;
    current_history = nullptr;
    rotation_table = nullptr;
    current_degree = transform_length = 0;
    channel_count = transform_degree = overlap_blocks = 0;
    weights_valid = false;
}

// The arrays for a block padded to padded_frames (a multiple of L); both
// paths fit in the same sizes.
bool LossyDecoder::reserve_block(std::uint32_t padded_frames) {
    if (padded_frames <= block_capacity && coefficients) return true;
    free_block_arrays();
    const std::uint64_t p = padded_frames, c = channel_count;
    const std::uint64_t t = p >> transform_degree;
    coefficients = allocate<std::int32_t>(p * c);
    coefficient_bytes = allocate<std::uint8_t>(2 * p * c);
    division_codes = allocate<std::uint8_t>(t * c);
    rotation_codes = allocate<std::uint8_t>(ENTRIES_PER_TRANSFORM_BLOCK * t);
    weight_codes = allocate<std::uint32_t>(ENTRIES_PER_TRANSFORM_BLOCK * t * c);
    scale_codes = allocate<std::uint32_t>(ENTRIES_PER_TRANSFORM_BLOCK * t * c);
    if (!coefficients || !coefficient_bytes || !division_codes || !rotation_codes || !weight_codes ||
        !scale_codes) {
        free_block_arrays();
        return false;
    }
    block_capacity = padded_frames;
    return true;
}

// 2·P·C bytes: first all high bytes, then all low bytes. A high byte is
// sent XOR 0xFF when its low byte is 0x80 or more. Byte position
// k = i·streams + s holds coefficient i of stream s; stream s occupies
// coefficients[s·stream_length ..].
bool LossyDecoder::read_coefficients(DecodeContext& context, std::uint32_t padded_frames, std::uint32_t streams,
                                     std::uint32_t stream_length) {
    const std::uint32_t values = padded_frames * channel_count;  // = streams · stream_length
    const std::uint32_t byte_count = 2 * values;
    if (context.decode_huffman_bytes(coefficient_bytes, byte_count) < byte_count) return false;
    const std::uint8_t* high = coefficient_bytes;
    const std::uint8_t* low = coefficient_bytes + values;
    for (std::uint32_t i = 0; i < stream_length; ++i, high += streams, low += streams) {
        std::int32_t* at = coefficients + i;
        for (std::uint32_t s = 0; s < streams; ++s, at += stream_length) {
            const std::uint32_t w = low[s];
            const std::uint32_t h = (high[s] ^ (0u - (w >> 7))) & 0xFF;
            *at = static_cast<std::int16_t>(h << 8 | w);
        }
    }
    return true;
}

// P and T of the block, the arrays grown to fit it, the byte models reset
// for a key block, and the 0 bit that opens the payload; false when any of
// them fails.
bool LossyDecoder::begin_block(DecodeContext& context, const StreamBlockHeader& header, std::uint32_t streams,
                               std::uint32_t* padded_frames, std::uint32_t* transform_blocks) {
    if (!padded_length(header.sample_count, 1u << transform_degree, streams, padded_frames)) return false;
    *transform_blocks = *padded_frames >> transform_degree;
    if (!reserve_block(*padded_frames)) return false;
    if (header.is_key_block() && !context.prepare_huffman()) return false;
    return context.get_bit() == BIT_ZERO;
}

// A division code; false when it leaves sub-blocks too short for the
// seven frequency bands (division code 3 at transform_degree 8).
bool LossyDecoder::read_division_code(DecodeContext& context, std::uint32_t* division) {
    *division = context.get_bits(DIVISION_CODE_BITS);
    return transform_degree - *division >= MIN_SUB_BLOCK_DEGREE;
}

namespace {

// Reads code entries into the block's arrays, in order; false instead of
// writing past the capacity the path gave it.
class EntryReader {
public:
    EntryReader(DecodeContext& context, LossyDecoder& decoder, std::uint32_t capacity)
        : context_(context), decoder_(decoder), capacity_(capacity) {}

    bool read() {
        if (count_ == capacity_) return false;
        decoder_.weight_codes[count_] = context_.get_bits(WEIGHT_CODE_BITS);
        decoder_.scale_codes[count_] = context_.get_bits(SCALE_CODE_BITS);
        ++count_;
        return true;
    }
    // Joint stereo: the entry's rotation code comes first.
    bool read_rotated(std::uint32_t rotation_bits) {
        if (count_ == capacity_) return false;
        decoder_.rotation_codes[count_] = static_cast<std::uint8_t>(context_.get_bits(rotation_bits));
        return read();
    }

private:
    DecodeContext& context_;
    LossyDecoder& decoder_;
    const std::uint32_t capacity_;
    std::uint32_t count_ = 0;
};

}  // namespace

// Per transform block and channel a division code and its code entries,
// one more entry for the run it closes; at the end of the block one entry
// per channel for its last run's closing sub-block.
bool LossyDecoder::read_channel_side_information(DecodeContext& context, std::uint32_t transform_blocks) {
    const std::uint32_t c = channel_count;
    EntryReader entries(context, *this, ENTRIES_PER_TRANSFORM_BLOCK * transform_blocks * c);
    std::uint32_t prev[2] = {NO_DIVISION, NO_DIVISION};
    for (std::uint32_t i = 0; i < transform_blocks; ++i) {
        for (std::uint32_t j = 0; j < c; ++j) {
            std::uint32_t d = 0;
            if (!read_division_code(context, &d)) return false;
            division_codes[i * c + j] = static_cast<std::uint8_t>(d);
            if (d != prev[j]) {
                if (i > 0 && !entries.read()) return false;
                prev[j] = d;
            }
            for (std::uint32_t e = 0; e < (1u << d); ++e)
                if (!entries.read()) return false;
        }
    }
    if (transform_blocks > 0)
        for (std::uint32_t j = 0; j < c; ++j)
            if (!entries.read()) return false;
    return true;
}

// One division code per transform block for both channels; the opening
// and closing entries of a run carry short rotation codes, the others long
// ones.
bool LossyDecoder::read_stereo_side_information(DecodeContext& context, std::uint32_t transform_blocks) {
    EntryReader entries(context, *this, ENTRIES_PER_TRANSFORM_BLOCK * transform_blocks);
    std::uint32_t prev = NO_DIVISION;
    for (std::uint32_t i = 0; i < transform_blocks; ++i) {
        std::uint32_t d = 0;
        if (!read_division_code(context, &d)) return false;
        division_codes[i] = static_cast<std::uint8_t>(d);
        bool opening = d != prev;
        if (opening) {
            if (i > 0 && !entries.read_rotated(RUN_EDGE_ROTATION_BITS)) return false;
            prev = d;
        }
        for (std::uint32_t e = 0; e < (1u << d); ++e) {
            if (!entries.read_rotated(opening ? RUN_EDGE_ROTATION_BITS : ORDINARY_ROTATION_BITS)) return false;
            opening = false;
        }
    }
    return transform_blocks == 0 || entries.read_rotated(RUN_EDGE_ROTATION_BITS);
}

void LossyDecoder::rewind_cursors() {
    division_cursor = division_codes;
    rotation_cursor = rotation_codes;
    weight_cursor = weight_codes;
    scale_cursor = scale_codes;
    coefficient_cursor = coefficients;
}

// Where one channel (or, in joint stereo, both) stands in the walk through
// the block's sub-blocks.
struct LossyDecoder::RunCursor {
    std::int16_t* out;
    std::uint32_t remaining;  // frames still to write
    std::uint32_t division;   // of the open run

    // Where the next sub-block of length S writes, and how many frames it
    // writes there (none in the block's padded tail); moves past them.
    std::int16_t* take(std::uint32_t length, std::uint32_t stride, std::uint32_t* n) {
        std::int16_t* const at = out;
        *n = min_u32(remaining, length);
        remaining -= *n;
        out += static_cast<std::size_t>(*n) * stride;
        return at;
    }
};

void LossyDecoder::select_division(std::uint32_t division, std::uint32_t* active) {
    if (*active == division) return;
    set_transform_degree(static_cast<std::int32_t>(transform_degree - division));
    *active = division;
}

void LossyDecoder::select_channel_history(std::uint32_t channel) {
    current_history = lap_history + static_cast<std::size_t>(channel) * (1u << transform_degree) * overlap_blocks;
}

void LossyDecoder::close_channel_run(RunCursor& cursor, std::uint32_t* active) {
    select_division(cursor.division, active);
    std::uint32_t n = 0;
    std::int16_t* const at = cursor.take(transform_length, channel_count, &n);
    end_run(at, n);
}

// Each channel's runs in turn within every transform block, at the degree
// of the run; the channels' outputs interleave.
void LossyDecoder::synthesize_channels(std::uint32_t sample_count, std::uint32_t transform_blocks,
                                       std::int16_t* output) {
    const std::uint32_t c = channel_count;
    RunCursor cursors[2] = {{output, sample_count, NO_DIVISION},
                            {c > 1 ? output + 1 : output, sample_count, NO_DIVISION}};
    std::uint32_t active = NO_DIVISION;
    for (std::uint32_t i = 0; i < transform_blocks; ++i) {
        for (std::uint32_t j = 0; j < c; ++j) {
            RunCursor& cursor = cursors[j];
            const std::uint32_t d = *division_cursor++;
            select_channel_history(j);
            const bool opening = d != cursor.division;
            if (opening) {
                if (i > 0) close_channel_run(cursor, &active);
                cursor.division = d;
            }
            select_division(d, &active);
            if (opening) begin_run();
            for (std::uint32_t e = opening ? 1 : 0; e < (1u << d); ++e) {
                std::uint32_t n = 0;
                std::int16_t* const at = cursor.take(transform_length, c, &n);
                synthesize_sub_block(at, n);
            }
        }
    }
    if (transform_blocks > 0) {
        for (std::uint32_t j = 0; j < c; ++j) {
            select_channel_history(j);
            close_channel_run(cursors[j], &active);
        }
    }
}

void LossyDecoder::close_stereo_run(RunCursor& cursor) {
    std::uint32_t n = 0;
    std::int16_t* const at = cursor.take(transform_length, 2, &n);
    end_stereo_run(at, n);
}

// Both channels' runs at once, one transform block after the other.
void LossyDecoder::synthesize_stereo(std::uint32_t sample_count, std::uint32_t transform_blocks,
                                     std::int16_t* output) {
    RunCursor cursor = {output, sample_count, NO_DIVISION};
    for (std::uint32_t i = 0; i < transform_blocks; ++i) {
        const std::uint32_t d = *division_cursor++;
        const bool opening = d != cursor.division;
        if (opening) {
            if (i > 0) close_stereo_run(cursor);
            set_transform_degree(static_cast<std::int32_t>(transform_degree - d));
            cursor.division = d;
            begin_stereo_run();
        }
        for (std::uint32_t e = opening ? 1 : 0; e < (1u << d); ++e) {
            std::uint32_t n = 0;
            std::int16_t* const at = cursor.take(transform_length, 2, &n);
            synthesize_stereo_sub_block(at, n);
        }
    }
    if (transform_blocks > 0) close_stereo_run(cursor);
}

std::int32_t LossyDecoder::decode_lossy_channels(DecodeContext& context, const StreamBlockHeader& header,
                                                 std::int16_t* output) {
    if (!coefficient_weights) return 1;  // not initialised for a lossy record
    std::uint32_t p = 0, t = 0;
    if (!begin_block(context, header, channel_count, &p, &t)) return 1;
    if (!read_channel_side_information(context, t)) return 1;
    if (context.get_bit() != BIT_ZERO) return 1;
    if (!read_coefficients(context, p, t * channel_count, 1u << transform_degree)) return 1;
    rewind_cursors();
    synthesize_channels(header.sample_count, t, output);
    return 0;
}

std::int32_t LossyDecoder::decode_lossy_stereo(DecodeContext& context, const StreamBlockHeader& header,
                                               std::int16_t* output) {
    if (!coefficient_weights || channel_count != 2) return 1;
    std::uint32_t p = 0, t = 0;
    if (!begin_block(context, header, 2, &p, &t)) return 1;
    if (!read_stereo_side_information(context, t)) return 1;
    if (context.get_bit() != BIT_ZERO) return 1;
    if (!read_coefficients(context, p, t, 2 << transform_degree)) return 1;
    rewind_cursors();
    synthesize_stereo(header.sample_count, t, output);
    return 0;
}

}  // namespace auq
