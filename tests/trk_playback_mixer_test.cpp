// The mixer's worked examples, and the mixer against a literal reference of
// its block algorithm on random channel states.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "mix_loops.h"
#include "player.h"
#include "trk_playback_support.h"

namespace {

using trk::Channel;
using trk::ModulePlayer;
using trk::Sample;
using trk_test::left_of;
using trk_test::right_of;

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

class MixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        player_ = trk::create_player();
        player_->module.kind = trk::MODULE_XM;
        player_->module.channel_count = 4;
        player_->gain = trk::UNITY_GAIN;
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
        ch.mixed_left_volume = ((left_volume >> 6) * player_->gain) >> 12;
        ch.mixed_right_volume = ((right_volume >> 6) * player_->gain) >> 12;
        return ch;
    }
    std::vector<std::uint32_t> mix(int n) {
        std::vector<std::uint32_t> out(static_cast<std::size_t>(n));
        EXPECT_EQ(trk::mix_frames(player_, out.data(), n), 1);
        return out;
    }
    ModulePlayer* player_ = nullptr;
};

TEST_F(MixerTest, ConstantSampleAtFullVolumeCentred) {
    TestSample s(std::vector<int>(32, 64), false, 0);
    play(0, &s.sample, 0x20000, 0x20000, 1000);
    for (std::uint32_t frame : mix(600)) {
        ASSERT_EQ(left_of(frame), 8192);
        ASSERT_EQ(right_of(frame), 8192);
    }
    EXPECT_EQ(player_->channels[0].mixed_left_volume, 2048);
}

TEST_F(MixerTest, HardLeftLeavesTheRightSideSilent) {
    TestSample s(std::vector<int>(32, 64), false, 0);
    const Channel& ch = play(0, &s.sample, 0x40000, 0, 1000);
    for (std::uint32_t frame : mix(300)) {
        ASSERT_EQ(left_of(frame), 16384);
        ASSERT_EQ(right_of(frame), 0);
    }
    EXPECT_EQ(ch.last_left, 16384);
    EXPECT_EQ(ch.last_right, 0);
}

TEST_F(MixerTest, SumsClipTo32767EitherWay) {
    player_->declick_left = -40000;
    player_->declick_right = 40000;
    const std::vector<std::uint32_t> out = mix(1);
    EXPECT_EQ(out[0], 0x7FFF8001u);
}

TEST_F(MixerTest, GainBacksOffWhileClippingAndClimbsBack) {
    TestSample s(std::vector<int>(32, 127), false, 0);
    play(0, &s.sample, 0x40000, 0, 1000);
    play(1, &s.sample, 0x40000, 0, 1000);
    std::int32_t expected = 4096;
    for (int block = 0; block < 20; ++block) {
        mix(trk::MIX_BLOCK_FRAMES);
        expected -= expected >> 8;
        ASSERT_EQ(player_->gain, expected) << "block " << block;
    }
    // Quiet now (and without the residue the volume drop would leave): up
    // by 1/256 + 1 per block, never above 4096.
    play(0, &s.sample, 0x1000, 0, 1000);
    play(1, &s.sample, 0x1000, 0, 1000);
    player_->declick_left = player_->declick_right = 0;
    for (int block = 0; block < 40; ++block) {
        mix(trk::MIX_BLOCK_FRAMES);
        expected += (expected >> 8) + 1;
        if (expected > 4096) expected = 4096;
        ASSERT_EQ(player_->gain, expected) << "block " << block;
    }
    EXPECT_EQ(expected, 4096);
    // Without automatic gain the gain is unity after every block.
    player_->auto_gain = 0;
    player_->gain = 1000;
    mix(1);
    EXPECT_EQ(player_->gain, 4096);
}

TEST_F(MixerTest, RestartingASoundingNoteFadesTheStepThroughTheResidue) {
    TestSample high(std::vector<int>(32, 64), false, 0), low(std::vector<int>(32, -64), false, 0);
    Channel& ch = play(0, &high.sample, 0x20000, 0x20000, 1000);
    mix(10);
    EXPECT_EQ(ch.last_left, 8192);
    ch.sample = &low.sample;  // a new note: other sample, position 0
    ch.position = 0;
    const std::vector<std::uint32_t> out = mix(trk::MIX_BLOCK_FRAMES);
    std::int32_t residue = 8192 - (-8192);
    for (int i = 0; i < trk::MIX_BLOCK_FRAMES; ++i) {
        ASSERT_EQ(left_of(out[i]), residue - 8192) << "frame " << i;
        residue -= residue >> 6;
    }
    EXPECT_EQ(player_->declick_left, residue);
}

TEST_F(MixerTest, AResidueDecaysByOne64thPerFrame) {
    player_->declick_left = 6400;
    player_->declick_right = -100;
    const std::vector<std::uint32_t> out = mix(400);
    std::int32_t l = 6400, r = -100;
    for (int i = 0; i < 400; ++i) {
        ASSERT_EQ(left_of(out[i]), l) << "frame " << i;
        ASSERT_EQ(right_of(out[i]), r) << "frame " << i;
        l -= l >> 6;
        r -= r >> 6;
    }
    EXPECT_EQ(l, 63);  // a positive residue below 64 stays
    EXPECT_EQ(r, 0);   // a negative one creeps to 0
}

TEST_F(MixerTest, ALoopShorterThanTheStepWrapsWithinAFrame) {
    TestSample s({10, 20, 30, 40, 50, 60}, false, 2);  // loop 30..60
    const std::uint32_t step = 9 * 4096 + 1024;
    play(0, &s.sample, 0x40000, 0, step);
    const std::vector<std::uint32_t> out = mix(20);
    std::uint32_t pos = 0;
    for (int i = 0; i < 20; ++i) {
        while (pos >= 6 * 4096) pos -= 4 * 4096;
        const int j = static_cast<int>(pos >> 12);
        const int s0 = s.sample.length > j ? static_cast<std::int8_t>(s.bytes[j]) * 256 : 0;
        const int s1 = static_cast<std::int8_t>(s.bytes[j + 1]) * 256;
        ASSERT_EQ(left_of(out[i]), s0 + (((s1 - s0) * static_cast<int>(pos & 4095)) >> 12)) << "frame " << i;
        pos += step;
    }
}

TEST_F(MixerTest, ASampleWithoutLoopStopsAtItsEnd) {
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
TEST_F(MixerTest, DamagedSampleRecordsReadNothingOutside) {
    TestSample a({1, 2, 3, 4}, false, 1), b({1, 2, 3, 4}, true), c({5, 6, 7, 8}, false, 0);
    a.sample.loop_length = 50;  // loop longer than the sample
    b.sample.play_flags |= trk::SAMPLE_LOOPED;
    b.sample.loop_length = 0;   // looped with an empty loop
    c.sample.length = trk::MAX_SAMPLE_LENGTH;  // beyond 20.12 positions
    play(0, &a.sample, 0x40000, 0x40000, 3000, 0xFFFFF000u);
    play(1, &b.sample, 0x40000, 0x40000, trk::MAX_SAMPLE_LENGTH);
    play(2, &c.sample, 0x40000, 0x40000, 5000);
    play(3, &a.sample, 0x40000, 0x40000, 0xFFFFFFFFu, 4096);
    mix(2 * trk::MIX_BLOCK_FRAMES);
    EXPECT_GE(player_->channels[1].position, 4u * 4096);  // b played out and stopped
}

// ---------------------------------------------------------------- reference

// The block algorithm step by step, as plainly as it can be written.
void reference_mix(ModulePlayer* p, std::uint32_t* out, int n) {
    while (n > 0) {
        const int k = n < 256 ? n : 256;
        std::int32_t acc[2 * 256];
        std::int32_t lvs[64], rvs[64];
        for (int c = 0; c < p->module.channel_count; ++c) {
            Channel& ch = p->channels[c];
            lvs[c] = ((ch.left_volume >> 6) * p->gain) >> 12;
            rvs[c] = ((ch.right_volume >> 6) * p->gain) >> 12;
            if (ch.mixed_position != ch.position || ch.mixed_sample != ch.sample || ch.mixed_left_volume != lvs[c] ||
                ch.mixed_right_volume != rvs[c]) {
                std::int32_t s = 0;
                const Sample* smp = ch.sample;
                if (smp && smp->data && ch.position < static_cast<std::uint32_t>(smp->length) * 4096) {
                    const std::uint32_t j = ch.position >> 12;
                    std::int32_t s0, s1;
                    if (smp->play_flags & trk::SAMPLE_16BIT) {
                        s0 = static_cast<const std::int16_t*>(smp->data)[j];
                        s1 = static_cast<const std::int16_t*>(smp->data)[j + 1];
                    } else {
                        s0 = static_cast<const std::int8_t*>(smp->data)[j] * 256;
                        s1 = static_cast<const std::int8_t*>(smp->data)[j + 1] * 256;
                    }
                    s = s0 + (((s1 - s0) * static_cast<std::int32_t>(ch.position & 4095)) >> 12);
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
        for (int c = 0; c < p->module.channel_count; ++c) {
            Channel& ch = p->channels[c];
            const std::int32_t lv = lvs[c], rv = rvs[c];
            const bool left = lv < -32 || lv > 32, right = rv < -32 || rv > 32;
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
                    const std::uint32_t j = ch.position >> 12;
                    const std::int32_t f = static_cast<std::int32_t>(ch.position & 4095);
                    std::int32_t s0, s1;
                    if (smp->play_flags & trk::SAMPLE_16BIT) {
                        s0 = static_cast<const std::int16_t*>(smp->data)[j];
                        s1 = static_cast<const std::int16_t*>(smp->data)[j + 1];
                    } else {
                        s0 = static_cast<const std::int8_t*>(smp->data)[j] * 256;
                        s1 = static_cast<const std::int8_t*>(smp->data)[j + 1] * 256;
                    }
                    const std::int32_t s = s0 + (((s1 - s0) * f) >> 12);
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
            ch.mixed_sample = ch.sample;
            ch.mixed_position = ch.position;
            ch.last_left = last_left;
            ch.last_right = last_right;
            ch.mixed_left_volume = lv;
            ch.mixed_right_volume = rv;
        }
        int clipped = 0;
        for (int i = 0; i < k; ++i) {
            std::int32_t side[2] = {acc[2 * i], acc[2 * i + 1]};
            for (std::int32_t& v : side) {
                if (v > 32767) {
                    v = 32767;
                    ++clipped;
                } else if (v < -32767) {
                    v = -32767;
                    ++clipped;
                }
            }
            out[i] = (static_cast<std::uint32_t>(side[1]) << 16) | (static_cast<std::uint32_t>(side[0]) & 0xFFFF);
        }
        if (p->auto_gain) {
            if (clipped > 8) {
                p->gain -= p->gain >> 8;
            } else {
                p->gain += (p->gain >> 8) + 1;
                if (p->gain > 4096) p->gain = 4096;
            }
        } else {
            p->gain = 4096;
        }
        out += k;
        n -= k;
    }
}

std::vector<int> random_values(std::mt19937& random, int n, bool sixteen_bit) {
    std::uniform_int_distribution<int> value(sixteen_bit ? -32768 : -128, sixteen_bit ? 32767 : 127);
    std::vector<int> v(static_cast<std::size_t>(n));
    for (int& x : v) x = value(random);
    return v;
}

TEST(MixerReference, RandomChannelStatesMixAsTheBlockAlgorithmSays) {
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

// The SSE2 loops against their scalar reference, on runs of every length.
TEST(MixLoops, Sse2LoopsEqualTheScalarLoops) {
    if (!trk::SSE2_MIX_LOOPS || &trk::mix_loops() != trk::SSE2_MIX_LOOPS) {
        GTEST_SKIP() << "no SSE2 loops in this build or on this processor";
    }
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
        const std::uint32_t end_a = (*trk::SSE2_MIX_LOOPS)[width][sides](data, pos, step, lv, rv, acc_a.data(), n, last_a);
        const std::uint32_t end_b = trk::SCALAR_MIX_LOOPS[width][sides](data, pos, step, lv, rv, acc_b.data(), n, last_b);
        ASSERT_EQ(end_a, end_b) << "trial " << trial;
        ASSERT_EQ(acc_a, acc_b) << "trial " << trial;
        ASSERT_EQ(last_a[0], last_b[0]) << "trial " << trial;
        ASSERT_EQ(last_a[1], last_b[1]) << "trial " << trial;
    }
}

TEST(MixLoops, Sse2StoreEqualsTheScalarStore) {
    if (!trk::SSE2_STORE_FRAMES || trk::store_frames() != trk::SSE2_STORE_FRAMES) {
        GTEST_SKIP() << "no SSE2 store in this build or on this processor";
    }
    std::mt19937 random(5);
    std::uniform_int_distribution<std::int32_t> sum(-70000, 70000);
    for (int trial = 0; trial < 2000; ++trial) {
        const int k = 1 + static_cast<int>(random() % trk::MIX_BLOCK_FRAMES);
        std::vector<std::int32_t> acc(2 * static_cast<std::size_t>(k));
        for (std::int32_t& v : acc) v = trial % 3 == 0 ? sum(random) : sum(random) / 3;
        acc[0] = trial % 2 ? 32767 : -32767;  // the limits themselves are not clipped
        std::vector<std::uint8_t> a(4 * static_cast<std::size_t>(k) + 8, 0x55), b(a);
        const int clipped_a = trk::SSE2_STORE_FRAMES(acc.data(), a.data(), k);
        const int clipped_b = trk::SCALAR_STORE_FRAMES(acc.data(), b.data(), k);
        ASSERT_EQ(clipped_a, clipped_b) << "trial " << trial;
        ASSERT_EQ(a, b) << "trial " << trial;
    }
}

}  // namespace
