// The synthesis of one sub-block: dequantise, (joint stereo) rotate the
// channels against each other, undo the rotation cascade, halve the pairs,
// combine with the history, inverse DCT and PCM. Opening sub-blocks only
// fill the history; closing ones leave it alone.
#include "codec/lossy_decoder.h"
#include "kernels/dct.h"

namespace auq {

void LossyDecoder::set_transform_degree(std::int32_t d) {
    if (d < MIN_SUB_BLOCK_DEGREE || d > MAX_SUB_BLOCK_DEGREE) return;
    rotation_table = &rotation_tables[d - MIN_SUB_BLOCK_DEGREE];
    compute_band_midpoints(d, band_midpoints);
    current_degree = static_cast<std::uint32_t>(d);
    transform_length = 1u << d;
}

// sparse_coefficients: 0 at every even index, the next S/2 coefficients at
// the odd ones.
void LossyDecoder::fill_sparse(std::uint32_t s) {
    for (std::uint32_t k = 0; k < s / 2; ++k) {
        sparse_coefficients[2 * k] = 0;
        sparse_coefficients[2 * k + 1] = *coefficient_cursor++;
    }
}

// From the combination with the history on: values are the sub-block's
// halved pairs; keep_history says whether they become the new history.
void LossyDecoder::finish_sub_block(float* values, float* history, std::int16_t* output, std::uint32_t stride,
                                    std::uint32_t n, bool keep_history) {
    const std::uint32_t s = transform_length;
    const int m = static_cast<int>(current_degree);
    combine_overlap(combined, history, values, m);
    for (std::uint32_t i = 0; i < s; ++i) {
        if (keep_history) history[i] = values[i];
        values[i] = combined[i];
    }
    inverse_dct(pcm_floats, values, 1, combined, m);
    if (n > 0) store_pcm16(output, static_cast<int>(stride), pcm_floats, n);
}

void LossyDecoder::begin_run() {
    const std::uint32_t s = transform_length;
    const int m = static_cast<int>(current_degree);
    const std::uint32_t a = *weight_cursor++, b = *scale_cursor++;
    fill_sparse(s);
    float* h = current_history;
    dequantize(h, sparse_coefficients, s, a, b, band_midpoints, coefficient_weights);
    apply_inverse_rotation(h, *rotation_table, m);
    for (std::uint32_t k = 0; k < s / 2; ++k) h[2 * k] = h[2 * k + 1];
    halve_pairs(h, m);
}

std::int32_t LossyDecoder::synthesize_sub_block(std::int16_t* output, std::uint32_t n) {
    const std::uint32_t s = transform_length;
    const int m = static_cast<int>(current_degree);
    const std::uint32_t a = *weight_cursor++, b = *scale_cursor++;
    dequantize(spectrum, coefficient_cursor, s, a, b, band_midpoints, coefficient_weights);
    coefficient_cursor += s;
    apply_inverse_rotation(spectrum, *rotation_table, m);
    halve_pairs(spectrum, m);
    finish_sub_block(spectrum, current_history, output, channel_count, n, true);
    return 0;
}

std::int32_t LossyDecoder::end_run(std::int16_t* output, std::uint32_t n) {
    const std::uint32_t s = transform_length;
    const int m = static_cast<int>(current_degree);
    const std::uint32_t a = *weight_cursor++, b = *scale_cursor++;
    fill_sparse(s);
    dequantize(spectrum, sparse_coefficients, s, a, b, band_midpoints, coefficient_weights);
    apply_inverse_rotation(spectrum, *rotation_table, m);
    for (std::uint32_t k = 0; k < s / 2; ++k) spectrum[2 * k] = -spectrum[2 * k + 1];
    halve_pairs(spectrum, m);
    finish_sub_block(spectrum, current_history, output, channel_count, n, false);
    return 0;
}

// Joint stereo: one weight code, one scale code and one rotation code serve
// both channels; channel c's history lies at lap_history + c·S.

void LossyDecoder::begin_stereo_run() {
    const std::uint32_t s = transform_length;
    const int m = static_cast<int>(current_degree);
    const std::uint32_t a = *weight_cursor++, b = *scale_cursor++;
    const RotationEntry turn = channel_rotations[*rotation_cursor++ & 3];
    for (std::uint32_t c = 0; c < 2; ++c) {
        fill_sparse(s);
        dequantize(lap_history + c * s, sparse_coefficients, s, a, b, band_midpoints, coefficient_weights);
    }
    rotate_pairs(lap_history, lap_history + s, turn.sine, turn.cosine, 1, s);
    for (std::uint32_t c = 0; c < 2; ++c) {
        float* h = lap_history + c * s;
        apply_inverse_rotation(h, *rotation_table, m);
        for (std::uint32_t k = 0; k < s / 2; ++k) h[2 * k] = h[2 * k + 1];
        halve_pairs(h, m);
    }
}

std::int32_t LossyDecoder::synthesize_stereo_sub_block(std::int16_t* output, std::uint32_t n) {
    const std::uint32_t s = transform_length;
    const int m = static_cast<int>(current_degree);
    const std::uint32_t a = *weight_cursor++, b = *scale_cursor++;
    const std::uint32_t code = *rotation_cursor++;
    for (std::uint32_t c = 0; c < 2; ++c) {
        dequantize(spectrum + c * s, coefficient_cursor, s, a, b, band_midpoints, coefficient_weights);
        coefficient_cursor += s;
    }
    // The high two bits turn the even-indexed pairs, the low two the odd ones.
    const RotationEntry even = channel_rotations[(code >> 2) & 3], odd = channel_rotations[code & 3];
    rotate_pairs(spectrum, spectrum + s, even.sine, even.cosine, 2, s / 2);
    rotate_pairs(spectrum + 1, spectrum + s + 1, odd.sine, odd.cosine, 2, s / 2);
    for (std::uint32_t c = 0; c < 2; ++c) {
        float* values = spectrum + c * s;
        apply_inverse_rotation(values, *rotation_table, m);
        halve_pairs(values, m);
        finish_sub_block(values, lap_history + c * s, output + c, 2, n, true);
    }
    return 0;
}

std::int32_t LossyDecoder::end_stereo_run(std::int16_t* output, std::uint32_t n) {
    const std::uint32_t s = transform_length;
    const int m = static_cast<int>(current_degree);
    const std::uint32_t a = *weight_cursor++, b = *scale_cursor++;
    const RotationEntry turn = channel_rotations[*rotation_cursor++ & 3];
    for (std::uint32_t c = 0; c < 2; ++c) {
        fill_sparse(s);
        dequantize(spectrum + c * s, sparse_coefficients, s, a, b, band_midpoints, coefficient_weights);
    }
    rotate_pairs(spectrum, spectrum + s, turn.sine, turn.cosine, 1, s);
    for (std::uint32_t c = 0; c < 2; ++c) {
        float* values = spectrum + c * s;
        apply_inverse_rotation(values, *rotation_table, m);
        for (std::uint32_t k = 0; k < s / 2; ++k) values[2 * k] = -values[2 * k + 1];
        halve_pairs(values, m);
        finish_sub_block(values, lap_history + c * s, output + c, 2, n, false);
    }
    return 0;
}

}  // namespace auq
