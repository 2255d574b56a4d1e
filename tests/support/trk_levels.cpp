/*
 * Reduces a rendered module to sample counts, peak, sum of squares and a hash of the bytes, from
 * which percentages and decibels are computed on demand. play_levels drives the plug-in's exports
 * and render_attenuated the player library; both feed their chunks to Levels::add_frames.
 * measure_headroom repeats the library render at falling master volume until the peak stays off
 * the rails, then scales the result back up. measure_gain_movement shares the player set-up but
 * turns the automatic gain on and reads the gain instead of the samples.
 */
#include "trk_levels.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/processor.h"
#include "player.h"

namespace trk_levels {
namespace {

constexpr int CHUNK_FRAMES = 11025;
constexpr double FULL_SCALE = 32768.0;
constexpr std::int32_t RAIL = 32767;

// The 32-bit v lets -32768 be negated without overflow; its magnitude counts as at the rails, and
// peak can thus be 32768.
void count_sample(Levels* levels, std::int32_t v) {
    const std::int32_t magnitude = v < 0 ? -v : v;
    if (magnitude >= RAIL) ++levels->at_rails;
    if (magnitude > levels->peak) levels->peak = magnitude;
    levels->sum_squares += static_cast<double>(v) * v;
    ++levels->samples;
}

// Continues from the stored hash, so a stream hashes the same however it is cut into chunks.
void hash_bytes(Levels* levels, const void* bytes, std::size_t count) {
    const auto* b = static_cast<const std::uint8_t*>(bytes);
    std::uint64_t h = levels->hash;
    for (std::size_t i = 0; i < count; ++i) h = (h ^ b[i]) * 1099511628211ull;
    levels->hash = h;
}

double decibels(double ratio) { return ratio > 0 ? 20.0 * std::log10(ratio) : -INFINITY; }

}  // namespace

void Levels::add_frames(const void* words, std::size_t frames) {
    const auto* b = static_cast<const std::uint8_t*>(words);
    // Two samples a frame, low byte first whatever the host's byte order; the cast restores the
    // sign, so bytes 00 80 give -32768.
    for (std::size_t i = 0; i < 2 * frames; ++i) {
        count_sample(this, static_cast<std::int16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
    }
    hash_bytes(this, words, 4 * frames);
}

void Levels::add_interleaved(const std::int16_t* pcm, std::size_t frames) {
    for (std::size_t i = 0; i < 2 * frames; ++i) count_sample(this, pcm[i]);
    hash_bytes(this, pcm, 4 * frames);
}

double Levels::rails_percent() const {
    return samples ? 100.0 * static_cast<double>(at_rails) / static_cast<double>(samples) : 0;
}

double Levels::rms_db() const {
    return samples ? decibels(std::sqrt(sum_squares / static_cast<double>(samples)) / FULL_SCALE) : -INFINITY;
}

double Levels::peak_db() const { return decibels(peak / FULL_SCALE); }

double Headroom::level_peak_db() const { return decibels(level_peak / FULL_SCALE); }

// Adds to what levels already holds. The time limit is tested between chunks, so the last one may
// run past it.
bool play_levels(const host::Plugin& plugin, const std::string& path, double max_seconds, Levels* levels) {
    if (plugin.exports().open(path.c_str()) != 1) return false;
    std::vector<std::uint8_t> chunk(4 * CHUNK_FRAMES);
    const double max_frames = max_seconds * RATE;
    double frames = 0;
    while (frames < max_frames) {
        std::uint32_t bytes = 0;
        const std::int32_t last = plugin.exports().get_wave_image(chunk.data(), &bytes);
        // Keeps add_frames from reading past the buffer if the reported size is larger.
        if (bytes > chunk.size()) bytes = static_cast<std::uint32_t>(chunk.size());
        levels->add_frames(chunk.data(), bytes / 4);
        frames += bytes / 4;
        if (last == WAVE_LAST_CHUNK) break;
    }
    plugin.exports().close();
    return true;
}

namespace {

// A player for bytes that renders at master volume 4096 >> halvings (of
// the module's own level) with the automatic gain off, or null.
trk::ModulePlayer* attenuated_player(const std::string& bytes, int halvings) {
    trk::ModulePlayer* player = trk::create_player();
    if (!trk::load_module(player, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          static_cast<std::uint32_t>(bytes.size()))) {
        trk::destroy_player(player);
        return nullptr;
    }
    trk::set_mix_rate(player, RATE);
    trk::set_loop_mode(player, 0);
    trk::set_auto_gain(player, 0);
    trk::set_mix_features(player, platform::processor_has_sse2() ? trk::MIX_FEATURE_SSE2 : 0);
    player->master_volume = 4096 >> halvings;
    trk::restart_playback(player);
    return player;
}

// One render at master volume 4096 >> halvings with the automatic gain off;
// song_level the module's own level (4096 = unity).
bool render_attenuated(const std::string& bytes, double max_seconds, int halvings, Levels* levels,
                       std::int32_t* song_level) {
    trk::ModulePlayer* player = attenuated_player(bytes, halvings);
    if (!player) return false;
    *song_level = player->rules.song_level;
    std::vector<std::uint32_t> chunk(CHUNK_FRAMES);
    const double max_frames = max_seconds * RATE;
    double frames = 0;
    while (frames < max_frames) {
        // n goes in as the room in the buffer and comes back as the frames rendered, so it is set
        // anew for each call.
        std::int32_t n = CHUNK_FRAMES;
        const int more = trk::render(player, chunk.data(), &n);
        levels->add_frames(chunk.data(), static_cast<std::size_t>(n));
        frames += n;
        if (!more) break;
    }
    trk::destroy_player(player);
    return true;
}

}  // namespace

bool measure_headroom(const std::string& bytes, double max_seconds, Headroom* headroom) {
    // Each halving takes 6 dB off the mix; 6 of them cover sums of 64 times
    // full scale, beyond what 64 channels at full volume can add up to.
    constexpr int MOST_HALVINGS = 6;
    for (int halvings = 1; halvings <= MOST_HALVINGS; ++halvings) {
        Levels levels;
        std::int32_t song_level = 0;
        if (!render_attenuated(bytes, max_seconds, halvings, &levels, &song_level)) return false;
        // A peak at the rails hides the true sum, so the next pass halves again; the last pass is
        // taken as it is.
        if (levels.peak >= RAIL && halvings < MOST_HALVINGS) continue;
        const double scale = static_cast<double>(1 << halvings);
        headroom->song_level_db = decibels(song_level / 4096.0);
        // A peak of 20000 at one halving gives 40000 here, and the loudest level then lies 20 *
        // log10(40000 / 32767), about 1.7 dB, below level_rms_db.
        headroom->level_peak = levels.peak * scale;
        headroom->level_rms_db = levels.rms_db() + decibels(scale);
        // Silence has no clipping limit: infinity leaves needed_rms_db at the module's own level
        // and avoids a division by zero.
        headroom->loudest_rms_db =
            headroom->level_peak > 0 ? headroom->level_rms_db + decibels(RAIL / headroom->level_peak) : INFINITY;
        return true;
    }
    return false;
}

// movement has to come in with windows at 0, as that count goes on from its old value while the
// sums start afresh.
bool measure_gain_movement(const std::string& bytes, double max_seconds, GainMovement* movement) {
    trk::ModulePlayer* player = attenuated_player(bytes, 0);
    if (!player) return false;
    trk::set_auto_gain(player, 1);
    std::vector<std::uint32_t> window(GainMovement::WINDOW_FRAMES);
    const double max_frames = max_seconds * RATE;
    double frames = 0, previous = 0, change = 0;
    int below = 0;
    movement->lowest_db = 0;
    for (int more = 1; more && frames < max_frames; ++movement->windows) {
        std::int32_t n = GainMovement::WINDOW_FRAMES;
        more = trk::render(player, window.data(), &n);
        frames += n;
        // gain counts in 1/4096 of unity and gain_fraction in 1/4096 of that: 2048 and 0 give 0.5,
        // about -6 dB.
        const double gain = decibels((player->gain * 4096.0 + player->gain_fraction) / (4096.0 * 4096.0));
        if (player->gain < 4096) ++below;
        // The first window has no predecessor, so n windows give n - 1 changes, the divisor of the
        // mean below.
        if (movement->windows > 0) change += std::fabs(gain - previous);
        if (gain < movement->lowest_db) movement->lowest_db = gain;
        previous = gain;
    }
    trk::destroy_player(player);
    movement->below_unity_percent = movement->windows ? 100.0 * below / movement->windows : 0;
    movement->mean_change_db = movement->windows > 1 ? change / (movement->windows - 1) : 0;
    return true;
}

}  // namespace trk_levels
