// What both module fuzz targets do with an input: load it as a module and
// render a bounded stretch of it, then restart (as a seek does) and render a
// little more. Besides the sanitizers, the model is checked against what
// the mixer relies on, so that a loader bug shows even where this input's
// playback misses it; a refused file must leave nothing behind.
#ifndef QX_FUZZ_TRK_PLAY_INPUT_H
#define QX_FUZZ_TRK_PLAY_INPUT_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "player.h"

namespace trk_fuzz {

constexpr std::int32_t CHUNK_FRAMES = 11025;
constexpr int CHUNKS = 8;
constexpr int CHUNKS_AFTER_RESTART = 2;

inline void check_model(const trk::Module& m) {
    for (const trk::Sample* s : m.samples) {
        if (!s) continue;
        if ((s->data != nullptr) != ((s->play_flags & trk::SAMPLE_READY) != 0)) std::abort();
        if (!s->data) continue;
        if (s->length < 1 || s->length >= trk::MAX_SAMPLE_LENGTH) std::abort();
        if (s->play_flags & trk::SAMPLE_LOOPED) {
            if (s->loop_length < 1 || s->loop_start < 0 || s->loop_start + s->loop_length != s->length) std::abort();
        }
        // The sample after the last playing one must exist (ASan checks it).
        volatile std::uint8_t last = (s->play_flags & trk::SAMPLE_16BIT)
                                         ? static_cast<const std::uint8_t*>(s->data)[s->length * 2 + 1]
                                         : static_cast<const std::uint8_t*>(s->data)[s->length];
        (void)last;
    }
    for (int p = 0; p < trk::MAX_PATTERNS; ++p) {
        const trk::Pattern* pattern = m.patterns[p];
        if ((p < m.pattern_count) != (pattern != nullptr)) std::abort();
        if (!pattern) continue;
        if (pattern->rows < 1 || !pattern->cells || pattern->stored_rows < 0 || pattern->stored_rows > pattern->rows)
            std::abort();
        // The last stored cell exists (ASan checks it).
        const int stored = pattern->stored_rows ? pattern->stored_rows : pattern->rows;
        volatile std::uint8_t note = pattern->cells[stored * m.channel_count - 1].note;
        (void)note;
    }
}

inline bool render_chunks(trk::ModulePlayer* player, std::vector<std::uint32_t>& buffer, int chunks) {
    for (int c = 0; c < chunks; ++c) {
        std::int32_t frames = CHUNK_FRAMES;
        const int more = trk::render(player, buffer.data(), &frames);
        if (frames < 0 || frames > CHUNK_FRAMES) std::abort();
        if (more && frames != CHUNK_FRAMES) std::abort();
        if (!more) return false;
    }
    return true;
}

inline void play_input(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) return;
    trk::ModulePlayer* player = trk::create_player();
    if (!player) return;
    // The loaders' reasons are written as the tools ask for them.
    trk::LoadRefusal refusal{};
    player->module.refusal = &refusal;
    const bool loaded = trk::load_module(player, data, static_cast<std::uint32_t>(size));
    if (!std::memchr(refusal.reason, 0, sizeof refusal.reason) || (loaded && refusal.reason[0])) std::abort();
    if (loaded) {
        check_model(player->module);
        trk::set_mix_rate(player, 44100);
        trk::set_loop_mode(player, 0);
        trk::set_auto_gain(player, 1);
        trk::restart_playback(player);
        std::vector<std::uint32_t> buffer(CHUNK_FRAMES);
        render_chunks(player, buffer, CHUNKS);
        trk::restart_playback(player);
        render_chunks(player, buffer, CHUNKS_AFTER_RESTART);
    } else {
        // A refused file leaves nothing behind.
        const trk::Module& m = player->module;
        if (m.kind != trk::MODULE_NONE) std::abort();
        for (const trk::Sample* s : m.samples)
            if (s) std::abort();
        for (const trk::Pattern* p : m.patterns)
            if (p) std::abort();
        for (const trk::Instrument* i : m.instruments)
            if (i) std::abort();
    }
    trk::destroy_player(player);
}

}  // namespace trk_fuzz


#endif
