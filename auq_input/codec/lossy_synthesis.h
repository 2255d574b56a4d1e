// The arithmetic of one lossy sub-block, shared by the decoder's lossy path
// and the encoder (which runs it backwards): band layout, rotation table,
// dequantisation and the pair steps. Single precision for signal values,
// double precision for the factors, as the format defines them.
#ifndef QX_AUQ_CODEC_LOSSY_SYNTHESIS_H
#define QX_AUQ_CODEC_LOSSY_SYNTHESIS_H

#include <cstdint>

namespace auq {

// Stands for π in the rotation table and the joint-stereo angles. It is
// short of π on purpose: files are made with exactly this value.
inline constexpr double ROTATION_PI = 3.141592653589;

// Sub-block degrees that have a band layout (every band at least one
// coefficient wide) and that a lossy file can reach: transform_degree 8..12
// lowered by a division code of at most 3.
inline constexpr int MIN_SUB_BLOCK_DEGREE = 6;
inline constexpr int MAX_SUB_BLOCK_DEGREE = 12;
inline constexpr int BAND_COUNT = 7;

// Seven entries per level; level l has spacing 2·8^l and exists while the
// spacing is below the sub-block length, so 4096 needs levels 0..3.
inline constexpr int ROTATION_LEVEL_ENTRIES = 7;
inline constexpr int MAX_ROTATION_LEVELS = 4;

struct RotationEntry {
    float sine;
    float cosine;
};

struct RotationTable {
    int levels = 0;
    RotationEntry entries[MAX_ROTATION_LEVELS * ROTATION_LEVEL_ENTRIES] = {};
};

// The rotation table for sub-blocks of 2^m samples (m = 6..12).
void build_rotation_table(int m, RotationTable* table);

// M0..M6 for degree m (6..12): bands of 2^(m−6), 2^(m−6), 2^(m−5), ...,
// 2^(m−1) coefficients laid end to end, each midpoint start + width/2.
void compute_band_midpoints(int m, std::int32_t midpoints[BAND_COUNT]);

// One sub-block's weight code: six 5-bit band exponents and a 2-bit
// emphasis code.
inline std::uint32_t band_exponent(std::uint32_t weight_code, int p) { return (weight_code >> (5 * p)) & 31; }
inline std::uint32_t emphasis_code(std::uint32_t weight_code) { return weight_code >> 30; }

// The factor by which dequantize multiplies each coefficient: weight·√(2/S)·B
// with the weight curve of the codes, written to factors[0..S−1]. weights
// (S floats) holds the curve afterwards. A scale code B of 0 would make the
// last weight infinite; its factor is then √(2/S), the value the factor has
// for every other B, and all other factors are 0.
void dequantization_factors(double* factors, float* weights, std::uint32_t s, std::uint32_t weight_code,
                            std::uint32_t scale_code, const std::int32_t midpoints[BAND_COUNT]);

// The two halves of dequantize: the inverted weight curve of the codes into
// weights (s floats; with B = 0 the last entry is left at 0), and the
// products of the coefficients with weights and scale.
void inverted_weights(float* weights, std::uint32_t s, std::uint32_t weight_code, std::uint32_t scale_code,
                      const std::int32_t midpoints[BAND_COUNT]);
void apply_weights(float* output, const std::int32_t* coefficients, std::uint32_t s, const float* weights,
                   std::uint32_t scale_code);

// output[i] = coefficients[i] times its factor, for i < s; weights (s
// floats) is the weight buffer.
void dequantize(float* output, const std::int32_t* coefficients, std::uint32_t s, std::uint32_t weight_code,
                std::uint32_t scale_code, const std::int32_t midpoints[BAND_COUNT], float* weights);

// The inverse rotation cascade on the odd-indexed values of a sub-block of
// 2^m values, in place; apply_forward_rotation undoes it (encoder).
void apply_inverse_rotation(float* values, const RotationTable& table, int m);
void apply_forward_rotation(float* values, const RotationTable& table, int m);

// v[2k], v[2k+1] = (a+b)/2, (a−b)/2 for the 2^(m−1) pairs.
void halve_pairs(float* values, int m);
// output[2k] = history[2k] + v[2k+1]; output[2k+1] = history[2k] − v[2k+1].
void combine_overlap(float* output, const float* history, const float* values, int m);
// p' = p·cos − q·sin, q' = p·sin + q·cos on count pairs, step floats apart.
void rotate_pairs(float* p, float* q, float sine, float cosine, std::uint32_t step, std::uint32_t count);

// sin and cos of v·ROTATION_PI/8 in single precision, v = 0..3: every
// channel rotation angle a code can name.
RotationEntry channel_rotation(std::uint32_t v);

}  // namespace auq

#endif
