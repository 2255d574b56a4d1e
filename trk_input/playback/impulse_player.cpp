// IT playback by Impulse Tracker's rules (its technical document and user
// manual; docs/playback_rules.md lists each rule and how it was measured).
//
// Every note plays on a voice. A pattern channel's own Channel record is
// the voice of its current note. When a new note comes while the old one
// still sounds, the instrument's new-note action decides: cut replaces it;
// continue, note off and fade hand it on to a background voice of the pool
// (player->voices), which plays it out with its envelopes and fade-out but
// no longer follows the channel's commands. Duplicate checks and S70..S72
// act on a channel's background voices. The pool is bounded and allocated
// with the module: when it is full the quietest background voice is stolen.
//
// A voice's volume is IT's product of the note volume, the sample's and the
// instrument's global volume, the channel volume, the envelope, the fade-out
// component and the global volume, scaled by the mix volume; its pitch the
// period of slides and portamento, the vibrato, and in linear steps the
// sample vibrato and the pitch envelope. Continuous changes move on every
// tick by their amount x tick_fraction, as in the other formats.
#include "impulse_player.h"

#include <cstdint>

#include "impulse_commands.h"
#include "impulse_filter.h"
#include "pitch.h"
#include "playback_common.h"

namespace trk {
namespace {

// ------------------------------------------------------------------ tables

// The wave tables of the technical document: 256 steps per cycle.
constexpr std::int8_t IT_FINE_SINE[256] = {
    0, 2, 3, 5, 6, 8, 9, 11, 12, 14, 16, 17, 19, 20, 22, 23,
    24, 26, 27, 29, 30, 32, 33, 34, 36, 37, 38, 39, 41, 42, 43, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 56, 57, 58, 59,
    59, 60, 60, 61, 61, 62, 62, 62, 63, 63, 63, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 64, 63, 63, 63, 62, 62, 62, 61, 61, 60, 60,
    59, 59, 58, 57, 56, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
    45, 44, 43, 42, 41, 39, 38, 37, 36, 34, 33, 32, 30, 29, 27, 26,
    24, 23, 22, 20, 19, 17, 16, 14, 12, 11, 9, 8, 6, 5, 3, 2,
    0, -2, -3, -5, -6, -8, -9, -11, -12, -14, -16, -17, -19, -20, -22, -23,
    -24, -26, -27, -29, -30, -32, -33, -34, -36, -37, -38, -39, -41, -42, -43, -44,
    -45, -46, -47, -48, -49, -50, -51, -52, -53, -54, -55, -56, -56, -57, -58, -59,
    -59, -60, -60, -61, -61, -62, -62, -62, -63, -63, -63, -64, -64, -64, -64, -64,
    -64, -64, -64, -64, -64, -64, -63, -63, -63, -62, -62, -62, -61, -61, -60, -60,
    -59, -59, -58, -57, -56, -56, -55, -54, -53, -52, -51, -50, -49, -48, -47, -46,
    -45, -44, -43, -42, -41, -39, -38, -37, -36, -34, -33, -32, -30, -29, -27, -26,
    -24, -23, -22, -20, -19, -17, -16, -14, -12, -11, -9, -8, -6, -5, -3, -2,
};
constexpr std::int8_t IT_FINE_RAMP_DOWN[256] = {
    64, 63, 63, 62, 62, 61, 61, 60, 60, 59, 59, 58, 58, 57, 57, 56,
    56, 55, 55, 54, 54, 53, 53, 52, 52, 51, 51, 50, 50, 49, 49, 48,
    48, 47, 47, 46, 46, 45, 45, 44, 44, 43, 43, 42, 42, 41, 41, 40,
    40, 39, 39, 38, 38, 37, 37, 36, 36, 35, 35, 34, 34, 33, 33, 32,
    32, 31, 31, 30, 30, 29, 29, 28, 28, 27, 27, 26, 26, 25, 25, 24,
    24, 23, 23, 22, 22, 21, 21, 20, 20, 19, 19, 18, 18, 17, 17, 16,
    16, 15, 15, 14, 14, 13, 13, 12, 12, 11, 11, 10, 10, 9, 9, 8,
    8, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0,
    0, -1, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7, -7, -8,
    -8, -9, -9, -10, -10, -11, -11, -12, -12, -13, -13, -14, -14, -15, -15, -16,
    -16, -17, -17, -18, -18, -19, -19, -20, -20, -21, -21, -22, -22, -23, -23, -24,
    -24, -25, -25, -26, -26, -27, -27, -28, -28, -29, -29, -30, -30, -31, -31, -32,
    -32, -33, -33, -34, -34, -35, -35, -36, -36, -37, -37, -38, -38, -39, -39, -40,
    -40, -41, -41, -42, -42, -43, -43, -44, -44, -45, -45, -46, -46, -47, -47, -48,
    -48, -49, -49, -50, -50, -51, -51, -52, -52, -53, -53, -54, -54, -55, -55, -56,
    -56, -57, -57, -58, -58, -59, -59, -60, -60, -61, -61, -62, -62, -63, -63, -64,
};
constexpr int IT_WAVE_STEPS = 256;
constexpr std::int32_t IT_WAVE_PEAK = 64;
enum ItWave : std::int32_t { IT_WAVE_SINE, IT_WAVE_RAMP_DOWN, IT_WAVE_SQUARE, IT_WAVE_RANDOM };

// ---------------------------------------------------------------- constants

constexpr std::int32_t IT_MAX_NOTE = 119;
constexpr std::int32_t IT_MAX_VOLUME = 64;
constexpr std::int32_t IT_MAX_SAMPLE_GLOBAL_VOLUME = 64;
constexpr std::int32_t IT_MAX_INSTRUMENT_GLOBAL_VOLUME = 128;
constexpr std::int32_t IT_MAX_MIX_VOLUME = 128;
constexpr std::int32_t IT_MAX_SEPARATION = 128;
// IT pans 0..64; the player's pan is 0..255: four steps per IT step.
constexpr std::int32_t IT_PAN_STEP = 4;
// The global volume runs 0..128; the player keeps it as 0..64 with 12
// fractional bits, so an IT step is half a unit.
constexpr std::int32_t IT_GLOBAL_VOLUME_STEP = UNITY / 2;
// The fade-out component starts at 1024 and loses the instrument's
// fade-out per tick; fade_volume holds it with 6 more bits (NO_FADE).
constexpr std::int32_t FADE_COMPONENT_SHIFT = 6;
// Envelope values carry 8 fractional bits between their nodes.
constexpr int ENVELOPE_FRACTION_BITS = 8;
constexpr std::int32_t ENVELOPE_ONE = 1 << ENVELOPE_FRACTION_BITS;
// A pitch envelope step is half a semitone: 32 linear units of 1/768
// octave, each with 12 fractional bits.
constexpr std::int32_t PITCH_ENVELOPE_UNITS = 32 * UNITY / ENVELOPE_ONE;
constexpr std::int32_t PITCH_SWING = 32;  // panning and pitch envelopes run -32..32
// Tempo slides keep the tempo inside the range Txx sets.
constexpr std::int32_t IT_MIN_TEMPO = 32;
constexpr std::int32_t IT_MAX_TEMPO = 255;
// Qxy: how the volume changes at each retrigger, by x.
constexpr std::int32_t RETRIGGER_ADD[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};
// x = 6, 7, 14, 15 scale instead: 2/3, 1/2, 3/2, 2 (numerator, denominator).
constexpr std::int32_t RETRIGGER_SCALE[16][2] = {{1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {2, 3}, {1, 2},
                                                 {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {1, 1}, {3, 2}, {2, 1}};
// Z00..Z7F set the cutoff with the default macro SF0; Z80..Z8F the
// resonance in steps of 8.
constexpr std::int32_t MACRO_CUTOFF = 0;
constexpr std::int32_t FIXED_MACRO_FIRST = 0x80;
constexpr std::int32_t FIXED_MACRO_LAST = 0x8F;
constexpr std::int32_t RESONANCE_PER_FIXED_MACRO = 8;
// S77..S7C: which envelope, and whether on.
constexpr std::int32_t S7_VOLUME_OFF = 7;
enum EnvelopeKind { VOLUME_ENVELOPE = 0, PANNING_ENVELOPE = 1, PITCH_ENVELOPE = 2 };
enum EnvelopeOverride : std::int32_t { ENVELOPE_AS_INSTRUMENT = 0, ENVELOPE_FORCED_OFF = 1, ENVELOPE_FORCED_ON = 2 };
constexpr std::int32_t NO_NOTE = -1;
constexpr std::int32_t CENTRE_PAN = 128 * UNITY;
constexpr std::int32_t FULL_PAN = 256 * UNITY;

// What the commands of a channel switch on for the tick.
struct VoiceModulation {
    bool vibrato = false;
    bool tremolo = false;
    bool arpeggio = false;
    bool panbrello = false;
};

std::int32_t clamp_volume(std::int64_t v) {
    return static_cast<std::int32_t>(v < 0 ? 0 : (v > FULL_VOLUME ? FULL_VOLUME : v));
}

std::int32_t add_saturated(std::int32_t value, std::int64_t delta) {
    const std::int64_t sum = std::int64_t{value} + delta;
    return static_cast<std::int32_t>(sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : sum));
}

std::int32_t it_pan(std::int32_t pan_0_64) { return clamp(pan_0_64 * IT_PAN_STEP, 0, 255) * UNITY; }

// The IT sample of a 1-based number, or null.
Sample* it_sample_at(const ModulePlayer* player, std::int32_t number) {
    if (number < 1 || number > player->module.it.sample_count || number > MAX_IT_SAMPLES) return nullptr;
    Sample* s = player->module.samples[number - 1];
    return s && s->data && (s->play_flags & SAMPLE_READY) ? s : nullptr;
}

// ----------------------------------------------------------------- envelopes

const ItEnvelope* instrument_envelope(const Instrument* in, EnvelopeKind kind) {
    switch (kind) {
    case VOLUME_ENVELOPE: return &in->it.volume_envelope;
    case PANNING_ENVELOPE: return &in->it.panning_envelope;
    case PITCH_ENVELOPE: return &in->it.pitch_envelope;
    }
    return &in->it.volume_envelope;
}

// The voice's envelope of that kind, when it runs: the instrument's when it
// is on (or S78, S7A, S7C switched it on), unless S77, S79, S7B switched it
// off for the note.
const ItEnvelope* active_envelope(const Channel& v, EnvelopeKind kind) {
    const Instrument* in = v.current_instrument;
    if (!in) return nullptr;
    const ItEnvelope* e = instrument_envelope(in, kind);
    if (e->node_count < 1) return nullptr;
    const std::int32_t override_bits = (v.voice.envelopes_off >> (2 * kind)) & 3;
    if (override_bits == ENVELOPE_FORCED_OFF) return nullptr;
    if (override_bits == ENVELOPE_FORCED_ON) return e;
    return (e->flags & ENVELOPE_ON) ? e : nullptr;
}

// The value at tick, with 8 fractional bits, interpolated between the nodes
// around it; the last node's beyond the end.
std::int32_t envelope_value(const ItEnvelope& e, std::int32_t tick) {
    const int n = e.node_count;
    if (tick <= e.nodes[0].tick) return e.nodes[0].value * ENVELOPE_ONE;
    for (int k = 1; k < n; ++k) {
        const ItEnvelopeNode& to = e.nodes[k];
        if (tick > to.tick) continue;
        const ItEnvelopeNode& from = e.nodes[k - 1];
        const std::int32_t span = to.tick - from.tick;
        if (span <= 0) return to.value * ENVELOPE_ONE;
        return from.value * ENVELOPE_ONE + (to.value - from.value) * ENVELOPE_ONE * (tick - from.tick) / span;
    }
    return e.nodes[n - 1].value * ENVELOPE_ONE;
}

// The next tick of an envelope: while the key is held its sustain loop
// turns back from its end node (played) to its start node, then the loop
// does; past the last node the envelope ends and stays there.
void advance_envelope(const ItEnvelope& e, std::int32_t* tick, bool released, bool* ended) {
    *tick += 1;
    if ((e.flags & ENVELOPE_SUSTAIN) && !released) {
        if (*tick > e.nodes[e.sustain_end].tick) *tick = e.nodes[e.sustain_start].tick;
        return;
    }
    if (e.flags & ENVELOPE_LOOP) {
        if (*tick > e.nodes[e.loop_end].tick) *tick = e.nodes[e.loop_start].tick;
        return;
    }
    const std::int32_t last = e.nodes[e.node_count - 1].tick;
    if (*tick > last) {
        *tick = last + 1;
        *ended = true;
    }
}

// ------------------------------------------------------------------- voices

bool is_sustain_layout(const Channel& v) {
    return v.voice.note_sample && v.voice.note_sample->it.sustain && v.sample == v.voice.note_sample->it.sustain;
}

// The sustain loop ends with the key: the voice goes on in the sample's own
// layout from the same sample (in a ping-pong sustain loop's mirror, from
// the sample it plays there).
void leave_sustain_loop(Channel* v) {
    if (!is_sustain_layout(*v)) return;
    Sample* own = v->voice.note_sample;
    const ItSample& it = own->it;
    std::uint32_t index = v->position >> 12;
    const std::uint32_t fraction = v->position & 4095;
    const std::uint32_t end = static_cast<std::uint32_t>(it.sustain_end);
    if ((it.flags & IT_SAMPLE_SUSTAIN_PING_PONG) && index >= end) {
        const std::uint32_t back = index - end + 1;
        index = back < end ? end - back : 0;
    }
    if ((own->play_flags & SAMPLE_LOOPED) && index >= static_cast<std::uint32_t>(own->length) && own->loop_length > 0) {
        const std::uint32_t start = static_cast<std::uint32_t>(own->loop_start);
        index = start + (index - start) % static_cast<std::uint32_t>(own->loop_length);
    }
    v->sample = own;
    v->position = (index << 12) | fraction;
}

void fade_voice(Channel* v) { v->voice.flags |= IT_VOICE_FADING; }

// A key off: sustain loops end, and the note fades out when no volume
// envelope will end it (none, or one that loops).
void key_off_voice(Channel* v) {
    v->voice.flags |= IT_VOICE_KEY_OFF;
    v->key_off = 1;
    leave_sustain_loop(v);
    const ItEnvelope* e = active_envelope(*v, VOLUME_ENVELOPE);
    if (v->current_instrument && (!e || (e->flags & ENVELOPE_LOOP))) fade_voice(v);
}

// The note stops at once: the mixer's record of its last output lets the
// declick take the step.
void cut_voice(Channel* v) {
    v->sample = nullptr;
    v->voice.note_sample = nullptr;
    v->channel_volume = 0;
}

void apply_action(Channel* v, std::int32_t action) {
    switch (action) {
    case IT_DCA_CUT: cut_voice(v); break;
    case IT_DCA_NOTE_OFF: key_off_voice(v); break;
    case IT_DCA_FADE: fade_voice(v); break;
    default: break;
    }
}

bool sample_still_plays(const Channel& v) {
    const Sample* s = v.sample;
    if (!s || !s->data || s->length <= 0 || s->length >= MAX_SAMPLE_LENGTH) return false;
    if (s->play_flags & SAMPLE_LOOPED) return true;
    return v.position < static_cast<std::uint32_t>(s->length) * SAMPLE_POSITION_ONE;
}

// A voice that can never be heard again: its sample has run out, its fade
// is over, or its volume envelope has ended at 0.
bool voice_finished(const Channel& v) {
    if (!sample_still_plays(v)) return true;
    if ((v.voice.flags & IT_VOICE_FADING) && v.fade_volume <= 0) return true;
    if (v.voice.flags & IT_VOICE_ENVELOPE_END) {
        const ItEnvelope* e = active_envelope(v, VOLUME_ENVELOPE);
        if (e && e->nodes[e->node_count - 1].value == 0) return true;
    }
    return false;
}

// Takes a background voice out of the pool; the step from its last output
// to silence goes into the declick residue.
void release_voice(ModulePlayer* player, int index) {
    Channel& v = player->voices[index];
    player->declick_left += v.last_left;
    player->declick_right += v.last_right;
    player->voice_count -= 1;
    if (index != player->voice_count) player->voices[index] = player->voices[player->voice_count];
}

// A free background voice, or when all are taken the quietest, which is
// stopped for it. Null without a pool.
Channel* take_background_voice(ModulePlayer* player) {
    if (!player->voices) return nullptr;
    if (player->voice_count < MAX_BACKGROUND_VOICES) return &player->voices[player->voice_count++];
    int quietest = 0;
    for (int i = 1; i < player->voice_count; ++i)
        if (player->voices[i].final_volume < player->voices[quietest].final_volume) quietest = i;
    release_voice(player, quietest);
    return &player->voices[player->voice_count++];
}

// The channel's note goes on in the background with the new-note action,
// and the channel's record starts afresh for the next note: what it played
// goes on in the background voice, without a step.
void hand_to_background(ModulePlayer* player, int host, Channel* ch, std::int32_t action) {
    if (action == IT_NNA_CUT || voice_finished(*ch)) return;
    Channel* v = take_background_voice(player);
    if (!v) return;
    *v = *ch;
    v->voice.flags |= IT_VOICE_BACKGROUND;
    v->voice.host = host;
    switch (action) {
    case IT_NNA_NOTE_OFF: key_off_voice(v); break;
    case IT_NNA_FADE: fade_voice(v); break;
    default: break;
    }
    ch->mixed_sample = nullptr;
    ch->last_left = ch->last_right = 0;
    ch->mixed_left_volume = ch->mixed_right_volume = 0;
}

bool is_duplicate(const Channel& v, std::int32_t type, const Instrument* in, const Sample* s, std::int32_t note) {
    if (v.current_instrument != in || !v.voice.note_sample) return false;
    switch (type) {
    case IT_DCT_NOTE: return v.voice.note == note;
    case IT_DCT_SAMPLE: return v.voice.note_sample == s;
    case IT_DCT_INSTRUMENT: return true;
    default: return false;
    }
}

// The instrument's duplicate check: the channel's notes (its own and its
// background voices) of the same instrument and, by the check's type, the
// same note or sample, get the check's action.
void check_duplicates(ModulePlayer* player, int host, Channel* ch, const Instrument* in, const Sample* s,
                      std::int32_t note) {
    const std::int32_t type = in->it.duplicate_check_type;
    if (type == IT_DCT_OFF) return;
    const std::int32_t action = in->it.duplicate_check_action;
    for (int i = 0; i < background_voice_count(player); ++i) {
        Channel& v = player->voices[i];
        if (v.voice.host == host && is_duplicate(v, type, in, s, note)) apply_action(&v, action);
    }
    if (is_duplicate(*ch, type, in, s, note)) apply_action(ch, action);
}

// S70..S72: the action on every background voice of the channel.
void past_note_action(ModulePlayer* player, int host, std::int32_t action) {
    for (int i = 0; i < background_voice_count(player); ++i) {
        Channel& v = player->voices[i];
        if (v.voice.host == host) apply_action(&v, action);
    }
}

// ------------------------------------------------------------- note trigger

// A random variation of up to +-range: -range..range from the player's
// generator.
std::int32_t random_variation(ModulePlayer* player, std::int32_t range) {
    if (range <= 0) return 0;
    return next_random(player) % (2 * range + 1) - range;
}

// The envelopes start again with the note, unless the envelope carries on
// from the last note of the same instrument.
void restart_envelopes(Channel* ch, const Instrument* previous) {
    const Instrument* in = ch->current_instrument;
    for (int kind = VOLUME_ENVELOPE; kind <= PITCH_ENVELOPE; ++kind) {
        const bool carry = in && in == previous && (instrument_envelope(in, static_cast<EnvelopeKind>(kind))->flags & ENVELOPE_CARRY);
        if (!carry) ch->voice.envelope_tick[kind] = 0;
    }
    ch->voice.envelopes_off = 0;
    ch->voice.flags = 0;
    ch->key_off = 0;
    ch->fade_volume = NO_FADE;
}

// What a cell with an instrument sets: the note volume and, where the
// instrument or the sample has one, the pan (the sample's wins).
void take_defaults(Channel* ch, const Instrument* in, const Sample* s) {
    ch->channel_volume = clamp(s->volume, 0, IT_MAX_VOLUME) * UNITY;
    if (in && in->it.default_pan >= 0) {
        ch->pan = it_pan(in->it.default_pan);
        ch->surround = 0;
    }
    if (s->it.default_pan >= 0) {
        ch->pan = it_pan(s->it.default_pan);
        ch->surround = 0;
    }
}

// A new note on the channel's voice: its sample (in the layout with the
// sustain loop while the key is held), pitch, envelopes, variations and
// filter. Returns the note's period.
std::int32_t start_note(ModulePlayer* player, Channel* ch, const Instrument* in, Sample* s, std::int32_t note,
                        std::int32_t played_note, bool named) {
    const Instrument* previous = ch->current_instrument;
    ch->current_instrument = const_cast<Instrument*>(in);
    ch->voice.note_sample = s;
    ch->voice.note = note;
    ch->sample = s->it.sustain ? s->it.sustain : s;
    ch->position = 0;
    ch->finetune = s->middle_c_hz;
    const std::int32_t period = note_period(player, played_note, ch->finetune);
    ch->period = ch->base_period = ch->porta_target = period;
    ch->base_note = played_note;
    ch->min_period = player->rules.min_period;
    ch->max_period = player->rules.max_period;
    ch->step_rate = 0;  // the step follows the new sample's speed
    if (named) take_defaults(ch, in, s);
    restart_envelopes(ch, previous);
    ch->voice.random_volume = UNITY;
    ch->voice.pan_offset = 0;
    if (in) {
        // Pitch-pan separation moves the note's pan by PPS / 8 IT steps per
        // note from the centre note.
        ch->voice.pan_offset = (played_note - in->it.pitch_pan_center) * in->it.pitch_pan_separation * IT_PAN_STEP *
                               UNITY / 8;
        ch->voice.pan_offset += random_variation(player, in->it.random_pan) * IT_PAN_STEP * UNITY;
        ch->voice.random_volume = UNITY + random_variation(player, in->it.random_volume) * UNITY / 100;
        ch->it.new_note_action = in->it.new_note_action;
        if (in->it.filter_cutoff >= 0) ch->voice.filter_cutoff = in->it.filter_cutoff;
        if (in->it.filter_resonance >= 0) ch->voice.filter_resonance = in->it.filter_resonance;
    } else {
        ch->it.new_note_action = IT_NNA_CUT;
    }
    ch->voice.filter.on = false;
    ch->voice.filter.coefficients_for = -1;
    ch->autovibrato_position = 0;
    ch->voice.sample_vibrato_depth = 0;
    ch->vibrato_position = 0;
    ch->tremolo_position = 0;
    ch->panbrello_position = 0;
    ch->retrigger_counter = 0;
    ch->tremor_counter = 0;
    return period;
}

bool asks_for_tone_portamento(const EffectCommand& effect, const ItVolumeColumn& volume) {
    return effect.code == FX_TONE_PORTA || effect.code == FX_IT_PORTA_VOLUME_SLIDE ||
           volume.command == IT_VOL_TONE_PORTA;
}

// A note 0..119: the instrument's key (in instrument mode) gives the sample
// and the note it plays. With tone portamento on a sounding note the note
// only becomes the target; otherwise the channel's duplicate check and
// new-note action run and the note starts. A note without a sample to
// play is ignored. Returns the period of the note, 0 when none started.
std::int32_t trigger_pitched_note(ModulePlayer* player, int host, Channel* ch, std::int32_t note,
                                  std::int32_t instrument_number, bool porta) {
    const bool named = instrument_number != 0;
    if (named) ch->it.last_instrument = instrument_number;
    const std::int32_t number = ch->it.last_instrument;
    const Instrument* in = nullptr;
    Sample* s = nullptr;
    std::int32_t played_note = note;
    if (player->rules.instrument_mode) {
        in = instrument_at(player, number - 1);
        if (!in) return 0;
        const ItKey key = in->it.keys[note];
        played_note = key.note;
        s = it_sample_at(player, key.sample);
    } else {
        s = it_sample_at(player, number);
    }
    if (!s) return 0;
    if (porta && ch->sample && ch->voice.note_sample) {
        ch->porta_target = note_period(player, played_note, ch->finetune);
        if (named) {
            take_defaults(ch, in, s);
            if (player->rules.linked_portamento) restart_envelopes(ch, ch->current_instrument);
        }
        return ch->porta_target;
    }
    if (in) check_duplicates(player, host, ch, in, s, note);
    hand_to_background(player, host, ch, ch->it.new_note_action);
    return start_note(player, ch, in, s, note, played_note, named);
}

// An instrument without a note: the note volume (and pan) of the sample the
// instrument plays for the channel's last note, the sounding note unchanged.
void trigger_instrument_only(ModulePlayer* player, Channel* ch, std::int32_t instrument_number) {
    ch->it.last_instrument = instrument_number;
    const Sample* s = nullptr;
    const Instrument* in = nullptr;
    if (player->rules.instrument_mode) {
        in = instrument_at(player, instrument_number - 1);
        if (!in) return;
        const std::int32_t note = ch->voice.note >= 0 ? ch->voice.note : 60;
        s = it_sample_at(player, in->it.keys[clamp(note, 0, IT_MAX_NOTE)].sample);
    } else {
        s = it_sample_at(player, instrument_number);
    }
    if (s) take_defaults(ch, in, s);
}

void trigger_cell(ModulePlayer* player, int host, Channel* ch, const PatternCell& cell) {
    const EffectCommand effect = impulse_effect(player->rules, ch, cell.effect, cell.param);
    const ItVolumeColumn volume = impulse_volume_column(player->rules, ch, cell.volume);
    std::int32_t period = 0;
    if (cell.note >= 1 && cell.note <= IT_MAX_NOTE + 1) {
        period = trigger_pitched_note(player, host, ch, cell.note - 1, cell.instrument,
                                      asks_for_tone_portamento(effect, volume));
    } else {
        if (cell.note == IT_CELL_NOTE_CUT) {
            cut_voice(ch);
        } else if (cell.note == IT_CELL_NOTE_OFF) {
            key_off_voice(ch);
        } else if (cell.note == IT_CELL_NOTE_FADE) {
            fade_voice(ch);
        }
        if (cell.instrument != 0 && cell.note == 0) trigger_instrument_only(player, ch, cell.instrument);
    }
    ch->note = cell.note >= 1 && cell.note <= IT_MAX_NOTE + 1 ? cell.note - 1 : NO_NOTE;
    ch->instrument_index = cell.instrument - 1;
    ch->effect_code = effect.code;
    ch->effect_param = effect.param;
    ch->it.volume_column_command = volume.command;
    ch->it.volume_column_amount = volume.amount;
    ch->trigger_period = period;
}

// -------------------------------------------------------------- the effects

// A slide parameter's change of a value: at once on the trigger tick, and
// by the amount per tick x f on every tick. `unit` is the value of one
// step of the amount.
std::int32_t apply_slide(std::int32_t value, std::int32_t param, bool trigger_tick, std::int32_t f, std::int32_t unit) {
    std::int64_t v = value;
    if (trigger_tick) v += std::int64_t{slide_at_once(param)} * unit;
    v += std::int64_t{slide_per_tick(param)} * unit * f / UNITY;
    return static_cast<std::int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}

void tone_portamento_slide(Channel* ch, std::int32_t f) {
    const std::int64_t amount = std::int64_t{ch->tone_porta_speed} * f;
    if (ch->period < ch->porta_target) {
        const std::int64_t p = ch->period + amount;
        ch->period = p > ch->porta_target ? ch->porta_target : static_cast<std::int32_t>(p);
    } else if (ch->period > ch->porta_target) {
        const std::int64_t p = ch->period - amount;
        ch->period = p < ch->porta_target ? ch->porta_target : static_cast<std::int32_t>(p);
    }
}

void run_volume_column(Channel* ch, const TickContext& tick, VoiceModulation* modulation) {
    const std::int32_t x = ch->it.volume_column_amount;
    const bool t = tick.trigger_tick;
    const std::int32_t f = tick.tick_fraction;
    switch (static_cast<ItVolumeCommand>(ch->it.volume_column_command)) {
    case IT_VOL_NONE: break;
    case IT_VOL_SET_VOLUME: if (t) ch->channel_volume = x * UNITY; break;
    case IT_VOL_FINE_UP: if (t) ch->channel_volume += x * UNITY; break;
    case IT_VOL_FINE_DOWN: if (t) ch->channel_volume -= x * UNITY; break;
    case IT_VOL_SLIDE_UP: ch->channel_volume += x * f; break;
    case IT_VOL_SLIDE_DOWN: ch->channel_volume -= x * f; break;
    case IT_VOL_PITCH_DOWN: ch->period = add_saturated(ch->period, std::int64_t{4} * x * f); break;
    case IT_VOL_PITCH_UP: ch->period = add_saturated(ch->period, -std::int64_t{4} * x * f); break;
    case IT_VOL_SET_PANNING:
        if (t) {
            ch->pan = it_pan(x);
            ch->surround = 0;
        }
        break;
    case IT_VOL_TONE_PORTA:
        if (t && x != 0) ch->tone_porta_speed = 4 * x;
        tone_portamento_slide(ch, f);
        break;
    case IT_VOL_VIBRATO: modulation->vibrato = true; break;
    }
    ch->channel_volume = clamp_volume(ch->channel_volume);
}

// Oxx (with SAy): the note starts xx00h (+ y0000h) samples in. An offset
// beyond the sample is ignored, or with the old effects plays from its end.
void sample_offset(const ModulePlayer* player, Channel* ch, std::int32_t param) {
    if (ch->trigger_period == 0 || !ch->voice.note_sample || !ch->sample) return;
    std::int64_t offset = std::int64_t{param} * 256 + std::int64_t{ch->high_offset} * 65536;
    const std::int64_t length = ch->voice.note_sample->it.file_length;
    if (offset >= length) {
        if (!player->rules.old_effects || length < 1) return;
        offset = length - 1;
    }
    ch->position = static_cast<std::uint32_t>(offset) << 12;
}

// Qxy: every y ticks (counted from the note) the sample starts again, with
// the volume changed by x.
void retrigger(Channel* ch, std::int32_t param) {
    const std::int32_t interval = param & 15;
    const std::int32_t x = (param >> 4) & 15;
    if (interval != 0 && ch->retrigger_counter >= interval) {
        ch->retrigger_counter = 0;
        ch->position = 0;
        std::int64_t v = std::int64_t{ch->channel_volume} * RETRIGGER_SCALE[x][0] / RETRIGGER_SCALE[x][1];
        v += std::int64_t{RETRIGGER_ADD[x]} * UNITY;
        ch->channel_volume = clamp_volume(v);
    }
    ch->retrigger_counter += 1;
}

// Ixy: x ticks on, y ticks off (one more each with the old effects), a
// nibble of 0 keeping the last; the count runs on from row to row.
void tremor(const ModulePlayer* player, Channel* ch, std::int32_t param, bool trigger_tick) {
    const std::int32_t extra = player->rules.old_effects ? 1 : 0;
    if (trigger_tick) {
        if (param >> 4) ch->tremor_on = (param >> 4) + extra;
        if (param & 15) ch->tremor_off = (param & 15) + extra;
    }
    const std::int32_t cycle = ch->tremor_on + ch->tremor_off;
    if (cycle <= 0) {
        ch->tremor_mute = 0;
        return;
    }
    if (ch->tremor_counter >= cycle) ch->tremor_counter = 0;
    ch->tremor_mute = ch->tremor_counter >= ch->tremor_on ? 1 : 0;
    ch->tremor_counter += 1;
}

void midi_macro(Channel* ch, std::int32_t param) {
    if (param < FIXED_MACRO_FIRST) {
        if (ch->it.macro == MACRO_CUTOFF) ch->voice.filter_cutoff = param;
    } else if (param <= FIXED_MACRO_LAST) {
        ch->voice.filter_resonance = (param - FIXED_MACRO_FIRST) * RESONANCE_PER_FIXED_MACRO;
    }
}

// S77..S7C: one of the note's envelopes off or on.
void switch_envelope(Channel* ch, std::int32_t x) {
    const int kind = (x - S7_VOLUME_OFF) / 2;
    const std::int32_t setting = ((x - S7_VOLUME_OFF) & 1) ? ENVELOPE_FORCED_ON : ENVELOPE_FORCED_OFF;
    ch->voice.envelopes_off = (ch->voice.envelopes_off & ~(3 << (2 * kind))) | (setting << (2 * kind));
}

// One line per IT code; the codes IT shares with the other formats go to
// their common handlers.
void run_effect_column(ModulePlayer* player, int host, Channel* ch, const TickContext& tick,
                       VoiceModulation* modulation) {
    const std::int32_t p = ch->effect_param;
    const bool t = tick.trigger_tick;
    const std::int32_t f = tick.tick_fraction;
    if (ch->effect_code != FX_IT_TREMOR) ch->tremor_mute = 0;
    switch (ch->effect_code) {
    case FX_IT_VOLUME_SLIDE: ch->channel_volume = clamp_volume(apply_slide(ch->channel_volume, p, t, f, UNITY)); break;
    case FX_IT_VIBRATO_VOLUME_SLIDE:
        modulation->vibrato = true;
        ch->channel_volume = clamp_volume(apply_slide(ch->channel_volume, p, t, f, UNITY));
        break;
    case FX_IT_PORTA_VOLUME_SLIDE:
        tone_portamento_slide(ch, f);
        ch->channel_volume = clamp_volume(apply_slide(ch->channel_volume, p, t, f, UNITY));
        break;
    case FX_IT_CHANNEL_VOLUME: if (t) ch->it.channel_volume = p * UNITY; break;
    case FX_IT_CHANNEL_VOLUME_SLIDE:
        ch->it.channel_volume = clamp_volume(apply_slide(ch->it.channel_volume, p, t, f, UNITY));
        break;
    case FX_IT_SAMPLE_OFFSET: if (t) sample_offset(player, ch, p); break;
    // P0x slides right, Px0 left, the fine forms at once.
    case FX_IT_PANNING_SLIDE:
        ch->pan = clamp(apply_slide(ch->pan, p, t, f, -IT_PAN_STEP * UNITY), 0, MAX_PAN);
        break;
    case FX_IT_RETRIGGER: retrigger(ch, p); break;
    case FX_IT_TEMPO_SLIDE:
        if (player->tick != 0) player->tempo = clamp(player->tempo + p, IT_MIN_TEMPO, IT_MAX_TEMPO);
        break;
    case FX_IT_GLOBAL_VOLUME: if (t) player->global_volume = p * IT_GLOBAL_VOLUME_STEP; break;
    case FX_IT_GLOBAL_VOLUME_SLIDE:
        player->global_volume = clamp_volume(apply_slide(player->global_volume, p, t, f, IT_GLOBAL_VOLUME_STEP));
        break;
    case FX_IT_SET_PANNING:
        if (t) {
            ch->pan = p * UNITY;
            ch->surround = 0;
        }
        break;
    case FX_IT_PAST_NOTE_ACTION: if (t) past_note_action(player, host, p); break;
    case FX_IT_NEW_NOTE_ACTION: if (t) ch->it.new_note_action = p; break;
    case FX_IT_ENVELOPE_SWITCH: if (t) switch_envelope(ch, p); break;
    case FX_IT_SURROUND: if (t && p <= 1) ch->surround = p; break;
    case FX_IT_MACRO_SELECT: if (t) ch->it.macro = p; break;
    case FX_IT_MIDI_MACRO: if (t) midi_macro(ch, p); break;
    case FX_IT_BREAK_TO_ROW:
        if (t) {
            player->pending_row = p;
            player->pending_order = player->order_pos + 1;
        }
        break;
    case FX_IT_VIBRATO: case FX_IT_FINE_VIBRATO: modulation->vibrato = true; break;
    case FX_IT_TREMOLO: modulation->tremolo = true; break;
    case FX_IT_TREMOR: tremor(player, ch, p, t); break;
    // SC0 cuts on the second tick, as SC1 (both peers play it so).
    case FX_IT_NOTE_CUT: if (player->tick == (p != 0 ? p : 1)) cut_voice(ch); break;
    default: {
        // The codes IT shares with the other formats.
        Modulation shared;
        run_effect(player, ch, tick, &shared);
        modulation->arpeggio = shared.arpeggio;
        modulation->panbrello = shared.panbrello;
        break;
    }
    }
}

// ------------------------------------------------------------ voice update

std::int32_t wave_value(ModulePlayer* player, std::int32_t wave, std::uint32_t position) {
    const std::uint32_t i = position & (IT_WAVE_STEPS - 1);
    switch (wave & 3) {
    case IT_WAVE_SINE: return IT_FINE_SINE[i];
    case IT_WAVE_RAMP_DOWN: return IT_FINE_RAMP_DOWN[i];
    case IT_WAVE_SQUARE: return i < IT_WAVE_STEPS / 2 ? IT_WAVE_PEAK : 0;
    default: return next_random(player) % (2 * IT_WAVE_PEAK + 1) - IT_WAVE_PEAK;
    }
}

// Hxy / Uxy: the pitch moves by the wave x depth / 64 units of the slides.
// The wave steps by 4 x speed (256 steps a cycle) before it is read, on
// every tick, and the wave's top raises the pitch. With the old effects
// the wave steps on the ticks after the first only and its top lowers the
// pitch, as in the older trackers (measured with libopenmpt, which plays
// both so; libxmp reads IT's wave a tick late).
void vibrato_step(ModulePlayer* player, Channel* ch, const TickContext& tick) {
    const bool old = player->rules.old_effects;
    if (!old || !tick.trigger_tick) ch->vibrato_position = (ch->vibrato_position + 4 * ch->vibrato_speed) & (IT_WAVE_STEPS - 1);
    const std::int32_t w = wave_value(player, ch->vibrato_wave, static_cast<std::uint32_t>(ch->vibrato_position));
    const std::int64_t offset = std::int64_t{w} * ch->vibrato_depth * UNITY / IT_WAVE_PEAK;
    ch->output_period = add_saturated(ch->output_period, old ? offset : -offset);
}

// Rxy: the note volume moves by the wave x depth (Scream Tracker's depth),
// stepping like the vibrato.
std::int32_t tremolo_step(ModulePlayer* player, Channel* ch, std::int32_t v) {
    const std::uint32_t position = static_cast<std::uint32_t>(ch->tremolo_position) >> 12;
    const std::int32_t w = wave_value(player, ch->tremolo_wave, position);
    ch->tremolo_position = static_cast<std::int32_t>(static_cast<std::uint32_t>(ch->tremolo_position) +
                                                     static_cast<std::uint32_t>(4 * ch->tremolo_speed * UNITY));
    return clamp_volume(std::int64_t{v} + std::int64_t{w} * 2 * player->rules.tremolo_unit * ch->tremolo_depth);
}

// The sample's vibrato: its depth grows by rate / 256 per tick up to the
// sample's depth, its wave steps by the sample's speed, and it moves the
// pitch by wave x depth / 64 fine linear steps (1/768 octave), whatever the
// slides use.
std::int32_t sample_vibrato_units(ModulePlayer* player, Channel* v) {
    const ItSample& s = v->voice.note_sample->it;
    if (s.vibrato_depth == 0) return 0;
    v->voice.sample_vibrato_depth += s.vibrato_rate;
    if (v->voice.sample_vibrato_depth > s.vibrato_depth * 256) v->voice.sample_vibrato_depth = s.vibrato_depth * 256;
    const std::uint32_t position = static_cast<std::uint32_t>(v->autovibrato_position);
    v->autovibrato_position = static_cast<std::int32_t>((position + static_cast<std::uint32_t>(s.vibrato_speed)) &
                                                        (IT_WAVE_STEPS - 1));
    const std::int32_t w = wave_value(player, s.vibrato_type, position);
    return w * (v->voice.sample_vibrato_depth >> 8) * UNITY / IT_WAVE_PEAK;
}

struct EnvelopeValues {
    std::int32_t volume = IT_MAX_VOLUME * ENVELOPE_ONE;  // 0..64, 8 fractional bits
    std::int32_t pan = 0;                                // -32..32
    std::int32_t pitch = 0;                              // -32..32
    bool filter = false;                                 // the pitch envelope drives the filter
};

// Reads the voice's envelopes at their ticks and moves them on. The end of
// the volume envelope starts the fade-out.
EnvelopeValues run_envelopes(Channel* v) {
    EnvelopeValues values;
    const bool released = (v->voice.flags & IT_VOICE_KEY_OFF) != 0;
    bool ended = false;
    if (const ItEnvelope* e = active_envelope(*v, VOLUME_ENVELOPE)) {
        values.volume = envelope_value(*e, v->voice.envelope_tick[VOLUME_ENVELOPE]);
        advance_envelope(*e, &v->voice.envelope_tick[VOLUME_ENVELOPE], released, &ended);
        if (ended) v->voice.flags |= IT_VOICE_ENVELOPE_END | IT_VOICE_FADING;
    }
    if (const ItEnvelope* e = active_envelope(*v, PANNING_ENVELOPE)) {
        values.pan = envelope_value(*e, v->voice.envelope_tick[PANNING_ENVELOPE]);
        advance_envelope(*e, &v->voice.envelope_tick[PANNING_ENVELOPE], released, &ended);
    }
    if (const ItEnvelope* e = active_envelope(*v, PITCH_ENVELOPE)) {
        values.pitch = envelope_value(*e, v->voice.envelope_tick[PITCH_ENVELOPE]);
        values.filter = (e->flags & ENVELOPE_FILTER) != 0;
        advance_envelope(*e, &v->voice.envelope_tick[PITCH_ENVELOPE], released, &ended);
    }
    return values;
}

void run_fade(Channel* v) {
    if (!(v->voice.flags & IT_VOICE_FADING) || !v->current_instrument) return;
    v->fade_volume -= v->current_instrument->it.fadeout << FADE_COMPONENT_SHIFT;
    if (v->fade_volume < 0) v->fade_volume = 0;
}

// IT's final volume: note volume x sample global volume / 64 x instrument
// global volume / 128 x channel volume / 64 x variation x envelope / 64 x
// fade-out / 1024 x global volume / 128 x mix volume / 128, on the scale of
// FULL_VOLUME.
std::int32_t final_volume(const ModulePlayer* player, const Channel& v, std::int32_t note_volume,
                          const EnvelopeValues& envelopes, bool muted) {
    if (muted) return 0;
    std::int64_t x = note_volume;
    x = x * clamp(v.voice.note_sample->it.global_volume, 0, IT_MAX_SAMPLE_GLOBAL_VOLUME) / IT_MAX_SAMPLE_GLOBAL_VOLUME;
    if (v.current_instrument) {
        x = x * clamp(v.current_instrument->it.global_volume, 0, IT_MAX_INSTRUMENT_GLOBAL_VOLUME) /
            IT_MAX_INSTRUMENT_GLOBAL_VOLUME;
    }
    x = x * clamp(v.it.channel_volume, 0, FULL_VOLUME) / FULL_VOLUME;
    x = x * v.voice.random_volume / UNITY;
    x = x * clamp(envelopes.volume, 0, IT_MAX_VOLUME * ENVELOPE_ONE) / (IT_MAX_VOLUME * ENVELOPE_ONE);
    x = x * clamp(v.fade_volume, 0, NO_FADE) / NO_FADE;
    x = x * clamp(player->global_volume, 0, FULL_VOLUME) / FULL_VOLUME;
    x = x * clamp(player->module.it.mix_volume, 0, IT_MAX_MIX_VOLUME) / IT_MAX_MIX_VOLUME;
    x = x * player->master_volume / UNITY;
    return clamp_volume(x);
}

// The pan (0..0x100000): the channel's with the note's pitch-pan and random
// offset, panbrello, the panning envelope (towards the nearer edge by at
// most the distance to it), then the song's separation.
std::int32_t final_pan(const ModulePlayer* player, Channel* v, const VoiceModulation& modulation,
                       const EnvelopeValues& envelopes) {
    if (player->rules.ignores_panning) return CENTRE_PAN;
    std::int32_t p = clamp(add_saturated(clamp(v->pan, 0, MAX_PAN), v->voice.pan_offset), 0, MAX_PAN);
    p = static_cast<std::int32_t>(static_cast<std::uint32_t>(p) * 256 / 255);
    if (modulation.panbrello) p = apply_panbrello(v, p);
    if (envelopes.pan != 0) {
        const std::int32_t room = p < CENTRE_PAN ? p : FULL_PAN - p;
        p += static_cast<std::int32_t>(std::int64_t{envelopes.pan} * room / (PITCH_SWING * ENVELOPE_ONE));
    }
    p = clamp(p, 0, FULL_PAN);
    const std::int32_t separation = clamp(player->module.it.separation, 0, IT_MAX_SEPARATION);
    return CENTRE_PAN + static_cast<std::int32_t>(std::int64_t{p - CENTRE_PAN} * separation / IT_MAX_SEPARATION);
}

// The filter's cutoff: the voice's, scaled by the filter envelope (-32..32
// taking it from nothing to all of it).
void update_filter(const ModulePlayer* player, Channel* v, const EnvelopeValues& envelopes) {
    std::int32_t cutoff = clamp(v->voice.filter_cutoff, 0, IT_FILTER_OPEN_CUTOFF) * IT_CUTOFF_ONE;
    if (envelopes.filter) cutoff = cutoff * (envelopes.pitch + PITCH_SWING * ENVELOPE_ONE) / (2 * PITCH_SWING * ENVELOPE_ONE);
    set_it_filter(&v->voice.filter, cutoff, v->voice.filter_resonance, player->mix_rate);
}

void update_step(ModulePlayer* player, Channel* v) {
    if (!v->sample || player->mix_rate <= 0) return;
    if (v->step_rate == player->mix_rate && v->step_period == v->output_period) return;
    std::uint32_t step, fraction;
    if (!period_step_fine(player, v->output_period, player->mix_rate, &step, &fraction)) return;
    v->step = step;
    v->voice.step_fraction = fraction;
    v->step_period = v->output_period;
    v->step_rate = player->mix_rate;
}

// A voice's sound for the tick: envelopes and fade-out move on, then its
// volumes, pan, step and filter follow.
void update_voice(ModulePlayer* player, Channel* v, const VoiceModulation& modulation, const TickContext& tick) {
    if (!v->sample || !v->voice.note_sample) {
        v->final_volume = v->left_volume = v->right_volume = 0;
        return;
    }
    const EnvelopeValues envelopes = run_envelopes(v);
    run_fade(v);
    std::int32_t note_volume = clamp_volume(v->channel_volume);
    if (modulation.tremolo) note_volume = tremolo_step(player, v, note_volume);
    if (v->tremor_mute) note_volume = 0;
    const bool muted = (player->module.channel_settings[v->voice.host & (MAX_CHANNELS - 1)].flags & CHANNEL_MUTED) != 0;
    v->final_volume = final_volume(player, *v, note_volume, envelopes, muted);
    v->final_pan = final_pan(player, v, modulation, envelopes);
    v->right_volume = ((v->final_pan >> 12) * v->final_volume) >> 8;
    v->left_volume = v->final_volume - v->right_volume;
    if (v->surround != 0) v->left_volume = -v->left_volume;

    v->period = clamp(v->period, v->min_period, v->max_period);
    v->output_period = v->period;
    if (modulation.arpeggio) apply_arpeggio(v);
    if (modulation.vibrato) vibrato_step(player, v, tick);
    std::int32_t units = sample_vibrato_units(player, v);
    if (!envelopes.filter) units += envelopes.pitch * PITCH_ENVELOPE_UNITS;
    v->output_period = shift_period_pitch(player, v->output_period, units);
    update_step(player, v);
    update_filter(player, v, envelopes);
}

// The tick on which a cell with SDx triggers: x, and SD0 as SD1 (both
// peers play it so), else the row's first.
std::int32_t note_delay_of(const PatternCell& cell) {
    constexpr std::int32_t LETTER_S = 19;
    if (cell.effect != LETTER_S || (cell.param >> 4) != 0xD) return 0;
    return (cell.param & 15) != 0 ? cell.param & 15 : 1;
}

}  // namespace

void process_impulse_tick(ModulePlayer* player, const PatternCell* row_cells, const TickContext& base) {
    const int count = playing_channel_count(player);
    for (int c = 0; c < count; ++c) {
        Channel* ch = &player->channels[c];
        TickContext tick = base;
        tick.trigger_tick = false;
        bool delay_pending = false;
        if (row_cells) {
            const std::int32_t delay = note_delay_of(row_cells[c]);
            tick.trigger_tick = player->tick == delay;
            delay_pending = player->tick < delay;
            if (tick.trigger_tick) trigger_cell(player, c, ch, row_cells[c]);
        }
        VoiceModulation modulation;
        if (!delay_pending) {
            run_volume_column(ch, tick, &modulation);
            run_effect_column(player, c, ch, tick, &modulation);
        }
        update_voice(player, ch, modulation, tick);
    }
    const VoiceModulation none;
    for (int i = 0; i < background_voice_count(player);) {
        Channel* v = &player->voices[i];
        update_voice(player, v, none, base);
        if (voice_finished(*v)) {
            release_voice(player, i);
        } else {
            ++i;
        }
    }
}

void restart_impulse_channels(ModulePlayer* player) {
    const Module& m = player->module;
    for (int c = 0; c < MAX_CHANNELS; ++c) {
        Channel& ch = player->channels[c];
        ch.it.channel_volume = clamp(m.it.channel_volume[c], 0, IT_MAX_VOLUME) * UNITY;
        ch.surround = (m.channel_settings[c].flags & CHANNEL_SURROUND) ? 1 : 0;
        ch.voice.host = c;
        ch.voice.note = NO_NOTE;
        ch.voice.random_volume = UNITY;
        ch.voice.filter_cutoff = IT_FILTER_OPEN_CUTOFF;
        ch.voice.filter.coefficients_for = -1;
        ch.it.new_note_action = IT_NNA_CUT;
    }
    player->voice_count = 0;
    player->global_volume = clamp(m.it.global_volume, 0, 2 * IT_MAX_VOLUME) * IT_GLOBAL_VOLUME_STEP;
}

}  // namespace trk
