/*
 * Turns one sub-block's quantised integers into weighted spectral values and carries them through
 * the rotation and pair steps that come before the inverse transform. The codes give a weight
 * curve, its inverse scales the coefficients, the cascade then mixes the odd-indexed values, and
 * halving and overlap join the result to the previous sub-block's history. No function keeps state
 * between calls: buffers, table and midpoints come from the caller. The rotation table and the
 * midpoints must have been built for the same degree as the values they are used on.
 */
#include "codec/lossy_synthesis.h"

#include <cmath>

namespace auq {

namespace {

// The level whose partial chain the cascade starts with: the smallest l ≥ 1
// where at most 8 elements remain; element count at that level through k.
int top_rotation_level(std::uint32_t s, std::uint32_t* elements) {
    int level = 1;
    std::uint32_t count = s / 16;
    // Each division by 8 climbs one level. For s = 256 the count goes 16, then 2, giving level 2
    // with 2 elements; for s = 128 it is 8 at once, giving level 1. The result must match the last
    // level build_rotation_table fills for that s.
    while (count > 8) {
        count /= 8;
        ++level;
    }
    *elements = count;
    return level;
}

inline void rotate(float* values, std::uint32_t i, std::uint32_t j, const RotationEntry& entry) {
    const float a = values[i], b = values[j];
    values[i] = a * entry.cosine + b * entry.sine;
    values[j] = b * entry.cosine - a * entry.sine;
}

// The transpose of rotate, so with the same entry each undoes the other up to rounding.
inline void unrotate(float* values, std::uint32_t i, std::uint32_t j, const RotationEntry& entry) {
    const float a = values[i], b = values[j];
    values[i] = a * entry.cosine - b * entry.sine;
    values[j] = a * entry.sine + b * entry.cosine;
}

// Index of element e at the level with spacing f.
inline std::uint32_t element(std::uint32_t e, std::uint32_t f) { return (e + 1) * f - 1; }

}  // namespace

// Picks angles so that unrotate, run along the series 1, cos(f·e), cos(2f·e), ..., turns each
// element to zero and carries its magnitude into the next one. For s = 64, the first entry is
// atan2(1, cos(2·e)) with cos(2·e) about 0.9988, so sine is about 0.7075 and cosine 0.7067.
void build_rotation_table(int m, RotationTable* table) {
    const std::uint32_t s = 1u << m;
    const double e = ROTATION_PI / (2.0 * s);
    table->levels = 0;
    std::uint32_t f = 2;
    do {
        RotationEntry* level = table->entries + table->levels * ROTATION_LEVEL_ENTRIES;
        for (int t = 0; t < ROTATION_LEVEL_ENTRIES; ++t) {
            double g = 1.0;
            double h = 0.0;
            for (int j = 0; j < t; ++j) {
                h += f;
                // g is the magnitude carried so far. It is rebuilt from entries already rounded to
                // single precision, so t must ascend, and using unrounded angles here would alter
                // the table's low bits.
                g = level[j].sine * g + level[j].cosine * std::cos(h * e);
            }
            const double theta = std::atan2(g, std::cos((h + f) * e));
            level[t].sine = static_cast<float>(std::sin(theta));
            level[t].cosine = static_cast<float>(std::cos(theta));
        }
        ++table->levels;
        f *= 8;
    } while (f < s && table->levels < MAX_ROTATION_LEVELS);
}

// For m = 6 the widths are 1, 1, 2, 4, 8, 16, 32 and the midpoints 0, 1, 3, 6, 12, 24, 48. A
// smaller m would make the first shift negative.
void compute_band_midpoints(int m, std::int32_t midpoints[BAND_COUNT]) {
    static const int WIDTH_SHIFT[BAND_COUNT] = {6, 6, 5, 4, 3, 2, 1};
    std::int32_t start = 0;
    for (int p = 0; p < BAND_COUNT; ++p) {
        const std::int32_t width = std::int32_t(1) << (m - WIDTH_SHIFT[p]);
        midpoints[p] = start + width / 2;
        start += width;
    }
}

namespace {

// The weight curve before its inversion: band weights interpolated between
// the band midpoints, every 16th coefficient emphasised, the last one B.
void weight_curve(float* weights, std::uint32_t s, std::uint32_t weight_code, std::uint32_t scale_code,
                  const std::int32_t midpoints[BAND_COUNT]) {
    // Each coded band weighs 2^((15 − exponent)/2): exponent 15 gives 1, 13 gives 2, and 31 gives
    // 2^−8, so no weight is zero and the later inversion stays finite. The top band has no
    // exponent and is fixed at 1.
    double w[BAND_COUNT];
    for (int p = 0; p < BAND_COUNT - 1; ++p)
        w[p] = 1.0 / std::pow(2.0, (static_cast<double>(band_exponent(weight_code, p)) - 15.0) * 0.5);
    w[BAND_COUNT - 1] = 1.0;

    std::uint32_t i = 0;
    for (; i < std::uint32_t(midpoints[0]); ++i) weights[i] = static_cast<float>(w[0]);
    // Linear between midpoints, which strictly ascend, so span is never zero. With m = 6 and
    // weight 2 in band 5, the curve falls from 2 at index 24 through 1.5 at 36 to 1 at 48.
    for (int p = 1; p < BAND_COUNT; ++p) {
        const std::uint32_t lo = std::uint32_t(midpoints[p - 1]);
        const double span = static_cast<double>(midpoints[p] - midpoints[p - 1]);
        for (; i < std::uint32_t(midpoints[p]); ++i)
            weights[i] = static_cast<float>(w[p - 1] + (w[p] - w[p - 1]) * static_cast<double>(i - lo) / span);
    }
    for (; i < s; ++i) weights[i] = 1.0f;

    // Emphasis codes 0..3 give 1, 1.5, 2 and 2.5.
    const float emphasis = static_cast<float>((emphasis_code(weight_code) + 2) / 2.0);
    for (i = 15; i < s; i += 16) weights[i] *= emphasis;
    // Must follow the emphasis loop, whose last step also lands on s − 1; B has to stand there
    // unscaled.
    weights[s - 1] = static_cast<float>(scale_code);
}

// 1/w, rounded to single precision: a division in single precision, which
// rounds the quotient once, as its double-precision value rounded to single
// does (but for halfway cases too rare to meet), and vectorises.
void invert_weights(float* weights, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) weights[i] = 1.0f / weights[i];
}

}  // namespace

// The midpoints lie below s (they come from the same degree), so the curve
// never runs past the sub-block.
void dequantization_factors(double* factors, float* weights, std::uint32_t s, std::uint32_t weight_code,
                            std::uint32_t scale_code, const std::int32_t midpoints[BAND_COUNT]) {
    const double r = std::sqrt(2.0 / s);
    const double g = r * scale_code;
    weight_curve(weights, s, weight_code, scale_code, midpoints);
    // The last entry holds B, which may be 0, so it is inverted separately below.
    invert_weights(weights, s - 1);
    for (std::uint32_t i = 0; i + 1 < s; ++i) factors[i] = weights[i] * g;
    if (scale_code != 0) {
        invert_weights(weights + s - 1, 1);
        factors[s - 1] = weights[s - 1] * g;
    } else {
        factors[s - 1] = r;
    }
}

void inverted_weights(float* weights, std::uint32_t s, std::uint32_t weight_code, std::uint32_t scale_code,
                      const std::int32_t midpoints[BAND_COUNT]) {
    weight_curve(weights, s, weight_code, scale_code, midpoints);
    // The result depends only on the codes and the degree, so a caller may keep it for as long as
    // those stay the same.
    invert_weights(weights, scale_code != 0 ? s : s - 1);
}

// The weights must come from inverted_weights with this same scale_code, since their last entry
// holds 1/B. For s = 128, r is 0.125; with B = 8, g is 1, so a coefficient of 6 under a curve
// weight of 2 (inverted, 0.5) becomes 3.
void apply_weights(float* output, const std::int32_t* coefficients, std::uint32_t s, const float* weights,
                   std::uint32_t scale_code) {
    const double r = std::sqrt(2.0 / s);
    const double g = r * scale_code;
    for (std::uint32_t i = 0; i + 1 < s; ++i) output[i] = static_cast<float>(weights[i] * g * coefficients[i]);
    // The last factor is 1/B times r·B, so r whatever B is; for B = 0, where
    // 1/B is infinite and the product would be NaN, it is taken as r.
    if (scale_code != 0)
        output[s - 1] = static_cast<float>(weights[s - 1] * g * coefficients[s - 1]);
    else
        output[s - 1] = static_cast<float>(r * coefficients[s - 1]);
}

void dequantize(float* output, const std::int32_t* coefficients, std::uint32_t s, std::uint32_t weight_code,
                std::uint32_t scale_code, const std::int32_t midpoints[BAND_COUNT], float* weights) {
    inverted_weights(weights, s, weight_code, scale_code, midpoints);
    apply_weights(output, coefficients, s, weights, scale_code);
}

// Undoes the forward cascade from its far end: the coarsest level first, and within each chain the
// last pair first. Each finished coarse element then feeds the finer group that ends on it, so
// neither order can be reversed. Even indices are never touched.
void apply_inverse_rotation(float* values, const RotationTable& table, int m) {
    const std::uint32_t s = 1u << m;
    std::uint32_t k = 0;
    const int top = top_rotation_level(s, &k);
    std::uint32_t f = 2;
    for (int l = 0; l < top; ++l) f *= 8;
    const RotationEntry* entries = table.entries + top * ROTATION_LEVEL_ENTRIES;
    // The top chain is partial: k elements use just the first k − 1 entries. For s = 256, k is 2
    // and the single rotation joins indices 127 and 255.
    for (std::uint32_t e = k - 1; e-- > 0;) rotate(values, element(e, f), element(e + 1, f), entries[e]);
    for (int l = top - 1; l >= 0; --l) {
        f /= 8;
        entries = table.entries + l * ROTATION_LEVEL_ENTRIES;
        const std::uint32_t count = s / f;
        // Below the top level count is a multiple of 8, so the groups are full and the last one
        // ends at index s − 1.
        for (std::uint32_t group = 0; group < count; group += 8)
            for (std::uint32_t e = ROTATION_LEVEL_ENTRIES; e-- > 0;)
                rotate(values, element(group + e, f), element(group + e + 1, f), entries[e]);
    }
}

void apply_forward_rotation(float* values, const RotationTable& table, int m) {
    const std::uint32_t s = 1u << m;
    std::uint32_t k = 0;
    const int top = top_rotation_level(s, &k);
    std::uint32_t f = 2;
    for (int l = 0; l < top; ++l) {
        const RotationEntry* entries = table.entries + l * ROTATION_LEVEL_ENTRIES;
        const std::uint32_t count = s / f;
        for (std::uint32_t group = 0; group < count; group += 8)
            for (std::uint32_t e = 0; e < ROTATION_LEVEL_ENTRIES; ++e)
                unrotate(values, element(group + e, f), element(group + e + 1, f), entries[e]);
        // On leaving the loop f is 2·8^top, the spacing the partial chain below needs.
        f *= 8;
    }
    const RotationEntry* entries = table.entries + top * ROTATION_LEVEL_ENTRIES;
    for (std::uint32_t e = 0; e + 1 < k; ++e) unrotate(values, element(e, f), element(e + 1, f), entries[e]);
}

// A pair 6, 2 becomes 4, 2. The decoder's finish does this step and combine_overlap in a single
// pass, so a change to the arithmetic here has to be made there too.
void halve_pairs(float* values, int m) {
    const std::uint32_t pairs = 1u << (m - 1);
    for (std::uint32_t k = 0; k < pairs; ++k) {
        const float a = values[2 * k], b = values[2 * k + 1];
        values[2 * k] = (a + b) * 0.5f;
        values[2 * k + 1] = (a - b) * 0.5f;
    }
}

void combine_overlap(float* output, const float* history, const float* values, int m) {
    const std::uint32_t pairs = 1u << (m - 1);
    for (std::uint32_t k = 0; k < pairs; ++k) {
        output[2 * k] = history[2 * k] + values[2 * k + 1];
        // Reads history[2k] again after output[2k] is written, so output must not be the history
        // buffer.
        output[2 * k + 1] = history[2 * k] - values[2 * k + 1];
    }
}

namespace {

template <std::uint32_t STEP>
void rotate_pairs_by(float* p, float* q, float sine, float cosine, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k) {
        // Both values are read before either is written, which lets the turn work in place.
        const float a = p[k * STEP], b = q[k * STEP];
        p[k * STEP] = a * cosine - b * sine;
        q[k * STEP] = a * sine + b * cosine;
    }
}

}  // namespace

void rotate_pairs(float* p, float* q, float sine, float cosine, std::uint32_t step, std::uint32_t count) {
    // Code 0, the commonest, turns by nothing (up to the sign of a zero).
    if (sine == 0.0f && cosine == 1.0f) return;
    // The decoder's two steps get loops of their own, which vectorise.
    if (step == 1) return rotate_pairs_by<1>(p, q, sine, cosine, count);
    if (step == 2) return rotate_pairs_by<2>(p, q, sine, cosine, count);
    for (std::uint32_t k = 0; k < count; ++k) {
        const float a = p[k * step], b = q[k * step];
        p[k * step] = a * cosine - b * sine;
        q[k * step] = a * sine + b * cosine;
    }
}

// The angles are about 0, 22.5, 45 and 67.5 degrees; higher bits of v are ignored. Code 2 turns a
// pair (1, 0) into about (0.707, 0.707), spreading the first channel equally over both. Code 0
// gives exactly 0 and 1, which the early return in rotate_pairs compares against.
RotationEntry channel_rotation(std::uint32_t v) {
    const double angle = (v & 3) * ROTATION_PI / 8.0;
    return {static_cast<float>(std::sin(angle)), static_cast<float>(std::cos(angle))};
}

}  // namespace auq
