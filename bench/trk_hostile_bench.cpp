// Plays the hostile module shapes (tests/support/hostile_modules) and real
// modules through i_trk as the host does, and prints for each the CPU
// seconds per second of sound and the longest single qx_in_get_wave_image
// call.
//
//   trk_hostile_bench [REPEATS] [--plugin LIB]... [--stack-offset N] [--seconds S] [--modules-only]
//                     [MODULE...]
//
// --stack-offset N calls every export with ESP mod 16 = N on 32-bit Windows
// (0 lets a build made before the plug-ins assumed only 4-byte alignment
// run at all); the default is the host's, misaligned as the player calls.
// With several --plugin options every plug-in plays every file in turn
// (A B A B ...), so that an old and a new build compare in one run. Without
// one, i_trk.zmx next to the program plays. Without modules the default
// corpus songs are the real ones (under Wine, which passes no HOME, name
// them, e.g. Z:/root/.cache/qx-corpus-public/files/NAME). Each run plays at
// most SECONDS of sound (--seconds S: S), or the song to its end;
// --modules-only leaves the shapes out. The figures are the best
// and the median of the runs; the longest call is the worst over all runs,
// in thread CPU time and in wall time (the CPU clock of Windows and Wine
// counts in scheduler ticks, so there only the wall time of a call means
// anything). The last lines give each plug-in's worst shape, and its CPU
// time per audio second over all the modules (the medians added up).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_music.h"
#include "hostile_modules.h"
#include "platform/host.h"
#include "plugin_host.h"

namespace {

constexpr double DEFAULT_SECONDS = 4.0;
double seconds_per_run = DEFAULT_SECONDS;
constexpr int DEFAULT_REPEATS = 3;

struct Subject {
    std::string name;
    std::string path;
};

struct Run {
    double audio_seconds = 0;
    double cpu_seconds = 0;
    double wall_seconds = 0;
    double worst_call_cpu = 0;
    double worst_call_wall = 0;
};

Run play(const host::Plugin& plugin, const std::string& path) {
    Run run;
    const auto& in = plugin.exports();
    if (in.open(path.c_str()) != 1) return run;
    const HostFormatRecord format = plugin.format();
    std::vector<std::uint8_t> chunk(format.chunk_bytes);
    const std::uint64_t limit = static_cast<std::uint64_t>(seconds_per_run * bench::RATE) * bench::FRAME_BYTES;
    std::uint64_t bytes_total = 0;
    for (;;) {
        std::uint32_t bytes = 0;
        const double cpu0 = platform::thread_cpu_seconds();
        const double wall0 = bench::now_seconds();
        const std::int32_t last = in.get_wave_image(chunk.data(), &bytes);
        const double cpu = platform::thread_cpu_seconds() - cpu0;
        const double wall = bench::now_seconds() - wall0;
        run.cpu_seconds += std::max(0.0, cpu);
        run.wall_seconds += wall;
        run.worst_call_cpu = std::max(run.worst_call_cpu, cpu);
        run.worst_call_wall = std::max(run.worst_call_wall, wall);
        bytes_total += bytes;
        if (last != 0 || bytes_total >= limit) break;
    }
    in.close();
    run.audio_seconds = static_cast<double>(bytes_total) / bench::FRAME_BYTES / bench::RATE;
    return run;
}

std::string file_name_of(const std::string& path) {
    const auto cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The hostile shapes written next to the program, where i_trk can open them.
std::vector<Subject> hostile_subjects() {
    std::vector<Subject> subjects;
    for (const test_modules::HostileFile& f : test_modules::hostile_modules()) {
        const std::string path = platform::executable_folder() + platform::path_separator() + "hostile_" + f.name +
                                 "." + f.extension;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(f.bytes.data()), static_cast<std::streamsize>(f.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "trk_hostile_bench: cannot write %s\n", path.c_str());
            std::exit(1);
        }
        subjects.push_back({f.name, path});
    }
    return subjects;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = DEFAULT_REPEATS;
    std::vector<std::string> plugin_paths, songs;
    int stack_offset = -1;  // the host's default
    bool shapes_too = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--plugin" && i + 1 < argc) {
            plugin_paths.push_back(argv[++i]);
        } else if (arg == "--stack-offset" && i + 1 < argc) {
            stack_offset = std::atoi(argv[++i]);
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds_per_run = std::atof(argv[++i]);
        } else if (arg == "--modules-only") {
            shapes_too = false;
        } else if (i == 1 && std::atoi(argv[i]) > 0) {
            repeats = std::atoi(argv[i]);
        } else {
            songs.push_back(arg);
        }
    }
    if (plugin_paths.empty()) plugin_paths.push_back(bench::plugin_path("i_trk"));
    if (songs.empty()) songs = bench::default_songs();

    std::vector<host::Plugin> plugins(plugin_paths.size());
    for (std::size_t p = 0; p < plugins.size(); ++p) {
        if (!plugins[p].load(plugin_paths[p])) {
            std::fprintf(stderr, "trk_hostile_bench: cannot load %s: %s\n", plugin_paths[p].c_str(),
                         plugins[p].error().c_str());
            return 1;
        }
        if (stack_offset >= 0) plugins[p].set_stack_offset(stack_offset);
        plugins[p].message(PLUGIN_MSG_STARTUP);
        std::printf("plug-in %c: %s\n", static_cast<char>('A' + p), plugin_paths[p].c_str());
    }
    std::vector<Subject> subjects;
    if (shapes_too) subjects = hostile_subjects();
    for (const std::string& song : songs) subjects.push_back({file_name_of(song), song});

    std::printf("%d runs of at most %.0f s of sound each; CPU s per audio s: best, median; wall s per audio s: "
                "median; longest call: CPU ms, wall ms\n",
                repeats, seconds_per_run);
    std::printf("%-36s %2s %7s %9s %9s %9s %9s %9s\n", "module", "", "audio s", "cpu best", "cpu med", "wall med",
                "call cpu", "call wall");
    bool all_played = true;
    const std::size_t shapes = shapes_too ? test_modules::hostile_modules().size() : 0;
    std::vector<double> worst_ratio(plugins.size(), 0), worst_call(plugins.size(), 0);
    std::vector<double> module_cpu(plugins.size(), 0), module_audio(plugins.size(), 0);
    for (std::size_t s = 0; s < subjects.size(); ++s) {
        const Subject& subject = subjects[s];
        std::vector<std::vector<Run>> runs(plugins.size());
        for (int r = 0; r < repeats; ++r) {
            for (std::size_t p = 0; p < plugins.size(); ++p) runs[p].push_back(play(plugins[p], subject.path));
        }
        for (std::size_t p = 0; p < plugins.size(); ++p) {
            std::vector<double> ratios, wall_ratios;
            double worst_cpu = 0, worst_wall = 0;
            for (const Run& run : runs[p]) {
                if (run.audio_seconds > 0) ratios.push_back(run.cpu_seconds / run.audio_seconds);
                if (run.audio_seconds > 0) wall_ratios.push_back(run.wall_seconds / run.audio_seconds);
                worst_cpu = std::max(worst_cpu, run.worst_call_cpu);
                worst_wall = std::max(worst_wall, run.worst_call_wall);
            }
            if (ratios.empty()) {
                std::printf("%-36s %2c   does not play\n", subject.name.c_str(), static_cast<char>('A' + p));
                all_played = false;
                continue;
            }
            const double best = *std::min_element(ratios.begin(), ratios.end());
            const double mid = median(ratios);
            std::printf("%-36s %2c %7.2f %9.4f %9.4f %9.4f %9.2f %9.2f\n", subject.name.c_str(),
                        static_cast<char>('A' + p), runs[p].front().audio_seconds, best, mid, median(wall_ratios),
                        1e3 * worst_cpu, 1e3 * worst_wall);
            if (s < shapes) {
                worst_ratio[p] = std::max(worst_ratio[p], mid);
                worst_call[p] = std::max(worst_call[p], worst_wall);
            } else {
                module_cpu[p] += mid * runs[p].front().audio_seconds;
                module_audio[p] += runs[p].front().audio_seconds;
            }
        }
    }
    for (std::size_t p = 0; p < plugins.size(); ++p) {
        std::printf("plug-in %c: worst shape %.4f CPU s per audio s (%.1fx real time), longest call %.2f ms wall\n",
                    static_cast<char>('A' + p), worst_ratio[p], worst_ratio[p] > 0 ? 1 / worst_ratio[p] : 0.0,
                    1e3 * worst_call[p]);
    }
    for (std::size_t p = 0; p < plugins.size() && module_audio[p] > 0; ++p) {
        const double ratio = module_cpu[p] / module_audio[p];
        std::printf("plug-in %c: modules %.1f s of sound, %.6f CPU s per audio s", static_cast<char>('A' + p),
                    module_audio[p], ratio);
        if (p > 0) std::printf(" (%.3fx as fast as A)", module_cpu[0] / module_audio[0] / ratio);
        std::printf("\n");
    }
    for (host::Plugin& plugin : plugins) plugin.message(PLUGIN_MSG_SHUTDOWN);
    return all_played ? 0 : 1;
}
