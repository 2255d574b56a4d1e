// Which tracker's rules a module plays by. One record, worked out once when
// a module is loaded (rules_for), that the sequencer, the effects and the
// pitch model read wherever the formats part ways: how a cell's command is
// read and remembered, how pitch follows a note, what limits a period, how
// volume slides are timed, where channels are panned and when a song ends.
// A new format is a new set of answers here, not new tests of `kind`
// scattered through the player.
#ifndef QX_TRK_RULES_H
#define QX_TRK_RULES_H

#include <cstdint>

#include "module.h"

namespace trk {

// How a cell's effect number and parameter are read.
enum CommandSet : std::int32_t {
    // MOD and XM: effect numbers 0..35 with the E and X sub-commands.
    COMMANDS_PROTRACKER,
    // S3M: command letters (1 = A .. 26 = Z) whose info byte of 0 recalls
    // the one memory that D, E, F, I, J, K, L, Q, R and S share, as Scream
    // Tracker 3 does.
    COMMANDS_SCREAM_TRACKER,
    // IT: the same letters, most with a memory of their own, IT's volume
    // column, and notes played on voices with new-note actions, envelopes
    // of nodes, fade-out and filters (impulse_*.cpp).
    COMMANDS_IMPULSE_TRACKER,
};

// How a note and the sample's tuning give a period, and a period a rate.
enum PitchModel : std::int32_t {
    PITCH_AMIGA,   // MOD and XM without linear frequencies: finetune periods
    PITCH_LINEAR,  // XM with linear frequencies
    // S3M: Scream Tracker's periods, 8363 x 16 x (key period >> octave) /
    // the sample's middle-C rate, played at 14317056 / period Hz.
    PITCH_MIDDLE_C,
    // IT with linear slides: linear periods (768 per octave) offset by the
    // sample's C-5 speed, so that C-5 plays at that speed.
    PITCH_IT_LINEAR,
    // IT with Amiga slides: Scream Tracker's periods, C-5 at the sample's
    // C-5 speed.
    PITCH_IT_AMIGA,
};

// Where a PITCH_MIDDLE_C note's period comes from.
enum NoteTuning : std::int32_t {
    // Scream Tracker's period table, and its whole period units: the
    // period of a note is 8363 x 16 x key period / middle-C rate, shifted by
    // the octave and rounded down to a whole unit.
    TUNING_SCREAM_TRACKER,
    // Equal temperament: a note plays at middle-C rate x 2^(semitones from
    // C-4 / 12), as Impulse Tracker plays notes (its S3M files, and IT).
    TUNING_EQUAL_TEMPERED,
};

// How a continuous change (a volume, pitch or panning slide, a vibrato or
// tremolo position) is spread over the ticks of a row.
enum SlideTiming : std::int32_t {
    // MOD and XM: by amount x tick_fraction on every tick, the first
    // included (the same total per row, spread evenly).
    SLIDES_SPREAD_OVER_THE_ROW,
    // S3M: by the whole amount on every tick but a row's first, as the
    // trackers slide.
    SLIDES_AFTER_THE_FIRST_TICK,
};

// Where a channel's panning starts, and what the pan commands mean.
enum PanningModel : std::int32_t {
    PANNING_AMIGA,             // MOD: channels hard left, right, right, left; 8xx 0..128, 8A4 surround
    PANNING_SAMPLES,           // XM: centre, samples set their own pan; 8xx 0..255
    PANNING_CHANNEL_SETTINGS,  // S3M and IT: the header's pan per channel; S3M Xxx 0..128, XA4 surround
};

// When the song is over.
enum SongEnd : std::int32_t {
    // MOD and XM: a jump backwards is ignored; the song ends past its last
    // order position (a jump to the current position may loop for ever).
    SONG_END_IGNORE_BACKWARD_JUMPS,
    // S3M: every jump is taken, and the song ends where it would play a row
    // that it has played before (outside a pattern loop): where the players
    // of these formats find its length.
    SONG_END_AT_REPEATED_ROW,
};

struct PlaybackRules {
    CommandSet commands;
    PitchModel pitch;
    PanningModel panning;
    SongEnd song_end;
    // Order entries of 254 are markers that playback steps over.
    bool skips_order_markers;
    // Cell note CELL_NOTE_CUT stops the channel's note.
    bool note_cut_cells;
    // Volume slides also move on the row's first tick (Scream Tracker 3.00
    // and songs flagged so): a row of speed ticks slides speed times.
    bool fast_volume_slides;
    // The song starts at the header's global volume rather than 64.
    bool header_global_volume;
    // Pan commands do nothing (a song flagged mono).
    bool ignores_panning;
    // The level of the song's mix, 4096 = the mixer's unity: an S3M's master
    // volume (master_volume_level in rules.cpp), unity for the others.
    std::int32_t song_level;
    // Tremolo depth, in volume units (12 fractional bits) per wave step and
    // depth step: 64 for MOD and S3M, 128 for XM.
    std::int32_t tremolo_unit;
    // A note cut command with a tick of 0 does nothing (Scream Tracker).
    bool ignores_note_cut_at_tick_0;
    // The limits of a channel's period, 12 fractional bits; 0 for the
    // models that derive them from the highest and lowest note.
    std::int32_t min_period, max_period;
    NoteTuning tuning;
    SlideTiming slide_timing;
    // An arpeggio plays the high nibble's note before the low nibble's.
    bool arpeggio_high_nibble_first;
    // A multi-retrigger takes both nibbles as they stand (S3M's memory has
    // already filled in a parameter of 0): Q0y retriggers without changing
    // the volume, Qx0 on every tick.
    bool retrigger_takes_both_nibbles;
    // An instrument without a note sets the volume of the instrument it
    // names (MOD and XM: of the sample that sounds), even when no note
    // sounds; the sample that sounds plays on.
    bool instrument_alone_sets_its_volume;
    // An instrument without a note starts the note that a note cut stopped
    // again (Impulse Tracker; Scream Tracker leaves it stopped).
    bool instrument_restarts_cut_note;
    // A pattern channel's step keeps STEP_FRACTION_BITS more bits than its
    // 20.12 part, and the mixer moves the position by what they add up to
    // after each block (as IT voices always do): a long note then keeps its pitch to within 1/16 sample
    // rather than drifting up to 0.1 % flat at low rates, so that two
    // channels that play the same pitch keep the phase the song was written
    // with.
    bool fine_steps;
    // IT: instrument mode (else samples are played directly), the header's
    // "old effects" (vibrato on the ticks after the first and twice as
    // deep, Oxx beyond the end plays from the end, tremor one tick longer)
    // and linked portamento (G shares E and F's memory; G with an
    // instrument restarts the envelopes).
    bool instrument_mode;
    bool old_effects;
    bool linked_portamento;
    // The mixer plays a voice's side however quiet it is; otherwise a side
    // sounds only above 32 of 4096 (-42 dB). IT's volumes multiply many
    // factors (mix, global, sample and instrument volume, envelope,
    // fade-out): its quiet voices and long release tails are music.
    bool quiet_sides_sound;
};

// The rules of the loaded module (its kind and its playback flags).
PlaybackRules rules_for(const Module& module);

}  // namespace trk

#endif
