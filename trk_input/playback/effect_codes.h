// The commands of a pattern cell as the channel stores them: the effect
// code of the effect column and the command nibble of the volume column.
#ifndef QX_TRK_EFFECT_CODES_H
#define QX_TRK_EFFECT_CODES_H

#include <cstdint>

namespace trk {

// An effect code is the effect number x 16; the E and X commands add the
// parameter's upper nibble, and their parameter keeps only its lower
// nibble. Effect letters as trackers show them: A = 10, ... Y = 34.
enum EffectCode : std::int32_t {
    FX_ARPEGGIO = 0x00,                 // 0xy
    FX_PORTA_UP = 0x10,                 // 1xx
    FX_PORTA_DOWN = 0x20,               // 2xx
    FX_TONE_PORTA = 0x30,               // 3xx
    FX_VIBRATO = 0x40,                  // 4xy
    FX_TONE_PORTA_VOLUME_SLIDE = 0x50,  // 5xy
    FX_VIBRATO_VOLUME_SLIDE = 0x60,     // 6xy
    FX_TREMOLO = 0x70,                  // 7xy
    FX_SET_PANNING = 0x80,              // 8xx
    FX_SAMPLE_OFFSET = 0x90,            // 9xx
    FX_VOLUME_SLIDE = 0xA0,             // Axy
    FX_POSITION_JUMP = 0xB0,            // Bxx
    FX_SET_VOLUME = 0xC0,               // Cxx
    FX_PATTERN_BREAK = 0xD0,            // Dxy
    FX_FINE_PORTA_UP = 0xE1,            // E1x
    FX_FINE_PORTA_DOWN = 0xE2,          // E2x
    FX_GLISSANDO = 0xE3,                // E3x
    FX_VIBRATO_WAVEFORM = 0xE4,         // E4x
    FX_SET_FINETUNE = 0xE5,             // E5x
    FX_PATTERN_LOOP = 0xE6,             // E6x
    FX_TREMOLO_WAVEFORM = 0xE7,         // E7x
    FX_COARSE_PANNING = 0xE8,           // E8x
    FX_RETRIGGER = 0xE9,                // E9x
    FX_FINE_VOLUME_UP = 0xEA,           // EAx
    FX_FINE_VOLUME_DOWN = 0xEB,         // EBx
    FX_NOTE_CUT = 0xEC,                 // ECx
    FX_NOTE_DELAY = 0xED,               // EDx
    FX_PATTERN_DELAY = 0xEE,            // EEx
    FX_SPEED_TEMPO = 0xF0,              // Fxx
    FX_GLOBAL_VOLUME = 0x100,           // Gxx
    FX_GLOBAL_VOLUME_SLIDE = 0x110,     // Hxy
    FX_KEY_OFF = 0x140,                 // Kxx
    FX_ENVELOPE_POSITION = 0x150,       // Lxx
    FX_PANNING_SLIDE = 0x190,           // Pxy
    FX_MULTI_RETRIGGER = 0x1B0,         // Rxy
    FX_TREMOR = 0x1D0,                  // Txy
    FX_EXTRA_FINE_PORTA_UP = 0x211,     // X1x
    FX_EXTRA_FINE_PORTA_DOWN = 0x212,   // X2x
    FX_PANBRELLO_WAVEFORM = 0x215,      // X5x
    FX_FINE_PATTERN_DELAY = 0x216,      // X6x
    FX_SOUND_CONTROL = 0x219,           // X9x
    FX_HIGH_OFFSET = 0x21A,             // XAx
    FX_PANBRELLO = 0x220,               // Yxy
    // Commands of the S3M letters that no MOD or XM effect matches; the
    // other letters are read as the effects above (scream_effect).
    FX_SET_SPEED = 0x300,               // Axx
    FX_SET_TEMPO = 0x301,               // Txx, xx >= 0x20
    FX_FINE_VIBRATO = 0x302,            // Uxy: vibrato a quarter as deep
    FX_SET_MIDDLE_C = 0x303,            // S2x: the middle-C rate of finetune x
    // Commands of the IT letters that no other effect matches, or that IT
    // times or scales its own way (impulse_commands.h). The slides carry a
    // slide parameter: an amount per tick and one applied at once.
    FX_IT_VOLUME_SLIDE = 0x310,          // Dxy
    FX_IT_VIBRATO_VOLUME_SLIDE = 0x311,  // Kxy: H00 and Dxy
    FX_IT_PORTA_VOLUME_SLIDE = 0x312,    // Lxy: G00 and Dxy
    FX_IT_CHANNEL_VOLUME = 0x313,        // Mxx
    FX_IT_CHANNEL_VOLUME_SLIDE = 0x314,  // Nxy
    FX_IT_SAMPLE_OFFSET = 0x315,         // Oxx (with SAy)
    FX_IT_PANNING_SLIDE = 0x316,         // Pxy
    FX_IT_RETRIGGER = 0x317,             // Qxy
    FX_IT_TEMPO_SLIDE = 0x318,           // T0x, T1x
    FX_IT_GLOBAL_VOLUME = 0x319,         // Vxx: 0..128
    FX_IT_GLOBAL_VOLUME_SLIDE = 0x31A,   // Wxy
    FX_IT_SET_PANNING = 0x31B,           // Xxx: 0..255
    FX_IT_PAST_NOTE_ACTION = 0x31C,      // S70..S72
    FX_IT_NEW_NOTE_ACTION = 0x31D,       // S73..S76
    FX_IT_ENVELOPE_SWITCH = 0x31E,       // S77..S7C
    FX_IT_SURROUND = 0x31F,              // S9x
    FX_IT_MACRO_SELECT = 0x320,          // SFx
    FX_IT_MIDI_MACRO = 0x321,            // Zxx
    FX_IT_BREAK_TO_ROW = 0x322,          // Cxx: the row in hexadecimal
    FX_IT_VIBRATO = 0x323,               // Hxy
    FX_IT_FINE_VIBRATO = 0x324,          // Uxy
    FX_IT_TREMOR = 0x325,                // Ixy
    FX_IT_NOTE_CUT = 0x326,              // SCx
    FX_IT_TREMOLO = 0x327,               // Rxy
    // A command that does nothing (a letter the tracker ignores).
    FX_IGNORED = 0x3FF,
};

// The effect numbers whose code takes the parameter's upper nibble.
inline constexpr std::int32_t EFFECT_E = 14;
inline constexpr std::int32_t EFFECT_X = 33;

// The effect code and parameter of a cell's effect number and parameter.
inline void decode_effect(std::int32_t effect, std::int32_t param, std::int32_t* code, std::int32_t* code_param) {
    if (effect == EFFECT_E || effect == EFFECT_X) {
        *code = effect * 16 + (param >> 4);
        *code_param = param & 15;
    } else {
        *code = effect * 16;
        *code_param = param;
    }
}

// Volume-column commands: the upper nibble of the volume byte; the lower
// nibble is the command's amount x. Bytes 0x10..0x5F set the volume to the
// byte - 0x10.
enum VolumeCommand : std::int32_t {
    VOL_NONE = 0x0,
    VOL_SET_VOLUME_0 = 0x1,   // volume x
    VOL_SET_VOLUME_16 = 0x2,  // volume 16 + x
    VOL_SET_VOLUME_32 = 0x3,
    VOL_SET_VOLUME_48 = 0x4,
    VOL_SET_VOLUME_64 = 0x5,  // 64 + x, which the player clamps to 64
    VOL_SLIDE_DOWN = 0x6,
    VOL_SLIDE_UP = 0x7,
    VOL_FINE_SLIDE_DOWN = 0x8,
    VOL_FINE_SLIDE_UP = 0x9,
    VOL_VIBRATO_SPEED = 0xA,
    VOL_VIBRATO_DEPTH = 0xB,
    VOL_SET_PANNING = 0xC,
    VOL_PANNING_SLIDE_LEFT = 0xD,
    VOL_PANNING_SLIDE_RIGHT = 0xE,
    VOL_TONE_PORTA = 0xF,
};
inline constexpr std::int32_t VOLUME_BYTE_OF_VOLUME_0 = 0x10;

// The command nibble of a volume-column byte.
inline VolumeCommand volume_command_of(std::int32_t volume_byte) {
    return static_cast<VolumeCommand>((volume_byte & 0xFF) >> 4);
}

}  // namespace trk

#endif
