// The pitch model shared by MOD and XM: notes and finetune to periods, periods
// back to notes, and periods to the mixer's 20.12 step.
#ifndef QX_TRK_PITCH_H
#define QX_TRK_PITCH_H

#include <cstdint>

#include "player.h"

namespace trk {

inline constexpr int HIGHEST_NOTE = 118;
// Steps are capped here (a quarter of a million samples per output frame),
// far above any audible pitch, so that a period close to 0 cannot overflow
// the conversion or the position arithmetic.
inline constexpr std::uint32_t MAX_STEP = 1u << 30;

// Period of note (clamped to 0..118) at finetune (-128..127), with 12
// fractional bits: linear units, or four times the Amiga period.
std::int32_t note_period(const ModulePlayer* player, std::int32_t note, std::int32_t finetune);

// The note whose period lies nearest to period. Linear mode may answer notes
// outside 0..118; Amiga mode answers 0..118, the higher note on a tie.
std::int32_t nearest_note(const ModulePlayer* player, std::int32_t period, std::int32_t finetune);

// The most calls of period_of that nearest_falling_note makes: a binary
// search over the 120 places where period can fall among 119 notes.
inline constexpr int NEAREST_NOTE_PROBES = 7;

// The note 0..118 whose period_of(note) lies nearest to period, the higher
// note on a tie, for periods that fall strictly as the note rises (Amiga
// periods at any one finetune do). Then only the two notes around the first
// period at or below `period` can be nearest, and a binary search finds them
// without looking at the others; it remembers the periods it has seen, so
// each note's period is asked for once at most.
template <typename PeriodOf>
std::int32_t nearest_falling_note(std::int64_t period, PeriodOf period_of) {
    // Invariant: notes below `low` lie above period, notes from `high` on
    // lie at or below it.
    std::int32_t low = 0, high = HIGHEST_NOTE + 1;
    std::int64_t period_below_low = 0, period_at_high = 0;
    while (low < high) {
        const std::int32_t mid = (low + high) / 2;
        const std::int64_t p = period_of(mid);
        if (p <= period) {
            high = mid;
            period_at_high = p;
        } else {
            low = mid + 1;
            period_below_low = p;
        }
    }
    if (low == 0) return 0;                        // at or above the lowest note
    if (low > HIGHEST_NOTE) return HIGHEST_NOTE;  // above the highest note
    const std::int64_t above = period_below_low - period;  // note low - 1, > 0
    const std::int64_t below = period - period_at_high;    // note low, >= 0
    return below <= above ? low : low - 1;
}

// 20.12 step of output_period at mix_rate. False when the period has no
// frequency (Amiga periods of 0 or below) or the rate is not positive; the
// caller then keeps the step it had.
bool period_step(const ModulePlayer* player, std::int32_t output_period, std::int32_t mix_rate,
                 std::uint32_t* step);

}  // namespace trk

#endif
