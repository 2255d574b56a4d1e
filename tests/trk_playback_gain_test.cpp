// The automatic gain on a module that is too loud for 16 bits, played as the
// plug-in plays it: several full-scale channels, hard left and centre. The
// level that the gain gives each frame is read against the module's mix at
// unity (the same module rendered at an eighth of the master volume without
// automatic gain, times eight, which never clips).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "trk_playback_support.h"

namespace {

using trk_test::left_of;
using trk_test::right_of;
using trk_test::TestPlayer;
using trk_test::XmSample;
using trk_test::XmWriter;

constexpr int LIMITED_PEAK = 32512;
constexpr int ROW_FRAMES = 6 * 882;  // speed 6, tempo 125

// Four channels of a full-scale sine (a 16-bit sample of 64 values,
// looped): two hard left from the first row, and at row 8 those two again
// with two centred ones, all four in phase (three times full scale on the
// left).
std::string loud_module() {
    XmWriter xm(4);
    std::vector<int> sine(64);
    for (int i = 0; i < 64; ++i) sine[i] = static_cast<int>(std::lround(32767 * std::sin(2 * 3.14159265358979323846 * i / 64)));
    for (int number : {1, 2}) {
        auto& s = xm.instrument(number).add_sample(XmSample::pcm16(sine));
        s.loop(1, 0, 64);
        s.panning = number == 1 ? 0 : 128;
    }
    auto& pattern = xm.pattern(0, 64);
    pattern.cell(0, 0, {trk_test::note("C-4"), 1, 0, 0, 0});
    pattern.cell(0, 1, {trk_test::note("C-4"), 1, 0, 0, 0});
    pattern.cell(8, 0, {trk_test::note("C-4"), 1, 0, 0, 0});
    pattern.cell(8, 1, {trk_test::note("C-4"), 1, 0, 0, 0});
    pattern.cell(8, 2, {trk_test::note("C-4"), 2, 0, 0, 0});
    pattern.cell(8, 3, {trk_test::note("C-4"), 2, 0, 0, 0});
    return xm.bytes();
}

TEST(AutomaticGainOnALoudModule, NothingClipsAndTheLevelFallsGraduallyThenHolds) {
    const std::string bytes = loud_module();
    constexpr int FRAMES = 3 * 44100;
    TestPlayer played(bytes), unity(bytes), quiet(bytes);
    unity->auto_gain = 0;
    quiet->auto_gain = 0;
    quiet->master_volume = 4096 / 8;
    std::vector<std::uint32_t> out, at_unity, eighth;
    played.render(FRAMES, &out);
    unity.render(FRAMES, &at_unity);
    quiet.render(FRAMES, &eighth);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(FRAMES));

    // At unity the mix clips on both onsets.
    const auto on_rails = [](const std::vector<std::uint32_t>& pcm) {
        return std::count_if(pcm.begin(), pcm.end(), [](std::uint32_t f) { return std::abs(left_of(f)) >= 32767; });
    };
    EXPECT_GT(on_rails(at_unity), 1000);
    EXPECT_EQ(on_rails(out), 0);
    for (std::uint32_t frame : out) ASSERT_LT(std::abs(right_of(frame)), 32767);

    // The level every frame where it can be read; the loudest reading of
    // every tenth of a second.
    constexpr int TENTH = 4410;
    std::vector<double> tenths(FRAMES / TENTH, 0.0);
    double peak = 0, level_before = 1;
    int read_before = -1;
    for (int i = 0; i < FRAMES; ++i) {
        const double sum = 8.0 * left_of(eighth[i]);
        peak = std::max(peak, std::fabs(sum));
        // Too small to read the level from: the two renderings also differ by
        // a small offset (what is left of their declick residues).
        if (std::fabs(sum) < 32768) continue;
        const double level = left_of(out[i]) / sum;
        // It falls by at most 1/32 per frame (1 % for reading the level off
        // an eighth of the mix) and never jumps up.
        EXPECT_GE(level, level_before * std::pow(31.0 / 32, i - read_before) - 0.01) << "frame " << i;
        EXPECT_LE(level, level_before + 0.01) << "frame " << i;
        level_before = level;
        read_before = i;
        if (i / TENTH < static_cast<int>(tenths.size())) tenths[i / TENTH] = std::max(tenths[i / TENTH], level);
    }
    EXPECT_GT(peak, 3 * 32767);  // the onset of row 8, with what the residue keeps of the notes before
    // From the cut at the second onset the gain recovers by at most 2.9 dB
    // per second, and 0.6 s on it has settled: it holds within 0.25 dB, at
    // no less than the level the loudest frames need.
    const int onset = 8 * ROW_FRAMES / TENTH + 1;
    for (std::size_t t = onset + 1; t < tenths.size(); ++t) {
        EXPECT_LT(20 * std::log10(tenths[t] / tenths[t - 1]), 0.29 + 0.05) << "at " << t / 10.0 << " s";
    }
    const auto settled = std::minmax_element(tenths.begin() + onset + 6, tenths.end());
    EXPECT_LT(20 * std::log10(*settled.second / *settled.first), 0.25);
    EXPECT_GT(*settled.first * peak, 0.99 * LIMITED_PEAK);
}

}  // namespace
