#include "player.h"

namespace trk {

// FIXME: the sequencer, effects and mixer are not written yet. No loader
// builds a module so far, so these only answer the no-module case.
int restart_playback(ModulePlayer* player) {
    if (!player || player->module.kind == MODULE_NONE) return 0;
    return 1;
}

int render(ModulePlayer* player, void*, std::int32_t* frames) {
    if (frames) *frames = 0;
    if (!player || player->module.kind == MODULE_NONE) return 0;
    return 0;
}

}  // namespace trk
