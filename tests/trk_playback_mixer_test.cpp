// The mixer's worked examples and random channel states (IT's background
// voices, filters and finer steps among them), each mixed by the scalar, the
// SSE2 and the AVX2 loops and compared with a literal reference of the block
// algorithm; the automatic gain on loud blocks (no clipped
// sample, a gradual fall, the recovery's time constant); and the inner loops
// and the store of each set against their literal references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "impulse_filter.h"
#include "mix_loops.h"
#include "output_gain.h"
#include "platform/processor.h"
#include "player.h"
#include "trk_playback_support.h"

namespace {

using trk::Channel;
using trk::ModulePlayer;
using trk::Sample;
using trk_test::left_of;
using trk_test::right_of;

// ---------------------------------------------------------------- reference

// The block algorithm step by step, as plainly as it can be written.

std::int32_t reference_value(const void* data, bool sixteen_bit, std::uint32_t position) {
    const std::uint32_t j = position >> 12;
    std::int32_t s0, s1;
    if (sixteen_bit) {
        s0 = static_cast<const std::int16_t*>(data)[j];
        s1 = static_cast<const std::int16_t*>(data)[j + 1];
    } else {
        s0 = static_cast<const std::int8_t*>(data)[j] * 256;
        s1 = static_cast<const std::int8_t*>(data)[j + 1] * 256;
    }
    return s0 + (((s1 - s0) * static_cast<std::int32_t>(position & 4095)) >> 12);
}

// One output word of the sums, each side clipped to -32767..32767.
std::uint32_t reference_word(std::int32_t left, std::int32_t right, int* clipped) {
    std::int32_t side[2] = {left, right};
    for (std::int32_t& v : side) {
        if (v > 32767) {
            v = 32767;
            ++*clipped;
        } else if (v < -32767) {
            v = -32767;
            ++*clipped;
        }
    }
    return (static_cast<std::uint32_t>(side[1]) << 16) | (static_cast<std::uint32_t>(side[0]) & 0xFFFF);
}

// The automatic gain on a block whose sums do not all fit: a factor for
// every frame (15 fractional bits, starting at 1) that falls by at most 1/32
// per frame towards the lowest ceiling from the frame to the block's end,
// never above the bound that lets it fall in time for every later frame;
// the sums scaled by it, rounded. Returns the last frame's factor.
std::int32_t reference_scale_down(std::int32_t* acc, int k) {
    constexpr std::int64_t LIMIT = (std::int64_t{32512} << 15) + (1 << 14) - 1;
    std::vector<std::int32_t> ceiling(static_cast<std::size_t>(k)), bound(ceiling), lowest(ceiling);
    for (int i = 0; i < k; ++i) {
        const std::int64_t peak = std::max(std::abs(std::int64_t{acc[2 * i]}), std::abs(std::int64_t{acc[2 * i + 1]}));
        ceiling[i] = peak * 32768 <= LIMIT ? 32768 : static_cast<std::int32_t>(std::max<std::int64_t>(LIMIT / peak, 1));
    }
    for (int i = k - 1; i >= 0; --i) {
        lowest[i] = *std::min_element(ceiling.begin() + i, ceiling.end());
        const std::int32_t after = i + 1 < k ? bound[i + 1] : 32768;
        bound[i] = std::min(ceiling[i], after + (after >> 5));
    }
    std::int32_t f = 32768;
    for (int i = 0; i < k; ++i) {
        if (f > lowest[i]) f = std::max(f - (f >> 5), lowest[i]);
        f = std::min(f, bound[i]);
        for (int side = 0; side < 2; ++side) {
            acc[2 * i + side] = static_cast<std::int32_t>((std::int64_t{acc[2 * i + side]} * f + (1 << 14)) >> 15);
        }
    }
    return f;
}

// The voices a block mixes: the pattern channels', then IT's background
// voices.
std::vector<Channel*> reference_voices(ModulePlayer* p) {
    std::vector<Channel*> voices;
    for (int c = 0; c < p->module.channel_count; ++c) voices.push_back(&p->channels[c]);
    if (p->voices) {
        for (int v = 0; v < p->voice_count; ++v) voices.push_back(&p->voices[v]);
    }
    return voices;
}

void reference_mix(ModulePlayer* p, std::uint32_t* out, int n) {
    // IT's rules let the quietest sides sound; the others leave out a side
    // of 32 or less.
    const std::int32_t threshold = p->rules.quiet_sides_sound ? 0 : 32;
    while (n > 0) {
        const int k = n < 256 ? n : 256;
        std::int32_t acc[2 * 256];
        const std::vector<Channel*> voices = reference_voices(p);
        std::vector<std::int32_t> lvs(voices.size()), rvs(voices.size());
        for (std::size_t c = 0; c < voices.size(); ++c) {
            Channel& ch = *voices[c];
            lvs[c] = ((ch.left_volume >> 6) * p->gain) >> 12;
            rvs[c] = ((ch.right_volume >> 6) * p->gain) >> 12;
            // The record holds the volumes before the gain.
            if (ch.mixed_position != ch.position || ch.mixed_sample != ch.sample ||
                ch.mixed_left_volume != ch.left_volume >> 6 || ch.mixed_right_volume != ch.right_volume >> 6) {
                std::int32_t s = 0;
                const Sample* smp = ch.sample;
                if (ch.voice.filter.on) {
                    // A filtered voice produces the filter's last output.
                    s = (ch.voice.filter.y1 + (1 << (trk::IT_FILTER_HISTORY_BITS - 1))) >>
                        trk::IT_FILTER_HISTORY_BITS;
                } else if (smp && smp->data && ch.position < static_cast<std::uint32_t>(smp->length) * 4096) {
                    s = reference_value(smp->data, smp->play_flags & trk::SAMPLE_16BIT, ch.position);
                }
                p->declick_left += ch.last_left - ((s * lvs[c]) >> 12);
                p->declick_right += ch.last_right - ((s * rvs[c]) >> 12);
            }
        }
        for (int i = 0; i < k; ++i) {
            acc[2 * i] = p->declick_left;
            acc[2 * i + 1] = p->declick_right;
            p->declick_left -= p->declick_left >> 6;
            p->declick_right -= p->declick_right >> 6;
        }
        for (std::size_t c = 0; c < voices.size(); ++c) {
            Channel& ch = *voices[c];
            const std::int32_t lv = lvs[c], rv = rvs[c];
            const bool left = lv < -threshold || lv > threshold, right = rv < -threshold || rv > threshold;
            std::int32_t last_left = 0, last_right = 0;
            const Sample* smp = ch.sample;
            if (smp && smp->data && (smp->play_flags & trk::SAMPLE_READY) && ch.step != 0) {
                const std::uint32_t end = static_cast<std::uint32_t>(smp->length) * 4096;
                const std::uint32_t span = static_cast<std::uint32_t>(smp->loop_length) * 4096;
                for (int i = 0; i < k; ++i) {
                    if (ch.position >= end) {
                        if (!(smp->play_flags & trk::SAMPLE_LOOPED)) break;
                        while (ch.position >= end) ch.position -= span;
                    }
                    std::int32_t s = reference_value(smp->data, smp->play_flags & trk::SAMPLE_16BIT, ch.position);
                    if (ch.voice.filter.on) s = trk::run_it_filter(&ch.voice.filter, s);
                    if (left) {
                        last_left = (s * lv) >> 12;
                        acc[2 * i] += last_left;
                    }
                    if (right) {
                        last_right = (s * rv) >> 12;
                        acc[2 * i + 1] += last_right;
                    }
                    ch.position += ch.step;
                }
            }
            // The step's finer bits add up over the block and move the
            // position (and the record with it) by their whole units.
            const std::uint32_t fine =
                ch.voice.position_fraction + ch.voice.step_fraction * static_cast<std::uint32_t>(k);
            ch.voice.position_fraction = fine & 0xFFFF;
            ch.position += fine >> 16;
            ch.mixed_sample = ch.sample;
            ch.mixed_position = ch.position;
            ch.last_left = last_left;
            ch.last_right = last_right;
            ch.mixed_left_volume = ch.left_volume >> 6;
            ch.mixed_right_volume = ch.right_volume >> 6;
        }
        int clipped = 0;
        for (int i = 0; i < k; ++i) out[i] = reference_word(acc[2 * i], acc[2 * i + 1], &clipped);
        if (!p->auto_gain) {
            p->gain = 4096;
            p->gain_fraction = 0;
        } else {
            // The gain with 24 fractional bits.
            std::int64_t g = p->gain >= 4096 ? 1 << 24 : (std::int64_t{std::max(p->gain, 64)} << 12) + p->gain_fraction;
            if (clipped == 0) {
                // Up in proportion to the gain and to its distance to 1/64
                // above unity.
                g = std::min<std::int64_t>(g + ((((g * ((1 << 24) - g + (1 << 18))) >> 24) * k) >> 17), 1 << 24);
            } else {
                const std::int32_t f = reference_scale_down(acc, k);
                int unused = 0;
                for (int i = 0; i < k; ++i) out[i] = reference_word(acc[2 * i], acc[2 * i + 1], &unused);
                g = std::max<std::int64_t>((((g >> 12) << 12) * f) >> 15, 64 << 12);
            }
            p->gain = static_cast<std::int32_t>(g >> 12);
            p->gain_fraction = static_cast<std::int32_t>(g & 4095);
        }
        out += k;
        n -= k;
    }
}

// Mixes n frames with the code and with the reference, from the same state,
// and compares the frames and everything the mixer keeps.
std::vector<std::uint32_t> mix_against_reference(ModulePlayer* player, int n) {
    const auto reference = std::make_unique<ModulePlayer>(*player);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(n)), expected(out.size());
    EXPECT_EQ(trk::mix_frames(player, out.data(), n), 1);
    reference_mix(reference.get(), expected.data(), n);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(player->gain, reference->gain);
    EXPECT_EQ(player->gain_fraction, reference->gain_fraction);
    EXPECT_EQ(player->declick_left, reference->declick_left);
    EXPECT_EQ(player->declick_right, reference->declick_right);
    for (int c = 0; c < player->module.channel_count; ++c) {
        const Channel &a = player->channels[c], &b = reference->channels[c];
        EXPECT_EQ(a.position, b.position) << "channel " << c;
        EXPECT_EQ(a.mixed_position, b.mixed_position) << "channel " << c;
        EXPECT_EQ(a.last_left, b.last_left) << "channel " << c;
        EXPECT_EQ(a.last_right, b.last_right) << "channel " << c;
        EXPECT_EQ(a.mixed_left_volume, b.mixed_left_volume) << "channel " << c;
        EXPECT_EQ(a.mixed_right_volume, b.mixed_right_volume) << "channel " << c;
    }
    return out;
}

// ----------------------------------------------------------------- variants

enum class Variant { SCALAR, SSE2, AVX2 };

const char* name_of(Variant v) {
    switch (v) {
    case Variant::SSE2: return "Sse2";
    case Variant::AVX2: return "Avx2";
    default: return "Scalar";
    }
}

void PrintTo(Variant v, std::ostream* out) { *out << name_of(v); }

std::string variant_name(const ::testing::TestParamInfo<Variant>& info) { return name_of(info.param); }

const trk::MixKernels* kernels_of(Variant v) {
    switch (v) {
    case Variant::SSE2: return trk::SSE2_MIX_KERNELS;
    case Variant::AVX2: return trk::AVX2_MIX_KERNELS;
    default: return &trk::SCALAR_MIX_KERNELS;
    }
}

std::uint32_t feature_of(Variant v) {
    switch (v) {
    case Variant::SSE2: return trk::MIX_FEATURE_SSE2;
    case Variant::AVX2: return trk::MIX_FEATURE_AVX2;
    default: return 0;
    }
}

// Whether this build and this processor can run the variant.
bool available(Variant v) {
    switch (v) {
    case Variant::SSE2: return trk::SSE2_MIX_KERNELS && platform::processor_has_sse2();
    case Variant::AVX2: return trk::AVX2_MIX_KERNELS && platform::processor_has_avx2();
    default: return true;
    }
}

// Makes the player mix with the variant's loops.
void force(ModulePlayer* player, Variant v) {
    trk::set_mix_features(player, feature_of(v));
    ASSERT_EQ(player->mix_kernels, kernels_of(v));
}

const auto ALL_VARIANTS = ::testing::Values(Variant::SCALAR, Variant::SSE2, Variant::AVX2);

#define SKIP_UNLESS_AVAILABLE(v) \
    if (!available(v)) GTEST_SKIP() << "no " << name_of(v) << " loops in this build or on this processor"

// ------------------------------------------------------------------ choice

// The feature word decides alone: each set where its bit allows it (and the
// build has it), never where it does not, the widest allowed one first.
TEST(MixChoice, EachSetOnlyWhereTheFeatureWordAllowsIt) {
    const trk::MixKernels* const scalar = &trk::SCALAR_MIX_KERNELS;
    const trk::MixKernels* const sse2 = trk::SSE2_MIX_KERNELS ? trk::SSE2_MIX_KERNELS : scalar;
    const trk::MixKernels* const avx2 = trk::AVX2_MIX_KERNELS ? trk::AVX2_MIX_KERNELS : scalar;
    const std::uint32_t both = trk::MIX_FEATURE_SSE2 | trk::MIX_FEATURE_AVX2;
    const struct {
        std::uint32_t word;
        const trk::MixKernels* expected;
    } cases[] = {
        {0, scalar},
        {trk::MIX_FEATURE_SSE2, sse2},
        {trk::MIX_FEATURE_AVX2, avx2},
        {both, avx2},
        {~both, scalar},  // bits that name no set
        {~trk::MIX_FEATURE_AVX2, sse2},
    };
    ModulePlayer* player = trk::create_player();
    EXPECT_EQ(player->mix_kernels, scalar) << "a new player mixes with the plain loops";
    for (const auto& c : cases) {
        ASSERT_EQ(trk::set_mix_features(player, c.word), 1);
        EXPECT_EQ(player->mix_kernels, c.expected) << "feature word " << std::hex << c.word;
        if (!(c.word & trk::MIX_FEATURE_AVX2)) {
            EXPECT_NE(player->mix_kernels, trk::AVX2_MIX_KERNELS);
        }
        if (!(c.word & (trk::MIX_FEATURE_SSE2 | trk::MIX_FEATURE_AVX2))) {
            EXPECT_NE(player->mix_kernels, trk::SSE2_MIX_KERNELS);
        }
    }
    trk::destroy_player(player);
    EXPECT_EQ(trk::set_mix_features(nullptr, both), 0);
}

// ------------------------------------------------------------ worked examples

// A sample laid out as the loaders leave it: `values` play, then the
// neighbour that interpolation reads (the loop start's copy for a loop,
// else the value after the data).
struct TestSample {
    TestSample(const std::vector<int>& values, bool sixteen_bit, int loop_start = -1) {
        const int n = static_cast<int>(values.size());
        bytes.assign(static_cast<std::size_t>(n + 1) * (sixteen_bit ? 2 : 1), 0);
        for (int i = 0; i <= n; ++i) {
            const int v = i < n ? values[i] : (loop_start >= 0 ? values[loop_start] : 0);
            if (sixteen_bit) {
                const auto w = static_cast<std::int16_t>(v);
                std::memcpy(&bytes[2 * i], &w, 2);
            } else {
                bytes[i] = static_cast<std::uint8_t>(static_cast<std::int8_t>(v));
            }
        }
        std::memset(&sample, 0, sizeof sample);
        sample.data = bytes.data();
        sample.length = n;
        sample.play_flags = trk::SAMPLE_READY | (sixteen_bit ? trk::SAMPLE_16BIT : 0);
        if (loop_start >= 0) {
            sample.loop_start = loop_start;
            sample.loop_length = n - loop_start;
            sample.play_flags |= trk::SAMPLE_LOOPED;
        }
    }
    std::vector<std::uint8_t> bytes;
    Sample sample;
};

class MixerTest : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        SKIP_UNLESS_AVAILABLE(GetParam());
        player_ = trk::create_player();
        player_->module.kind = trk::MODULE_XM;
        player_->module.channel_count = 4;
        player_->gain = 4096;
        force(player_, GetParam());
    }
    void TearDown() override { trk::destroy_player(player_); }

    // Puts sample s on channel c with the given volumes and step, with a
    // record that matches, so that no declick enters.
    Channel& play(int c, Sample* s, std::int32_t left_volume, std::int32_t right_volume, std::uint32_t step,
                  std::uint32_t position = 0) {
        Channel& ch = player_->channels[c];
        ch.sample = s;
        ch.left_volume = left_volume;
        ch.right_volume = right_volume;
        ch.step = step;
        ch.position = position;
        ch.mixed_sample = s;
        ch.mixed_position = position;
        ch.mixed_left_volume = left_volume >> 6;
        ch.mixed_right_volume = right_volume >> 6;
        return ch;
    }
    std::vector<std::uint32_t> mix(int n) { return mix_against_reference(player_, n); }
    ModulePlayer* player_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Mixer, MixerTest, ALL_VARIANTS, variant_name);

TEST_P(MixerTest, ConstantSampleAtFullVolumeCentred) {
    TestSample s(std::vector<int>(32, 64), false, 0);
    play(0, &s.sample, 0x20000, 0x20000, 1000);
    for (std::uint32_t frame : mix(600)) {
        ASSERT_EQ(left_of(frame), 8192);
        ASSERT_EQ(right_of(frame), 8192);
    }
    EXPECT_EQ(player_->channels[0].mixed_left_volume, 2048);
}

TEST_P(MixerTest, HardLeftLeavesTheRightSideSilent) {
    TestSample s(std::vector<int>(32, 64), false, 0);
    const Channel& ch = play(0, &s.sample, 0x40000, 0, 1000);
    for (std::uint32_t frame : mix(300)) {
        ASSERT_EQ(left_of(frame), 16384);
        ASSERT_EQ(right_of(frame), 0);
    }
    EXPECT_EQ(ch.last_left, 16384);
    EXPECT_EQ(ch.last_right, 0);
}

TEST_P(MixerTest, WithoutAutomaticGainSumsClipTo32767EitherWay) {
    player_->auto_gain = 0;
    player_->declick_left = -40000;
    player_->declick_right = 40000;
    const std::vector<std::uint32_t> out = mix(1);
    EXPECT_EQ(out[0], 0x7FFF8001u);
    EXPECT_EQ(player_->gain, 4096);
}

// The largest magnitude that the automatic gain lets through where it acts.
constexpr int LIMITED_PEAK = 32512;

TEST_P(MixerTest, WithAutomaticGainTheSameSumsAreScaledDownInstead) {
    player_->declick_left = -40000;
    player_->declick_right = 40000;
    const std::vector<std::uint32_t> out = mix(trk::MIX_BLOCK_FRAMES);
    // A sum that is too loud in the block's first frame leaves no room for
    // a gradual fall: that frame is scaled at once.
    EXPECT_LE(left_of(out[0]), -LIMITED_PEAK + 1);
    EXPECT_GE(right_of(out[0]), LIMITED_PEAK - 1);
    for (std::uint32_t frame : out) {
        ASSERT_GE(left_of(frame), -LIMITED_PEAK);
        ASSERT_LE(right_of(frame), LIMITED_PEAK);
    }
    EXPECT_NEAR(player_->gain, 4096 * LIMITED_PEAK / 40000, 2);
}

// Two channels hard left, each playing a full-scale sample, from silence:
// the residue fades the note in, the sum heads for twice full scale. The
// gain falls with the rising sum, by at most 1/32 per frame and without a
// jump, no sample is clipped, and from then on the level holds.
TEST_P(MixerTest, TwoFullScaleChannelsHardLeftAreScaledDownGraduallyNotClipped) {
    TestSample s(std::vector<int>(32, 127), false, 0);
    for (int c = 0; c < 2; ++c) {
        Channel& ch = play(c, &s.sample, 0x40000, 0, 1000);
        ch.mixed_sample = nullptr;  // silent before
    }
    const std::vector<std::uint32_t> out = mix(trk::MIX_BLOCK_FRAMES);
    // The sums the channels and the residue make at unity.
    std::int32_t residue = -2 * 127 * 256, sum = 0;
    double level_before = 1.0;
    int read_before = -1;
    for (int i = 0; i < trk::MIX_BLOCK_FRAMES; ++i) {
        sum = 2 * 127 * 256 + residue;
        residue -= residue >> 6;
        ASSERT_LE(left_of(out[i]), LIMITED_PEAK) << "frame " << i;
        ASSERT_EQ(right_of(out[i]), 0);
        if (sum < 4096) continue;  // too small to read the level from
        // The level, read to within the rounding of the output.
        const double level = left_of(out[i]) / static_cast<double>(sum);
        EXPECT_LE(level, level_before + 1.0 / sum) << "frame " << i;
        EXPECT_GE(level, level_before * std::pow(31.0 / 32, i - read_before) - 1.0 / sum)
            << "frame " << i << ": a jump";
        level_before = level;
        read_before = i;
    }
    // The block ends at the level its last (and loudest) frame needs.
    EXPECT_NEAR(level_before, LIMITED_PEAK / static_cast<double>(sum), 0.001);
    EXPECT_NEAR(player_->gain, 4096.0 * LIMITED_PEAK / sum, 2);
    // The next blocks play on at about that level while the residue fades:
    // no sample reaches the rails, and the level holds.
    const std::vector<std::uint32_t> more = mix(40 * trk::MIX_BLOCK_FRAMES);
    for (std::size_t i = 0; i < more.size(); ++i) {
        ASSERT_LT(left_of(more[i]), 32767);
        if (i >= 3 * trk::MIX_BLOCK_FRAMES) {
            ASSERT_NEAR(left_of(more[i]), LIMITED_PEAK, 256) << "frame " << i;
        }
    }
}

// After a loud passage the gain comes back to unity: in proportion to its
// distance to a target 1/64 above unity and to itself, with a time constant
// of 2^17 frames (2.97 s), so that from -6 dB it is within 0.5 dB after
// 7.7 s and at unity after 12.3 s, after which the output is the plain sum
// again.
TEST_P(MixerTest, TheGainRecoversWithItsTimeConstantAndArrivesAtUnity) {
    TestSample s(std::vector<int>(32, 64), false, 0);
    play(0, &s.sample, 0x10000, 0x10000, 1000);  // a quarter: 4096 at unity
    player_->gain = 2048;
    player_->channels[0].last_left = player_->channels[0].last_right = 2048;
    // dg/dt = g (target - g) / (unity tau): a logistic curve.
    const double tau = 131072.0 / 44100, target = 1.0 + 1.0 / 64, start = 0.5;
    const double rate = target / tau, c = (target - start) / start;
    const auto expected = [&](double t) { return target / (1 + c * std::exp(-rate * t)); };
    std::int32_t level = 0;
    double seconds = 0;
    double gain = start;
    for (const double at : {1.0, 3.0, 7.7}) {
        const int frames = static_cast<int>(std::lround((at - seconds) * 44100 / 256)) * 256;
        for (std::uint32_t frame : mix(frames)) {
            ASSERT_GE(left_of(frame), level) << "the level rises steadily";
            level = left_of(frame);
        }
        seconds += frames / 44100.0;
        gain = (player_->gain * 4096.0 + player_->gain_fraction) / (1 << 24);
        EXPECT_NEAR(gain / expected(seconds), 1.0, 0.002) << "after " << seconds << " s";
    }
    EXPECT_GT(20 * std::log10(gain), -0.5);
    const double arrival = std::log(c * 64) / rate;
    while (player_->gain < 4096) {
        mix(trk::MIX_BLOCK_FRAMES);
        seconds += trk::MIX_BLOCK_FRAMES / 44100.0;
    }
    EXPECT_NEAR(seconds, arrival, 0.05);
    EXPECT_NEAR(arrival, 12.3, 0.1);
    EXPECT_EQ(player_->gain_fraction, 0);
    for (std::uint32_t frame : mix(trk::MIX_BLOCK_FRAMES)) ASSERT_EQ(frame, 0x10001000u);
}

// The gain straight on a block of sums: the fall starts at the block's first
// frame and holds at the level of the loudest frame ahead, so that the
// frames before it are not pushed up to the ceiling.
TEST(AutomaticGain, FallsAheadOfALateLoudFrameAndHoldsThere) {
    ModulePlayer* player = trk::create_player();
    player->gain = 4096;
    std::vector<std::int32_t> acc(2 * trk::MIX_BLOCK_FRAMES, 20000);
    for (int i = 200; i < trk::MIX_BLOCK_FRAMES; ++i) acc[2 * i] = acc[2 * i + 1] = 65000;
    const std::vector<std::int32_t> sums = acc;
    std::vector<std::uint32_t> out(trk::MIX_BLOCK_FRAMES);
    trk::store_with_gain(player, acc.data(), reinterpret_cast<std::uint8_t*>(out.data()), trk::MIX_BLOCK_FRAMES,
                         trk::SCALAR_MIX_KERNELS.store);
    const double target = LIMITED_PEAK / 65000.0;
    double before = 1.0;
    for (int i = 0; i < trk::MIX_BLOCK_FRAMES; ++i) {
        const double factor = left_of(out[i]) / static_cast<double>(sums[2 * i]);
        ASSERT_EQ(left_of(out[i]), right_of(out[i]));
        EXPECT_LE(factor, before + 1e-4) << "frame " << i;
        EXPECT_GE(factor, before * 31 / 32 - 1e-4) << "frame " << i;
        if (i >= 30) {
            EXPECT_NEAR(factor, target, 1e-4) << "frame " << i;
        }
        before = factor;
    }
    EXPECT_EQ(left_of(out[200]), LIMITED_PEAK);
    EXPECT_EQ(left_of(out[199]), std::lround(20000 * target));
    EXPECT_NEAR(player->gain, 4096 * target, 1);
    trk::destroy_player(player);
}

TEST_P(MixerTest, RestartingASoundingNoteFadesTheStepThroughTheResidue) {
    TestSample high(std::vector<int>(32, 64), false, 0), low(std::vector<int>(32, -64), false, 0);
    Channel& ch = play(0, &high.sample, 0x20000, 0x20000, 1000);
    mix(10);
    EXPECT_EQ(ch.last_left, 8192);
    ch.sample = &low.sample;  // a new note: other sample, position 0
    ch.position = 0;
    const std::vector<std::uint32_t> out = mix(trk::MIX_BLOCK_FRAMES);
    // The jump of 8192 - (-8192) enters the residue, which hides it: the
    // first frame still sounds 8192 and the output falls towards -8192.
    EXPECT_EQ(left_of(out[0]), 16384 - 8192);
    EXPECT_EQ(left_of(out[1]), 16384 - 256 - 8192);
    for (int i = 1; i < trk::MIX_BLOCK_FRAMES; ++i) ASSERT_LE(left_of(out[i]), left_of(out[i - 1])) << "frame " << i;
    EXPECT_GT(left_of(out.back()), -8192);
}

TEST_P(MixerTest, AResidueDecaysByOne64thPerFrame) {
    player_->declick_left = 6400;
    player_->declick_right = -100;
    const std::vector<std::uint32_t> out = mix(400);
    EXPECT_EQ(left_of(out[0]), 6400);
    EXPECT_EQ(left_of(out[1]), 6300);
    EXPECT_EQ(right_of(out[0]), -100);
    EXPECT_EQ(right_of(out[1]), -98);
    EXPECT_EQ(player_->declick_left, 63);  // a positive residue below 64 stays
    EXPECT_EQ(player_->declick_right, 0);  // a negative one creeps to 0
}

TEST_P(MixerTest, ALoopShorterThanTheStepWrapsWithinAFrame) {
    TestSample s({10, 20, 30, 40, 50, 60}, false, 2);  // loop 30..60
    const std::uint32_t step = 9 * 4096 + 1024;
    play(0, &s.sample, 0x40000, 0, step);
    const std::vector<std::uint32_t> out = mix(20);
    // Frame 1 at 9.25 wraps by one span of 4 to 5.25, a quarter of the way
    // from 60 to the copy of the loop start, 30; frame 2 at 14.5 by three
    // spans to 2.5, half way from 30 to 40.
    EXPECT_EQ(left_of(out[0]), 10 * 256);
    EXPECT_EQ(left_of(out[1]), 60 * 256 - 30 * 256 / 4);
    EXPECT_EQ(left_of(out[2]), 35 * 256);
}

TEST_P(MixerTest, ASampleWithoutLoopStopsAtItsEnd) {
    TestSample s({100, 100, 100, 100}, true);
    Channel& ch = play(0, &s.sample, 0x40000, 0, 4096);
    const std::vector<std::uint32_t> out = mix(10);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(left_of(out[i]), 100);
    for (int i = 4; i < 10; ++i) EXPECT_EQ(left_of(out[i]), 0);
    EXPECT_EQ(ch.position, 4u * 4096);
    EXPECT_EQ(ch.last_left, 100);
    mix(10);
    EXPECT_EQ(ch.last_left, 0);  // played nothing in that block
}

// Records that the loaders never produce still keep every read inside the
// sample (the sanitizer build checks the reads).
TEST_P(MixerTest, DamagedSampleRecordsReadNothingOutside) {
    TestSample a({1, 2, 3, 4}, false, 1), b({1, 2, 3, 4}, true), c({5, 6, 7, 8}, false, 0);
    a.sample.loop_length = 50;  // loop longer than the sample
    b.sample.play_flags |= trk::SAMPLE_LOOPED;
    b.sample.loop_length = 0;   // looped with an empty loop
    c.sample.length = trk::MAX_SAMPLE_LENGTH;  // beyond 20.12 positions
    play(0, &a.sample, 0x40000, 0x40000, 3000, 0xFFFFF000u);
    play(1, &b.sample, 0x40000, 0x40000, trk::MAX_SAMPLE_LENGTH);
    play(2, &c.sample, 0x40000, 0x40000, 5000);
    play(3, &a.sample, 0x40000, 0x40000, 0xFFFFFFFFu, 4096);
    std::vector<std::uint32_t> out(2 * trk::MIX_BLOCK_FRAMES);
    ASSERT_EQ(trk::mix_frames(player_, out.data(), 2 * trk::MIX_BLOCK_FRAMES), 1);
    EXPECT_GE(player_->channels[1].position, 4u * 4096);  // b played out and stopped
}

std::vector<int> random_values(std::mt19937& random, int n, bool sixteen_bit) {
    std::uniform_int_distribution<int> value(sixteen_bit ? -32768 : -128, sixteen_bit ? 32767 : 127);
    std::vector<int> v(static_cast<std::size_t>(n));
    for (int& x : v) x = value(random);
    return v;
}

class MixerReference : public ::testing::TestWithParam<Variant> {};
INSTANTIATE_TEST_SUITE_P(Mixer, MixerReference, ALL_VARIANTS, variant_name);

TEST_P(MixerReference, RandomChannelStatesMixAsTheBlockAlgorithmSays) {
    SKIP_UNLESS_AVAILABLE(GetParam());
    std::mt19937 random(1234);
    std::vector<TestSample> samples;
    samples.reserve(40);
    for (int i = 0; i < 40; ++i) {
        const bool sixteen = i % 2 == 1;
        const int length = 1 + static_cast<int>(random() % (i < 10 ? 8 : 3000));
        const int loop_start = (i % 3 == 0) ? -1 : static_cast<int>(random() % static_cast<unsigned>(length));
        samples.emplace_back(random_values(random, length, sixteen), sixteen, loop_start);
    }
    ModulePlayer* ours = trk::create_player();
    ModulePlayer* theirs = trk::create_player();
    for (ModulePlayer* p : {ours, theirs}) {
        p->module.kind = trk::MODULE_XM;
        p->module.channel_count = 12;
        p->gain = 4096;
    }
    force(ours, GetParam());
    std::uniform_int_distribution<std::int32_t> volume(-0x40000, 0x40000);
    for (int round = 0; round < 600; ++round) {
        // Change some channels as a tick would: new notes, volumes, steps.
        for (int c = 0; c < 12; ++c) {
            if (random() % 3 != 0) continue;
            Channel& ch = ours->channels[c];
            const int what = static_cast<int>(random() % 5);
            if (what == 0) {
                TestSample& s = samples[random() % samples.size()];
                ch.sample = random() % 8 == 0 ? nullptr : &s.sample;
                ch.position = s.sample.length > 0 ? static_cast<std::uint32_t>(random() % (s.sample.length * 4096u + 9000u)) : 0;
            } else if (what == 1) {
                ch.left_volume = volume(random);
                ch.right_volume = random() % 4 == 0 ? 0 : volume(random) & 0x3FFFF;
            } else if (what == 2) {
                ch.step = random() % 10 == 0 ? 0 : static_cast<std::uint32_t>(random() % (random() % 2 ? 2000 : 300000));
            } else if (what == 3) {
                ch.left_volume = static_cast<std::int32_t>(random() % 3000);  // near the active threshold
            } else {
                ch.position += 4096;
            }
            theirs->channels[c] = ch;
        }
        // Every other round a tick of one to three frames, as at the highest tempi.
        const int n = 1 + static_cast<int>(random() % (round % 2 ? 3 : 700));
        std::vector<std::uint32_t> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
        ASSERT_EQ(trk::mix_frames(ours, a.data(), n), 1);
        reference_mix(theirs, b.data(), n);
        ASSERT_EQ(a, b) << "round " << round;
        ASSERT_EQ(ours->gain, theirs->gain);
        ASSERT_EQ(ours->gain_fraction, theirs->gain_fraction);
        ASSERT_EQ(ours->declick_left, theirs->declick_left);
        ASSERT_EQ(ours->declick_right, theirs->declick_right);
        for (int c = 0; c < 12; ++c) {
            ASSERT_EQ(ours->channels[c].position, theirs->channels[c].position) << "channel " << c;
            ASSERT_EQ(ours->channels[c].last_left, theirs->channels[c].last_left) << "channel " << c;
            ASSERT_EQ(ours->channels[c].last_right, theirs->channels[c].last_right) << "channel " << c;
        }
    }
    trk::destroy_player(ours);
    trk::destroy_player(theirs);
}

// IT's voices through the same blocks: background voices beside the pattern
// channels, the resonant filter switched on and off, steps with finer bits
// that move the position after each block, and quiet sides that sound.
TEST_P(MixerReference, ItVoicesMixAsTheBlockAlgorithmSays) {
    SKIP_UNLESS_AVAILABLE(GetParam());
    std::mt19937 random(4321);
    std::vector<TestSample> samples;
    samples.reserve(30);
    for (int i = 0; i < 30; ++i) {
        const bool sixteen = i % 2 == 0;
        const int length = 1 + static_cast<int>(random() % (i < 6 ? 8 : 4000));
        const int loop_start = (i % 4 == 0) ? -1 : static_cast<int>(random() % static_cast<unsigned>(length));
        samples.emplace_back(random_values(random, length, sixteen), sixteen, loop_start);
    }
    constexpr int CHANNELS = 8, BACKGROUND = 24;
    ModulePlayer* ours = trk::create_player();
    ModulePlayer* theirs = trk::create_player();
    for (ModulePlayer* p : {ours, theirs}) {
        p->module.kind = trk::MODULE_IT;
        p->module.channel_count = CHANNELS;
        p->rules.quiet_sides_sound = true;
        p->gain = 4096;
        p->voices = static_cast<Channel*>(std::calloc(BACKGROUND, sizeof(Channel)));
        ASSERT_NE(p->voices, nullptr);
    }
    force(ours, GetParam());
    std::uniform_int_distribution<std::int32_t> volume(-0x40000, 0x40000);
    for (int round = 0; round < 500; ++round) {
        if (random() % 6 == 0) ours->voice_count = static_cast<std::int32_t>(random() % (BACKGROUND + 1));
        theirs->voice_count = ours->voice_count;
        for (int v = 0; v < CHANNELS + ours->voice_count; ++v) {
            if (random() % 3 != 0) continue;
            Channel& ch = v < CHANNELS ? ours->channels[v] : ours->voices[v - CHANNELS];
            const int what = static_cast<int>(random() % 6);
            if (what == 0) {
                TestSample& s = samples[random() % samples.size()];
                ch.sample = &s.sample;
                ch.position = static_cast<std::uint32_t>(random() % (s.sample.length * 4096u + 5000u));
            } else if (what == 1) {
                ch.left_volume = volume(random) >> (random() % 12);  // down to the quietest sides
                ch.right_volume = (volume(random) & 0x3FFFF) >> (random() % 12);
            } else if (what == 2) {
                ch.step = static_cast<std::uint32_t>(random() % (random() % 2 ? 9000 : 200000));
                ch.voice.step_fraction = random() % 3 == 0 ? 0 : static_cast<std::uint32_t>(random() % 65536);
            } else if (what == 3) {
                const auto cutoff = static_cast<std::int32_t>(random() % (128 * trk::IT_CUTOFF_ONE));
                trk::set_it_filter(&ch.voice.filter, cutoff, static_cast<std::int32_t>(random() % 128), 44100);
            } else if (what == 4) {
                ch.voice.filter.on = false;
            } else {
                ch.position += 4096;
            }
            (v < CHANNELS ? theirs->channels[v] : theirs->voices[v - CHANNELS]) = ch;
        }
        const int n = 1 + static_cast<int>(random() % (round % 2 ? 3 : 700));
        std::vector<std::uint32_t> a(static_cast<std::size_t>(n)), b(static_cast<std::size_t>(n));
        ASSERT_EQ(trk::mix_frames(ours, a.data(), n), 1);
        reference_mix(theirs, b.data(), n);
        ASSERT_EQ(a, b) << "round " << round;
        ASSERT_EQ(ours->declick_left, theirs->declick_left) << "round " << round;
        ASSERT_EQ(ours->declick_right, theirs->declick_right) << "round " << round;
        for (int v = 0; v < CHANNELS + ours->voice_count; ++v) {
            const Channel& x = v < CHANNELS ? ours->channels[v] : ours->voices[v - CHANNELS];
            const Channel& y = v < CHANNELS ? theirs->channels[v] : theirs->voices[v - CHANNELS];
            ASSERT_EQ(x.position, y.position) << "voice " << v << ", round " << round;
            ASSERT_EQ(x.mixed_position, y.mixed_position) << "voice " << v << ", round " << round;
            ASSERT_EQ(x.voice.position_fraction, y.voice.position_fraction) << "voice " << v;
            ASSERT_EQ(x.voice.filter.y1, y.voice.filter.y1) << "voice " << v << ", round " << round;
            ASSERT_EQ(x.last_left, y.last_left) << "voice " << v << ", round " << round;
            ASSERT_EQ(x.last_right, y.last_right) << "voice " << v << ", round " << round;
        }
    }
    trk::destroy_player(ours);
    trk::destroy_player(theirs);
}

// A run of the inner loops as the block algorithm mixes it, every frame's
// position before the sample's end.
std::uint32_t reference_run(const void* data, int width, int sides, std::uint32_t pos, std::uint32_t step,
                            std::int32_t lv, std::int32_t rv, std::int32_t* acc, int n, std::int32_t* last) {
    for (int i = 0; i < n; ++i) {
        const std::int32_t s = reference_value(data, width == trk::WIDTH_16, pos);
        if (sides & trk::SIDES_LEFT) {
            last[0] = (s * lv) >> 12;
            acc[2 * i] += last[0];
        }
        if (sides & trk::SIDES_RIGHT) {
            last[1] = (s * rv) >> 12;
            acc[2 * i + 1] += last[1];
        }
        pos += step;
    }
    return pos;
}

class MixLoops : public ::testing::TestWithParam<Variant> {};
INSTANTIATE_TEST_SUITE_P(Mixer, MixLoops, ALL_VARIANTS, variant_name);

// Runs of every length from 1 up, for every width and sides.
TEST_P(MixLoops, LoopsMixAsTheReference) {
    SKIP_UNLESS_AVAILABLE(GetParam());
    const trk::MixKernels& kernels = *kernels_of(GetParam());
    std::mt19937 random(99);
    const std::vector<int> v8 = random_values(random, 5000, false), v16 = random_values(random, 5000, true);
    std::vector<std::int8_t> d8(v8.begin(), v8.end());
    std::vector<std::int16_t> d16(v16.begin(), v16.end());
    for (int trial = 0; trial < 4000; ++trial) {
        const int width = trial % 2, sides = (trial / 2) % 4;
        const int n = 1 + static_cast<int>(random() % 40);
        const std::uint32_t step = static_cast<std::uint32_t>(random() % (trial % 7 == 0 ? 400000 : 9000));
        const std::uint32_t pos = static_cast<std::uint32_t>(random() % (1000 * 4096));
        const std::int32_t lv = static_cast<std::int32_t>(random() % 8193) - 4096;
        const std::int32_t rv = static_cast<std::int32_t>(random() % 8193) - 4096;
        const void* data = width ? static_cast<const void*>(d16.data()) : static_cast<const void*>(d8.data());
        std::vector<std::int32_t> acc_a(2 * 40), acc_b(2 * 40);
        for (std::size_t i = 0; i < acc_a.size(); ++i) acc_a[i] = acc_b[i] = static_cast<std::int32_t>(random() % 1000);
        std::int32_t last_a[2] = {7, -7}, last_b[2] = {7, -7};
        const std::uint32_t end_a = kernels.loops[width][sides](data, pos, step, lv, rv, acc_a.data(), n, last_a);
        const std::uint32_t end_b = reference_run(data, width, sides, pos, step, lv, rv, acc_b.data(), n, last_b);
        ASSERT_EQ(end_a, end_b) << "trial " << trial;
        ASSERT_EQ(acc_a, acc_b) << "trial " << trial;
        ASSERT_EQ(last_a[0], last_b[0]) << "trial " << trial;
        ASSERT_EQ(last_a[1], last_b[1]) << "trial " << trial;
    }
}

TEST_P(MixLoops, StoreClipsAndCountsAsTheReference) {
    SKIP_UNLESS_AVAILABLE(GetParam());
    const trk::MixKernels& kernels = *kernels_of(GetParam());
    std::mt19937 random(5);
    std::uniform_int_distribution<std::int32_t> sum(-70000, 70000);
    for (int trial = 0; trial < 2000; ++trial) {
        const int k = 1 + static_cast<int>(random() % trk::MIX_BLOCK_FRAMES);
        std::vector<std::int32_t> acc(2 * static_cast<std::size_t>(k));
        for (std::int32_t& v : acc) v = trial % 3 == 0 ? sum(random) : sum(random) / 3;
        acc[0] = trial % 2 ? 32767 : -32767;  // the limits themselves are not clipped
        std::vector<std::uint8_t> out(4 * static_cast<std::size_t>(k) + 8, 0x55), expected(out);
        int expected_clipped = 0;
        for (int i = 0; i < k; ++i) {
            const std::uint32_t word = reference_word(acc[2 * i], acc[2 * i + 1], &expected_clipped);
            std::memcpy(&expected[4 * static_cast<std::size_t>(i)], &word, 4);
        }
        ASSERT_EQ(kernels.store(acc.data(), out.data(), k), expected_clipped) << "trial " << trial;
        ASSERT_EQ(out, expected) << "trial " << trial;
    }
}

}  // namespace
