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

// 20.12 step of output_period at mix_rate. False when the period has no
// frequency (Amiga periods of 0 or below) or the rate is not positive; the
// caller then keeps the step it had.
bool period_step(const ModulePlayer* player, std::int32_t output_period, std::int32_t mix_rate,
                 std::uint32_t* step);

}  // namespace trk

#endif
