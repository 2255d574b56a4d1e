// Volume column, effects and modulators.
//
// Continuous changes move by their amount x tick_fraction (12 fractional
// bits): on every tick of a row, the first included, by a fraction for MOD
// and XM; by the whole amount on the ticks after a row's first where the
// rules say so (TickContext). Fine changes move once, on the tick the cell
// triggered. Values that accumulate without a clamp of
// their own (periods, the global volume) saturate at the 32-bit limits, which
// changes nothing where the sum fits, and modulation positions wrap, which
// keeps the bits the wave index is taken from.
#include "effects.h"

#include <cstdint>

#include "pitch.h"
#include "playback_common.h"

namespace trk {

// 0 sine, round(127 sin(2 pi i / 64)); 1 sine negated; 2 ramp down, -4 i
// below 32 and 127 - 4 (i - 32) above; 3 ramp up (2 negated); 4 square, 127
// then -127; 5 square negated; 6 fixed irregular values.
const std::int8_t WAVE_TABLES[7][64] = {
    {0,   12,   25,   37,   49,   60,   71,   81,   90,   98,   106,  112,  117,  122,  125,  126,
     127, 126,  125,  122,  117,  112,  106,  98,   90,   81,   71,   60,   49,   37,   25,   12,
     0,   -12,  -25,  -37,  -49,  -60,  -71,  -81,  -90,  -98,  -106, -112, -117, -122, -125, -126,
     -127, -126, -125, -122, -117, -112, -106, -98, -90,  -81,  -71,  -60,  -49,  -37,  -25,  -12},
    {0,    -12,  -25,  -37,  -49,  -60,  -71,  -81,  -90,  -98,  -106, -112, -117, -122, -125, -126,
     -127, -126, -125, -122, -117, -112, -106, -98,  -90,  -81,  -71,  -60,  -49,  -37,  -25,  -12,
     0,    12,   25,   37,   49,   60,   71,   81,   90,   98,   106,  112,  117,  122,  125,  126,
     127,  126,  125,  122,  117,  112,  106,  98,   90,   81,   71,   60,   49,   37,   25,   12},
    {0,   -4,  -8,  -12, -16, -20, -24, -28, -32, -36, -40, -44, -48, -52, -56, -60,
     -64, -68, -72, -76, -80, -84, -88, -92, -96, -100, -104, -108, -112, -116, -120, -124,
     127, 123, 119, 115, 111, 107, 103, 99,  95,  91,  87,  83,  79,  75,  71,  67,
     63,  59,  55,  51,  47,  43,  39,  35,  31,  27,  23,  19,  15,  11,  7,   3},
    {0,    4,    8,    12,   16,   20,   24,   28,   32,   36,   40,   44,   48,   52,   56,   60,
     64,   68,   72,   76,   80,   84,   88,   92,   96,   100,  104,  108,  112,  116,  120,  124,
     -127, -123, -119, -115, -111, -107, -103, -99,  -95,  -91,  -87,  -83,  -79,  -75,  -71,  -67,
     -63,  -59,  -55,  -51,  -47,  -43,  -39,  -35,  -31,  -27,  -23,  -19,  -15,  -11,  -7,   -3},
    {127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,
     127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,
     -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127,
     -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127},
    {-127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127,
     -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127, -127,
     127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,
     127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127,  127},
    {98,  -127, -43, 88,  102, 41,  -65, -94, 125, 20,  -71, -86,  -70, -32, -16, -96,
     17,  72,   107, -5,  116, -69, -62, -40, 10,  -61, 65,  109,  -18, -38, -13, -76,
     -23, 88,   21,  -94, 8,   106, 21,  -112, 6,  109, 20,  -88,  -30, 9,   -127, 118,
     42,  -34,  89,  -4,  -51, -72, 21,  -29, 112, 123, 84,  -101, -92, 98,  -54, -95},
};

namespace {

// Wave number (low two bits of a wave field) to table.
constexpr int VIBRATO_WAVES[4] = {0, 2, 4, 6};
constexpr int TREMOLO_WAVES[4] = {0, 2, 4, 6};
constexpr int PANBRELLO_WAVES[4] = {0, 2, 4, 6};
// Instrument vibrato type 0..3 to table; type 4 is random, 5 and up are 0.
constexpr int AUTOVIBRATO_WAVES[4] = {1, 5, 3, 2};
constexpr std::int32_t AUTOVIBRATO_RANDOM = 4;

// Multi-retrigger volume change by volume number: a factor in sixteenths,
// or when that is 0 an amount to add.
constexpr std::int32_t RETRIG_MULTIPLY[16] = {0, 0, 0, 0, 0, 0, 10, 8, 0, 0, 0, 0, 0, 0, 24, 32};
constexpr std::int32_t RETRIG_ADD[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};

constexpr std::int32_t FULL_PAN = 256 * UNITY;  // the range of final_pan
constexpr std::int32_t CENTRE_PAN = 128 * UNITY;
constexpr std::int32_t SURROUND_PAN = 0x7F800;  // 127.5
// A panning nibble x 17 spreads 0..15 over 0..255.
constexpr std::int32_t PAN_PER_NIBBLE = 17 * UNITY;
// MOD 8xx: 0..128 spread over 0..255 (p x 255 / 128); 8A4 is surround.
constexpr std::int32_t MOD_PAN_PER_STEP = 0x1FE0;
constexpr std::int32_t MOD_MAX_PAN_PARAM = 128;
constexpr std::int32_t MOD_SURROUND_PARAM = 0xA4;
// Fxx sets the speed below 32 and the tempo from 32 on; MOD reads 32 as a
// speed.
constexpr std::int32_t FIRST_TEMPO = 32;
constexpr std::int32_t LAST_ENVELOPE_TICK = ENVELOPE_TICKS - 1;

// Which way a period slide moves the pitch: up is a smaller period.
enum PitchDirection : std::int32_t { PITCH_UP = -1, PITCH_DOWN = 1 };

// value + delta, held inside the 32-bit range.
std::int32_t add_saturated(std::int32_t value, std::int64_t delta) {
    const std::int64_t sum = std::int64_t{value} + delta;
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(sum);
}

// value + amount x scale, held inside the 32-bit range: in 32 bits while
// nothing overflows (every slide of a real song), which on 32-bit targets
// spares the 64-bit arithmetic on every channel of every tick.
std::int32_t add_scaled_saturated(std::int32_t value, std::int32_t amount, std::int32_t scale) {
#if defined(__GNUC__)
    std::int32_t delta, sum;
    if (!__builtin_mul_overflow(amount, scale, &delta) && !__builtin_add_overflow(value, delta, &sum)) return sum;
#endif
    return add_saturated(value, std::int64_t{amount} * scale);
}

// Modulation positions only matter through a few of their bits; they wrap.
std::int32_t advance_position(std::int32_t position, std::int32_t amount) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(position) + static_cast<std::uint32_t>(amount));
}

bool is_mod(const ModulePlayer* player) { return player->module.kind == MODULE_MOD; }

std::int32_t wave_at(const int* waves, std::int32_t wave, std::uint32_t index) {
    return WAVE_TABLES[waves[wave & 3]][index];
}

// ------------------------------------------------------------------ slides

// Towards the target by speed x f, stopping there.
void tone_portamento_slide(Channel* ch, std::int32_t f) {
    if (ch->period < ch->porta_target) {
        const std::int32_t p = add_scaled_saturated(ch->period, ch->tone_porta_speed, f);
        ch->period = p > ch->porta_target ? ch->porta_target : p;
    } else if (ch->period > ch->porta_target) {
        const std::int32_t p = add_scaled_saturated(ch->period, -ch->tone_porta_speed, f);
        ch->period = p < ch->porta_target ? ch->porta_target : p;
    }
}

// period moved by speed x scale: scale is tick_fraction for a slide, UNITY
// for a fine slide.
void slide_period(Channel* ch, PitchDirection direction, std::int32_t speed, std::int32_t scale) {
    ch->period = add_scaled_saturated(ch->period, direction * speed, scale);
}

void volume_slide(Channel* ch, std::int32_t f) {
    ch->channel_volume = add_scaled_saturated(ch->channel_volume, ch->volume_slide, f);
}

void pan_slide(Channel* ch, std::int32_t f) {
    ch->pan = add_scaled_saturated(ch->pan, ch->pan_slide, f);
}

// ----------------------------------------------------------- volume column

// Commands that slide or set vibrato take an amount of 0 from the column's
// memory and store any other amount there.
constexpr std::uint32_t REMEMBERING_VOLUME_COMMANDS =
    (1u << VOL_SLIDE_DOWN) | (1u << VOL_SLIDE_UP) | (1u << VOL_FINE_SLIDE_DOWN) | (1u << VOL_FINE_SLIDE_UP) |
    (1u << VOL_VIBRATO_SPEED) | (1u << VOL_VIBRATO_DEPTH) | (1u << VOL_PANNING_SLIDE_LEFT) |
    (1u << VOL_PANNING_SLIDE_RIGHT);

// As a bit test and selections rather than branches: the command changes
// from channel to channel on every tick.
std::int32_t volume_column_amount(Channel* ch, VolumeCommand command, std::int32_t x) {
    const bool remembers = ((REMEMBERING_VOLUME_COMMANDS >> command) & 1) != 0;
    const std::int32_t amount = remembers && x == 0 ? ch->volume_column_memory : x;
    ch->volume_column_memory = remembers ? amount : ch->volume_column_memory;
    return amount;
}

// ----------------------------------------------------------------- effects

// One tick of the channel's effect, as the handlers read it.
struct EffectTick {
    std::int32_t code;
    std::int32_t p;     // the parameter,
    std::int32_t x, y;  // its upper and lower nibble
    bool trigger_tick;  // T: the tick on which the cell triggered
    std::int32_t tick_fraction;
    std::int32_t volume_slide_fraction;
    bool mod_rules;     // MODULE_MOD, where MOD and XM read a command differently
    bool pan_to_128;    // 8xx (S3M Xxx) pans over 0..128, with surround at A4
    bool retrigger_both_nibbles;  // PlaybackRules::retrigger_takes_both_nibbles
};

EffectTick effect_tick(const ModulePlayer* player, const Channel& ch, const TickContext& tick) {
    EffectTick e;
    e.code = ch.effect_code;
    e.p = ch.effect_param;
    e.x = e.p >> 4;
    e.y = e.p & 15;
    e.trigger_tick = tick.trigger_tick;
    e.tick_fraction = tick.tick_fraction;
    e.volume_slide_fraction = tick.volume_slide_fraction;
    e.mod_rules = is_mod(player);
    e.pan_to_128 = player->rules.panning != PANNING_SAMPLES;
    e.retrigger_both_nibbles = player->rules.retrigger_takes_both_nibbles;
    return e;
}

// The speed-and-depth commands (4xy, 7xy, Yxy) and Rxy keep what they had
// for a nibble of 0.
void keep_nonzero_nibbles(std::int32_t* from_x, std::int32_t* from_y, const EffectTick& e) {
    if (e.y != 0) *from_y = e.y;
    if (e.x != 0) *from_x = e.x;
}

// The modulators, and how they run.

void arpeggio(ModulePlayer* player, Channel* ch, const EffectTick& e, Modulation* modulation) {
    if (e.p == 0) return;  // 000: no effect at all
    if (e.trigger_tick) {
        ch->arpeggio_period_low = note_period(player, ch->base_note + e.y, ch->finetune);
        ch->arpeggio_period_high = note_period(player, ch->base_note + e.x, ch->finetune);
        ch->arpeggio_tick = 0;
    }
    modulation->arpeggio = true;
}

void vibrato(Channel* ch, const EffectTick& e, Modulation* modulation) {
    if (e.trigger_tick) keep_nonzero_nibbles(&ch->vibrato_speed, &ch->vibrato_depth, e);
    modulation->vibrato = true;
    modulation->fine_vibrato = e.code == FX_FINE_VIBRATO;
}

void tremolo(Channel* ch, const EffectTick& e, Modulation* modulation) {
    if (e.trigger_tick) keep_nonzero_nibbles(&ch->tremolo_speed, &ch->tremolo_depth, e);
    modulation->tremolo = true;
}

void panbrello(Channel* ch, const EffectTick& e, Modulation* modulation) {
    if (e.trigger_tick) keep_nonzero_nibbles(&ch->panbrello_speed, &ch->panbrello_depth, e);
    modulation->panbrello = true;
}

// Txy: on for x + 1 ticks, then muted for y + 1 ticks, counted from T.
void tremor(Channel* ch, const EffectTick& e) {
    if (e.trigger_tick && e.p != 0) {
        ch->tremor_on = e.x + 1;
        ch->tremor_off = e.y + 1;
        ch->tremor_counter = 0;
    }
    ch->tremor_mute = 0;
    if (e.trigger_tick) return;
    if (ch->tremor_counter >= ch->tremor_on) ch->tremor_mute = 1;
    ch->tremor_counter += 1;
    if (ch->tremor_counter >= ch->tremor_on + ch->tremor_off) ch->tremor_counter = 0;
}

// The period.

void portamento(Channel* ch, const EffectTick& e) {
    if (e.trigger_tick && (e.mod_rules || e.p != 0)) ch->porta_speed = 4 * e.p;
    slide_period(ch, e.code == FX_PORTA_UP ? PITCH_UP : PITCH_DOWN, ch->porta_speed, e.tick_fraction);
}

void tone_portamento(Channel* ch, const EffectTick& e) {
    if (e.trigger_tick && e.p != 0) ch->tone_porta_speed = 4 * e.p;
    tone_portamento_slide(ch, e.tick_fraction);
}

void fine_portamento(Channel* ch, const EffectTick& e) {
    if (e.mod_rules || e.p != 0) ch->fine_porta_speed = 4 * e.p;
    slide_period(ch, e.code == FX_FINE_PORTA_UP ? PITCH_UP : PITCH_DOWN, ch->fine_porta_speed, UNITY);
}

void extra_fine_portamento(Channel* ch, const EffectTick& e) {
    if (e.p != 0) ch->extra_fine_porta_speed = e.p;
    slide_period(ch, e.code == FX_EXTRA_FINE_PORTA_UP ? PITCH_UP : PITCH_DOWN, ch->extra_fine_porta_speed, UNITY);
}

// E5x (MOD only): the note again at finetune x, a signed nibble in
// sixteenths of a semitone.
void set_finetune(ModulePlayer* player, Channel* ch, std::int32_t p) {
    ch->finetune = (p < 8 ? p : p - 16) * 16;
    ch->period = note_period(player, ch->base_note, ch->finetune);
    ch->base_period = ch->period;
}

// The channel's and the global volume.

// The volume slide memory of A, 5 and 6: up by x, else down by y. MOD sets
// it from every parameter, XM keeps it for a parameter of 0.
void set_volume_slide(Channel* ch, const EffectTick& e) {
    if (!e.mod_rules && e.p == 0) return;
    ch->volume_slide = e.x != 0 ? e.x : -e.y;
}

void volume_slide_effect(Channel* ch, const EffectTick& e) {
    if (e.trigger_tick) set_volume_slide(ch, e);
    volume_slide(ch, e.volume_slide_fraction);
}

// 5xy: tone portamento on, the volume slide as Axy (the speed stays).
void tone_portamento_volume_slide(Channel* ch, const EffectTick& e) {
    tone_portamento_slide(ch, e.tick_fraction);
    volume_slide_effect(ch, e);
}

// 6xy: vibrato on with its parameters as they are, the volume slide as Axy.
void vibrato_volume_slide(Channel* ch, const EffectTick& e, Modulation* modulation) {
    modulation->vibrato = true;
    volume_slide_effect(ch, e);
}

void fine_volume_slide(Channel* ch, const EffectTick& e) {
    if (e.mod_rules || e.p != 0) ch->fine_volume_slide = e.p;
    ch->channel_volume += (e.code == FX_FINE_VOLUME_UP ? 1 : -1) * ch->fine_volume_slide * UNITY;
}

void global_volume_slide(ModulePlayer* player, const EffectTick& e) {
    if (e.trigger_tick && e.p != 0) player->global_volume_slide = e.x != 0 ? e.x : -e.y;
    player->global_volume = add_scaled_saturated(player->global_volume, player->global_volume_slide, e.tick_fraction);
}

// The panning.

// 8xx: XM pans 0..255; MOD pans 0..128, and 8A4 centres the channel with its
// left side negated (surround); other MOD values leave the panning.
void set_panning(Channel* ch, const EffectTick& e) {
    ch->surround = 0;
    if (!e.pan_to_128) {
        ch->pan = e.p * UNITY;
    } else if (e.p == MOD_SURROUND_PARAM) {
        ch->pan = SURROUND_PAN;
        ch->surround = 1;
    } else if (e.p <= MOD_MAX_PAN_PARAM) {
        ch->pan = e.p * MOD_PAN_PER_STEP;
    }
}

void panning_slide(Channel* ch, const EffectTick& e) {
    if (e.trigger_tick && e.p != 0) ch->pan_slide = e.y != 0 ? -4 * e.y : 4 * e.x;
    pan_slide(ch, e.tick_fraction);
}

// X90 switches surround off, X91 on (centred); other values do nothing.
void sound_control(Channel* ch, std::int32_t p) {
    if (p == 0) {
        ch->surround = 0;
    } else if (p == 1) {
        ch->pan = SURROUND_PAN;
        ch->surround = 1;
    }
}

// The sounding note and its sample.

// 9xx, on a cell that started a note: the offset in 256-sample units (plus
// the high offset of XAx), folded into the loop of a looped sample.
void sample_offset(Channel* ch, std::int32_t p) {
    if (ch->trigger_period == 0) return;
    if (p != 0) ch->offset_memory = p;
    // Both parts are bytes (0..255 and 0..15): o < 2^20, so the position fits.
    std::uint32_t o = static_cast<std::uint32_t>(ch->offset_memory & 0xFF) * 256 +
                      static_cast<std::uint32_t>(ch->high_offset & 0xF) * 65536;
    const Sample* s = ch->sample;
    if (s && (s->play_flags & SAMPLE_LOOPED) && s->loop_length > 0 &&
        o >= static_cast<std::uint32_t>(s->length)) {
        const std::uint32_t start = static_cast<std::uint32_t>(s->loop_start);
        o = ((o - start) % static_cast<std::uint32_t>(s->loop_length)) + start;
    }
    ch->position = o * SAMPLE_POSITION_ONE;
}

// E9x: restarts the sounding note from the start of its sample.
void retrigger_note(ModulePlayer* player, Channel* ch) {
    if (ch->instrument_index == -1) {
        ch->next_instrument = ch->current_instrument;
    } else {
        Instrument* instrument = instrument_at(player, ch->instrument_index);
        ch->next_instrument = instrument;
        ch->current_instrument = instrument;
        if (instrument) {
            const std::int32_t relative = ch->sample ? ch->sample->relative_note : 0;
            const std::int32_t n = ch->base_note - relative;
            if (n >= 0 && n < NOTE_COUNT) ch->sample = instrument->note_samples[n];
        }
    }
    ch->period = ch->base_period;
    ch->position = 0;
    ch->volume_envelope_tick = 0;
    ch->panning_envelope_tick = 0;
    ch->autovibrato_position = 0;
    ch->autovibrato_depth = 0;
}

// Rxy: every retrigger_interval ticks the sample restarts and its volume
// changes as retrigger_volume says. A note with an instrument, not the
// effect, resets the counter. A nibble of 0 keeps what the channel had,
// except where the rules take both nibbles as they stand: there an
// interval of 0 retriggers on every tick, like 1.
void multi_retrigger(Channel* ch, const EffectTick& e) {
    if (e.trigger_tick && e.retrigger_both_nibbles) {
        ch->retrigger_volume = e.x;
        ch->retrigger_interval = e.y != 0 ? e.y : 1;
    } else if (e.trigger_tick) {
        keep_nonzero_nibbles(&ch->retrigger_volume, &ch->retrigger_interval, e);
    }
    if (ch->retrigger_interval != 0 && ch->retrigger_counter >= ch->retrigger_interval) {
        ch->position = 0;
        ch->retrigger_counter = 0;
        const int k = ch->retrigger_volume & 15;
        std::int64_t v;
        if (RETRIG_MULTIPLY[k] != 0) {
            v = (std::int64_t{ch->channel_volume} * RETRIG_MULTIPLY[k]) >> 4;
        } else {
            v = std::int64_t{ch->channel_volume} + RETRIG_ADD[k] * UNITY;
        }
        ch->channel_volume = static_cast<std::int32_t>(v < 0 ? 0 : (v > FULL_VOLUME ? FULL_VOLUME : v));
    }
    ch->retrigger_counter += 1;
}

// Where the song goes after the row, and how long the row lasts.

// A jump backwards is ignored, one to the current position is not; where
// the song ends at a row played before, every jump is taken.
void position_jump(ModulePlayer* player, const EffectTick& e) {
    if (e.p >= player->order_pos || player->rules.song_end == SONG_END_AT_REPEATED_ROW)
        player->pending_order = e.p;
}

// Dxy: the next order position at row 10 x + y (decimal digits).
void pattern_break(ModulePlayer* player, const EffectTick& e) {
    player->pending_row = 10 * e.x + e.y;
    player->pending_order = player->order_pos + 1;
}

void pattern_loop(ModulePlayer* player, Channel* ch, std::int32_t p) {
    if (p == 0) {
        if (ch->loop_row != player->row) {
            ch->loop_row = player->row;
            ch->loop_count = 0;
        }
    } else if (ch->loop_count < p) {
        ch->loop_count += 1;
        player->pending_row = ch->loop_row;
        // The loop's rows play again without ending the song.
        for (std::int32_t row = ch->loop_row; row <= player->row; ++row)
            mark_row_played(player, player->order_pos, row, false);
    }
}

// S2x: the note again at the middle-C rate of Scream Tracker's finetune x
// (8 is the standard 8363 Hz).
constexpr std::int32_t SCREAM_FINETUNE_HZ[16] = {7895, 7941, 7985, 8046, 8107, 8169, 8232, 8280,
                                                 8363, 8413, 8463, 8529, 8581, 8651, 8723, 8757};

void set_middle_c(ModulePlayer* player, Channel* ch, std::int32_t p) {
    ch->finetune = SCREAM_FINETUNE_HZ[p & 15];
    ch->period = note_period(player, ch->base_note, ch->finetune);
    ch->base_period = ch->period;
}

void set_speed_or_tempo(ModulePlayer* player, const EffectTick& e) {
    if (e.p == 0) return;
    if (e.mod_rules ? e.p <= FIRST_TEMPO : e.p < FIRST_TEMPO) {
        player->speed = e.p;
    } else {
        player->tempo = e.p;
    }
}

// -------------------------------------------------------------- modulators

// Envelope advance: holds on the sustain tick until key off, then loops.
void advance_envelope(std::int32_t* tick, std::int32_t flags, std::int32_t sustain, std::int32_t loop_start,
                      std::int32_t loop_end, std::int32_t key_off) {
    if (!((flags & ENVELOPE_SUSTAIN) && key_off == 0 && *tick == sustain)) *tick += 1;
    if ((flags & ENVELOPE_LOOP) && *tick >= loop_end) *tick = loop_start;
}

std::int32_t envelope_index(std::int32_t* tick) {
    *tick = clamp(*tick, 0, LAST_ENVELOPE_TICK);
    return *tick;
}

std::int32_t panbrello_step(Channel* ch, std::int32_t p) {
    const std::uint32_t index = ((static_cast<std::uint32_t>(ch->panbrello_position) + 16) >> 2) & 63;
    const std::int32_t w = wave_at(PANBRELLO_WAVES, ch->panbrello_wave, index);
    p += ((w * ch->panbrello_depth + 2) >> 3) * UNITY;
    ch->panbrello_position = advance_position(ch->panbrello_position, ch->panbrello_speed);
    return clamp(p, 0, FULL_PAN);
}

// The envelope moves the panning towards the nearer edge by at most the
// distance to it.
std::int32_t panning_envelope_step(Channel* ch, const Instrument* in, std::int32_t p) {
    const std::int32_t e = in->panning_table[envelope_index(&ch->panning_envelope_tick)] - 32;
    const std::int32_t q = p < CENTRE_PAN ? p : FULL_PAN - p;
    p += (e * q) / 32;
    p = clamp(p, 0, FULL_PAN);
    advance_envelope(&ch->panning_envelope_tick, in->panning_flags, in->panning_sustain, in->panning_loop_start,
                     in->panning_loop_end, ch->key_off);
    return p;
}

std::int32_t tremolo_step(const ModulePlayer* player, Channel* ch, std::int32_t f, std::int32_t v) {
    const std::uint32_t index = (static_cast<std::uint32_t>(ch->tremolo_position) >> 12) & 63;
    const std::int32_t w = wave_at(TREMOLO_WAVES, ch->tremolo_wave, index);
    ch->tremolo_position = advance_position(ch->tremolo_position, ch->tremolo_speed * f);
    v += w * player->rules.tremolo_unit * ch->tremolo_depth;
    return clamp(v, 0, FULL_VOLUME);
}

// A key off cuts a note without volume envelope at once; with one, the note
// fades by 2 x fadeout per tick out of NO_FADE.
std::int32_t key_off_step(Channel* ch, const Instrument* in, std::int32_t v) {
    const bool envelope_on = (in->volume_flags & ENVELOPE_ON) != 0;
    if (ch->key_off == 1 && !envelope_on) {
        ch->channel_volume = 0;
        v = 0;
        ch->key_off = 0;
    }
    if (ch->key_off == 1 && envelope_on) {
        ch->fade_volume -= 2 * in->fadeout;
        if (ch->fade_volume < 0) ch->fade_volume = 0;
    }
    if (ch->key_off == 0) ch->fade_volume = NO_FADE;
    // Without a fade (v * 256) >> 8 is v.
    return ch->fade_volume == NO_FADE ? v : (v * (ch->fade_volume >> 8)) >> 8;
}

std::int32_t volume_envelope_step(Channel* ch, const Instrument* in, std::int32_t v) {
    v = (v * in->volume_table[envelope_index(&ch->volume_envelope_tick)]) >> 6;
    advance_envelope(&ch->volume_envelope_tick, in->volume_flags, in->volume_sustain, in->volume_loop_start,
                     in->volume_loop_end, ch->key_off);
    return clamp(v, 0, FULL_VOLUME);
}

// The low nibble's note sounds first, then the high nibble's; the other
// way round with high_first.
void arpeggio_step(Channel* ch, bool high_first) {
    if (ch->arpeggio_tick == 1) {
        ch->output_period = high_first ? ch->arpeggio_period_high : ch->arpeggio_period_low;
    } else if (ch->arpeggio_tick == 2) {
        ch->output_period = high_first ? ch->arpeggio_period_low : ch->arpeggio_period_high;
    }
    ch->arpeggio_tick += 1;
    if (ch->arpeggio_tick >= 3) ch->arpeggio_tick = 0;
}

// Period units per wave step and depth step of the vibrato, and of the fine
// vibrato, a quarter as deep.
constexpr std::int32_t VIBRATO_UNIT = 256;
constexpr std::int32_t FINE_VIBRATO_UNIT = VIBRATO_UNIT / 4;

void vibrato_step(Channel* ch, std::int32_t f, std::int32_t unit) {
    const std::uint32_t index = (static_cast<std::uint32_t>(ch->vibrato_position) >> 12) & 63;
    const std::int32_t w = wave_at(VIBRATO_WAVES, ch->vibrato_wave, index);
    ch->vibrato_position = advance_position(ch->vibrato_position, ch->vibrato_speed * f);
    ch->output_period += w * unit * ch->vibrato_depth;
}

// The instrument's vibrato reaches its depth over vibrato_sweep ticks (at
// once without a sweep) and stops deepening after a key off.
void sweep_auto_vibrato(Channel* ch, const Instrument* in) {
    const std::int32_t depth = in->vibrato_depth * UNITY;
    if (in->vibrato_sweep == 0) {
        ch->autovibrato_depth = depth;
    } else if (ch->key_off == 0 && ch->autovibrato_depth != depth) {
        // At full depth the sweep would add and cap again: no change.
        ch->autovibrato_depth += depth / in->vibrato_sweep;
        if (ch->autovibrato_depth > depth) ch->autovibrato_depth = depth;
    }
}

void auto_vibrato_step(ModulePlayer* player, Channel* ch, const Instrument* in) {
    sweep_auto_vibrato(ch, in);
    ch->autovibrato_position = advance_position(ch->autovibrato_position, in->vibrato_rate);
    std::int32_t type = in->vibrato_type;
    if (type < 0 || type > AUTOVIBRATO_RANDOM) type = 0;
    if (type == AUTOVIBRATO_RANDOM) {
        const std::int32_t r = next_random(player);
        ch->output_period += (((r & 0x1FF) - 256) * ch->autovibrato_depth) >> 7;
    } else {
        const std::uint32_t index = (static_cast<std::uint32_t>(ch->autovibrato_position) >> 2) & 63;
        const std::int32_t w = WAVE_TABLES[AUTOVIBRATO_WAVES[type]][index];
        ch->output_period += (w * ch->autovibrato_depth) >> 7;
    }
}

}  // namespace

std::int32_t apply_panbrello(Channel* ch, std::int32_t pan) { return panbrello_step(ch, pan); }
void apply_arpeggio(Channel* ch) { arpeggio_step(ch, false); }

std::int32_t next_random(ModulePlayer* player) {
    player->random_seed = player->random_seed * 1103515245u + 12345u;
    return static_cast<std::int32_t>((player->random_seed >> 16) & 0x7FFF);
}

void run_volume_column(Channel* ch, const TickContext& tick, Modulation* modulation) {
    const std::int32_t v = ch->volume_command & 0xFF;
    const VolumeCommand command = volume_command_of(v);
    const std::int32_t x = volume_column_amount(ch, command, v & 15);
    const std::int32_t f = tick.tick_fraction;
    const bool t = tick.trigger_tick;
    switch (command) {
    case VOL_NONE:
        break;
    case VOL_SET_VOLUME_0:
    case VOL_SET_VOLUME_16:
    case VOL_SET_VOLUME_32:
    case VOL_SET_VOLUME_48:
    case VOL_SET_VOLUME_64:
        if (t) ch->channel_volume = (v - VOLUME_BYTE_OF_VOLUME_0) * UNITY;
        break;
    case VOL_SLIDE_DOWN:
    case VOL_SLIDE_UP:
        if (t) ch->volume_slide = command == VOL_SLIDE_DOWN ? -x : x;
        volume_slide(ch, f);
        break;
    case VOL_FINE_SLIDE_DOWN:
    case VOL_FINE_SLIDE_UP:
        if (!t) break;
        ch->fine_volume_slide = command == VOL_FINE_SLIDE_DOWN ? -x : x;
        ch->channel_volume += ch->fine_volume_slide * UNITY;
        break;
    case VOL_VIBRATO_SPEED:
        if (t) ch->vibrato_speed = x;
        modulation->vibrato = true;
        break;
    case VOL_VIBRATO_DEPTH:
        if (t) ch->vibrato_depth = x;
        modulation->vibrato = true;
        break;
    case VOL_SET_PANNING:
        if (t) ch->pan = x * PAN_PER_NIBBLE;
        break;
    case VOL_PANNING_SLIDE_LEFT:
    case VOL_PANNING_SLIDE_RIGHT:
        if (t) ch->pan_slide = command == VOL_PANNING_SLIDE_LEFT ? -4 * x : 4 * x;
        pan_slide(ch, f);
        break;
    case VOL_TONE_PORTA:
        if (t && x != 0) ch->tone_porta_speed = 64 * x;
        tone_portamento_slide(ch, f);
        break;
    }
    // Values above 64 from the set commands, and the slides, end here.
    ch->channel_volume = clamp(ch->channel_volume, 0, FULL_VOLUME);
    ch->pan = clamp(ch->pan, 0, MAX_PAN);
}

// One line per code, grouped by what the effect changes. On T a command sets
// its memories; a slide moves its value on every tick by its amount x
// tick_fraction.
void run_effect(ModulePlayer* player, Channel* ch, const TickContext& tick, Modulation* modulation) {
    const EffectTick e = effect_tick(player, *ch, tick);
    const bool t = e.trigger_tick;
    // Tremor mutes only on the ticks of its own command.
    if (e.code != FX_TREMOR) ch->tremor_mute = 0;
    switch (e.code) {
    // The modulators, and how they run.
    case FX_ARPEGGIO: arpeggio(player, ch, e, modulation); break;
    case FX_VIBRATO: case FX_FINE_VIBRATO: vibrato(ch, e, modulation); break;
    case FX_TREMOLO: tremolo(ch, e, modulation); break;
    case FX_PANBRELLO: panbrello(ch, e, modulation); break;
    case FX_TREMOR: tremor(ch, e); break;
    case FX_GLISSANDO: if (t) ch->glissando = e.p != 0 ? 1 : 0; break;
    case FX_VIBRATO_WAVEFORM: if (t) ch->vibrato_wave = e.p; break;
    case FX_TREMOLO_WAVEFORM: if (t) ch->tremolo_wave = e.p; break;
    case FX_PANBRELLO_WAVEFORM: ch->panbrello_wave = e.p; break;
    // The period.
    case FX_PORTA_UP: case FX_PORTA_DOWN: portamento(ch, e); break;
    case FX_TONE_PORTA: tone_portamento(ch, e); break;
    case FX_FINE_PORTA_UP: case FX_FINE_PORTA_DOWN: if (t) fine_portamento(ch, e); break;
    case FX_EXTRA_FINE_PORTA_UP: case FX_EXTRA_FINE_PORTA_DOWN: if (t) extra_fine_portamento(ch, e); break;
    case FX_SET_FINETUNE: if (t && e.mod_rules) set_finetune(player, ch, e.p); break;
    case FX_SET_MIDDLE_C: if (t) set_middle_c(player, ch, e.p); break;
    // The channel's and the global volume.
    case FX_VOLUME_SLIDE: volume_slide_effect(ch, e); break;
    case FX_TONE_PORTA_VOLUME_SLIDE: tone_portamento_volume_slide(ch, e); break;
    case FX_VIBRATO_VOLUME_SLIDE: vibrato_volume_slide(ch, e, modulation); break;
    case FX_SET_VOLUME: if (t) ch->channel_volume = e.p * UNITY; break;
    case FX_FINE_VOLUME_UP: case FX_FINE_VOLUME_DOWN: if (t) fine_volume_slide(ch, e); break;
    case FX_GLOBAL_VOLUME: if (t) player->global_volume = e.p * UNITY; break;
    case FX_GLOBAL_VOLUME_SLIDE: global_volume_slide(player, e); break;
    // The panning.
    case FX_SET_PANNING: if (t) set_panning(ch, e); break;
    case FX_COARSE_PANNING: if (t) ch->pan = e.p * PAN_PER_NIBBLE; break;
    case FX_PANNING_SLIDE: panning_slide(ch, e); break;
    case FX_SOUND_CONTROL: sound_control(ch, e.p); break;
    // The sounding note and its sample.
    case FX_SAMPLE_OFFSET: if (t) sample_offset(ch, e.p); break;
    case FX_HIGH_OFFSET: ch->high_offset = e.p; break;
    case FX_RETRIGGER: if (!t && player->tick % (e.p > 1 ? e.p : 1) == 0) retrigger_note(player, ch); break;
    case FX_MULTI_RETRIGGER: multi_retrigger(ch, e); break;
    case FX_NOTE_CUT: if (player->tick == e.p) ch->channel_volume = 0; break;
    case FX_KEY_OFF: if (t) ch->key_off = 1; break;
    case FX_ENVELOPE_POSITION: if (t) ch->volume_envelope_tick = ch->panning_envelope_tick = e.p; break;
    // Where the song goes after the row, and how long the row lasts.
    case FX_POSITION_JUMP: if (t) position_jump(player, e); break;
    case FX_PATTERN_BREAK: if (t) pattern_break(player, e); break;
    case FX_PATTERN_LOOP: if (t) pattern_loop(player, ch, e.p); break;
    case FX_PATTERN_DELAY: if (t) player->pattern_delay = e.p; break;
    case FX_FINE_PATTERN_DELAY: if (t) player->fine_pattern_delay = e.p; break;
    case FX_SPEED_TEMPO: if (t) set_speed_or_tempo(player, e); break;
    case FX_SET_SPEED: if (t && e.p != 0) player->speed = e.p; break;
    case FX_SET_TEMPO: if (t && e.p != 0) player->tempo = e.p; break;
    // Every other code does nothing.
    default: break;
    }
}

std::int32_t modulate_panning(Channel* ch, const Modulation& modulation, std::int32_t p) {
    if (modulation.panbrello) p = panbrello_step(ch, p);
    const Instrument* in = ch->current_instrument;
    if (in->panning_flags & ENVELOPE_ON) p = panning_envelope_step(ch, in, p);
    return p;
}

std::int32_t modulate_volume(ModulePlayer* player, Channel* ch, const TickContext& tick, const Modulation& modulation,
                             std::int32_t v) {
    const Instrument* in = ch->current_instrument;
    if (modulation.tremolo) v = tremolo_step(player, ch, tick.tick_fraction, v);
    if (ch->tremor_mute != 0) v = 0;
    v = key_off_step(ch, in, v);
    if (in->volume_flags & ENVELOPE_ON) v = volume_envelope_step(ch, in, v);
    return v;
}

namespace {

// On the tick its note triggered, a channel whose period nothing has moved
// yet sounds a note's own period, which glissando leaves as it is.
bool sounds_triggered_note(const ModulePlayer* player, const Channel* ch, const TickContext& tick) {
    return tick.trigger_tick && ch->trigger_period != 0 && ch->output_period == ch->trigger_period &&
           ch->finetune == ch->trigger_finetune && notes_are_their_own_nearest(player);
}

}  // namespace

void modulate_period(ModulePlayer* player, Channel* ch, const TickContext& tick, const Modulation& modulation) {
    if (modulation.arpeggio) arpeggio_step(ch, player->rules.arpeggio_high_nibble_first);
    // The note range pays for itself over the ticks of a slide, not on a
    // tick that has just set the pitch.
    if (ch->glissando != 0 && !sounds_triggered_note(player, ch, tick)) {
        ch->output_period = tick.trigger_tick
                                ? nearest_note_period(player, ch->output_period, ch->finetune)
                                : nearest_note_period(player, ch->output_period, ch->finetune, &ch->glissando_range);
    }
    if (modulation.vibrato)
        vibrato_step(ch, tick.tick_fraction, modulation.fine_vibrato ? FINE_VIBRATO_UNIT : VIBRATO_UNIT);
    const Instrument* in = ch->current_instrument;
    if (in->vibrato_depth != 0 && in->vibrato_rate != 0) auto_vibrato_step(player, ch, in);
}

}  // namespace trk
