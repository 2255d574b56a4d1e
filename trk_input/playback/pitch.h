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

// The tuning of a sample as the pitch model reads it, and as a channel keeps
// it in `finetune`: the finetune (-128..127) for MOD and XM, the middle-C
// rate in Hz for S3M, the C-5 speed in Hz for IT.
std::int32_t sample_tuning(const ModulePlayer* player, const Sample* sample);

// Period of note (clamped to 0..118; IT 0..119) at finetune (-128..127; for
// S3M the middle-C rate, for IT the C-5 speed), with 12 fractional bits:
// linear units, or four times the Amiga period (Scream Tracker's and IT's
// Amiga periods are in the same units).
std::int32_t note_period(const ModulePlayer* player, std::int32_t note, std::int32_t finetune);

// note_period (118, 0) and note_period (0, 0): the limits of a channel's
// period.
std::int32_t lowest_period(const ModulePlayer* player);
std::int32_t highest_period(const ModulePlayer* player);

// The note whose period lies nearest to period. Linear mode may answer notes
// outside 0..118; Amiga mode answers 0..118, the higher note on a tie.
std::int32_t nearest_note(const ModulePlayer* player, std::int32_t period, std::int32_t finetune);

// The period of the note nearest to period, at finetune: the pitch that
// glissando rounds to, note_period (nearest_note (period, finetune),
// finetune).
std::int32_t nearest_note_period(const ModulePlayer* player, std::int32_t period, std::int32_t finetune);

// The same, remembering in range the periods that round to the answer's
// note, so that the next call answers at once while the period stays among
// them (as a slide's does for many ticks). An empty range (low = high, as a
// zeroed channel holds) is looked up afresh.
std::int32_t nearest_note_period(const ModulePlayer* player, std::int32_t period, std::int32_t finetune,
                                 NoteRange* range);

// Whether every note's period is its own nearest note period:
// nearest_note_period (note_period (n, f), f) is note_period (n, f) for every
// note and finetune. True of the MOD and XM periods (Amiga and linear); not
// of Scream Tracker's, whose lookup tells notes apart before the whole units
// are kept, nor of IT's.
bool notes_are_their_own_nearest(const ModulePlayer* player);

inline constexpr int KEYS_PER_OCTAVE = 12;
// The most calls of key_period that nearest_octave_note makes: the highest
// and the lowest note's, then a binary search over the 12 places where
// period can fall within its octave.
inline constexpr int NEAREST_NOTE_PROBES = 6;

struct NearestNote {
    std::int32_t note;
    std::int32_t period;
};

// Bit length of a positive number.
inline int bit_length(std::uint32_t x) {
#if defined(__GNUC__)
    return 32 - __builtin_clz(x);
#else
    int n = 0;
    for (; x != 0; x >>= 1) ++n;
    return n;
#endif
}

// The note 0..118 whose period lies nearest to period, the higher note on a
// tie, and that note's period, for periods laid out as the Amiga periods of
// one finetune are: key_period(k) (k = 0..11) gives the periods of the
// lowest octave, positive, falling strictly, each above half of key 0's;
// note 12 o + k has key_period(k) >> o, exactly. So the octave of period
// follows from its bit length, only the two notes around the first period
// at or below it can be nearest, and a binary search over the octave's keys
// finds them; no note's period is asked for twice. 32-bit arithmetic
// throughout: on 32-bit targets this runs on every channel of every tick.
template <typename KeyPeriod>
NearestNote nearest_octave_note(std::int32_t period, KeyPeriod key_period) {
    const std::int32_t top = key_period(0);
    if (period >= top) return {0, top};
    constexpr int LAST_OCTAVE = HIGHEST_NOTE / KEYS_PER_OCTAVE;
    const std::int32_t bottom = key_period(HIGHEST_NOTE % KEYS_PER_OCTAVE) >> LAST_OCTAVE;
    if (period <= bottom) return {HIGHEST_NOTE, bottom};
    // The octave whose first note lies at or above period while the next
    // octave's lies below: top >> octave >= period > top >> (octave + 1).
    int octave = bit_length(static_cast<std::uint32_t>(top)) - bit_length(static_cast<std::uint32_t>(period));
    if (period > (top >> octave)) --octave;
    // Keys below `low` lie above period; key `high` (12 being the next
    // octave's first note) lies at or below it.
    int low = 0, high = KEYS_PER_OCTAVE;
    std::int32_t above = 0, at_or_below = top >> (octave + 1);
    while (low < high) {
        const int mid = (low + high) / 2;
        const std::int32_t p = key_period(mid) >> octave;
        if (p <= period) {
            high = mid;
            at_or_below = p;
        } else {
            low = mid + 1;
            above = p;
        }
    }
    const std::int32_t note = KEYS_PER_OCTAVE * octave + low;
    if (low == 0) return {note, at_or_below};  // exactly the octave's first note
    if (period - at_or_below <= above - period) return {note, at_or_below};
    return {note - 1, above};
}

// IT: the period of a pitch `units` (1/768 octave, 4096 per unit: linear
// period units) higher than `period`. Linear periods move by the units
// themselves; Amiga periods are scaled by 2^(-units / 3145728), because IT
// plays its envelopes and the sample vibrato in linear steps whatever the
// slides use.
std::int32_t shift_period_pitch(const ModulePlayer* player, std::int32_t period, std::int32_t units);

// value x 2^(units / 3145728) (units of 1/768 octave with 12 fractional
// bits), saturating at the 64-bit limit.
std::uint64_t scale_by_octaves(std::uint64_t value, std::int32_t units);

// 20.12 step of output_period at mix_rate. False when the period has no
// frequency (Amiga periods of 0 or below) or the rate is not positive; the
// caller then keeps the step it had.
bool period_step(const ModulePlayer* player, std::int32_t output_period, std::int32_t mix_rate,
                 std::uint32_t* step);

// period_step, and the step's next STEP_FRACTION_BITS bits below its 12
// fractional ones in *fraction (IT voices and S3M channels carry them, so
// that a long note keeps its phase as a finer step would).
inline constexpr int STEP_FRACTION_BITS = 16;
bool period_step_fine(const ModulePlayer* player, std::int32_t output_period, std::int32_t mix_rate,
                      std::uint32_t* step, std::uint32_t* fraction);

}  // namespace trk

#endif
