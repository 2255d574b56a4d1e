// The synthesis of one sub-block: dequantise, (joint stereo) rotate the
// channels against each other, undo the rotation cascade, halve the pairs,
// combine with the history, inverse DCT and PCM. Opening sub-blocks only
// fill the history; closing ones leave it alone. The halving, the
// combination and the history update run as one pass, and the inverse DCT
// reads combined directly; the results are those of the separate steps.
#include "codec/lossy_decoder.h"
#include "kernels/dct.h"

namespace auq {

namespace {

// From the halving on, in one pass: values (the sub-block's values after
// the rotation cascade) are halved pairwise, combined with the history into
// combined, and become the new history when keep_history says so; then the
// inverse DCT of combined, with values as its work area, and the PCM.
template <bool KEEP_HISTORY>
void finish(LossyDecoder& d, float* values, float* history, std::int16_t* output, std::uint32_t stride,
            std::uint32_t n) {
    const std::uint32_t s = d.transform_length;
    float* combined = d.combined;
    for (std::uint32_t k = 0; k < s / 2; ++k) {
        const float a = values[2 * k], b = values[2 * k + 1];
        const float even = (a + b) * 0.5f, odd = (a - b) * 0.5f;
        const float previous = history[2 * k];
        combined[2 * k] = previous + odd;
        combined[2 * k + 1] = previous - odd;
        if (KEEP_HISTORY) {
            history[2 * k] = even;
            history[2 * k + 1] = odd;
        }
    }
    inverse_dct(d.pcm_floats, combined, 1, values, static_cast<int>(d.current_degree));
    if (n > 0) store_pcm16(output, static_cast<int>(stride), d.pcm_floats, n);
}

}  // namespace

void LossyDecoder::set_transform_degree(std::int32_t d) {
    if (d < MIN_SUB_BLOCK_DEGREE || d > MAX_SUB_BLOCK_DEGREE) return;
    rotation_table = &rotation_tables[d - MIN_SUB_BLOCK_DEGREE];
    compute_band_midpoints(d, band_midpoints);
    current_degree = static_cast<std::uint32_t>(d);
    transform_length = 1u << d;
}

void LossyDecoder::dequantize_into(float* output, const std::int32_t* quantized, std::uint32_t weight_code,
                                   std::uint32_t scale_code) {
    if (!weights_valid || weight_code != weights_code || scale_code != weights_scale ||
        current_degree != weights_degree) {
        inverted_weights(coefficient_weights, transform_length, weight_code, scale_code, band_midpoints);
        weights_valid = true;
        weights_code = weight_code;
        weights_scale = scale_code;
        weights_degree = current_degree;
    }
    apply_weights(output, quantized, transform_length, coefficient_weights, scale_code);
}

// sparse_coefficients: 0 at every even index, the next S/2 coefficients at
// the odd ones.
void LossyDecoder::fill_sparse(std::uint32_t s) {
    for (std::uint32_t k = 0; k < s / 2; ++k) {
        sparse_coefficients[2 * k] = 0;
        sparse_coefficients[2 * k + 1] = *coefficient_cursor++;
    }
}

void LossyDecoder::finish_sub_block(float* values, float* history, std::int16_t* output, std::uint32_t stride,
                                    std::uint32_t n, bool keep_history) {
    if (keep_history)
        finish<true>(*this, values, history, output, stride, n);
    else
        finish<false>(*this, values, history, output, stride, n);
}

void LossyDecoder::begin_run() {
    const std::uint32_t s = transform_length;
    const int m = static_cast<int>(current_degree);
    const std::uint32_t a = *weight_cursor++, b = *scale_cursor++;
    fill_sparse(s);
    float* h = current_history;
    dequantize_into(h, sparse_coefficients, a, b);
    apply_inverse_rotation(h, *rotation_table, m);
    for (std::uint32_t k = 0; k < s / 2; ++k) h[2 * k] = h[2 * k + 1];
    halve_pairs(h, m);
}

std::int32_t LossyDecoder::synthesize_sub_block(std::int16_t* output, std::uint32_t n) {
    const std::uint32_t s = transform_length;
    const int m = static_cast<int>(current_degree);
    const std::uint32_t a = *weight_cursor++, b = *scale_cursor++;
    dequantize_into(spectrum, coefficient_cursor, a, b);
    coefficient_cursor += s;
    apply_inverse_rotation(spectrum, *rotation_table, m);
    finish_sub_block(spectrum, current_history, output, channel_count, n, true);
    return 0;
}

std::int32_t LossyDecoder::end_run(std::int16_t* output, std::uint32_t n) {
    const std::uint32_t s = transform_length;
    const int m = static_cast<int>(current_degree);
    const std::uint32_t a = *weight_cursor++, b = *scale_cursor++;
    fill_sparse(s);
    dequantize_into(spectrum, sparse_coefficients, a, b);
    apply_inverse_rotation(spectrum, *rotation_table, m);
    for (std::uint32_t k = 0; k < s / 2; ++k) spectrum[2 * k] = -spectrum[2 * k + 1];
    finish_sub_block(spectrum, current_history, output, channel_count, n, false);
    return 0;
}

// Joint stereo: one weight code, one scale code and one rotation code serve
// both channels; channel c's history lies at lap_history + c·S.

// A run's first or last sub-block: its codes taken at the cursors, both
// channels' sparse coefficients dequantized into values (channel c at
// values + c·S) and turned by the one rotation the edge codes.
void LossyDecoder::dequantize_run_edge_pair(float* values) {
    const std::uint32_t s = transform_length;
    const std::uint32_t a = *weight_cursor++, b = *scale_cursor++;
    const RotationEntry turn = channel_rotations[*rotation_cursor++ & 3];
    for (std::uint32_t c = 0; c < 2; ++c) {
        fill_sparse(s);
        dequantize_into(values + c * s, sparse_coefficients, a, b);
    }
    rotate_pairs(values, values + s, turn.sine, turn.cosine, 1, s);
}

void LossyDecoder::begin_stereo_run() {
    const std::uint32_t s = transform_length;
    const int m = static_cast<int>(current_degree);
    dequantize_run_edge_pair(lap_history);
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
        dequantize_into(spectrum + c * s, coefficient_cursor, a, b);
        coefficient_cursor += s;
    }
    // The high two bits turn the even-indexed pairs, the low two the odd ones.
    const RotationEntry even = channel_rotations[(code >> 2) & 3], odd = channel_rotations[code & 3];
    rotate_pairs(spectrum, spectrum + s, even.sine, even.cosine, 2, s / 2);
    rotate_pairs(spectrum + 1, spectrum + s + 1, odd.sine, odd.cosine, 2, s / 2);
    for (std::uint32_t c = 0; c < 2; ++c) {
        float* values = spectrum + c * s;
        apply_inverse_rotation(values, *rotation_table, m);
        finish_sub_block(values, lap_history + c * s, output + c, 2, n, true);
    }
    return 0;
}

std::int32_t LossyDecoder::end_stereo_run(std::int16_t* output, std::uint32_t n) {
    const std::uint32_t s = transform_length;
    const int m = static_cast<int>(current_degree);
    dequantize_run_edge_pair(spectrum);
    for (std::uint32_t c = 0; c < 2; ++c) {
        float* values = spectrum + c * s;
        apply_inverse_rotation(values, *rotation_table, m);
        for (std::uint32_t k = 0; k < s / 2; ++k) values[2 * k] = -values[2 * k + 1];
        finish_sub_block(values, lap_history + c * s, output + c, 2, n, false);
    }
    return 0;
}

}  // namespace auq
