// Volume column, effects and modulators.
//
// Continuous changes move on every tick of a row, the first included, by
// their amount x tick_fraction (12 fractional bits); fine changes move once,
// on the tick the cell triggered. Values that accumulate without a clamp of
// their own (periods, the global volume) saturate at the 32-bit limits, which
// changes nothing where the sum fits, and modulation positions wrap, which
// keeps the bits the wave index is taken from.
#include "effects.h"

#include <cstdint>

#include "pitch.h"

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

constexpr std::int32_t FULL_VOLUME = 0x40000;
constexpr std::int32_t MAX_PAN = 0xFF000;
constexpr std::int32_t FULL_PAN = 0x100000;
constexpr std::int32_t CENTRE_PAN = 0x80000;
constexpr std::int32_t SURROUND_PAN = 0x7F800;
constexpr std::int32_t ONE = 4096;
constexpr std::int32_t LAST_ENVELOPE_TICK = ENVELOPE_TICKS - 1;

std::int32_t clamp(std::int32_t v, std::int32_t low, std::int32_t high) {
    return v < low ? low : (v > high ? high : v);
}

// value + delta, held inside the 32-bit range.
std::int32_t add_saturated(std::int32_t value, std::int64_t delta) {
    const std::int64_t sum = std::int64_t{value} + delta;
    if (sum > INT32_MAX) return INT32_MAX;
    if (sum < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(sum);
}

// Modulation positions only matter through a few of their bits; they wrap.
std::int32_t advance_position(std::int32_t position, std::int32_t amount) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(position) + static_cast<std::uint32_t>(amount));
}

bool is_mod(const ModulePlayer* player) { return player->module.kind == MODULE_MOD; }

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

void volume_slide(Channel* ch, std::int32_t f) {
    ch->channel_volume = add_saturated(ch->channel_volume, std::int64_t{ch->volume_slide} * f);
}

void pan_slide(Channel* ch, std::int32_t f) {
    ch->pan = add_saturated(ch->pan, std::int64_t{ch->pan_slide} * f);
}

// The volume slide memory of A, 5 and 6: up by x, else down by y.
void set_volume_slide(const ModulePlayer* player, Channel* ch, std::int32_t p) {
    if (!is_mod(player) && p == 0) return;
    const std::int32_t x = p >> 4, y = p & 15;
    ch->volume_slide = x != 0 ? x : -y;
}

Instrument* instrument_at(ModulePlayer* player, std::int32_t index) {
    if (index < 0 || index >= player->module.instrument_count || index >= MAX_INSTRUMENTS) return nullptr;
    return player->module.instruments[index];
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

void multi_retrigger_step(Channel* ch) {
    if (ch->retrigger_interval != 0 && ch->retrigger_counter >= ch->retrigger_interval) {
        ch->position = 0;
        ch->retrigger_counter = 0;
        const int k = ch->retrigger_volume & 15;
        std::int64_t v;
        if (RETRIG_MULTIPLY[k] != 0) {
            v = (std::int64_t{ch->channel_volume} * RETRIG_MULTIPLY[k]) >> 4;
        } else {
            v = std::int64_t{ch->channel_volume} + RETRIG_ADD[k] * ONE;
        }
        ch->channel_volume = static_cast<std::int32_t>(v < 0 ? 0 : (v > FULL_VOLUME ? FULL_VOLUME : v));
    }
    ch->retrigger_counter += 1;
}

// 9xx, on a cell that started a note: the offset in 256-sample units (plus
// the high offset of X A), folded into the loop of a looped sample.
void sample_offset(Channel* ch, std::int32_t p) {
    if (ch->trigger_period == 0) return;
    if (p != 0) ch->offset_memory = p;
    // Both parts are bytes (0..255 and 0..15): o < 2^20, o x 4096 fits.
    std::uint32_t o = static_cast<std::uint32_t>(ch->offset_memory & 0xFF) * 256 +
                      static_cast<std::uint32_t>(ch->high_offset & 0xF) * 65536;
    const Sample* s = ch->sample;
    if (s && (s->play_flags & SAMPLE_LOOPED) && s->loop_length > 0 &&
        o >= static_cast<std::uint32_t>(s->length)) {
        const std::uint32_t start = static_cast<std::uint32_t>(s->loop_start);
        o = ((o - start) % static_cast<std::uint32_t>(s->loop_length)) + start;
    }
    ch->position = o * 4096;
}

void set_mod_panning(Channel* ch, std::int32_t p) {
    if (p == 0xA4) {
        ch->pan = SURROUND_PAN;
        ch->surround = 1;
    } else if (p <= 128) {
        ch->pan = p * 0x1FE0;
    }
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
    }
}

void tremor_step(Channel* ch, bool trigger_tick) {
    ch->tremor_mute = 0;
    if (trigger_tick) return;
    if (ch->tremor_counter >= ch->tremor_on) ch->tremor_mute = 1;
    ch->tremor_counter += 1;
    if (ch->tremor_counter >= ch->tremor_on + ch->tremor_off) ch->tremor_counter = 0;
}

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

}  // namespace

std::int32_t next_random(ModulePlayer* player) {
    player->random_seed = player->random_seed * 1103515245u + 12345u;
    return static_cast<std::int32_t>((player->random_seed >> 16) & 0x7FFF);
}

void run_volume_column(ModulePlayer* player, Channel* ch, const TickContext& tick, Modulation* modulation) {
    (void)player;
    const std::int32_t v = ch->volume_command & 0xFF;
    const std::int32_t h = v >> 4;
    std::int32_t x = v & 15;
    const std::int32_t f = tick.tick_fraction;
    const bool t = tick.trigger_tick;
    switch (h) {
    case 0x6: case 0x7: case 0x8: case 0x9: case 0xA: case 0xB: case 0xD: case 0xE:
        if (x == 0) {
            x = ch->volume_column_memory;
        } else {
            ch->volume_column_memory = x;
        }
        break;
    default:
        break;
    }
    switch (h) {
    case 0x1: case 0x2: case 0x3: case 0x4: case 0x5:
        if (t) ch->channel_volume = (v - 0x10) * ONE;
        break;
    case 0x6:
    case 0x7:
        if (t) ch->volume_slide = h == 0x6 ? -x : x;
        volume_slide(ch, f);
        break;
    case 0x8:
    case 0x9:
        if (t) {
            ch->fine_volume_slide = h == 0x8 ? -x : x;
            ch->channel_volume += ch->fine_volume_slide * ONE;
        }
        break;
    case 0xA:
        if (t) ch->vibrato_speed = x;
        modulation->vibrato = true;
        break;
    case 0xB:
        if (t) ch->vibrato_depth = x;
        modulation->vibrato = true;
        break;
    case 0xC:
        if (t) ch->pan = x * 0x11000;
        break;
    case 0xD:
    case 0xE:
        if (t) ch->pan_slide = h == 0xD ? -4 * x : 4 * x;
        pan_slide(ch, f);
        break;
    case 0xF:
        if (t && x != 0) ch->tone_porta_speed = 64 * x;
        tone_portamento_slide(ch, f);
        break;
    default:
        break;
    }
    ch->channel_volume = clamp(ch->channel_volume, 0, FULL_VOLUME);
    ch->pan = clamp(ch->pan, 0, MAX_PAN);
}

void run_effect(ModulePlayer* player, Channel* ch, const TickContext& tick, Modulation* modulation) {
    const std::int32_t c = ch->effect_code;
    const std::int32_t p = ch->effect_param;
    const std::int32_t x = p >> 4, y = p & 15;
    const std::int32_t f = tick.tick_fraction;
    const bool t = tick.trigger_tick;
    const bool mod = is_mod(player);
    if (c != CODE_TREMOR) ch->tremor_mute = 0;
    switch (c) {
    case 0x00:
        if (p == 0) break;
        if (t) {
            ch->arpeggio_period_low = note_period(player, ch->base_note + y, ch->finetune);
            ch->arpeggio_period_high = note_period(player, ch->base_note + x, ch->finetune);
            ch->arpeggio_tick = 0;
        }
        modulation->arpeggio = true;
        break;
    case 0x10:
    case 0x20:
        if (t && (mod || p != 0)) ch->porta_speed = 4 * p;
        ch->period = add_saturated(ch->period, (c == 0x10 ? -1 : 1) * std::int64_t{ch->porta_speed} * f);
        break;
    case 0x30:
        if (t && p != 0) ch->tone_porta_speed = 4 * p;
        tone_portamento_slide(ch, f);
        break;
    case 0x40:
        if (t) {
            if (y != 0) ch->vibrato_depth = y;
            if (x != 0) ch->vibrato_speed = x;
        }
        modulation->vibrato = true;
        break;
    case 0x50:
        if (t) set_volume_slide(player, ch, p);
        tone_portamento_slide(ch, f);
        volume_slide(ch, f);
        break;
    case 0x60:
        if (t) set_volume_slide(player, ch, p);
        modulation->vibrato = true;
        volume_slide(ch, f);
        break;
    case 0x70:
        if (t) {
            if (y != 0) ch->tremolo_depth = y;
            if (x != 0) ch->tremolo_speed = x;
        }
        modulation->tremolo = true;
        break;
    case 0x80:
        if (!t) break;
        ch->surround = 0;
        if (mod) {
            set_mod_panning(ch, p);
        } else {
            ch->pan = p * ONE;
        }
        break;
    case 0x90:
        if (t) sample_offset(ch, p);
        break;
    case 0xA0:
        if (t) set_volume_slide(player, ch, p);
        volume_slide(ch, f);
        break;
    case 0xB0:
        if (t && p >= player->order_pos) player->pending_order = p;
        break;
    case 0xC0:
        if (t) ch->channel_volume = p * ONE;
        break;
    case 0xD0:
        if (t) {
            player->pending_row = 10 * x + y;
            player->pending_order = player->order_pos + 1;
        }
        break;
    case 0xE1:
    case 0xE2:
        if (!t) break;
        if (mod || p != 0) ch->fine_porta_speed = 4 * p;
        ch->period = add_saturated(ch->period, (c == 0xE1 ? -1 : 1) * std::int64_t{ch->fine_porta_speed} * ONE);
        break;
    case 0xE3:
        if (t) ch->glissando = p != 0 ? 1 : 0;
        break;
    case 0xE4:
        if (t) ch->vibrato_wave = p;
        break;
    case 0xE5:
        if (t && mod) {
            ch->finetune = (p < 8 ? p : p - 16) * 16;
            ch->period = note_period(player, ch->base_note, ch->finetune);
            ch->base_period = ch->period;
        }
        break;
    case 0xE6:
        if (t) pattern_loop(player, ch, p);
        break;
    case 0xE7:
        if (t) ch->tremolo_wave = p;
        break;
    case 0xE8:
        if (t) ch->pan = p * 0x11000;
        break;
    case 0xE9:
        if (!t && player->tick % (p > 1 ? p : 1) == 0) retrigger_note(player, ch);
        break;
    case 0xEA:
    case 0xEB:
        if (!t) break;
        if (mod || p != 0) ch->fine_volume_slide = p;
        ch->channel_volume += (c == 0xEA ? 1 : -1) * ch->fine_volume_slide * ONE;
        break;
    case 0xEC:
        if (player->tick == p) ch->channel_volume = 0;
        break;
    case 0xEE:
        if (t) player->pattern_delay = p;
        break;
    case 0xF0:
        if (t && p != 0) {
            if (mod ? p <= 32 : p < 32) {
                player->speed = p;
            } else {
                player->tempo = p;
            }
        }
        break;
    case 0x100:
        if (t) player->global_volume = p * ONE;
        break;
    case 0x110:
        if (t && p != 0) player->global_volume_slide = x != 0 ? x : -y;
        player->global_volume = add_saturated(player->global_volume, std::int64_t{player->global_volume_slide} * f);
        break;
    case 0x140:
        if (t) ch->key_off = 1;
        break;
    case 0x150:
        if (t) {
            ch->volume_envelope_tick = p;
            ch->panning_envelope_tick = p;
        }
        break;
    case 0x190:
        if (t && p != 0) ch->pan_slide = y != 0 ? -4 * y : 4 * x;
        pan_slide(ch, f);
        break;
    case 0x1B0:
        if (t) {
            if (y != 0) ch->retrigger_interval = y;
            if (x != 0) ch->retrigger_volume = x;
        }
        multi_retrigger_step(ch);
        break;
    case CODE_TREMOR:
        if (t && p != 0) {
            ch->tremor_on = x + 1;
            ch->tremor_off = y + 1;
            ch->tremor_counter = 0;
        }
        tremor_step(ch, t);
        break;
    case 0x211:
    case 0x212:
        if (!t) break;
        if (p != 0) ch->extra_fine_porta_speed = p;
        ch->period = add_saturated(ch->period, (c == 0x211 ? -1 : 1) * std::int64_t{ch->extra_fine_porta_speed} * ONE);
        break;
    case 0x215:
        ch->panbrello_wave = p;
        break;
    case 0x216:
        if (t) player->fine_pattern_delay = p;
        break;
    case 0x219:
        if (p == 0) {
            ch->surround = 0;
        } else if (p == 1) {
            ch->pan = SURROUND_PAN;
            ch->surround = 1;
        }
        break;
    case 0x21A:
        ch->high_offset = p;
        break;
    case 0x220:
        if (t) {
            if (y != 0) ch->panbrello_depth = y;
            if (x != 0) ch->panbrello_speed = x;
        }
        modulation->panbrello = true;
        break;
    default:
        break;
    }
}

std::int32_t modulate_panning(ModulePlayer* player, Channel* ch, const TickContext& tick, const Modulation& modulation,
                              std::int32_t p) {
    (void)player;
    (void)tick;
    if (modulation.panbrello) {
        const std::uint32_t index = ((static_cast<std::uint32_t>(ch->panbrello_position) + 16) >> 2) & 63;
        const std::int32_t w = WAVE_TABLES[PANBRELLO_WAVES[ch->panbrello_wave & 3]][index];
        p += ((w * ch->panbrello_depth + 2) >> 3) * ONE;
        ch->panbrello_position = advance_position(ch->panbrello_position, ch->panbrello_speed);
        p = clamp(p, 0, FULL_PAN);
    }
    const Instrument* in = ch->current_instrument;
    if (in->panning_flags & ENVELOPE_ON) {
        const std::int32_t e = in->panning_table[envelope_index(&ch->panning_envelope_tick)] - 32;
        const std::int32_t q = p < CENTRE_PAN ? p : FULL_PAN - p;
        p += (e * q) / 32;
        p = clamp(p, 0, FULL_PAN);
        advance_envelope(&ch->panning_envelope_tick, in->panning_flags, in->panning_sustain,
                         in->panning_loop_start, in->panning_loop_end, ch->key_off);
    }
    return p;
}

std::int32_t modulate_volume(ModulePlayer* player, Channel* ch, const TickContext& tick, const Modulation& modulation,
                             std::int32_t v) {
    const Instrument* in = ch->current_instrument;
    if (modulation.tremolo) {
        const std::uint32_t index = (static_cast<std::uint32_t>(ch->tremolo_position) >> 12) & 63;
        const std::int32_t w = WAVE_TABLES[TREMOLO_WAVES[ch->tremolo_wave & 3]][index];
        ch->tremolo_position = advance_position(ch->tremolo_position, ch->tremolo_speed * tick.tick_fraction);
        v += w * (is_mod(player) ? 64 : 128) * ch->tremolo_depth;
        v = clamp(v, 0, FULL_VOLUME);
    }
    if (ch->tremor_mute != 0) v = 0;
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
    if (ch->key_off == 0) ch->fade_volume = 0x10000;
    v = (v * (ch->fade_volume >> 8)) >> 8;
    if (envelope_on) {
        v = (v * in->volume_table[envelope_index(&ch->volume_envelope_tick)]) >> 6;
        advance_envelope(&ch->volume_envelope_tick, in->volume_flags, in->volume_sustain, in->volume_loop_start,
                         in->volume_loop_end, ch->key_off);
        v = clamp(v, 0, FULL_VOLUME);
    }
    return v;
}

void modulate_period(ModulePlayer* player, Channel* ch, const TickContext& tick, const Modulation& modulation) {
    if (modulation.arpeggio) {
        if (ch->arpeggio_tick == 1) {
            ch->output_period = ch->arpeggio_period_low;
        } else if (ch->arpeggio_tick == 2) {
            ch->output_period = ch->arpeggio_period_high;
        }
        ch->arpeggio_tick += 1;
        if (ch->arpeggio_tick >= 3) ch->arpeggio_tick = 0;
    }
    if (ch->glissando != 0) {
        ch->output_period = nearest_note_period(player, ch->output_period, ch->finetune);
    }
    if (modulation.vibrato) {
        const std::uint32_t index = (static_cast<std::uint32_t>(ch->vibrato_position) >> 12) & 63;
        const std::int32_t w = WAVE_TABLES[VIBRATO_WAVES[ch->vibrato_wave & 3]][index];
        ch->vibrato_position = advance_position(ch->vibrato_position, ch->vibrato_speed * tick.tick_fraction);
        ch->output_period += w * 256 * ch->vibrato_depth;
    }
    const Instrument* in = ch->current_instrument;
    if (in->vibrato_depth != 0 && in->vibrato_rate != 0) {
        const std::int32_t depth = in->vibrato_depth * ONE;
        if (in->vibrato_sweep == 0) {
            ch->autovibrato_depth = depth;
        } else if (ch->key_off == 0 && ch->autovibrato_depth != depth) {
            // At full depth the sweep would add and cap again: no change.
            ch->autovibrato_depth += depth / in->vibrato_sweep;
            if (ch->autovibrato_depth > depth) ch->autovibrato_depth = depth;
        }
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
}

}  // namespace trk
