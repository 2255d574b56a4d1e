// IT cells keep the command letter and its parameter, and a volume-column
// byte. This turns them into the effects the channel stores, with IT's
// memories applied, on the tick the cell triggers.
#ifndef QX_TRK_IMPULSE_COMMANDS_H
#define QX_TRK_IMPULSE_COMMANDS_H

#include <cstdint>

#include "player.h"
#include "scream_commands.h"

namespace trk {

// The volume column of an IT cell (the byte as the file has it: 0..64
// volume, 65..124 the fine and ordinary volume and pitch slides in groups of
// ten, 128..192 panning, 193..202 tone portamento, 203..212 vibrato).
enum ItVolumeCommand : std::int32_t {
    IT_VOL_NONE,
    IT_VOL_SET_VOLUME,  // amount 0..64
    IT_VOL_FINE_UP,     // a: amount once
    IT_VOL_FINE_DOWN,   // b
    IT_VOL_SLIDE_UP,    // c: amount on every tick
    IT_VOL_SLIDE_DOWN,  // d
    IT_VOL_PITCH_DOWN,  // e: amount in Exx units on every tick
    IT_VOL_PITCH_UP,    // f
    IT_VOL_SET_PANNING, // amount 0..64
    IT_VOL_TONE_PORTA,  // g: amount in Gxx units
    IT_VOL_VIBRATO,     // h: the vibrato's depth in Hxy units (0: as it was)
};

struct ItVolumeColumn {
    ItVolumeCommand command;
    std::int32_t amount;
};

// The slides of D, K, L, N, P and W carry an amount per tick (-15..15) and
// one applied at once on the row's first tick, each signed, in one
// parameter: at_once x 256 + per_tick.
inline std::int32_t slide_param(std::int32_t per_tick, std::int32_t at_once) { return at_once * 256 + per_tick; }
inline std::int32_t slide_per_tick(std::int32_t param) { return static_cast<std::int8_t>(param & 0xFF); }
inline std::int32_t slide_at_once(std::int32_t param) { return (param - slide_per_tick(param)) / 256; }

// The effect of command letter (1 = A .. 26 = Z) with its parameter on the
// channel, as IT reads it: a parameter of 0 recalls the command's memory
// (D, K and L share one, E and F another, which G joins when the song links
// them), any other is remembered. H, U, R and Y keep each nibble that is
// not 0 in the channel's vibrato, tremolo and panbrello fields. Letters
// outside A..Z give FX_IGNORED.
EffectCommand impulse_effect(const PlaybackRules& rules, Channel* ch, std::int32_t letter, std::int32_t param);

// The volume column of a cell's stored byte (IT_CELL_VOLUME_BASE + the
// file's byte, 0 for none), with its memories applied: a, b, c and d share
// one, e and f use E's (a slide by x is one of Exx by 4x), g G's, h the
// vibrato's depth.
ItVolumeColumn impulse_volume_column(const PlaybackRules& rules, Channel* ch, std::int32_t volume_byte);

// The vibrato depth of Hxy's y, in the units the player's IT vibrato reads
// (four times Uxy's), twice as deep with the header's old effects.
std::int32_t impulse_vibrato_depth(const PlaybackRules& rules, std::int32_t y, bool fine);

}  // namespace trk

#endif
