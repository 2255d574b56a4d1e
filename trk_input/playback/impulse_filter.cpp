// The coefficients of IT's resonant filter, from the tracker's own account
// of its filter (its author's notes on the resonant filters of the IT 2.14
// drivers): with r = mix rate / (2 pi fc), fc = 110 x 2^(0.25 + cutoff / 24)
// Hz, and q = 10^(-resonance x 24 / (128 x 20)), d = q r + q - 1 and e = r^2,
// the filter is y = a x + b y1 + c y2 with a = 1 / (1 + d + e),
// b = (d + 2e) / (1 + d + e), c = -e / (1 + d + e) (a + b + c = 1: the
// filter passes a constant unchanged). Worked out in integers with the
// pitch model's power table, so that every build plays the same samples.
#include "impulse_filter.h"

#include "pitch.h"

namespace trk {
namespace {

// 1 / (2 pi x 110 x 2^0.25) with 62 fractional bits (60-digit decimal
// arithmetic, Python's decimal module).
constexpr std::uint64_t CUTOFF_BASE_Q62 = 5610863181334678ull;
// One cutoff step (x 256) is 1/24 octave: 512 of the power table's units
// (3145728 per octave) per 1/256 step.
constexpr std::int32_t UNITS_PER_CUTOFF_FP8 = 3145728 / (24 * 256);
// log2(10) x 24 / 2560 x 3145728: the power table's units per resonance
// step, in ten-thousandths (97967.6458...).
constexpr std::int64_t UNITS_PER_RESONANCE_E4 = 979676458;
constexpr int Q = IT_FILTER_BITS;
constexpr std::int64_t ONE = std::int64_t{1} << Q;
constexpr std::int32_t MAX_RESONANCE = 127;
constexpr std::int32_t MAX_CUTOFF_FP8 = IT_FILTER_OPEN_CUTOFF * IT_CUTOFF_ONE;
constexpr std::int64_t MAX_R = 90 * ONE;

}  // namespace

void set_it_filter(ItFilter* filter, std::int32_t cutoff_fp8, std::int32_t resonance, std::int32_t mix_rate) {
    cutoff_fp8 = cutoff_fp8 < 0 ? 0 : (cutoff_fp8 > MAX_CUTOFF_FP8 ? MAX_CUTOFF_FP8 : cutoff_fp8);
    resonance = resonance < 0 ? 0 : (resonance > MAX_RESONANCE ? MAX_RESONANCE : resonance);
    const bool on = cutoff_fp8 < MAX_CUTOFF_FP8 || resonance > 0;
    if (!on) {
        filter->on = false;
        return;
    }
    if (!filter->on) {
        filter->y1 = filter->y2 = 0;
        filter->on = true;
    }
    const std::int32_t key = cutoff_fp8 * 128 + resonance;
    if (filter->coefficients_for == key) return;
    filter->coefficients_for = key;
    // r = rate x base x 2^(-cutoff / 24), with Q fractional bits.
    const std::uint64_t rate_base = static_cast<std::uint64_t>(mix_rate > 0 ? mix_rate : DEFAULT_MIX_RATE) *
                                    (CUTOFF_BASE_Q62 >> (62 - Q - 20));
    std::int64_t r = static_cast<std::int64_t>(scale_by_octaves(rate_base, -cutoff_fp8 * UNITS_PER_CUTOFF_FP8) >> 20);
    // At mix rates far above 44100 Hz the lowest cutoffs would overflow the
    // arithmetic below; they stay at the lowest one it holds.
    if (r > MAX_R) r = MAX_R;
    const std::int64_t q = static_cast<std::int64_t>(
        scale_by_octaves(static_cast<std::uint64_t>(ONE),
                         -static_cast<std::int32_t>(resonance * UNITS_PER_RESONANCE_E4 / 10000)));
    const std::int64_t d = ((q * r) >> Q) + q - ONE;
    const std::int64_t e = (r * r) >> Q;
    const std::int64_t denominator = ONE + d + e;
    filter->a = static_cast<std::int32_t>((ONE << Q) / denominator);
    filter->b = static_cast<std::int32_t>(((d + 2 * e) << Q) / denominator);
    // a + b + c = 1 exactly, so that the filter passes a constant unchanged
    // whatever the coefficients' rounding.
    filter->c = static_cast<std::int32_t>(ONE - filter->a - filter->b);
}

}  // namespace trk
