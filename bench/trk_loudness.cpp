// How clean and how loud i_trk plays each module: the share of samples on
// the 16-bit rails (+-32767) and the RMS level, beside
//   - the level the module should play at ("needed": its own level, the
//     mixer's unity or an S3M's master volume, or where its mix clips
//     there the loudest at one fixed gain without a clipped sample: the
//     player's own mix with its automatic gain off, attenuated until
//     nothing clips, scaled back),
//   - the plug-ins of another build (--reference DIR, e.g. a build of an
//     earlier commit), played through the same host in the same run, with
//     a note whether the two renders are byte for byte the same,
//   - libopenmpt's rendering of the same module (its public API, linear
//     interpolation, its default gain and stereo separation).
//
//   trk_loudness [--reference DIR] [--no-openmpt] [--max-seconds S] [MODULE...]
//   trk_loudness --hashes [--max-seconds S] [MODULE...]
//
// --hashes prints, instead of the table, each module's name, the FNV-1a hash
// of its rendering through this build's plug-in, or the one in --reference
// DIR when given, its frame count and how many of its samples sit at the
// rails (as in the table of renders that must not change in
// tests/trk_corpus_levels_test.cpp).
//
// Without modules it plays the public corpus (durations.tsv beside the
// corpus script, files in $QX_CORPUS_DIR/files or ~/.cache/qx-corpus-public/
// files), each song for its reference duration plus 5 % (an endless one is
// cut there); modules named on the command line play for at most S seconds
// (default 600). i_trk.zmx is loaded from the folder of this program.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <libopenmpt/libopenmpt.h>

#include "plugin_host.h"
#include "trk_levels.h"

namespace {

using trk_levels::Headroom;
using trk_levels::Levels;

constexpr double DEFAULT_MAX_SECONDS = 600.0;
// Above this share of samples on the rails a rendering counts as clipping.
constexpr double CLIPPING_PERCENT = 0.01;
// A rendering quieter than the needed level by more than this is too quiet.
constexpr double TOO_QUIET_DB = 1.0;

struct Song {
    std::string path, name;
    double max_seconds;
};

std::string corpus_folder() {
    if (const char* dir = std::getenv("QX_CORPUS_DIR"); dir && *dir) return std::string(dir) + "/files";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.cache/qx-corpus-public/files";
}

std::vector<Song> corpus_songs() {
    std::ifstream in(std::string(QX_SHARED_DIR) + "/corpus/durations.tsv");
    std::vector<Song> songs;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name, format, channels, seconds;
        if (!std::getline(fields, name, '\t') || name.empty() || name == "file" || name[0] == '#') continue;
        std::getline(fields, format, '\t');
        std::getline(fields, channels, '\t');
        std::getline(fields, seconds, '\t');
        songs.push_back({corpus_folder() + "/" + name, name, std::atof(seconds.c_str()) * 1.05 + 1.0});
    }
    return songs;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool load_trk(host::Plugin* plugin, const std::string& folder) {
    if (!plugin->load(folder + "/i_trk.zmx")) {
        std::fprintf(stderr, "cannot load %s/i_trk.zmx: %s\n", folder.c_str(), plugin->error().c_str());
        return false;
    }
    plugin->message(PLUGIN_MSG_STARTUP);
    return true;
}

bool render_openmpt(const std::string& bytes, double max_seconds, Levels* levels) {
    openmpt_module* mod = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr);
    if (!mod) return false;
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    constexpr std::size_t CHUNK = 11025;
    std::vector<std::int16_t> buffer(2 * CHUNK);
    double frames = 0;
    while (frames < max_seconds * trk_levels::RATE) {
        const std::size_t n = openmpt_module_read_interleaved_stereo(mod, trk_levels::RATE, CHUNK, buffer.data());
        if (n == 0) break;
        levels->add_interleaved(buffer.data(), n);
        frames += static_cast<double>(n);
    }
    openmpt_module_destroy(mod);
    return true;
}

// Totals over the songs.
struct Tally {
    int songs = 0;
    int clipping = 0;     // above CLIPPING_PERCENT
    int too_quiet = 0;    // below the needed level by more than TOO_QUIET_DB
    int same = 0;         // renders equal to the reference's
};

void count(Tally* tally, const Levels& levels, const Headroom& headroom) {
    ++tally->songs;
    if (levels.rails_percent() > CLIPPING_PERCENT) ++tally->clipping;
    if (levels.rms_db() < headroom.needed_rms_db() - TOO_QUIET_DB) ++tally->too_quiet;
}

}  // namespace

int main(int argc, char** argv) {
    std::string reference;
    bool openmpt = true, hashes = false;
    double max_seconds = DEFAULT_MAX_SECONDS;
    std::vector<Song> songs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reference" && i + 1 < argc) {
            reference = argv[++i];
        } else if (arg == "--hashes") {
            hashes = true;
        } else if (arg == "--no-openmpt") {
            openmpt = false;
        } else if (arg == "--max-seconds" && i + 1 < argc) {
            max_seconds = std::atof(argv[++i]);
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr,
                         "usage: %s [--reference DIR] [--no-openmpt] [--hashes] [--max-seconds S] [MODULE...]\n",
                         argv[0]);
            return 1;
        } else {
            const std::size_t slash = arg.find_last_of('/');
            songs.push_back({arg, slash == std::string::npos ? arg : arg.substr(slash + 1), 0});
        }
    }
    for (Song& song : songs) song.max_seconds = max_seconds;
    if (songs.empty()) songs = corpus_songs();

    host::Plugin ours, theirs;
    if (!load_trk(&ours, folder_of(argv[0]))) return 1;
    const bool with_reference = !reference.empty();
    if (with_reference && !load_trk(&theirs, reference)) return 1;
    if (hashes) {
        for (const Song& song : songs) {
            Levels levels;
            if (!trk_levels::play_levels(with_reference ? theirs : ours, song.path, song.max_seconds, &levels)) {
                std::printf("%s not played\n", song.name.c_str());
                continue;
            }
            std::printf("%s 0x%016llxull %llu frames, %llu samples at the rails\n", song.name.c_str(),
                        static_cast<unsigned long long>(levels.hash), static_cast<unsigned long long>(levels.samples / 2),
                        static_cast<unsigned long long>(levels.at_rails));
        }
        return 0;
    }

    std::printf("rails: share of samples at +-32767 (%%); dB: RMS below full scale; 'ref': the plug-in in %s;\n"
                "'same': its render and this one byte for byte the same; 'needed': the RMS at the module's own\n"
                "level (unity, or an S3M's master volume) or, where lower, at the one fixed gain at which the mix\n"
                "would not clip, 'peak' that of the mix at its own level; this build's automatic gain,\n"
                "read every 93 ms: 'below' the share of the time below unity, 'move' its mean change (dB) from one\n"
                "reading to the next, 'low' its lowest (dB)\n\n",
                with_reference ? reference.c_str() : "(none)");
    std::printf("%-44s %6s | %8s %7s | %8s %7s %6s | %4s | %6s %7s %6s | %5s %5s %6s | %8s %7s\n", "module", "s",
                "ref %", "dB", "i_trk %", "dB", "diff", "same", "peak", "needed", "diff", "below", "move", "low",
                "openmpt%", "dB");
    Tally ours_tally, theirs_tally, openmpt_tally;
    for (const Song& song : songs) {
        const std::string bytes = read_all(song.path);
        Headroom headroom;
        Levels ours_levels, theirs_levels, openmpt_levels;
        trk_levels::GainMovement movement;
        if (bytes.empty() || !trk_levels::measure_headroom(bytes, song.max_seconds, &headroom) ||
            !trk_levels::play_levels(ours, song.path, song.max_seconds, &ours_levels) ||
            !trk_levels::measure_gain_movement(bytes, song.max_seconds, &movement) ||
            (with_reference && !trk_levels::play_levels(theirs, song.path, song.max_seconds, &theirs_levels)) ||
            (openmpt && !render_openmpt(bytes, song.max_seconds, &openmpt_levels))) {
            std::printf("%-44s not played\n", song.name.c_str());
            continue;
        }
        count(&ours_tally, ours_levels, headroom);
        const bool same = with_reference && ours_levels.hash == theirs_levels.hash &&
                          ours_levels.samples == theirs_levels.samples;
        char ref_cols[40] = "       -       -";
        char diff_col[16] = "     -";
        if (with_reference) {
            count(&theirs_tally, theirs_levels, headroom);
            if (same) ++ours_tally.same;
            std::snprintf(ref_cols, sizeof ref_cols, "%8.3f %7.2f", theirs_levels.rails_percent(),
                          theirs_levels.rms_db());
            std::snprintf(diff_col, sizeof diff_col, "%+6.2f", ours_levels.rms_db() - theirs_levels.rms_db());
        }
        char openmpt_cols[32] = "       -       -";
        if (openmpt) {
            count(&openmpt_tally, openmpt_levels, headroom);
            std::snprintf(openmpt_cols, sizeof openmpt_cols, "%8.3f %7.2f", openmpt_levels.rails_percent(),
                          openmpt_levels.rms_db());
        }
        std::printf("%-44s %6.1f | %s | %8.3f %7.2f %s | %4s | %6.2f %7.2f %+6.2f | %5.1f %5.3f %6.2f | %s\n",
                    song.name.c_str(), ours_levels.seconds(), ref_cols, ours_levels.rails_percent(),
                    ours_levels.rms_db(), diff_col, with_reference ? (same ? "yes" : "no") : "-",
                    headroom.level_peak_db(), headroom.needed_rms_db(), ours_levels.rms_db() - headroom.needed_rms_db(),
                    movement.below_unity_percent, movement.mean_change_db, movement.lowest_db, openmpt_cols);
        std::fflush(stdout);
    }
    std::printf("\n'clipping': more than %.2f %% of the samples at the rails; 'too quiet': more than %.0f dB below "
                "'needed'\n", CLIPPING_PERCENT, TOO_QUIET_DB);
    auto summary = [](const char* who, const Tally& t) {
        std::printf("%-10s %3d modules, %3d clipping, %3d too quiet\n", who, t.songs, t.clipping, t.too_quiet);
    };
    summary("i_trk", ours_tally);
    if (with_reference) {
        summary("reference", theirs_tally);
        std::printf("%-10s %3d of %d renders byte for byte the same as the reference's\n", "", ours_tally.same,
                    ours_tally.songs);
    }
    if (openmpt) summary("libopenmpt", openmpt_tally);
    return 0;
}
