#include "rules.h"

#include "playback_common.h"

namespace trk {
namespace {

constexpr std::int32_t PERIOD_ONE = 4096;  // one period unit, 12 fractional bits
// Scream Tracker periods are four times the Amiga's. With its Amiga limits
// flag a period stays inside the Amiga's 113..856; without it, inside what
// its period arithmetic holds (far beyond any audible pitch at either end).
constexpr std::int32_t SCREAM_AMIGA_MIN_PERIOD = 4 * 113 * PERIOD_ONE;
constexpr std::int32_t SCREAM_AMIGA_MAX_PERIOD = 4 * 856 * PERIOD_ONE;
constexpr std::int32_t SCREAM_MIN_PERIOD = 64 * PERIOD_ONE;
constexpr std::int32_t SCREAM_MAX_PERIOD = 0x7FFF * 4 * PERIOD_ONE / 4;
constexpr std::int32_t MOD_TREMOLO_UNIT = 64;
constexpr std::int32_t XM_TREMOLO_UNIT = 128;

// Scream Tracker's mixer multiplies the channels' sum by master volume / 128
// (at 128 a full-volume channel reaches full scale), and by 11/8 more in
// stereo, where each side sums only its own channels. The mixer's unity, at
// which a full-volume channel panned to one side reaches full scale, stands
// for a stereo song at 128 (where libopenmpt places it too): a stereo song
// plays at master volume / 128 of it, a mono one at 8/11 of that.
constexpr std::int32_t FULL_MASTER_VOLUME = 128;
constexpr std::int32_t MONO_LEVEL_NUMERATOR = 8;
constexpr std::int32_t MONO_LEVEL_DENOMINATOR = 11;

std::int32_t master_volume_level(const Module& module) {
    const std::int32_t stereo_level = clamp(module.master_volume, 0, FULL_MASTER_VOLUME) * UNITY / FULL_MASTER_VOLUME;
    if (!(module.playback_flags & PLAY_MONO)) return stereo_level;
    return stereo_level * MONO_LEVEL_NUMERATOR / MONO_LEVEL_DENOMINATOR;
}

PlaybackRules protracker_rules(const Module& module) {
    PlaybackRules rules{};
    rules.commands = COMMANDS_PROTRACKER;
    rules.pitch = (module.flags & FLAG_LINEAR_FREQUENCIES) ? PITCH_LINEAR : PITCH_AMIGA;
    rules.panning = module.kind == MODULE_MOD ? PANNING_AMIGA : PANNING_SAMPLES;
    rules.song_end = SONG_END_IGNORE_BACKWARD_JUMPS;
    rules.tremolo_unit = module.kind == MODULE_MOD ? MOD_TREMOLO_UNIT : XM_TREMOLO_UNIT;
    rules.slide_timing = SLIDES_SPREAD_OVER_THE_ROW;
    rules.song_level = UNITY;
    return rules;
}

PlaybackRules scream_tracker_rules(const Module& module) {
    PlaybackRules rules{};
    rules.commands = COMMANDS_SCREAM_TRACKER;
    rules.pitch = PITCH_MIDDLE_C;
    rules.panning = PANNING_CHANNEL_SETTINGS;
    rules.song_end = SONG_END_AT_REPEATED_ROW;
    rules.skips_order_markers = true;
    rules.note_cut_cells = true;
    rules.fast_volume_slides = (module.playback_flags & PLAY_FAST_VOLUME_SLIDES) != 0;
    rules.header_global_volume = true;
    rules.ignores_panning = (module.playback_flags & PLAY_MONO) != 0;
    rules.song_level = master_volume_level(module);
    rules.tremolo_unit = MOD_TREMOLO_UNIT;
    rules.ignores_note_cut_at_tick_0 = true;
    const bool amiga = (module.playback_flags & PLAY_AMIGA_LIMITS) != 0;
    const bool impulse = (module.playback_flags & PLAY_IMPULSE_TRACKER) != 0;
    rules.min_period = amiga ? SCREAM_AMIGA_MIN_PERIOD : SCREAM_MIN_PERIOD;
    rules.max_period = amiga ? SCREAM_AMIGA_MAX_PERIOD : SCREAM_MAX_PERIOD;
    rules.tuning = impulse ? TUNING_EQUAL_TEMPERED : TUNING_SCREAM_TRACKER;
    rules.slide_timing = SLIDES_AFTER_THE_FIRST_TICK;
    rules.arpeggio_high_nibble_first = true;
    rules.retrigger_takes_both_nibbles = true;
    rules.instrument_alone_sets_its_volume = true;
    rules.instrument_restarts_cut_note = impulse;
    rules.fine_steps = true;
    return rules;
}

// IT's slides are not held to the Amiga's range: its linear periods may go
// anywhere the step arithmetic holds (the step saturates beyond), its Amiga
// periods anywhere Scream Tracker's arithmetic holds.
constexpr std::int32_t IT_LINEAR_PERIOD_LIMIT = 1 << 30;

PlaybackRules impulse_tracker_rules(const Module& module) {
    PlaybackRules rules{};
    rules.commands = COMMANDS_IMPULSE_TRACKER;
    const bool linear = (module.it.flags & IT_SONG_LINEAR_SLIDES) != 0;
    rules.pitch = linear ? PITCH_IT_LINEAR : PITCH_IT_AMIGA;
    rules.panning = PANNING_CHANNEL_SETTINGS;
    rules.song_end = SONG_END_AT_REPEATED_ROW;
    rules.skips_order_markers = true;
    rules.note_cut_cells = true;
    rules.header_global_volume = true;
    rules.ignores_panning = (module.playback_flags & PLAY_MONO) != 0;
    rules.tremolo_unit = MOD_TREMOLO_UNIT;
    rules.min_period = linear ? -IT_LINEAR_PERIOD_LIMIT : SCREAM_MIN_PERIOD;
    rules.max_period = linear ? IT_LINEAR_PERIOD_LIMIT : SCREAM_MAX_PERIOD;
    rules.instrument_mode = (module.it.flags & IT_SONG_INSTRUMENTS) != 0;
    rules.old_effects = (module.it.flags & IT_SONG_OLD_EFFECTS) != 0;
    rules.linked_portamento = (module.it.flags & IT_SONG_LINK_PORTAMENTO) != 0;
    rules.quiet_sides_sound = true;
    // Slides, tone portamento and the tempo slide move on the ticks after a
    // row's first, by their whole amount; the fine forms once, on the first.
    rules.slide_timing = SLIDES_AFTER_THE_FIRST_TICK;
    rules.song_level = UNITY;
    return rules;
}

}  // namespace

PlaybackRules rules_for(const Module& module) {
    switch (module.kind) {
    case MODULE_S3M:
        return scream_tracker_rules(module);
    case MODULE_IT:
        return impulse_tracker_rules(module);
    case MODULE_NONE:
    case MODULE_MOD:
    case MODULE_XM:
        break;
    }
    return protracker_rules(module);
}

}  // namespace trk
