// The independent AUQ conformance files, played through i_auq as the host
// plays them: every chunk until the call that returns 1, compared with the
// PCM that a correct decoder delivers (fixtures/auq/README.md there). Every
// case runs through the plug-in as detected on this processor and with each
// kernel variant fixed, and, where the host lines the stack up by hand
// (32-bit Windows), with the stack at each 4-byte alignment the player may
// call with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "plugin_host.h"
#include "stack_offsets.h"
#include "test_paths.h"

namespace {

constexpr std::uint32_t CHUNK = 32768;

enum class Compare {
    EXACT,      // byte for byte
    TOLERANCE,  // 16-bit samples within max_abs_diff, at most max_fraction_differing of them differ
};

// One row per case of cases.json, with the facts the format record must
// report and the comparison (and "tolerance" bounds) it asks for.
struct FixtureCase {
    const char* name;
    std::uint32_t channels;
    std::uint32_t bits;
    std::uint32_t sample_rate;
    std::uint32_t total_samples;
    Compare compare;
    int max_abs_diff;
    double max_fraction_differing;
};

const FixtureCase CASES[] = {
    {"ll8_mono_speech", 1, 8, 48000, 68545, Compare::EXACT, 0, 0},
    {"ll8_runlengths", 1, 8, 11025, 383712, Compare::EXACT, 0, 0},
    {"ll16_stereo_real", 2, 16, 48000, 63010, Compare::EXACT, 0, 0},
    {"ll16_stereo_edges", 2, 16, 44100, 80000, Compare::EXACT, 0, 0},
    {"ll16_tiny_blocks", 2, 16, 16000, 6000, Compare::EXACT, 0, 0},
    {"ctr_allones", 1, 16, 32000, 9000, Compare::EXACT, 0, 0},
    {"y5_mono_d10_coarse", 1, 16, 48000, 65026, Compare::TOLERANCE, 1, 0.0264},
    {"y5_stereo_d9_real", 2, 16, 48000, 71042, Compare::TOLERANCE, 1, 0.02},
    {"y105_mono_d10", 1, 16, 48000, 64961, Compare::TOLERANCE, 1, 0.0239},
    {"y105_joint_d11", 2, 16, 48000, 64961, Compare::TOLERANCE, 1, 0.0202},
    {"y_tiny_blocks_105", 2, 16, 22050, 12000, Compare::TOLERANCE, 1, 0.02},
    {"y_fullscale_5", 1, 16, 44100, 40000, Compare::TOLERANCE, 2, 0.1093},
};

// As detected on this processor, and with each kernel variant fixed (paths
// relative to the build folder, without the extension).
const char* const PLUGINS[] = {"i_auq", "forced_scalar/i_auq", "forced_sse/i_auq"};

std::string describe_first_difference(const std::string& got, const std::string& want, std::uint32_t frame_bytes) {
    const std::size_t n = got.size() < want.size() ? got.size() : want.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (got[i] != want[i]) {
            return "first difference at byte " + std::to_string(i) + " (frame " + std::to_string(i / frame_bytes) +
                   "): got " + std::to_string(static_cast<std::uint8_t>(got[i])) + ", want " +
                   std::to_string(static_cast<std::uint8_t>(want[i]));
        }
    }
    return "lengths differ: got " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size());
}

std::int32_t sample16(const std::string& pcm, std::size_t i) {
    return static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[2 * i]) |
                                     static_cast<std::uint8_t>(pcm[2 * i + 1]) << 8);
}

using Param = std::tuple<FixtureCase, const char*, int>;

class Fixture : public ::testing::TestWithParam<Param> {};

TEST_P(Fixture, PlaysThroughThePlugin) {
    if (!test_paths::have_shared()) QX_SKIP_WITHOUT_SHARED("the shared fixtures folder is not here");
    const FixtureCase& c = std::get<0>(GetParam());
    const std::string auq = test_paths::shared(std::string("fixtures/auq/") + c.name + ".auq");
    const std::string want = test_paths::read_file(test_paths::shared(std::string("fixtures/auq/") + c.name + ".pcm"));
    ASSERT_FALSE(want.empty()) << "no expected PCM for " << c.name;

    host::Plugin plugin;
    ASSERT_TRUE(plugin.load(test_paths::plugin(std::get<1>(GetParam())))) << plugin.error();
    plugin.set_stack_offset(std::get<2>(GetParam()));
    ASSERT_EQ(plugin.message(PLUGIN_MSG_STARTUP), 1);
    ASSERT_EQ(plugin.exports().open(auq.c_str()), 1) << auq;
    const HostFormatRecord format = plugin.format();
    EXPECT_EQ(format.channels, c.channels);
    EXPECT_EQ(format.bits_per_sample, c.bits);
    EXPECT_EQ(format.sample_rate, c.sample_rate);
    EXPECT_EQ(format.length_seconds, c.total_samples / c.sample_rate);

    std::string got;
    std::vector<std::uint8_t> chunk(CHUNK);
    for (std::size_t calls = 0;; ++calls) {
        ASSERT_LT(calls, want.size() / CHUNK + 2) << "the stream does not end";
        std::uint32_t bytes = 0;
        const std::int32_t result = plugin.exports().get_wave_image(chunk.data(), &bytes);
        ASSERT_LE(bytes, CHUNK);
        got.append(reinterpret_cast<const char*>(chunk.data()), bytes);
        if (result == WAVE_LAST_CHUNK) break;
        ASSERT_EQ(result, WAVE_MORE_FOLLOWS);
        ASSERT_EQ(bytes, CHUNK) << "only full chunks before the last";
    }
    EXPECT_NE(plugin.exports().close(), 0);
    plugin.message(PLUGIN_MSG_SHUTDOWN);

    const std::uint32_t frame_bytes = c.channels * c.bits / 8;
    if (c.compare == Compare::EXACT) {
        EXPECT_TRUE(got == want) << describe_first_difference(got, want, frame_bytes);
        return;
    }
    ASSERT_EQ(got.size(), want.size()) << describe_first_difference(got, want, frame_bytes);
    const std::size_t samples = want.size() / 2;
    std::size_t differing = 0;
    int worst = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        const int d = std::abs(sample16(got, i) - sample16(want, i));
        if (d != 0) ++differing;
        if (d > worst) worst = d;
    }
    EXPECT_LE(worst, c.max_abs_diff);
    EXPECT_LE(static_cast<double>(differing) / static_cast<double>(samples), c.max_fraction_differing)
        << differing << " of " << samples << " samples differ";
}

INSTANTIATE_TEST_SUITE_P(Auq, Fixture,
                         ::testing::Combine(::testing::ValuesIn(CASES), ::testing::ValuesIn(PLUGINS),
                                            ::testing::ValuesIn(test_stack::offsets())),
                         [](const ::testing::TestParamInfo<Param>& p) {
                             const std::string plugin = std::get<1>(p.param);
                             const std::string build =
                                 plugin == "i_auq" ? "detected" : plugin.substr(7, plugin.find('/') - 7);
                             return std::string(std::get<0>(p.param).name) + "_" + build +
                                    test_stack::name(std::get<2>(p.param));
                         });

}  // namespace
