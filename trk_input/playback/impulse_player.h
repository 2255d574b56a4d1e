// IT playback: the pattern channels' notes and effects by Impulse Tracker's
// rules, and the voices that play them (impulse_player.cpp). The sequencer
// hands each tick to process_impulse_tick; the mixer plays the channels'
// own voices and the background voices alike.
#ifndef QX_TRK_IMPULSE_PLAYER_H
#define QX_TRK_IMPULSE_PLAYER_H

#include <cstdint>

#include "effects.h"
#include "player.h"

namespace trk {

// One tick of an IT module: the cells of the current row (null when the
// order position has no pattern to play), each channel's commands and
// voice, then every background voice; voices that have fallen silent for
// good leave the pool.
void process_impulse_tick(ModulePlayer* player, const PatternCell* row_cells, const TickContext& tick);

// The IT state of every channel back to the song's start (after the
// channels' common reset): the header's channel volumes and surround, the
// global volume, an empty voice pool.
void restart_impulse_channels(ModulePlayer* player);

// Background voices the pool holds (for tests and the resource bounds).
inline int background_voice_count(const ModulePlayer* player) { return player->voices ? player->voice_count : 0; }

}  // namespace trk

#endif
