// How a rendering of a module sounds to a level meter: how many of its
// samples sit on the 16-bit rails, how loud it is, and how loud the mix
// could be at most without clipping. Shared by the corpus tests and
// bench/trk_loudness.
#ifndef QX_TESTS_TRK_LEVELS_H
#define QX_TESTS_TRK_LEVELS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "plugin_host.h"

namespace trk_levels {

inline constexpr int RATE = 44100;

// Counts over interleaved 16-bit stereo; left and right samples count apart.
struct Levels {
    std::uint64_t samples = 0;
    std::uint64_t at_rails = 0;  // samples at +-32767 or -32768
    double sum_squares = 0;
    std::int32_t peak = 0;       // the largest magnitude
    // FNV-1a (64 bits) of the PCM bytes, to tell renders apart.
    std::uint64_t hash = 14695981039346656037ull;

    // frames little-endian 32-bit words, the left sample in the low half.
    void add_frames(const void* words, std::size_t frames);
    // frames interleaved left, right pairs.
    void add_interleaved(const std::int16_t* pcm, std::size_t frames);

    double seconds() const { return static_cast<double>(samples) / 2 / RATE; }
    double rails_percent() const;
    // RMS of both sides in dB below full scale (32768): a full-scale square
    // wave is 0 dB, a full-scale sine -3 dB; -inf for silence.
    double rms_db() const;
    double peak_db() const;
};

// Plays path through a loaded and started i_trk as the host does (open,
// chunks until the last, close), for at most max_seconds. False when the
// plug-in refuses the file.
bool play_levels(const host::Plugin& plugin, const std::string& path, double max_seconds, Levels* levels);

// The loudest the module's mix can be played without a clipped sample, at
// one fixed gain for the whole song: the mix is rendered through the player
// with its automatic gain off at master volume 1/2, 1/4, ... until no sum
// reaches the rails; unity_peak is then that render's peak scaled back to
// unity (in sample units: above 32767 where the mix clips), and
// needed_rms_db its RMS at min(1, 32767 / unity_peak).
struct Headroom {
    double unity_peak = 0;
    double unity_rms_db = 0;
    double needed_rms_db = 0;
    bool clips_at_unity() const { return unity_peak >= 32767; }
    double unity_peak_db() const;
};
// False when neither loader takes the bytes.
bool measure_headroom(const std::string& bytes, double max_seconds, Headroom* headroom);

// How the automatic gain moves while the player (this build's, through its
// library) plays the module: the gain is read every WINDOW_FRAMES.
struct GainMovement {
    static constexpr int WINDOW_FRAMES = 4096;  // 93 ms
    int windows = 0;
    double below_unity_percent = 0;  // of the windows
    double mean_change_db = 0;       // |gain - the previous window's gain|, mean
    double lowest_db = 0;
};
// False when neither loader takes the bytes.
bool measure_gain_movement(const std::string& bytes, double max_seconds, GainMovement* movement);

}  // namespace trk_levels

#endif
