#include "player.h"

#include <cstdlib>

#include "mix_loops.h"
#include "playback_common.h"

namespace trk {

ModulePlayer* create_player() {
    auto* player = static_cast<ModulePlayer*>(std::calloc(1, sizeof(ModulePlayer)));
    if (!player) return nullptr;
    player->loop_mode = 1;
    player->auto_gain = 1;
    player->mix_rate = DEFAULT_MIX_RATE;
    player->master_volume = UNITY;
    player->mix_kernels = &SCALAR_MIX_KERNELS;
    return player;
}

int destroy_player(ModulePlayer* player) {
    if (!player) return 0;
    free_module_data(&player->module);
    std::free(player->voices);
    std::free(player);
    return 1;
}

int set_mix_rate(ModulePlayer* player, std::int32_t rate) {
    if (!player) return 0;
    player->mix_rate = rate <= 0 ? DEFAULT_MIX_RATE : rate;
    return 1;
}

int set_loop_mode(ModulePlayer* player, std::int32_t value) {
    if (!player) return 0;
    player->loop_mode = value;
    return 1;
}

int set_auto_gain(ModulePlayer* player, std::int32_t value) {
    if (!player) return 0;
    player->auto_gain = value;
    return 1;
}

int set_mix_features(ModulePlayer* player, std::uint32_t features) {
    if (!player) return 0;
    player->mix_kernels = &mix_kernels_for(features);
    return 1;
}

namespace {

// An IT module's background voices are allocated once, with the module, so
// that nothing is allocated while it plays; a player keeps them for the
// modules it loads later.
bool allocate_voices(ModulePlayer* player) {
    if (player->module.kind != MODULE_IT || player->voices) return true;
    player->voices = static_cast<Channel*>(std::calloc(MAX_BACKGROUND_VOICES, sizeof(Channel)));
    return player->voices != nullptr;
}

}  // namespace

int load_module(ModulePlayer* player, const std::uint8_t* bytes, std::uint32_t size) {
    if (!player) return 0;
    player->voice_count = 0;
    if (!load_module_data(&player->module, bytes, size)) return 0;
    if (!allocate_voices(player)) {
        free_module_data(&player->module);
        return 0;
    }
    restart_playback(player);
    return 1;
}

}  // namespace trk
