// IT's resonant low-pass filter: a two-pole filter per voice whose cutoff
// (0..127, with the instrument's filter envelope finer) and resonance
// (0..127) come from the instrument, Zxx and the envelope.
#ifndef QX_TRK_IMPULSE_FILTER_H
#define QX_TRK_IMPULSE_FILTER_H

#include <cstdint>

#include "player.h"

namespace trk {

// The cutoff of 127, with no resonance, leaves a voice unfiltered.
inline constexpr std::int32_t IT_FILTER_OPEN_CUTOFF = 127;
// Cutoffs with 8 fractional bits (the filter envelope moves them finer).
inline constexpr std::int32_t IT_CUTOFF_ONE = 256;

// Works out the filter's coefficients for a cutoff (0..127 x 256) and a
// resonance (0..127) at mix_rate, unless they are already those; turns
// the filter off when the cutoff is open and there is no resonance. A
// filter that turns on starts from silence.
void set_it_filter(ItFilter* filter, std::int32_t cutoff_fp8, std::int32_t resonance, std::int32_t mix_rate);

// The filter keeps its outputs with this many fractional bits below the
// sample's: at the lowest cutoffs its poles lie so near 1 that whole-sample
// outputs would leave a rounding noise where the note should be silent.
inline constexpr int IT_FILTER_HISTORY_BITS = 8;

// One value through the filter: y = a x + b y1 + c y2, in integers, kept
// within the range a 16-bit sample can take several times over; returns y
// rounded to a whole sample.
inline std::int32_t run_it_filter(ItFilter* f, std::int32_t x) {
    // x is scaled by a multiplication: a left shift of a negative value is
    // undefined in C++17.
    const std::int64_t scaled_x = std::int64_t{f->a} * x * (std::int64_t{1} << IT_FILTER_HISTORY_BITS);
    const std::int64_t sum = scaled_x + std::int64_t{f->b} * f->y1 + std::int64_t{f->c} * f->y2;
    std::int64_t y = (sum + (std::int64_t{1} << (IT_FILTER_BITS - 1))) >> IT_FILTER_BITS;
    constexpr std::int64_t LIMIT = std::int64_t{1} << (20 + IT_FILTER_HISTORY_BITS);
    if (y > LIMIT) y = LIMIT;
    if (y < -LIMIT) y = -LIMIT;
    f->y2 = f->y1;
    f->y1 = static_cast<std::int32_t>(y);
    return static_cast<std::int32_t>((y + (1 << (IT_FILTER_HISTORY_BITS - 1))) >> IT_FILTER_HISTORY_BITS);
}

// The filter's last output, a whole sample (what the voice produces now,
// for the declick).
inline std::int32_t it_filter_output(const ItFilter& f) {
    return (f.y1 + (1 << (IT_FILTER_HISTORY_BITS - 1))) >> IT_FILTER_HISTORY_BITS;
}

}  // namespace trk

#endif
