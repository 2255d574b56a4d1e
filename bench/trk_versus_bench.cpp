// i_trk against the i_trk of another build, side by side in one run: every
// song is rendered through both plug-ins in turn (the order swapped from
// one repeat to the next, so that a drift of the machine's speed falls on
// both), as the host plays it, and the processor time of the rendering
// (qx_in_get_wave_image only; open and close are not timed) is taken per
// second of music. Per song the median over the repeats is printed, with
// the ratio; for all songs, the median over the repeats of each repeat's
// total (on a clock that counts in coarse ticks, as Wine's does, the totals
// are the figure to read).
//
//   trk_versus_bench REFERENCE_DIR [REPEATS] [MODULE...]
//
// REFERENCE_DIR holds the other build's i_trk.zmx (for instance a build of
// the commit before a change); this build's is the one beside the program.
// Without modules it plays the public corpus (bench_music.h), each song cut
// at MAX_SONG_SECONDS. Both plug-ins must render the same number of frames.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_music.h"
#include "platform/cpu_time.h"
#include "platform/host.h"
#include "plugin_host.h"

namespace {

constexpr int DEFAULT_REPEATS = 5;
constexpr std::uint32_t CHUNK_BYTES = 44100;

struct Render {
    bool ok = false;
    double music_seconds = 0;
    double cpu_seconds = 0;
};

std::string native_path(const std::string& path) {
#if defined(_WIN32)
    if (!path.empty() && path[0] == '/') return "Z:" + path;
#endif
    return path;
}

Render render(const host::Plugin& trk, const std::string& song) {
    Render r;
    const auto& in = trk.exports();
    if (in.open(song.c_str()) != 1) return r;
    std::vector<std::uint8_t> chunk(CHUNK_BYTES);
    std::uint64_t bytes_total = 0;
    const double start = platform::process_cpu_seconds();
    for (;;) {
        std::uint32_t bytes = 0;
        const std::int32_t last = in.get_wave_image(chunk.data(), &bytes);
        bytes_total += bytes;
        if (last == WAVE_LAST_CHUNK || bytes_total >= bench::MAX_SONG_SECONDS * bench::RATE * bench::FRAME_BYTES) {
            break;
        }
    }
    r.cpu_seconds = platform::process_cpu_seconds() - start;
    in.close();
    r.ok = true;
    r.music_seconds = static_cast<double>(bytes_total) / (bench::RATE * bench::FRAME_BYTES);
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string base_name(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s REFERENCE_DIR [REPEATS] [MODULE...]\n", argv[0]);
        return 1;
    }
    const std::string reference_dir = native_path(argv[1]);
    int repeats = DEFAULT_REPEATS;
    const std::vector<std::string> songs = bench::repeats_and_songs(argc - 1, argv + 1, repeats);

    host::Plugin ours, theirs;
    if (!bench::load_plugin(ours, "i_trk")) {
        std::fprintf(stderr, "%s: cannot load i_trk next to the program\n", argv[0]);
        return 1;
    }
    if (!theirs.load(reference_dir + platform::path_separator() + "i_trk.zmx")) {
        std::fprintf(stderr, "%s: cannot load i_trk in %s: %s\n", argv[0], reference_dir.c_str(),
                     theirs.error().c_str());
        return 1;
    }
    theirs.message(PLUGIN_MSG_STARTUP);

    std::printf("CPU us per second of music, median of %d; reference: %s\n", repeats, reference_dir.c_str());
    std::printf("%-46s %8s %10s %10s %8s\n", "song", "music s", "this", "reference", "ratio");
    double music = 0;
    std::vector<double> ours_totals(static_cast<std::size_t>(repeats)), theirs_totals(ours_totals);
    for (const std::string& song : songs) {
        std::vector<double> a, b;
        double seconds = 0;
        bool ok = true;
        for (int r = 0; r < repeats && ok; ++r) {
            Render x, y;
            if (r % 2 == 0) {
                x = render(ours, song);
                y = render(theirs, song);
            } else {
                y = render(theirs, song);
                x = render(ours, song);
            }
            ok = x.ok && y.ok && x.music_seconds == y.music_seconds && x.music_seconds > 0;
            seconds = x.music_seconds;
            a.push_back(x.cpu_seconds);
            b.push_back(y.cpu_seconds);
        }
        if (!ok) {
            std::printf("%-46s not rendered alike by both (fetch the corpus first?)\n", base_name(song).c_str());
            continue;
        }
        const double ma = median(a), mb = median(b);
        music += seconds;
        for (int r = 0; r < repeats; ++r) {
            ours_totals[r] += a[r];
            theirs_totals[r] += b[r];
        }
        std::printf("%-46s %8.1f %10.1f %10.1f %8.3f\n", base_name(song).c_str(), seconds, 1e6 * ma / seconds,
                    1e6 * mb / seconds, mb > 0 ? ma / mb : 0);
        std::fflush(stdout);
    }
    if (music <= 0) return 1;
    const double ours_total = median(ours_totals), theirs_total = median(theirs_totals);
    std::vector<double> ratios;
    for (int r = 0; r < repeats; ++r) ratios.push_back(theirs_totals[r] > 0 ? ours_totals[r] / theirs_totals[r] : 0);
    std::printf("\n%-46s %8.1f %10.1f %10.1f %8.3f\n", "all songs", music, 1e6 * ours_total / music,
                1e6 * theirs_total / music, theirs_total > 0 ? ours_total / theirs_total : 0);
    std::sort(ratios.begin(), ratios.end());
    std::printf("ratio of the totals repeat by repeat: lowest %.3f, median %.3f, highest %.3f\n", ratios.front(),
                median(ratios), ratios.back());
    return 0;
}
