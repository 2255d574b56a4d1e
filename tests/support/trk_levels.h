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

// How loud the module's mix is at its own level, and how loud it could be
// at most without clipping, at one fixed gain for the whole song. Its own
// level is the mixer's unity, or what the module asks for (an S3M's master
// volume). The mix is rendered through the player with its automatic gain
// off at that level times 1/2, 1/4, ... until no sum reaches the rails;
// level_peak is that render's peak scaled back (in sample units: above
// 32767 where the mix clips), level_rms_db its RMS scaled back, and
// loudest_rms_db the RMS at 32767 / level_peak of it.
struct Headroom {
    double song_level_db = 0;  // the module's own level against the mixer's unity
    double level_peak = 0;
    double level_rms_db = 0;
    double loudest_rms_db = 0;
    bool clips_at_its_level() const { return level_peak >= 32767; }
    double level_peak_db() const;
    // How loud the module should play: at its own level, or at the loudest
    // level that does not clip where that is lower.
    double needed_rms_db() const { return level_rms_db < loudest_rms_db ? level_rms_db : loudest_rms_db; }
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
