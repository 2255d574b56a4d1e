// The volume-column commands, the effect commands and the modulators that
// shape a channel's panning, volume and period on every tick.
#ifndef QX_TRK_EFFECTS_H
#define QX_TRK_EFFECTS_H

#include <cstdint>

#include "effect_codes.h"
#include "player.h"

namespace trk {

// Which modulators the channel's commands switch on in the current tick;
// decided afresh on every tick, never stored.
struct Modulation {
    bool vibrato = false;
    bool tremolo = false;
    bool arpeggio = false;
    bool panbrello = false;
    bool fine_vibrato = false;  // the vibrato a quarter as deep (S3M's U)
};

// What a command handler needs to know about the tick.
struct TickContext {
    bool trigger_tick;  // the tick on which the channel's cell triggered
    // What a continuous change moves by on this tick, in units of its
    // amount (12 fractional bits): ((speed - 1) x 4096) / speed on every
    // tick where the rules spread slides over the row, else 4096 on the
    // ticks after a row's first and 0 on that one.
    std::int32_t tick_fraction;
    // The same for a volume slide: tick_fraction, or 4096 where the rules
    // slide the volume on every tick.
    std::int32_t volume_slide_fraction;
};

// The channel's volume-column command (volume_command), then its effect
// (effect_code, effect_param), for one tick.
void run_volume_column(Channel* channel, const TickContext& tick, Modulation* modulation);
void run_effect(ModulePlayer* player, Channel* channel, const TickContext& tick, Modulation* modulation);

// The modulators, in pipeline order, for a channel with an instrument and a
// sample. Each takes and returns the working value.
std::int32_t modulate_panning(Channel* channel, const Modulation& modulation, std::int32_t pan);
std::int32_t modulate_volume(ModulePlayer* player, Channel* channel, const TickContext& tick,
                             const Modulation& modulation, std::int32_t volume);
void modulate_period(ModulePlayer* player, Channel* channel, const TickContext& tick, const Modulation& modulation);

// Panbrello and arpeggio on their own, for the players that run their
// other modulators their own way (IT).
std::int32_t apply_panbrello(Channel* channel, std::int32_t pan);
void apply_arpeggio(Channel* channel);

// Auto-vibrato type 4 (and IT's random waves and variations) draw from a
// linear congruential generator whose state lives in the player.
// restart_playback seeds it with 1 (the customary start value of such
// generators), so that a song renders the same samples every time it is
// played from its start, after a seek or a replay alike.
inline constexpr std::uint32_t RANDOM_SEED_START = 1;
// The generator's next number, 0..0x7FFF.
std::int32_t next_random(ModulePlayer* player);

// The seven wave tables that the modulators read.
extern const std::int8_t WAVE_TABLES[7][64];

}  // namespace trk

#endif
