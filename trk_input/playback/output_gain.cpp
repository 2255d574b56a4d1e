// The automatic gain.
//
// The channels' volumes carry the gain, so a block that fits 16 bits costs
// nothing beyond the store that writes it, and one mixed at unity gain is
// written exactly as its sums are. The store reports whether a sum passed
// 32767; only then is the block looked at frame by frame. Its sums are all
// known, so the gain can come down before the frame that would clip rather
// than after it: for every frame the ceiling is the largest factor at which
// its sums still fit; walking the block backwards, the lowest ceiling from
// each frame to the block's end is the level to fall to, and the bound is
// what a fall at the fastest rate must respect to arrive in time. Walking
// forwards, the factor falls at the fastest rate towards the lowest ceiling
// ahead and holds there, so that it is down before the loud frame instead of
// following the waveform up to it (which would flatten the waveform's top).
// The next block's volumes carry the gain the block ended at (rounded to
// 1/4096). The declick residue takes no part: a change of the gain is no
// jump of a channel.
//
// Choice of the two rates:
// - The fall: at most 1/32 of the gain per frame (-0.28 dB). What the gain
//   adds to the waveform is then at most 1/32 of the output per frame (1024
//   at full scale): half the slope of a full-scale sine at 440 Hz (2054 per
//   frame at its zero crossing) and never a step, but a fade over tens of
//   frames. It is fast enough for a note that starts on a silent channel
//   (faded in by the declick residue at 1/64 per frame) at up to 7 times
//   full scale (+17 dB) without any jump. A loud frame at the very start
//   of a block whose gain is still high takes the rest of the fall at once:
//   on the public corpus that happens 22 times in 86 minutes of music, at
//   most 8 times in one song, by 1.2 dB at most, where before hundreds of
//   samples a second were clipped.
// - The recovery: a time constant of 2^17 frames (2.97 s), in proportion to
//   the gain itself, so that a deep cut comes back at no more than 2.9 dB
//   per second. A module that is loud throughout holds its gain near the
//   level its peaks need instead of pumping between its beats (on the public
//   corpus the gain of the loudest modules moves by 0.1 to 0.28 dB from one
//   tenth of a second to the next, against 0.17 to 0.48 dB with half the time
//   constant); a module that is loud once comes back to unity within
//   seconds (from -1 dB in 6 s, from -6 dB to within 0.5 dB in 7.7 s and to
//   unity in 12 s), after which its blocks are written as without any gain.
//   Modules that clip only on rare peaks lose at most 0.6 dB of loudness
//   over the whole song.
//
// Integer arithmetic only (the same bytes on every build). Nothing is
// allocated.
#include "output_gain.h"

namespace trk {
namespace {

constexpr std::int32_t GAIN_UNITY = 4096;
// The gain with its fraction: 24 fractional bits.
constexpr int FRACTION_BITS = 12;
constexpr std::int32_t PRECISE_UNITY = GAIN_UNITY << FRACTION_BITS;

// The factor applied inside a block on top of the gain: 15 fractional bits.
constexpr int FACTOR_BITS = 15;
constexpr std::int32_t FACTOR_ONE = 1 << FACTOR_BITS;
constexpr std::int64_t FACTOR_HALF = std::int64_t{1} << (FACTOR_BITS - 1);

// Where the gain has to act, it holds the peaks 1/128 below full scale
// (-0.07 dB): a waveform that is flat at its peak (a square wave, common in
// modules) would otherwise sit on the rails for hundreds of frames, which a
// level meter, or a listener's player, cannot tell from clipping.
constexpr std::int64_t LIMITED_PEAK = 32767 - (32767 >> 7);
// The largest |sum x factor| that rounds to LIMITED_PEAK at most, either way.
constexpr std::int64_t SCALED_LIMIT = (LIMITED_PEAK << FACTOR_BITS) + FACTOR_HALF - 1;

std::int32_t precise_gain(const ModulePlayer* player) {
    if (player->gain >= GAIN_UNITY) return PRECISE_UNITY;
    if (player->gain < GAIN_FLOOR) return GAIN_FLOOR << FRACTION_BITS;
    return (player->gain << FRACTION_BITS) | (player->gain_fraction & ((1 << FRACTION_BITS) - 1));
}

void set_precise_gain(ModulePlayer* player, std::int32_t precise) {
    if (precise < (GAIN_FLOOR << FRACTION_BITS)) precise = GAIN_FLOOR << FRACTION_BITS;
    player->gain = precise >> FRACTION_BITS;
    player->gain_fraction = precise & ((1 << FRACTION_BITS) - 1);
}

// The gain after k frames of recovery, at most unity.
std::int32_t recovered(std::int32_t precise, int k) {
    const std::int64_t towards = std::int64_t{PRECISE_UNITY} - precise + GAIN_RECOVERY_MARGIN;
    const std::int64_t rise = (((precise * towards) >> 24) * k) >> GAIN_RECOVERY_SHIFT;
    return precise + rise < PRECISE_UNITY ? static_cast<std::int32_t>(precise + rise) : PRECISE_UNITY;
}

std::int64_t magnitude(std::int32_t v) { return v < 0 ? -std::int64_t{v} : std::int64_t{v}; }

// The largest factor at which a frame's sums fit, at most 1 and at least
// the smallest step of the factor.
std::int32_t ceiling_of(const std::int32_t* frame) {
    const std::int64_t left = magnitude(frame[0]), right = magnitude(frame[1]);
    const std::int64_t peak = left > right ? left : right;
    if (peak * FACTOR_ONE <= SCALED_LIMIT) return FACTOR_ONE;
    const std::int64_t ceiling = SCALED_LIMIT / peak;
    return ceiling > 1 ? static_cast<std::int32_t>(ceiling) : 1;
}

std::int32_t scaled(std::int32_t sum, std::int32_t factor) {
    return static_cast<std::int32_t>((std::int64_t{sum} * factor + FACTOR_HALF) >> FACTOR_BITS);
}

// Scales a block that does not fit by a factor for every frame that starts
// at 1 and returns the last frame's factor.
std::int32_t scale_down(std::int32_t* acc, int k) {
    std::int32_t bound[MIX_BLOCK_FRAMES], lowest_ahead[MIX_BLOCK_FRAMES];
    std::int32_t next = FACTOR_ONE, lowest = FACTOR_ONE;
    for (int i = k - 1; i >= 0; --i) {
        const std::int32_t ceiling = ceiling_of(acc + 2 * i);
        if (ceiling < lowest) lowest = ceiling;
        const std::int32_t reachable = next + (next >> GAIN_FALL_SHIFT);
        next = ceiling < reachable ? ceiling : reachable;
        bound[i] = next;
        lowest_ahead[i] = lowest;
    }
    std::int32_t factor = FACTOR_ONE;
    for (int i = 0; i < k; ++i) {
        if (factor > lowest_ahead[i]) {
            const std::int32_t fallen = factor - (factor >> GAIN_FALL_SHIFT);
            factor = fallen > lowest_ahead[i] ? fallen : lowest_ahead[i];
        }
        if (factor > bound[i]) factor = bound[i];
        acc[2 * i] = scaled(acc[2 * i], factor);
        acc[2 * i + 1] = scaled(acc[2 * i + 1], factor);
    }
    return factor;
}

}  // namespace

void store_with_gain(ModulePlayer* player, std::int32_t* acc, std::uint8_t* out, int k, StoreFrames store) {
    if (player->auto_gain == 0) {
        player->gain = GAIN_UNITY;
        player->gain_fraction = 0;
        store(acc, out, k);
        return;
    }
    const std::int32_t precise = precise_gain(player);
    if (store(acc, out, k) == 0) {
        set_precise_gain(player, recovered(precise, k));
        return;
    }
    // The block was mixed at the gain's whole part; it ends at that times
    // the last factor.
    const std::int32_t factor = scale_down(acc, k);
    store(acc, out, k);
    const std::int64_t mixed_at = std::int64_t{precise >> FRACTION_BITS} << FRACTION_BITS;
    set_precise_gain(player, static_cast<std::int32_t>((mixed_at * factor) >> FACTOR_BITS));
}

}  // namespace trk
