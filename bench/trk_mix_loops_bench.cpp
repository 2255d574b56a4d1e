// The mixer's three sets of inner loops side by side: each loop of each set
// that this processor can run mixes the same runs of MIX_BLOCK_FRAMES frames
// (8- and 16-bit samples, both sides or one, steps from well below one
// sample per frame to well above), and the store writes the same blocks;
// the figures are thread CPU nanoseconds per channel-frame (per frame for
// the store), the median of REPEATS rounds, the sets taking turns within
// each round. A measurement repeats its runs until it has taken at least
// MIN_SECONDS of CPU time (default 0.02; the CPU clock of Windows and Wine
// counts in 15.6 ms ticks, so give 0.5 or more there). Every set's sums are
// checked against the scalar set's first.
//
//   trk_mix_loops_bench [REPEATS [MIN_SECONDS]]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "mix_loops.h"
#include "platform/host.h"
#include "platform/processor.h"
#include "player.h"

namespace {

constexpr int DEFAULT_REPEATS = 21;
constexpr double DEFAULT_MIN_SECONDS = 0.02;
constexpr int RUN_FRAMES = trk::MIX_BLOCK_FRAMES;
constexpr int SAMPLE_LENGTH = 1 << 16;
// Runs per pass of a measurement.
constexpr int RUNS_PER_PASS = 200;

struct Set {
    const char* name;
    const trk::MixKernels* kernels;
};

struct Case {
    int width;
    int sides;
    double step;  // samples per frame
};

const char* width_name(int width) { return width == trk::WIDTH_16 ? "16-bit" : "8-bit"; }
const char* sides_name(int sides) { return sides == trk::SIDES_BOTH ? "both" : "left"; }

struct Samples {
    std::vector<std::int8_t> d8;
    std::vector<std::int16_t> d16;
    const void* data(int width) const {
        return width == trk::WIDTH_16 ? static_cast<const void*>(d16.data()) : static_cast<const void*>(d8.data());
    }
};

// The sums and last outputs of one pass over the runs of a case.
std::vector<std::int32_t> mix_runs(const trk::MixKernels& k, const Samples& samples, const Case& c, int runs) {
    std::vector<std::int32_t> acc(2 * RUN_FRAMES, 0);
    std::int32_t last[2] = {0, 0};
    const auto step = static_cast<std::uint32_t>(c.step * 4096);
    const std::uint32_t span = static_cast<std::uint32_t>(SAMPLE_LENGTH / 2) * 4096;
    std::uint32_t pos = 0;
    const trk::MixLoop loop = k.loops[c.width][c.sides];
    for (int r = 0; r < runs; ++r) {
        pos = loop(samples.data(c.width), pos, step, 3000, -2500, acc.data(), RUN_FRAMES, last);
        if (pos >= span) pos -= span;
    }
    acc.push_back(last[0]);
    acc.push_back(last[1]);
    return acc;
}

double min_seconds = DEFAULT_MIN_SECONDS;

// Nanoseconds per frame of work(), which does RUNS_PER_PASS runs.
template <typename Work>
double ns_per_frame(Work work) {
    const double t0 = platform::thread_cpu_seconds();
    double t = 0;
    long passes = 0;
    do {
        work();
        ++passes;
        t = platform::thread_cpu_seconds() - t0;
    } while (t < min_seconds);
    return 1e9 * t / (static_cast<double>(passes) * RUNS_PER_PASS * RUN_FRAMES);
}

std::int64_t sink = 0;  // keeps the work from being optimised away

double loop_ns(const trk::MixKernels& k, const Samples& samples, const Case& c) {
    return ns_per_frame([&] { sink += mix_runs(k, samples, c, RUNS_PER_PASS)[0]; });
}

double store_ns(const trk::MixKernels& k, const std::vector<std::int32_t>& acc, std::vector<std::uint8_t>* out) {
    return ns_per_frame([&] {
        for (int r = 0; r < RUNS_PER_PASS; ++r) sink += k.store(acc.data(), out->data(), RUN_FRAMES);
    });
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : DEFAULT_REPEATS;
    if (argc > 2 && std::atof(argv[2]) > 0) min_seconds = std::atof(argv[2]);
    std::vector<Set> sets = {{"scalar", &trk::SCALAR_MIX_KERNELS}};
    if (trk::SSE2_MIX_KERNELS && platform::processor_has_sse2()) sets.push_back({"SSE2", trk::SSE2_MIX_KERNELS});
    if (trk::AVX2_MIX_KERNELS && platform::processor_has_avx2()) sets.push_back({"AVX2", trk::AVX2_MIX_KERNELS});

    std::mt19937 random(7);
    Samples samples;
    for (int i = 0; i <= SAMPLE_LENGTH; ++i) {
        samples.d8.push_back(static_cast<std::int8_t>(random() & 0xFF));
        samples.d16.push_back(static_cast<std::int16_t>(random() & 0xFFFF));
    }
    std::vector<Case> cases;
    for (int width : {trk::WIDTH_8, trk::WIDTH_16}) {
        for (int sides : {trk::SIDES_BOTH, trk::SIDES_LEFT}) {
            for (double step : {0.19, 0.76, 1.0, 2.9}) cases.push_back({width, sides, step});
        }
    }
    for (const Case& c : cases) {
        const std::vector<std::int32_t> reference = mix_runs(*sets[0].kernels, samples, c, 50);
        for (const Set& set : sets) {
            if (mix_runs(*set.kernels, samples, c, 50) != reference) {
                std::printf("%s differs from scalar: %s %s step %.2f\n", set.name, width_name(c.width),
                            sides_name(c.sides), c.step);
                return 1;
            }
        }
    }

    std::printf("ns per channel-frame (runs of %d frames), median of %d rounds\n", RUN_FRAMES, repeats);
    std::printf("%-8s %-5s %6s", "width", "sides", "step");
    for (const Set& set : sets) std::printf(" %9s", set.name);
    for (std::size_t s = 1; s < sets.size(); ++s) std::printf("  %s/scalar", sets[s].name);
    if (sets.size() > 2) std::printf("  AVX2/SSE2");
    std::printf("\n");
    for (const Case& c : cases) {
        std::vector<std::vector<double>> times(sets.size());
        for (int r = 0; r < repeats; ++r) {
            for (std::size_t s = 0; s < sets.size(); ++s) times[s].push_back(loop_ns(*sets[s].kernels, samples, c));
        }
        std::printf("%-8s %-5s %6.2f", width_name(c.width), sides_name(c.sides), c.step);
        std::vector<double> ns;
        for (auto& t : times) ns.push_back(median(t));
        for (double v : ns) std::printf(" %9.3f", v);
        for (std::size_t s = 1; s < sets.size(); ++s) std::printf("  %10.2fx", ns[0] / ns[s]);
        if (sets.size() > 2) std::printf("  %8.2fx", ns[1] / ns[2]);
        std::printf("\n");
    }

    std::vector<std::int32_t> acc(2 * RUN_FRAMES);
    for (std::int32_t& v : acc) v = static_cast<std::int32_t>(random() % 90000) - 45000;
    std::vector<std::uint8_t> out(4 * RUN_FRAMES);
    std::vector<std::vector<double>> times(sets.size());
    for (int r = 0; r < repeats; ++r) {
        for (std::size_t s = 0; s < sets.size(); ++s) times[s].push_back(store_ns(*sets[s].kernels, acc, &out));
    }
    std::printf("%-21s", "store (ns per frame)");
    std::vector<double> ns;
    for (auto& t : times) ns.push_back(median(t));
    for (double v : ns) std::printf(" %9.3f", v);
    for (std::size_t s = 1; s < sets.size(); ++s) std::printf("  %10.2fx", ns[0] / ns[s]);
    if (sets.size() > 2) std::printf("  %8.2fx", ns[1] / ns[2]);
    std::printf("\n");
    return sink == 42 ? 2 : 0;
}
