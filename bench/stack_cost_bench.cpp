// What the code that may use SSE pays for assuming only the 4-byte stack
// alignment that the player's calls guarantee: the same program is built
// with and without that assumption, and bench/stack_cost.sh runs the two
// builds in turn, several times, on the same input (figures in process CPU
// time, best of the runs).
//
//   stack_cost_bench ROUNDS FIXTURE_DIR SONG...
//
// mixer:        the songs rendered through i_trk (240 s of each, 8 times over,
//               so that a Wine clock that counts in 15.6 ms ticks resolves
//               it to about 1 %), CPU time per second of music
// inverse DCT:  inverse_dct of length 2048, scalar and SSE variants
// whole decode: every AUQ file of FIXTURE_DIR (the conformance files)
//               decoded 10 times through i_auq as detected and through the
//               test build with the SSE kernels forced, CPU time per second
//
// The plug-ins are called with the stack 16-byte aligned, so that the build
// that assumes more alignment runs too.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_music.h"
#include "kernels/dct.h"
#include "kernels/startup.h"
#include "platform/cpu_time.h"
#include "platform/host.h"
#include "plugin_host.h"

namespace {

constexpr double SONG_SECONDS = 240.0;
constexpr int DECODE_PASSES = 10;
constexpr int RENDER_PASSES = 8;
constexpr int TRANSFORMS = 200000;
constexpr std::uint32_t TRK_CHUNK = 44100;

template <typename F>
double cpu_seconds_of(F&& work) {
    const double start = platform::process_cpu_seconds();
    work();
    return platform::process_cpu_seconds() - start;
}

// Seconds of music rendered.
double render_songs(const host::Plugin& trk, const std::vector<std::string>& songs) {
    std::vector<std::uint8_t> chunk(TRK_CHUNK);
    double seconds = 0;
    for (const auto& song : songs) {
        if (trk.exports().open(song.c_str()) != 1) continue;
        for (double t = 0; t < SONG_SECONDS; t += 0.25) {
            std::uint32_t bytes = 0;
            const std::int32_t last = trk.exports().get_wave_image(chunk.data(), &bytes);
            seconds += bytes / (4.0 * 44100);
            if (last == WAVE_LAST_CHUNK) break;
        }
        trk.exports().close();
    }
    return seconds;
}

// Seconds of sound decoded.
double decode_files(const host::Plugin& auq, const std::vector<std::string>& files) {
    std::vector<std::uint8_t> chunk(32768);
    double seconds = 0;
    for (const auto& file : files) {
        if (auq.exports().open(file.c_str()) != 1) continue;
        const HostFormatRecord f = auq.format();
        const double bytes_per_second = f.sample_rate * f.channels * (f.bits_per_sample / 8.0);
        for (;;) {
            std::uint32_t bytes = 0;
            const std::int32_t last = auq.exports().get_wave_image(chunk.data(), &bytes);
            seconds += bytes / bytes_per_second;
            if (last == WAVE_LAST_CHUNK) break;
        }
        auq.exports().close();
    }
    return seconds;
}

std::vector<std::string> auq_files_in(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& name : platform::list_files_with_suffix(folder, ".auq"))
        files.push_back(folder + platform::path_separator() + name);
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: stack_cost_bench ROUNDS FIXTURE_DIR SONG...\n");
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    const std::vector<std::string> auq_files = auq_files_in(argv[2]);
    const std::vector<std::string> songs(argv + 3, argv + argc);
    host::Plugin trk, auq, auq_sse;
    if (!bench::load_plugin(trk, "i_trk") || !bench::load_plugin(auq, "i_auq") ||
        !bench::load_plugin(auq_sse, "forced_sse/i_auq") || auq_files.empty()) {
        std::fprintf(stderr, "stack_cost_bench: cannot load the plug-ins (the tests' builds too) or find AUQ files\n");
        return 1;
    }
    trk.set_stack_offset(0);
    auq.set_stack_offset(0);
    auq_sse.set_stack_offset(0);

    auq::library_startup();
    std::vector<float> spectrum(2048), output(2048), work(2048);
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> uniform(-1000.0f, 1000.0f);
    for (float& x : spectrum) x = uniform(generator);

    const auto decode_cost = [&](const host::Plugin& plugin) {
        double sound = 0;
        const double cpu = cpu_seconds_of([&] {
            for (int p = 0; p < DECODE_PASSES; ++p) sound += decode_files(plugin, auq_files);
        });
        return cpu / sound;
    };
    double best_mix = 1e30, best_decode = 1e30, best_decode_sse = 1e30, best_scalar = 1e30, best_sse = 1e30;
    for (int r = 0; r < rounds; ++r) {
        double music = 0;
        best_mix = std::min(best_mix, cpu_seconds_of([&] {
                                   for (int p = 0; p < RENDER_PASSES; ++p) music += render_songs(trk, songs);
                               }) / music);
        best_decode = std::min(best_decode, decode_cost(auq));
        best_decode_sse = std::min(best_decode_sse, decode_cost(auq_sse));
        best_scalar = std::min(best_scalar, cpu_seconds_of([&] {
                                   for (int i = 0; i < TRANSFORMS; ++i)
                                       auq::inverse_dct_scalar(output.data(), spectrum.data(), 1, work.data(), 11);
                               }) / TRANSFORMS);
        best_sse = std::min(best_sse, cpu_seconds_of([&] {
                                for (int i = 0; i < TRANSFORMS; ++i)
                                    auq::inverse_dct_sse(output.data(), spectrum.data(), 1, work.data(), 11);
                            }) / TRANSFORMS);
    }
    std::printf("mixer (i_trk)           %8.1f us CPU per second of music\n", best_mix * 1e6);
    std::printf("inverse DCT 2048 scalar %8.2f us\n", best_scalar * 1e6);
    std::printf("inverse DCT 2048 SSE    %8.2f us\n", best_sse * 1e6);
    std::printf("whole decode (i_auq)    %8.1f us CPU per second of sound\n", best_decode * 1e6);
    std::printf("whole decode (SSE)      %8.1f us CPU per second of sound\n", best_decode_sse * 1e6);
    return 0;
}
