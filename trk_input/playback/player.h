// The module player: one loaded Module, the sequencer's state and 64
// channels. Free functions take the player first and answer 0 at once for a
// null player; 1 means success.
#ifndef QX_TRK_PLAYER_H
#define QX_TRK_PLAYER_H

#include <cstdint>

#include "module.h"
#include "rules.h"

namespace trk {

inline constexpr std::int32_t DEFAULT_MIX_RATE = 44100;
// The mixer renders at most this many frames between two updates of the
// automatic gain (about 5.8 ms at 44100 Hz).
inline constexpr int MIX_BLOCK_FRAMES = 256;
// Used in place of a speed or tempo of 0 from a file: the formats' defaults.
inline constexpr std::int32_t FALLBACK_SPEED = 6;
inline constexpr std::int32_t FALLBACK_TEMPO = 125;
// Processor features that choose the mixer's inner loops (set_mix_features).
// Each bit says that the processor (and for AVX2 the system) lets that set
// of loops run.
inline constexpr std::uint32_t MIX_FEATURE_SSE2 = 1;
inline constexpr std::uint32_t MIX_FEATURE_AVX2 = 2;

struct MixKernels;  // the inner loops, mix_loops.h

// IT plays every note on a voice. A pattern channel's own record is the
// voice of its current note; when a new note comes while the old one
// sounds, the instrument's new-note action may hand the old one on to a
// background voice of the pool, which plays it out with its envelopes and
// fade-out while the channel goes on. The pool is bounded: when it is full
// the quietest background voice is stolen.
inline constexpr int MAX_VOICES = 256;  // pattern channels and background voices together
inline constexpr int MAX_BACKGROUND_VOICES = MAX_VOICES - MAX_CHANNELS;
// Effect memories of an IT channel, one per command letter (1 = A .. 26 =
// Z); the commands that share one use the slot of the first.
inline constexpr int IT_MEMORY_SLOTS = 27;

// ItVoice::flags
inline constexpr std::int32_t IT_VOICE_KEY_OFF = 1;     // the key is released: sustain loops end
inline constexpr std::int32_t IT_VOICE_FADING = 2;      // the fade-out runs
inline constexpr std::int32_t IT_VOICE_BACKGROUND = 4;  // a background voice of the pool
inline constexpr std::int32_t IT_VOICE_ENVELOPE_END = 8;  // the volume envelope has ended
// Bits of ItVoice::envelopes_off: envelopes the channel's S77, S79, S7B
// switched off for the note.
inline constexpr std::int32_t IT_VOLUME_ENVELOPE = 1;
inline constexpr std::int32_t IT_PANNING_ENVELOPE = 2;
inline constexpr std::int32_t IT_PITCH_ENVELOPE = 4;
// A resonant filter's state. The coefficients carry IT_FILTER_BITS
// fractional bits; the history is the filter's last two outputs, with 8
// fractional bits (impulse_filter.h).
inline constexpr int IT_FILTER_BITS = 24;
struct ItFilter {
    bool on;
    std::int32_t a, b, c;
    std::int32_t y1, y2;
    std::int32_t coefficients_for;  // cutoff x 256 + resonance they were worked out for, -1 none
};

// What an IT note carries along when it goes to the background: what it
// plays, its envelopes, fade-out and filter.
struct ItVoice {
    std::int32_t flags;         // IT_VOICE_*
    std::int32_t host;          // the pattern channel whose note it is
    Sample* note_sample;  // the sample record (Channel::sample is the layout that plays)
    std::int32_t note;          // the pattern's note 0..119, for the duplicate check
    std::int32_t envelope_tick[3];  // volume, panning, pitch
    std::int32_t envelopes_off;     // IT_VOLUME_ENVELOPE ...
    std::int32_t random_volume;     // factor from the instrument's variation, 4096 = none
    std::int32_t pan_offset;        // pitch-pan separation and random variation, 12 fractional bits
    std::int32_t sample_vibrato_depth;  // 8.8, grows by the sample's rate
    std::int32_t filter_cutoff, filter_resonance;  // 0..127; 127 and 0 leave the sound alone
    ItFilter filter;
    // The step's 16 bits below its 12 fractional ones, and what they have
    // added up to since the position last moved by a whole unit for them.
    std::uint32_t step_fraction, position_fraction;
};

// What an IT pattern channel keeps between its notes.
struct ItChannel {
    std::int32_t channel_volume;  // Mxx: 0..64 << 12
    std::int32_t channel_volume_slide;
    std::int32_t volume_column_slide;
    std::int32_t volume_column_command;  // ItVolumeCommand of the cell that triggered
    std::int32_t volume_column_amount;   // its amount, the memory applied
    std::int32_t new_note_action;        // for the sounding note: the instrument's or S73..S76
    std::int32_t tempo_slide;
    std::int32_t macro;  // SFx: what Z00..Z7F sets
    std::int32_t last_instrument;  // the last instrument (sample mode: sample) number, 0 none
    std::uint8_t memory[IT_MEMORY_SLOTS];
};

// The periods from low up to (not including) high round to the note whose
// period is `period` at `finetune`.
struct NoteRange {
    std::int32_t low, high;
    std::int32_t finetune;
    std::int32_t period;
};

struct Channel {
    std::int32_t note;       // 0..95, 96 key off, -1 none
    std::int32_t real_note;  // note + relative_note, -1 none
    std::int32_t volume_command;
    std::int32_t effect_code;
    std::int32_t effect_param;
    std::int32_t trigger_period;
    std::int32_t trigger_finetune;  // the finetune trigger_period was worked out at
    std::int32_t instrument_index;  // 0-based, -1 none
    Instrument* next_instrument;
    Instrument* current_instrument;
    Sample* sample;
    std::int32_t base_note;
    std::int32_t base_period;
    std::int32_t period;
    std::int32_t output_period;
    std::int32_t min_period, max_period;
    std::int32_t finetune;
    std::int32_t channel_volume;  // 0..0x40000
    std::int32_t final_volume;
    std::int32_t left_volume, right_volume;
    std::int32_t volume_slide, fine_volume_slide;
    std::int32_t channel_factor;
    std::int32_t pan;        // 0..0xFF000
    std::int32_t final_pan;  // 0..0x100000
    std::int32_t pan_slide;
    std::int32_t volume_envelope_tick, panning_envelope_tick;
    std::int32_t vibrato_wave, vibrato_position, vibrato_speed, vibrato_depth;
    std::int32_t tremolo_wave, tremolo_position, tremolo_speed, tremolo_depth;
    std::int32_t porta_speed, tone_porta_speed, porta_target, fine_porta_speed, extra_fine_porta_speed;
    std::int32_t arpeggio_period_low, arpeggio_period_high, arpeggio_tick;
    std::int32_t tremor_counter, tremor_on, tremor_off, tremor_mute;
    std::int32_t retrigger_counter, retrigger_interval, retrigger_volume;
    std::int32_t panbrello_wave, panbrello_position, panbrello_speed, panbrello_depth;
    std::int32_t loop_count, loop_row;
    std::int32_t key_off;
    std::int32_t fade_volume;  // 0..0x10000
    std::int32_t autovibrato_position, autovibrato_depth;
    std::int32_t surround;
    std::uint32_t position;  // 20.12
    std::uint32_t step;      // 20.12
    std::int32_t offset_memory, high_offset;
    std::int32_t glissando;
    std::int32_t volume_column_memory;
    // The mixer's record of the last block it rendered for this channel.
    Sample* mixed_sample;
    std::uint32_t mixed_position;
    std::int32_t last_left, last_right;
    std::int32_t mixed_left_volume, mixed_right_volume;  // before the automatic gain
    // The output_period and mix_rate that `step` was computed from, so that
    // the frequency is only worked out again when either changes; a rate of
    // 0 means no step has been computed since the restart.
    std::int32_t step_period;
    std::int32_t step_rate;
    // The info byte that an S3M command of 0 recalls: the last non-zero one
    // of the commands that share Scream Tracker's memory.
    std::int32_t shared_effect_memory;
    // The note (0..95) that a note cut stopped, -1 none, for the rules whose
    // instrument alone starts it again.
    std::int32_t cut_note;
    // IT: the note's voice and the pattern channel's own state.
    ItVoice voice;
    ItChannel it;
    // The note that glissando rounded to last, and the periods that round
    // to it.
    NoteRange glissando_range;
};

// Rows of each order position that the song end test remembers (S3M's 64
// fit many times over).
inline constexpr int PLAYED_ROWS_TRACKED = 256;

struct ModulePlayer {
    Module module;  // kind, description and tables
    std::int32_t loop_mode;
    std::int32_t auto_gain;
    std::int32_t ended;
    std::int32_t tick;
    std::int32_t speed;
    std::int32_t tempo;
    std::int32_t mix_rate;
    std::int32_t samples_per_tick;
    std::int32_t tick_frames_left;
    std::int32_t row;
    std::int32_t pending_order;
    std::int32_t pending_row;
    std::int32_t pattern_delay;
    std::int32_t fine_pattern_delay;
    std::int32_t order_pos;
    std::int32_t global_volume;
    std::int32_t global_volume_slide;
    std::int32_t master_volume;
    std::int32_t gain;  // the automatic gain of the channels' volumes, 4096 = unity
    std::int32_t declick_left, declick_right;
    Channel channels[MAX_CHANNELS];
    // State of the pseudo-random generator of auto-vibrato type 4.
    std::uint32_t random_seed;
    // The mixer's inner loops, chosen by set_mix_features.
    const MixKernels* mix_kernels;
    // The rules of the loaded module's tracker (rules_for), set by
    // restart_playback.
    PlaybackRules rules;
    // One bit per (order position, row) played since the restart, for the
    // rules whose song ends where it would play a row again.
    std::uint8_t played_rows[MAX_ORDERS][PLAYED_ROWS_TRACKED / 8];
    // 12 more fractional bits of gain (0..4095), which its slow recovery
    // accumulates; they count only while gain is below 4096.
    std::int32_t gain_fraction;
    // IT's background voices: MAX_BACKGROUND_VOICES records allocated when
    // an IT module is loaded (null before), the first voice_count in use.
    Channel* voices;
    std::int32_t voice_count;
};

// A new zero-filled player with the allocation defaults (loop_mode 1,
// auto_gain 1, mix_rate 44100, master_volume 4096) and the scalar mixer
// loops, or null.
ModulePlayer* create_player();
// free_module_data, then releases the record; 0 for null.
int destroy_player(ModulePlayer* player);
// mix_rate = rate, or 44100 when rate <= 0.
int set_mix_rate(ModulePlayer* player, std::int32_t rate);
int set_loop_mode(ModulePlayer* player, std::int32_t value);
int set_auto_gain(ModulePlayer* player, std::int32_t value);
// Chooses the mixer's inner loops for a processor with the given
// MIX_FEATURE_ bits: the AVX2 loops with MIX_FEATURE_AVX2, else the SSE2
// loops with MIX_FEATURE_SSE2 (each where the build has them), else the
// scalar ones. Every choice renders the same PCM.
int set_mix_features(ModulePlayer* player, std::uint32_t features);

// Loads a module from the file's bytes (XM, S3M, then MOD) and restarts
// playback. 1 when a module was built; 0 for a null player or a file that
// neither loader accepts (the player then holds no module).
int load_module(ModulePlayer* player, const std::uint8_t* bytes, std::uint32_t size);

// The rules of the module's tracker, then the sequencer and channels back to
// the song's start; 0 with no module.
int restart_playback(ModulePlayer* player);

// Renders up to *frames stereo frames (one 32-bit word each: left in the low
// half) into out. Returns 1 when all were written, 0 when the song ended
// within them or no module is loaded; *frames holds the count written.
int render(ModulePlayer* player, void* out, std::int32_t* frames);

// Frames per tick at the player's mix rate and tempo (at least 1).
std::int32_t compute_samples_per_tick(const ModulePlayer* player);

// Mixes n frames of every playing channel into out (one 32-bit word per
// frame) and advances their positions. 1, or 0 for a null player or buffer
// or when no module is loaded.
int mix_frames(ModulePlayer* player, void* out, std::int32_t n);

}  // namespace trk

#endif
