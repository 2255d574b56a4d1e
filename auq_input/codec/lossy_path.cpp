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

std::int32_t LossyDecoder::decode_lossy_channels(DecodeContext& context, const StreamBlockHeader& header,
                                                 std::int16_t* output) {
    if (!coefficient_weights) return 1;  // not initialised for a lossy record
    const std::uint32_t d_max = transform_degree;
    const std::uint32_t l = 1u << d_max;
    const std::uint32_t c = channel_count;
    std::uint32_t p = 0;
    if (!padded_length(header.sample_count, l, c, &p)) return 1;
    const std::uint32_t t = p >> d_max;
    if (!reserve_block(p)) return 1;
    if (header.is_key_block() && !context.prepare_huffman()) return 1;
    if (context.get_bit() != BIT_ZERO) return 1;

    // Side information: per transform block and channel a division code and
    // its code entries, one more entry for the run it closes.
    std::uint32_t entries = 0;
    const std::uint32_t entry_capacity = ENTRIES_PER_TRANSFORM_BLOCK * t * c;
    auto read_entry = [&]() {
        if (entries == entry_capacity) return false;
        weight_codes[entries] = context.get_bits(32);
        scale_codes[entries] = context.get_bits(16);
        ++entries;
        return true;
    };
    std::uint32_t prev[2] = {NO_DIVISION, NO_DIVISION};
    for (std::uint32_t i = 0; i < t; ++i) {
        for (std::uint32_t j = 0; j < c; ++j) {
            const std::uint32_t d = context.get_bits(2);
            // Division code 3 at transform_degree 8 leaves sub-blocks of 32
            // samples, too short for the seven frequency bands.
            if (d_max - d < MIN_SUB_BLOCK_DEGREE) return 1;
            division_codes[i * c + j] = static_cast<std::uint8_t>(d);
            if (d != prev[j]) {
                if (i > 0 && !read_entry()) return 1;
                prev[j] = d;
            }
            for (std::uint32_t e = 0; e < (1u << d); ++e)
                if (!read_entry()) return 1;
        }
    }
    if (t > 0)
        for (std::uint32_t j = 0; j < c; ++j)
            if (!read_entry()) return 1;

    if (context.get_bit() != BIT_ZERO) return 1;
    if (!read_coefficients(context, p, t * c, l)) return 1;

    division_cursor = division_codes;
    weight_cursor = weight_codes;
    scale_cursor = scale_codes;
    coefficient_cursor = coefficients;

    std::uint32_t remaining[2] = {header.sample_count, header.sample_count};
    std::int16_t* out[2] = {output, c > 1 ? output + 1 : output};
    std::uint32_t active = NO_DIVISION;
    prev[0] = prev[1] = NO_DIVISION;
    auto select = [&](std::uint32_t d) {
        if (active != d) {
            set_transform_degree(static_cast<std::int32_t>(d_max - d));
            active = d;
        }
    };
    auto close_run = [&](std::uint32_t j) {
        select(prev[j]);
        const std::uint32_t n = min_u32(remaining[j], transform_length);
        end_run(out[j], n);
        remaining[j] -= n;
        out[j] += static_cast<std::size_t>(n) * c;
    };
    for (std::uint32_t i = 0; i < t; ++i) {
        for (std::uint32_t j = 0; j < c; ++j) {
            const std::uint32_t d = *division_cursor++;
            current_history = lap_history + static_cast<std::size_t>(j) * l * overlap_blocks;
            bool opening = false;
            if (d != prev[j]) {
                if (i > 0) close_run(j);
                prev[j] = d;
                opening = true;
            }
            select(d);
            for (std::uint32_t e = 0; e < (1u << d); ++e) {
                if (opening) {
                    begin_run();
                    opening = false;
                    continue;
                }
                const std::uint32_t n = min_u32(remaining[j], transform_length);
                synthesize_sub_block(out[j], n);
                remaining[j] -= n;
                out[j] += static_cast<std::size_t>(n) * c;
            }
        }
    }
    if (t > 0) {
        for (std::uint32_t j = 0; j < c; ++j) {
            current_history = lap_history + static_cast<std::size_t>(j) * l * overlap_blocks;
            close_run(j);
        }
    }
    return 0;
}

std::int32_t LossyDecoder::decode_lossy_stereo(DecodeContext& context, const StreamBlockHeader& header,
                                               std::int16_t* output) {
    if (!coefficient_weights || channel_count != 2) return 1;
    const std::uint32_t d_max = transform_degree;
    const std::uint32_t l = 1u << d_max;
    std::uint32_t p = 0;
    if (!padded_length(header.sample_count, l, 2, &p)) return 1;
    const std::uint32_t t = p >> d_max;
    if (!reserve_block(p)) return 1;
    if (header.is_key_block() && !context.prepare_huffman()) return 1;
    if (context.get_bit() != BIT_ZERO) return 1;

    // One division code per transform block for both channels; the opening
    // and closing entries of a run carry 2-bit rotation codes, the others
    // 4-bit ones.
    std::uint32_t entries = 0;
    const std::uint32_t entry_capacity = ENTRIES_PER_TRANSFORM_BLOCK * t;
    auto read_entry = [&](std::uint32_t rotation_bits) {
        if (entries == entry_capacity) return false;
        rotation_codes[entries] = static_cast<std::uint8_t>(context.get_bits(rotation_bits));
        weight_codes[entries] = context.get_bits(32);
        scale_codes[entries] = context.get_bits(16);
        ++entries;
        return true;
    };
    std::uint32_t prev = NO_DIVISION;
    for (std::uint32_t i = 0; i < t; ++i) {
        const std::uint32_t d = context.get_bits(2);
        if (d_max - d < MIN_SUB_BLOCK_DEGREE) return 1;
        division_codes[i] = static_cast<std::uint8_t>(d);
        bool opening = false;
        if (d != prev) {
            if (i > 0 && !read_entry(2)) return 1;
            prev = d;
            opening = true;
        }
        for (std::uint32_t e = 0; e < (1u << d); ++e) {
            if (!read_entry(opening ? 2 : 4)) return 1;
            opening = false;
        }
    }
    if (t > 0 && !read_entry(2)) return 1;

    if (context.get_bit() != BIT_ZERO) return 1;
    if (!read_coefficients(context, p, t, 2 * l)) return 1;

    division_cursor = division_codes;
    rotation_cursor = rotation_codes;
    weight_cursor = weight_codes;
    scale_cursor = scale_codes;
    coefficient_cursor = coefficients;

    std::uint32_t remaining = header.sample_count;
    std::int16_t* out = output;
    prev = NO_DIVISION;
    auto close_run = [&]() {
        const std::uint32_t n = min_u32(remaining, transform_length);
        end_stereo_run(out, n);
        remaining -= n;
        out += static_cast<std::size_t>(n) * 2;
    };
    for (std::uint32_t i = 0; i < t; ++i) {
        const std::uint32_t d = *division_cursor++;
        bool opening = false;
        if (d != prev) {
            if (i > 0) close_run();
            set_transform_degree(static_cast<std::int32_t>(d_max - d));
            prev = d;
            opening = true;
        }
        for (std::uint32_t e = 0; e < (1u << d); ++e) {
            if (opening) {
                begin_stereo_run();
                opening = false;
                continue;
            }
            const std::uint32_t n = min_u32(remaining, transform_length);
            synthesize_stereo_sub_block(out, n);
            remaining -= n;
            out += static_cast<std::size_t>(n) * 2;
        }
    }
    if (t > 0) close_run();
    return 0;
}

}  // namespace auq
