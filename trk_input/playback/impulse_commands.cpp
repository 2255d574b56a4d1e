// Impulse Tracker's commands, as its technical document and manual describe
// them, mapped onto the player's effects. Where a letter does what a MOD,
// XM or S3M effect does, it becomes that effect with an explicit parameter
// (its memory already applied); the rest become the FX_IT_ codes that
// impulse_player.cpp plays.
#include "impulse_commands.h"

#include "effect_codes.h"

namespace trk {
namespace {

enum Letter : std::int32_t {
    LETTER_A = 1, LETTER_B, LETTER_C, LETTER_D, LETTER_E, LETTER_F, LETTER_G, LETTER_H, LETTER_I, LETTER_J,
    LETTER_K, LETTER_L, LETTER_M, LETTER_N, LETTER_O, LETTER_P, LETTER_Q, LETTER_R, LETTER_S, LETTER_T,
    LETTER_U, LETTER_V, LETTER_W, LETTER_X, LETTER_Y, LETTER_Z,
};

// S sub-commands (the parameter's upper nibble).
enum SpecialCommand : std::int32_t {
    S_VIBRATO_WAVEFORM = 0x3, S_TREMOLO_WAVEFORM = 0x4, S_PANBRELLO_WAVEFORM = 0x5, S_FINE_PATTERN_DELAY = 0x6,
    S_INSTRUMENT_CONTROL = 0x7, S_PANNING = 0x8, S_SOUND_CONTROL = 0x9, S_HIGH_OFFSET = 0xA, S_PATTERN_LOOP = 0xB,
    S_NOTE_CUT = 0xC, S_NOTE_DELAY = 0xD, S_PATTERN_DELAY = 0xE, S_MACRO_SELECT = 0xF,
};

// S70..S72 act on the channel's background notes, S73..S76 set the new-note
// action of its note, S77..S7C switch its envelopes.
constexpr std::int32_t S7_FIRST_NEW_NOTE_ACTION = 3;
constexpr std::int32_t S7_FIRST_ENVELOPE_SWITCH = 7;
constexpr std::int32_t S7_LAST_ENVELOPE_SWITCH = 0xC;
constexpr std::int32_t LAST_WAVEFORM = 3;

constexpr std::int32_t FINE_SLIDE = 0xF0;
constexpr std::int32_t EXTRA_FINE_SLIDE = 0xE0;
constexpr std::int32_t NIBBLE_F = 0xF;
constexpr std::int32_t FIRST_TEMPO = 0x20;
constexpr std::int32_t TEMPO_SLIDE_UP = 0x10;
constexpr std::int32_t MAX_CHANNEL_VOLUME = 64;
constexpr std::int32_t MAX_GLOBAL_VOLUME = 128;

// The volume column: ten values per command. From 65 the slides come in
// groups of ten: fine up, fine down (75), up (85), down (95), pitch down
// (105), pitch up (115).
constexpr std::int32_t VOLUME_COLUMN_MAX_VOLUME = 64;
constexpr std::int32_t VOLUME_COLUMN_FINE_UP = 65;
constexpr std::int32_t VOLUME_COLUMN_LAST_SLIDE = 124;
constexpr std::int32_t VOLUME_COLUMN_PAN = 128;
constexpr std::int32_t VOLUME_COLUMN_LAST_PAN = 192;
constexpr std::int32_t VOLUME_COLUMN_TONE_PORTA = 193;
constexpr std::int32_t VOLUME_COLUMN_VIBRATO = 203;
constexpr std::int32_t VOLUME_COLUMN_LAST_VIBRATO = 212;
// g1..g9 slide like these Gxx.
constexpr std::int32_t VOLUME_COLUMN_PORTA_SPEEDS[10] = {0, 1, 4, 8, 16, 32, 64, 96, 128, 255};
// e and f slide like Exx and Fxx of four times their amount.
constexpr std::int32_t VOLUME_COLUMN_PITCH_FACTOR = 4;

constexpr EffectCommand IGNORED = {FX_IGNORED, 0};

// The memory slot of a letter: the commands that share a memory use one.
std::int32_t memory_slot(const PlaybackRules& rules, std::int32_t letter) {
    switch (letter) {
    case LETTER_K: case LETTER_L: return LETTER_D;
    case LETTER_F: return LETTER_E;
    case LETTER_G: return rules.linked_portamento ? LETTER_E : LETTER_G;
    default: return letter;
    }
}

bool has_memory(std::int32_t letter) {
    switch (letter) {
    case LETTER_D: case LETTER_E: case LETTER_F: case LETTER_G: case LETTER_I: case LETTER_J: case LETTER_K:
    case LETTER_L: case LETTER_N: case LETTER_O: case LETTER_P: case LETTER_Q: case LETTER_S: case LETTER_T:
    case LETTER_W:
        return true;
    default:
        return false;
    }
}

std::int32_t recall(const PlaybackRules& rules, Channel* ch, std::int32_t letter, std::int32_t param) {
    if (!has_memory(letter)) return param;
    std::uint8_t& memory = ch->it.memory[memory_slot(rules, letter)];
    if (param == 0) return memory;
    memory = static_cast<std::uint8_t>(param);
    return param;
}

// Dxy and its kin, tested in this order: Dx0 slides up by x on every tick,
// D0x down by y, DxF up by x at once, DFx down by x at once. D's own ticks
// slide up (down) by 15 at once too for DF0 (D0F), as Scream Tracker's fast
// slides did. Any other parameter does nothing.
std::int32_t volume_slide(std::int32_t param, bool fast_f) {
    const std::int32_t x = param >> 4, y = param & 15;
    if (y == 0) return slide_param(x, fast_f && x == NIBBLE_F ? x : 0);
    if (x == 0) return slide_param(-y, fast_f && y == NIBBLE_F ? -y : 0);
    if (y == NIBBLE_F) return slide_param(0, x);
    if (x == NIBBLE_F) return slide_param(0, -y);
    return slide_param(0, 0);
}

// Exx / Fxx: a slide by 4 xx per tick, EFx / FFx one by 4 x at once, EEx
// / FEx one by x at once (the effects' own units).
EffectCommand portamento(std::int32_t param, bool up) {
    if (param >= FINE_SLIDE) return {up ? FX_FINE_PORTA_UP : FX_FINE_PORTA_DOWN, param & 15};
    if (param >= EXTRA_FINE_SLIDE) return {up ? FX_EXTRA_FINE_PORTA_UP : FX_EXTRA_FINE_PORTA_DOWN, param & 15};
    return {up ? FX_PORTA_UP : FX_PORTA_DOWN, param};
}

void keep_nibbles(std::int32_t param, std::int32_t* x_field, std::int32_t* y_field) {
    if (param >> 4) *x_field = param >> 4;
    if (param & 15) *y_field = param & 15;
}

EffectCommand vibrato(const PlaybackRules& rules, Channel* ch, std::int32_t param, bool fine) {
    if (param >> 4) ch->vibrato_speed = param >> 4;
    if (param & 15) ch->vibrato_depth = impulse_vibrato_depth(rules, param & 15, fine);
    return {fine ? FX_IT_FINE_VIBRATO : FX_IT_VIBRATO, param};
}

EffectCommand special(const PlaybackRules& rules, std::int32_t param) {
    const std::int32_t x = param & 15;
    switch (param >> 4) {
    case S_VIBRATO_WAVEFORM: return x <= LAST_WAVEFORM ? EffectCommand{FX_VIBRATO_WAVEFORM, x} : IGNORED;
    case S_TREMOLO_WAVEFORM: return x <= LAST_WAVEFORM ? EffectCommand{FX_TREMOLO_WAVEFORM, x} : IGNORED;
    case S_PANBRELLO_WAVEFORM: return x <= LAST_WAVEFORM ? EffectCommand{FX_PANBRELLO_WAVEFORM, x} : IGNORED;
    case S_FINE_PATTERN_DELAY: return {FX_FINE_PATTERN_DELAY, x};
    case S_INSTRUMENT_CONTROL:
        if (x < S7_FIRST_NEW_NOTE_ACTION) return {FX_IT_PAST_NOTE_ACTION, x};
        if (x < S7_FIRST_ENVELOPE_SWITCH) return {FX_IT_NEW_NOTE_ACTION, x - S7_FIRST_NEW_NOTE_ACTION};
        return x <= S7_LAST_ENVELOPE_SWITCH ? EffectCommand{FX_IT_ENVELOPE_SWITCH, x} : IGNORED;
    case S_PANNING: return rules.ignores_panning ? IGNORED : EffectCommand{FX_COARSE_PANNING, x};
    case S_SOUND_CONTROL: return {FX_IT_SURROUND, x};
    case S_HIGH_OFFSET: return {FX_HIGH_OFFSET, x};
    case S_PATTERN_LOOP: return {FX_PATTERN_LOOP, x};
    case S_NOTE_CUT: return {FX_IT_NOTE_CUT, x};
    case S_NOTE_DELAY: return {FX_NOTE_DELAY, x};
    case S_PATTERN_DELAY: return {FX_PATTERN_DELAY, x};
    case S_MACRO_SELECT: return {FX_IT_MACRO_SELECT, x};
    // S0x (filter), S1x (glissando) and S2x (finetune) are Scream
    // Tracker's, which IT does not play.
    default: return IGNORED;
    }
}

EffectCommand tempo(std::int32_t param) {
    if (param >= FIRST_TEMPO) return {FX_SET_TEMPO, param};
    if (param >= TEMPO_SLIDE_UP) return {FX_IT_TEMPO_SLIDE, param & 15};
    return param != 0 ? EffectCommand{FX_IT_TEMPO_SLIDE, -(param & 15)} : IGNORED;
}

}  // namespace

std::int32_t impulse_vibrato_depth(const PlaybackRules& rules, std::int32_t y, bool fine) {
    const std::int32_t depth = fine ? y : 4 * y;
    return rules.old_effects ? 2 * depth : depth;
}

EffectCommand impulse_effect(const PlaybackRules& rules, Channel* ch, std::int32_t letter, std::int32_t param) {
    param = recall(rules, ch, letter, param & 0xFF);
    switch (letter) {
    case LETTER_A: return param != 0 ? EffectCommand{FX_SET_SPEED, param} : IGNORED;
    case LETTER_B: return {FX_POSITION_JUMP, param};
    case LETTER_C: return {FX_IT_BREAK_TO_ROW, param};
    case LETTER_D: return {FX_IT_VOLUME_SLIDE, volume_slide(param, true)};
    case LETTER_E: return portamento(param, false);
    case LETTER_F: return portamento(param, true);
    case LETTER_G: return {FX_TONE_PORTA, param};
    case LETTER_H: return vibrato(rules, ch, param, false);
    case LETTER_I: return {FX_IT_TREMOR, param};
    // Jxy plays x, then y: the shared arpeggio plays the low nibble first.
    case LETTER_J: return {FX_ARPEGGIO, ((param & 15) << 4) | (param >> 4)};
    case LETTER_K: return {FX_IT_VIBRATO_VOLUME_SLIDE, volume_slide(param, true)};
    case LETTER_L: return {FX_IT_PORTA_VOLUME_SLIDE, volume_slide(param, true)};
    case LETTER_M: return param <= MAX_CHANNEL_VOLUME ? EffectCommand{FX_IT_CHANNEL_VOLUME, param} : IGNORED;
    case LETTER_N: return {FX_IT_CHANNEL_VOLUME_SLIDE, volume_slide(param, false)};
    case LETTER_O: return {FX_IT_SAMPLE_OFFSET, param};
    case LETTER_P:
        return rules.ignores_panning ? IGNORED : EffectCommand{FX_IT_PANNING_SLIDE, volume_slide(param, false)};
    case LETTER_Q: return {FX_IT_RETRIGGER, param};
    case LETTER_R:
        keep_nibbles(param, &ch->tremolo_speed, &ch->tremolo_depth);
        return {FX_IT_TREMOLO, param};
    case LETTER_S: return special(rules, param);
    case LETTER_T: return tempo(param);
    case LETTER_U: return vibrato(rules, ch, param, true);
    case LETTER_V: return param <= MAX_GLOBAL_VOLUME ? EffectCommand{FX_IT_GLOBAL_VOLUME, param} : IGNORED;
    case LETTER_W: return {FX_IT_GLOBAL_VOLUME_SLIDE, volume_slide(param, false)};
    case LETTER_X: return rules.ignores_panning ? IGNORED : EffectCommand{FX_IT_SET_PANNING, param};
    case LETTER_Y: return {FX_PANBRELLO, param};
    case LETTER_Z: return {FX_IT_MIDI_MACRO, param};
    default: return IGNORED;
    }
}

ItVolumeColumn impulse_volume_column(const PlaybackRules& rules, Channel* ch, std::int32_t volume_byte) {
    if (volume_byte < IT_CELL_VOLUME_BASE) return {IT_VOL_NONE, 0};
    const std::int32_t v = volume_byte - IT_CELL_VOLUME_BASE;
    if (v <= VOLUME_COLUMN_MAX_VOLUME) return {IT_VOL_SET_VOLUME, v};
    if (v <= VOLUME_COLUMN_LAST_SLIDE) {
        static constexpr ItVolumeCommand GROUPS[6] = {IT_VOL_FINE_UP,    IT_VOL_FINE_DOWN,  IT_VOL_SLIDE_UP,
                                                      IT_VOL_SLIDE_DOWN, IT_VOL_PITCH_DOWN, IT_VOL_PITCH_UP};
        const ItVolumeCommand command = GROUPS[(v - VOLUME_COLUMN_FINE_UP) / 10];
        std::int32_t x = (v - VOLUME_COLUMN_FINE_UP) % 10;
        if (command == IT_VOL_PITCH_DOWN || command == IT_VOL_PITCH_UP) {
            std::uint8_t& memory = ch->it.memory[LETTER_E];
            if (x == 0) return {command, memory};
            memory = static_cast<std::uint8_t>(VOLUME_COLUMN_PITCH_FACTOR * x);
            return {command, memory};
        }
        if (x == 0) {
            x = ch->volume_column_memory;
        } else {
            ch->volume_column_memory = x;
        }
        return {command, x};
    }
    if (v >= VOLUME_COLUMN_PAN && v <= VOLUME_COLUMN_LAST_PAN) {
        if (rules.ignores_panning) return {IT_VOL_NONE, 0};
        return {IT_VOL_SET_PANNING, v - VOLUME_COLUMN_PAN};
    }
    if (v >= VOLUME_COLUMN_TONE_PORTA && v < VOLUME_COLUMN_VIBRATO) {
        std::uint8_t& memory = ch->it.memory[memory_slot(rules, LETTER_G)];
        const std::int32_t x = v - VOLUME_COLUMN_TONE_PORTA;
        if (x != 0) memory = static_cast<std::uint8_t>(VOLUME_COLUMN_PORTA_SPEEDS[x]);
        return {IT_VOL_TONE_PORTA, memory};
    }
    if (v >= VOLUME_COLUMN_VIBRATO && v <= VOLUME_COLUMN_LAST_VIBRATO) {
        const std::int32_t x = v - VOLUME_COLUMN_VIBRATO;
        if (x != 0) ch->vibrato_depth = impulse_vibrato_depth(rules, x, false);
        return {IT_VOL_VIBRATO, x};
    }
    return {IT_VOL_NONE, 0};
}

}  // namespace trk
