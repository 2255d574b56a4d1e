// Round trips through auqenc's encoder and the decoder, and auqenc's input
// checks. A round trip cannot catch a rule that both sides misread (the
// conformance files do that); it catches every way the two sides drift.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "auq_decode_support.h"
#include "auq_writer.h"
#include "cli.h"
#include "lossless_encoder.h"
#include "lossy_encoder.h"
#include "output_file.h"
#include "sound_encoder.h"
#include "test_paths.h"
#include "wav_reader.h"

namespace {

using auqenc::BlockPlan;
using auqenc::WavAudio;

// Test material: noise, silence (long zero runs), full-scale alternation,
// steps of many distinct lengths (many distinct run lengths), a saw that
// wraps from the top to the bottom.
WavAudio make_audio(std::uint32_t channels, std::uint32_t bits, std::uint32_t frames, std::uint32_t seed) {
    // The same arguments give the same audio, since a seeded mt19937 is the only source of chance
    // and its output sequence is fixed by the C++ standard. Samples are first built as signed
    // 32-bit values, one per channel and frame, and turned into bytes only at the end.
    WavAudio audio;
    audio.channel_count = channels;
    audio.bits_per_sample = bits;
    audio.sample_rate = 22050;
    std::mt19937 random(seed);
    std::vector<std::int32_t> samples(static_cast<std::size_t>(frames) * channels);
    // 8-bit WAV samples are unsigned with 128 as the middle, 16-bit samples are signed with 0 as
    // the middle. The section formulas below work from these limits, so silence is 128 in one and
    // 0 in the other.
    const std::int32_t top = bits == 8 ? 255 : 32767;
    const std::int32_t bottom = bits == 8 ? 0 : -32768;
    std::int32_t level = 0;
    std::uint32_t step_left = 1, step_length = 1;
    for (std::uint32_t j = 0; j < frames; ++j) {
        // Splits the frames into six equal sections numbered 0 to 5. With 9000 frames each section
        // has 1500, so frame 4500 gives 27000 / 9000 = 3 and starts the steps.
        const std::uint32_t section = (j * 6) / (frames ? frames : 1);
        // The countdown runs through all sections, although only section 3 uses the level. Lengths
        // go 2, 3, 4 and so on up to 300, then 1 again. With 9000 frames the steps that fall into
        // section 3 are therefore 95 to 110 frames long.
        if (--step_left == 0) {
            step_length = step_length % 300 + 1;
            step_left = step_length;
            level = static_cast<std::int32_t>(random() % 64);
        }
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::int32_t v;
            switch (section) {
                case 0: v = static_cast<std::int32_t>(random() % (top - bottom + 1)) + bottom; break;
                case 1: v = bits == 8 ? 128 : 0; break;
                case 2: v = (j & 1) ? top : bottom; break;
                // The second channel sits one above the first, so the two are not identical. The
                // level is at most 63, which keeps the sum inside the 8-bit range as well.
                case 3: v = level + c; break;
                // The product is reduced modulo the size of the sample range, 256 or 65536, so the
                // saw jumps back down whenever it passes the top and gives large differences
                // there.
                case 4: v = bottom + static_cast<std::int32_t>((j * 997u) % static_cast<std::uint32_t>(top - bottom + 1)); break;
                default: v = static_cast<std::int32_t>(random() % 7) - 3 + (bits == 8 ? 128 : 0); break;
            }
            samples[static_cast<std::size_t>(j) * channels + c] = v;
        }
    }
    for (const std::int32_t v : samples) {
        if (bits == 8) {
            audio.pcm.push_back(static_cast<std::uint8_t>(v));
        } else {
            // Low byte first, as WAV stores it: -2 becomes FE FF.
            audio.pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
            audio.pcm.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        }
    }
    return audio;
}

// Encodes with a fresh encoder and returns the whole file as bytes. The statistics and the sound
// info are taken after encode has run. The check is an EXPECT because an ASSERT does not compile
// in a function that returns a value, so after a refused plan the function still goes on to write
// a file from whatever blocks it has.
std::string encode(const WavAudio& audio, const BlockPlan& plan, auqenc::EncoderStats* stats = nullptr) {
    const auto encoder = auqenc::make_lossless_encoder();
    std::vector<auqenc::EncodedBlock> blocks;
    std::string error;
    EXPECT_TRUE(encoder->encode(audio, plan, blocks, error)) << error;
    if (stats) *stats = encoder->stats();
    auqenc::AuqFileLayout layout;
    layout.sound_info = encoder->sound_info(audio);
    const auqenc::Bytes file = auqenc::write_auq_file(layout, blocks);
    return std::string(file.begin(), file.end());
}

// An ASSERT here leaves only this helper, not the calling test, so a caller's loop goes on to its
// next combination. That is why each check carries the text that tells which combination failed.
void expect_round_trip(const WavAudio& audio, const BlockPlan& plan, const std::string& what) {
    const auq_test::DecodedFile decoded = auq_test::decode_auq(encode(audio, plan));
    ASSERT_TRUE(decoded.opened) << what;
    ASSERT_TRUE(decoded.initialized) << what;
    // This value is what the decoder support reports when no block failed. It is checked before
    // the counts and samples, so a broken block shows up by its index first.
    EXPECT_EQ(decoded.failed_block, 0xFFFFFFFFu) << what;
    EXPECT_EQ(decoded.blocks, plan.size()) << what;
    EXPECT_EQ(decoded.total_samples, audio.frame_count()) << what;
    ASSERT_EQ(decoded.pcm.size(), audio.pcm.size()) << what;
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both sample strings in full on a
    // mismatch.
    EXPECT_TRUE(decoded.pcm == std::string(audio.pcm.begin(), audio.pcm.end())) << what;
}

// Blocks of 7 do not divide 9000, so the last of the 1286 blocks holds 5 frames; blocks of 9000
// put everything in one. An interval of 1 makes each block a key block, and 100000 exceeds any
// block count here, so only the first block is one.
TEST(RoundTrip, EveryFormatBlockSizeAndKeyInterval) {
    for (const std::uint32_t channels : {1u, 2u})
        for (const std::uint32_t bits : {8u, 16u}) {
            const WavAudio audio = make_audio(channels, bits, 9000, channels * 100 + bits);
            for (const std::uint32_t block_frames : {1u, 7u, 1000u, 9000u})
                for (const std::uint32_t key_interval : {1u, 3u, 100000u}) {
                    if (block_frames == 1 && key_interval != 3) continue;  // 9000 blocks: once is enough
                    expect_round_trip(audio, auqenc::uniform_plan(audio.frame_count(), block_frames, key_interval),
                                      std::to_string(channels) + " ch, " + std::to_string(bits) + " bits, blocks of " +
                                          std::to_string(block_frames) + ", key every " + std::to_string(key_interval));
                }
        }
}

TEST(RoundTrip, ZeroRunsOwedAcrossBlocksAndEmptyBlocks) {
    // Silence cut into blocks of every size, empty ones among them, only
    // the first a key block: runs are owed across many blocks.
    WavAudio audio = make_audio(2, 16, 3000, 7);
    BlockPlan plan;
    std::uint32_t left = audio.frame_count();
    // 37 shares no factor with 60, so every 60 blocks take each size from 0 to 59 once: 0, 37, 14,
    // 51, 28 and so on. An empty block leaves the remaining count alone, but the next index gives
    // a size above zero, so the loop still ends.
    for (std::uint32_t i = 0; left > 0; ++i) {
        std::uint32_t n = (i * 37) % 60;
        // Cuts the last block to what is left. The unsigned subtraction below would otherwise
        // wrap, and the plan would cover more frames than the audio has.
        if (n > left) n = left;
        // Key blocks come at every multiple of 40, which here means blocks 0, 40 and 80. The plan
        // must open with one, since the encoder refuses any other first block. The first block is
        // also empty.
        plan.push_back({n, i == 0 || i % 40 == 0});
        left -= n;
    }
    auqenc::EncoderStats stats;
    // This encode is only for the statistics. The round trip below encodes again and would pass
    // just as well on material without a single run crossing a block, so the count has to be
    // checked separately.
    encode(audio, plan, &stats);
    EXPECT_GT(stats.cross_block_runs, 10u) << "the material must owe zeros across blocks";
    expect_round_trip(audio, plan, "tiny blocks");
}

// 8-bit mono whose differences are zero runs: 20000 runs of one zero (more
// than the run-length tree takes before it halves), then runs of every
// length from 0 to 399 (more lengths than the tree has leaves).
WavAudio zero_run_audio() {
    WavAudio audio;
    audio.channel_count = 1;
    audio.bits_per_sample = 8;
    audio.sample_rate = 22050;
    // The level is meant to wrap from 255 to 0. Modulo 256 that is still a difference of 1, so
    // every change of level looks the same to the coder and only the run lengths vary.
    std::uint8_t level = 0;
    for (int i = 0; i < 20000; ++i) {
        ++level;
        // Two equal samples give one difference of 1 and then one of 0, which is a run of a single
        // zero.
        audio.pcm.insert(audio.pcm.end(), 2, level);
    }
    // A stretch of n equal samples gives one difference of 1 and n - 1 zeros, so the lengths 1 to
    // 400 produce the runs 0 to 399. Together with the first loop the audio has 40000 + 80200 =
    // 120200 frames.
    for (std::uint32_t length = 1; length <= 400; ++length) {
        ++level;
        audio.pcm.insert(audio.pcm.end(), length, level);
    }
    return audio;
}

TEST(RoundTrip, LongStreamRescalesTrees) {
    // Each in one key group: 200000 frames of small noise give tree 0 far
    // more than 0x4000 symbols, so it rescales many times; so does the
    // run-length tree with zero_run_audio's runs, which also fill it.
    struct Case {
        const char* what;
        WavAudio audio;
        std::uint32_t block_frames;
        // Set only for the material built to overfill the run-length tree; the other cases are
        // checked for byte tree rescales alone.
        bool run_tree_fills;
    };
    const Case cases[] = {{"long 8-bit", make_audio(1, 8, 200000, 11), 20000, false},
                          {"long 16-bit", make_audio(2, 16, 120000, 12), 4096, false},
                          {"zero runs", zero_run_audio(), 20000, true}};
    for (const Case& c : cases) {
        // The interval of 1000 is far above the block counts, which are 10, 30 and 7, so each case
        // stays a single key group. More key blocks would split the stream into shorter groups and
        // leave fewer symbols in each.
        const BlockPlan plan = auqenc::uniform_plan(c.audio.frame_count(), c.block_frames, 1000);
        auqenc::EncoderStats stats;
        encode(c.audio, plan, &stats);
        // Without these counts the test could pass on material that never reaches a rescale, and
        // would then say nothing about the encoder and decoder rescaling at the same symbol.
        EXPECT_GT(stats.byte_tree_rescales, 0u) << c.what;
        if (c.run_tree_fills) {
            EXPECT_GT(stats.run_length_tree_rescales, 0u) << c.what;
            EXPECT_GT(stats.runs, 257u) << c.what;
            EXPECT_GT(stats.run_lengths_replaced, 0u) << c.what << ": no more distinct run lengths than the tree holds";
        }
        expect_round_trip(c.audio, plan, c.what);
    }
}

TEST(LosslessPlanes, HighByteRule) {
    // Second differences -1 -> low FF, high 00; 128 -> low 80, high FF;
    // 32767 then -32768 wrap.
    WavAudio audio;
    audio.channel_count = 1;
    audio.bits_per_sample = 16;
    audio.sample_rate = 8000;
    // The values as stored are -1, -2, 125, 32767 and -32768. Each is predicted as twice the
    // sample before minus the one before that, with zeros ahead of the first.
    const std::int16_t samples[] = {-1, -2, -3 + 128, 32767, -32768};
    for (const std::int16_t s : samples) {
        audio.pcm.push_back(static_cast<std::uint8_t>(s & 0xFF));
        audio.pcm.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    // The result holds the five high bytes at 0 to 4 and then the five low bytes at 5 to 9.
    const std::vector<std::uint8_t> planes = auqenc::lossless_planes(audio, 0, 5);
    // e: -1, 0, 128, (32767 - 2*125 + (-2)) & 0xFFFF, (-32768 - 2*32767 + 125)
    const std::uint16_t e[5] = {0xFFFF, 0x0000, 0x0080, static_cast<std::uint16_t>(32767 - 250 - 2),
                                static_cast<std::uint16_t>(-32768 - 65534 + 125)};
    for (int j = 0; j < 5; ++j) {
        const std::uint8_t low = e[j] & 0xFF;
        EXPECT_EQ(planes[5 + j], low) << j;
        // A high byte is inverted when its low byte is 80 or more. Small negative differences then
        // get a high byte of 00 like small positive ones: -1 is FFFF, its low byte FF inverts the
        // high FF to 00. The price is paid by values such as 128, where 00 turns into FF.
        EXPECT_EQ(planes[j], static_cast<std::uint8_t>((e[j] >> 8) ^ (low >= 0x80 ? 0xFF : 0))) << j;
    }
    // Literal values for the differences -1 and 128, so that a slip in the formula of the loop
    // above cannot hide the same slip in the encoder.
    EXPECT_EQ(planes[0], 0x00);
    EXPECT_EQ(planes[5], 0xFF);
    EXPECT_EQ(planes[2], 0xFF);
    EXPECT_EQ(planes[7], 0x80);
    expect_round_trip(audio, {{5, true}}, "edge differences");
}

// One encoder and one block vector serve all three plans, so a refusal has to be reported
// correctly after an earlier one too. Each message is matched by a fragment that belongs to its
// own rule.
TEST(LosslessEncoder, RefusesPlansItCannotWrite) {
    const WavAudio audio = make_audio(2, 16, 200000, 1);
    const auto encoder = auqenc::make_lossless_encoder();
    std::vector<auqenc::EncodedBlock> blocks;
    std::string error;
    // One block of 200000 stereo 16-bit frames would decode to 800000 bytes.
    EXPECT_FALSE(encoder->encode(audio, {{200000, true}}, blocks, error));
    EXPECT_NE(error.find("decodes to more than"), std::string::npos) << error;
    // The sizes add up to the full 200000 frames and each block is half as large as the refused
    // one, which leaves the missing key flag on the first block as the fault to report.
    EXPECT_FALSE(encoder->encode(audio, {{100000, false}, {100000, true}}, blocks, error));
    EXPECT_NE(error.find("first block"), std::string::npos) << error;
    // The plan accounts for 100 of the 200000 frames, and the rest must not be dropped silently.
    EXPECT_FALSE(encoder->encode(audio, {{100, true}}, blocks, error));
    EXPECT_NE(error.find("covers"), std::string::npos) << error;
}

// WAV files from bytes.
std::vector<std::uint8_t> wav_bytes(std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                                    std::uint16_t bits, std::uint32_t data_bytes, std::uint32_t data_present,
                                    bool extensible_tail = false, std::uint16_t sub_format = 1,
                                    std::uint16_t valid_bits = 0) {
    // The declared data size and the number of bytes really written are separate parameters, which
    // is how a truncated file is made. Odd data gets no padding byte at the end.
    std::vector<std::uint8_t> b;
    // Writes the low 16 bits, low byte first, and drops the rest; u32 is built from two such
    // calls, low half first.
    auto u16 = [&](std::uint32_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
    tag("RIFF");
    // The RIFF size stays 0 in every file made here, including those that must be accepted, so a
    // reader that trusts this field would fail the tests.
    u32(0);
    tag("WAVE");
    tag("LIST");  // an odd-sized chunk before fmt, padded to even
    u32(3);
    b.insert(b.end(), {1, 2, 3, 0});
    tag("fmt ");
    // The extensible form has 40 bytes: the plain 16, a 2-byte extension size, and the 22 bytes
    // that it announces. Those are 2 for the valid bits, 4 for the channel mask and 16 for the
    // sub-format.
    u32(extensible_tail ? 40 : 16);
    u16(format);
    u16(channels);
    u32(rate);
    u32(rate * channels * bits / 8);
    u16(channels * bits / 8);
    u16(bits);
    if (extensible_tail) {
        u16(22);
        // Zero stands for "same as the container size", so only the case with 20 valid bits in 24
        // has to pass a number.
        u16(valid_bits ? valid_bits : bits);
        u32(3);
        u16(sub_format);
        b.insert(b.end(), {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71});
    }
    tag("data");
    u32(data_bytes);
    // A counting pattern of 0, 7, 14 and so on, modulo 256, so a test can tell from one byte that
    // the samples start at the right offset.
    for (std::uint32_t i = 0; i < data_present; ++i) b.push_back(static_cast<std::uint8_t>(i * 7));
    return b;
}

// Reads bytes as auqenc reads its input: WavStreamReader on a file.
bool read_as_stream(const std::vector<std::uint8_t>& bytes, WavAudio& audio, std::string& error) {
    const std::string path = test_paths::write_file("stream.wav", std::string(bytes.begin(), bytes.end()));
    // A failed open returns false with an empty error text. A case that expects an error still
    // fails then, because its message is not found in the empty string.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    auqenc::WavStreamReader reader;
    bool ok = reader.open(f, error);
    // Starts above zero so that the loop makes its first read. It then reads three frames at a
    // time until a read succeeds with no frames, which marks the end, or fails. Reading to the end
    // matters because some faults lie in the data rather than in the header.
    std::uint32_t got = 1;
    audio.pcm.clear();
    while (ok && got > 0) ok = reader.read_frames(3, audio.pcm, &got, error);
    std::fclose(f);
    return ok;
}

TEST(WavReader, AcceptsIntegerPcmAndExplainsEverythingElse) {
    // Some inputs break two rules, and the text fixes which one is reported. The 20-bit case also
    // has 24-bit containers, yet must name the valid bits; the truncated file has 10 of 400 bytes,
    // which is no whole number of 4-byte frames either, yet must be called truncated. The case
    // that ends inside a frame has all of its 6 bytes.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* error;  // null: accepted
    } cases[] = {
        {"16-bit stereo", wav_bytes(1, 2, 44100, 16, 8, 8), nullptr},
        {"8-bit mono", wav_bytes(1, 1, 8000, 8, 3, 3), nullptr},
        {"extensible 16-bit PCM", wav_bytes(0xFFFE, 2, 48000, 16, 4, 4, true), nullptr},
        {"24-bit", wav_bytes(1, 2, 44100, 24, 6, 6), "bit depth 24"},
        {"32-bit float", wav_bytes(3, 2, 44100, 32, 8, 8), "floating-point"},
        {"extensible float", wav_bytes(0xFFFE, 2, 44100, 32, 8, 8, true, 3), "floating-point"},
        {"extensible 20 of 24 bits", wav_bytes(0xFFFE, 2, 44100, 24, 6, 6, true, 1, 20), "20 valid bits"},
        {"A-law", wav_bytes(6, 1, 8000, 8, 2, 2), "format tag 6"},
        {"three channels", wav_bytes(1, 3, 44100, 16, 6, 6), "channel count 3"},
        {"truncated data", wav_bytes(1, 2, 44100, 16, 400, 10), "truncated data chunk"},
        {"data ends inside a frame", wav_bytes(1, 2, 44100, 16, 6, 6), "inside a sample frame"},
        {"sample rate 0", wav_bytes(1, 2, 0, 16, 4, 4), "sample rate 0"},
        {"not a WAV file", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a RIFF WAVE"},
    };
    for (const auto& c : cases) {
        WavAudio audio;
        std::string error;
        const bool ok = auqenc::parse_wav(c.bytes.data(), c.bytes.size(), audio, error);
        // The streaming reader, on the same bytes in a file, agrees.
        std::string stream_error;
        const bool stream_ok = read_as_stream(c.bytes, audio, stream_error);
        if (!c.error) {
            EXPECT_TRUE(ok) << c.what << ": " << error;
            EXPECT_TRUE(stream_ok) << c.what << ": " << stream_error;
        } else {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
            // The command line promises its failures on one line, so a reader's message must not
            // bring a line break of its own.
            EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
            EXPECT_FALSE(stream_ok) << c.what;
            EXPECT_NE(stream_error.find(c.error), std::string::npos) << c.what << ": " << stream_error;
        }
    }
    WavAudio audio;
    std::string error;
    // Eight bytes at 4 bytes per frame make two frames. The second byte of the pattern is 7, which
    // shows that the samples begin right after the data header and that the odd chunk before fmt
    // was skipped with its padding.
    const auto bytes = wav_bytes(1, 2, 44100, 16, 8, 8);
    ASSERT_TRUE(auqenc::parse_wav(bytes.data(), bytes.size(), audio, error));
    EXPECT_EQ(audio.channel_count, 2u);
    EXPECT_EQ(audio.sample_rate, 44100u);
    EXPECT_EQ(audio.frame_count(), 2u);
    EXPECT_EQ(audio.pcm[1], 7);
}

TEST(AuqencCommandLine, EncodesAWavFileThatDecodesBitExactly) {
    const WavAudio audio = make_audio(2, 16, 5000, 3);
    const auto wav = auqenc::make_wav(audio);
    const std::string in = test_paths::write_file("in.wav", std::string(wav.begin(), wav.end()));
    const std::string out = test_paths::scratch_folder() + "/out.auq";
    std::string message;
    ASSERT_EQ(auqenc::run_auqenc({in, out, "--block-frames", "300", "--key-interval", "4", "--copyright", "C text",
                                  "--description", "D text", "--utf16-texts"},
                                 message),
              0)
        << message;
    const auq_test::DecodedFile decoded = auq_test::decode_auq(test_paths::read_file(out));
    ASSERT_TRUE(decoded.opened);
    // 5000 frames in blocks of 300 make 16 full blocks and one of 200.
    EXPECT_EQ(decoded.blocks, 17u);
    EXPECT_EQ(decoded.copyright, "C text");
    EXPECT_EQ(decoded.description, "D text");
    EXPECT_TRUE(decoded.pcm == std::string(audio.pcm.begin(), audio.pcm.end()));
}

TEST(AuqencCommandLine, FailsWithOneLineAndAStatus) {
    const auto float_wav = wav_bytes(3, 2, 44100, 32, 8, 8);
    const std::string float_path = test_paths::write_file("float.wav", std::string(float_wav.begin(), float_wav.end()));
    const auto empty_wav = wav_bytes(1, 2, 44100, 16, 0, 0);
    const std::string empty_path = test_paths::write_file("empty.wav", std::string(empty_wav.begin(), empty_wav.end()));
    const auto good_wav = wav_bytes(1, 2, 44100, 16, 8, 8);
    const std::string good_path = test_paths::write_file("good.wav", std::string(good_wav.begin(), good_wav.end()));
    // One step outside each end of the accepted range of 1000 to 384000 Hz.
    const auto low_rate_wav = wav_bytes(1, 2, 999, 16, 8, 8), high_rate_wav = wav_bytes(1, 2, 384001, 16, 8, 8);
    const std::string low_rate_path = test_paths::write_file("low.wav", std::string(low_rate_wav.begin(), low_rate_wav.end()));
    const std::string high_rate_path =
        test_paths::write_file("high.wav", std::string(high_rate_wav.begin(), high_rate_wav.end()));
    // 66 MiB of stereo: one key group of 5000 blocks would be all of it in memory.
    const auto long_wav = wav_bytes(1, 2, 44100, 16, 66u << 20, 66u << 20);
    const std::string long_path = test_paths::write_file("long.wav", std::string(long_wav.begin(), long_wav.end()));
    const std::string out = test_paths::scratch_folder() + "/out.auq";
    const struct {
        std::vector<std::string> args;
        // The statuses group the failures: 1 for arguments, 2 for an input that cannot be read or
        // used, 3 for a plan that the encoder refuses, 4 for an output that cannot be written. The
        // row with 0 shows that a huge key interval alone is no error when its blocks are small.
        int status;
        // A fragment to find in the message. The two transform rows ask for one frame less than a
        // transform holds, 2047 of 2048 and 255 of 256. The row with blocks of 200000 uses a file
        // of two frames, so the refusal comes from the requested size and not from the audio's
        // length.
        const char* message;
    } cases[] = {
        {{}, 1, "no input file (--help lists the options)"},
        {{good_path, out, "--lossy", "--block-frames", "2047"}, 1, "at least one transform of 2048 frames"},
        {{good_path, out, "--lossy", "--degree", "8", "--block-frames", "255"}, 1, "at least one transform of 256"},
        {{good_path, out + "3.auq", "--key-interval", "100000", "--block-frames", "4"}, 0, "size:"},
        {{long_path, out + "2.auq", "--key-interval", "5000", "--block-frames", "4096"}, 1, "key groups of"},
        {{low_rate_path, out}, 2, "sample rate 999 Hz (1000 to 384000 Hz expected)"},
        {{high_rate_path, out}, 2, "sample rate 384001 Hz"},
        {{test_paths::scratch_folder(), out}, 2, "cannot read"},
        {{good_path, out, "--copyright", "\xff"}, 1, "not valid UTF-8"},
        {{good_path, out, "--block-frames", "0"}, 1, "--block-frames needs a whole number"},
        {{good_path, out, "--key-interval"}, 1, "--key-interval needs"},
        {{good_path, out, "--lossless-please"}, 1, "unknown option"},
        {{test_paths::scratch_folder() + "/missing.wav", out}, 2, "cannot read"},
        {{float_path, out}, 2, "floating-point"},
        {{empty_path, out}, 2, "holds no samples"},
        {{good_path, out, "--block-frames", "200000"}, 3, "decodes to more than"},
        {{good_path, test_paths::scratch_folder() + "/no/such/folder.auq"}, 4, "cannot write"},
    };
    // No row passes -f, so a file left at the shared output path could turn a later row's failure
    // into "already exists". The row that succeeds therefore writes to a name of its own.
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(auqenc::run_auqenc(c.args, message), c.status) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

}  // namespace

namespace {

// The data of the first record with tag in an AUQ file's bytes.
std::string record_data(const std::string& file, const char* tag) {
    // A record is an 8-byte tag, an 8-byte length and then the data, which therefore starts 16
    // bytes after the tag. A missing tag or a header cut short gives an empty string, and substr
    // stops at the end of the file if the length runs past it.
    const std::size_t at = file.find(tag);
    if (at == std::string::npos || at + 16 > file.size()) return std::string();
    std::uint64_t length = 0;
    // The length is stored low byte first, so the loop goes from the last byte to the first. The
    // cast keeps bytes of 80 and above from being sign-extended, which would set all the higher
    // bits of the length.
    for (int i = 7; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(file[at + 8 + i]);
    return file.substr(at + 16, static_cast<std::size_t>(length));
}

std::string write_wav_file(const std::string& name, const WavAudio& audio) {
    const auto wav = auqenc::make_wav(audio);
    return test_paths::write_file(name, std::string(wav.begin(), wav.end()));
}

TEST(AuqencCommandLine, TextsFromUtf8BecomeExactUtf16leOrAnsi) {
    const std::string in = write_wav_file("in.wav", make_audio(1, 16, 100, 5));
    const std::string out = test_paths::scratch_folder() + "/out.auq";
    std::string message;
    // ë U+00EB, ü U+00FC, 日 U+65E5, 本 U+672C, 😀 U+1F600 (a surrogate pair).
    ASSERT_EQ(auqenc::run_auqenc({in, out, "--copyright", "T\xc3\xabst \xc3\xbc \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
                                  "--description", "D", "--utf16-texts"},
                                 message),
              0)
        << message;
    const std::string utf16 = record_data(test_paths::read_file(out), "cpyright");
    // The text starts with the byte order mark FF FE, and each 16-bit unit has its low byte first.
    // For U+1F600, subtracting 10000 leaves F600; its upper ten bits 3D give D83D and its lower
    // ten bits 200 give DE00. With 12 units in front of the end, that makes 26 bytes and no
    // terminating zero.
    const unsigned char expected[] = {0xFF, 0xFE, 'T', 0, 0xEB, 0, 's', 0, 't', 0, ' ', 0, 0xFC, 0, ' ', 0,
                                      0xE5, 0x65, 0x2C, 0x67, ' ', 0, 0x3D, 0xD8, 0x00, 0xDE};
    EXPECT_EQ(utf16, std::string(reinterpret_cast<const char*>(expected), sizeof expected));
    // The literal is split because D is a hex digit and would otherwise be read as part of the
    // escape before it. The length of 4 is given because the text contains a zero byte.
    EXPECT_EQ(record_data(test_paths::read_file(out), "descript"), std::string("\xFF\xFE" "D\0", 4));

    // The output of the first run is still there, so this run and the next need -f to get as far
    // as the text conversion.
    ASSERT_EQ(auqenc::run_auqenc({in, out, "-f", "--copyright", "T\xc3\xabst"}, message), 0) << message;
    EXPECT_EQ(record_data(test_paths::read_file(out), "cpyright"), "T\xEBst") << "the ANSI code page's ë";
    // This character is not in the code page, and the run must fail instead of storing a
    // substitute. The message has to name the option that would make the text possible.
    EXPECT_EQ(auqenc::run_auqenc({in, out, "-f", "--copyright", "\xe6\x97\xa5"}, message), 1);
    EXPECT_NE(message.find("--utf16-texts"), std::string::npos) << message;
}

// What is already on disk stays as it was unless -f says otherwise, and
// never when it is the input itself, under whatever name.
TEST(AuqencCommandLine, AnExistingOutputOrTheInputIsNeverLost) {
    const std::string folder = test_paths::scratch_folder();
    const std::string in = write_wav_file("in.wav", make_audio(2, 16, 3000, 9));
    // The input's bytes are kept from before any run, to compare with the file afterwards.
    const std::string wav = test_paths::read_file(in);
    const std::string kept = test_paths::write_file("kept.auq", "precious");
    std::error_code ec;
    // A hard link gives the input a second name that no comparison of paths can connect with it.
    // If it could not be made, -f would simply create a new file there, so the test stops.
    std::filesystem::create_hard_link(in, folder + "/link.auq", ec);
    ASSERT_FALSE(ec) << ec.message();
    // Naming in.wav twice means two inputs that share one output name, which -f does not excuse.
    // The path with "/./" is the same file under another spelling. In the last row -f allows the
    // replacement but the encoder refuses the plan, so the old file must survive until there is a
    // new one to take its place.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
        std::string path;
        std::string content;
    } cases[] = {
        {{in, kept}, 5, "already exists (-f replaces it); nothing written", kept, "precious"},
        {{in, in}, 5, "would both be written to", in, wav},
        {{in, in, "-f"}, 5, "would both be written to", in, wav},
        {{in, "-o", folder + "/./in.wav", "-f"}, 5, "is the input", in, wav},
        {{in, folder + "/link.auq", "-f"}, 5, "is the input", in, wav},
        {{in, kept, "--block-frames", "200000", "-f"}, 3, "decodes to more than", kept, "precious"},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(auqenc::run_auqenc(c.args, message), c.status) << message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        // Read back after every row, so damage is reported at the command that caused it.
        EXPECT_TRUE(test_paths::read_file(c.path) == c.content) << c.path << " changed";
    }
    std::string message;
    ASSERT_EQ(auqenc::run_auqenc({in, kept, "-f"}, message), 0) << message;
    // The header that make_wav writes is 44 bytes long, and what follows is the samples alone.
    EXPECT_EQ(auq_test::decode_auq(test_paths::read_file(kept)).pcm, wav.substr(44));
    // Looks for temporary files once refused and successful runs have both been through the
    // folder, since either could leave one.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << "left behind: " << entry.path();
}

// The streaming coder writes exactly the file that the whole-file coder
// lays out, on any number of threads (each key group is coded from its own
// frames, by whichever worker takes it), and several inputs each get their
// own output. The cases cover short groups (a key interval of 1), blocks
// that are no whole number of transforms (the lossy look-ahead reaches into
// the next group), and a last key group with fewer blocks than the others,
// the last one short.
TEST(AuqencCommandLine, StreamsTheFileThatTheWholeFileCoderLaysOutOnAnyNumberOfThreads) {
    const struct {
        std::uint32_t channels, bits, frames;
        std::vector<std::string> options;
        // These repeat the options for the whole-file coder. Rows without block options thus also
        // pin the tool's defaults: 4096 frames and a key interval of 8 for lossless. In the first
        // row 70001 frames make 24 blocks, the last of 1001 frames, in groups of 5, 5, 5, 5 and 4.
        std::uint32_t block_frames, key_interval;
        bool lossy, joint;
        std::uint32_t degree;
    } cases[] = {
        {2, 16, 70001, {"--block-frames", "3000", "--key-interval", "5"}, 3000, 5, false, false, 11},
        {2, 16, 40000, {"--block-frames", "1000", "--key-interval", "1"}, 1000, 1, false, false, 11},
        {1, 8, 40000, {}, 4096, 8, false, false, 11},
        {2, 16, 70001, {"--lossy", "--joint-stereo", "--degree", "12", "--block-frames", "5000", "--key-interval", "3"},
         5000, 3, true, true, 12},
        {2, 16, 60000, {"--lossy", "--degree", "10", "--block-frames", "3000", "--key-interval", "1"}, 3000, 1, true,
         false, 10},
        {1, 8, 33333, {"--lossy", "--degree", "9"}, auqenc::lossy_block_frames(9), 8, true, false, 9},
    };
    int n = 0;
    std::vector<std::string> inputs;
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(n));
        const WavAudio audio = make_audio(c.channels, c.bits, c.frames, 20 + n);
        // The counter moves on here, after the trace and the seed have used it, so the case
        // number, the seed and the file name belong together.
        const std::string in = write_wav_file("in" + std::to_string(n++) + ".wav", audio);
        inputs.push_back(in);
        auqenc::LossyOptions lossy;
        lossy.joint_stereo = c.joint;
        lossy.degree = c.degree;
        const auto encoder = c.lossy ? auqenc::make_lossy_encoder(lossy) : auqenc::make_lossless_encoder();
        std::vector<auqenc::EncodedBlock> blocks;
        std::string error;
        const BlockPlan plan = auqenc::uniform_plan(audio.frame_count(), c.block_frames, c.key_interval);
        ASSERT_TRUE(encoder->encode(audio, plan, blocks, error)) << error;
        auqenc::AuqFileLayout layout;
        layout.sound_info = encoder->sound_info(audio);
        const auqenc::Bytes whole = auqenc::write_auq_file(layout, blocks);
        // One thread gives the plain order; three and eight let groups finish out of order, and
        // the file must still come out the same byte for byte.
        for (const char* threads : {"1", "3", "8"}) {
            // No output is named, so the tool puts it beside the input with the extension .auq.
            // The second and third runs find the file of the run before, hence -f.
            std::vector<std::string> args = {in, "-f", "-j", threads};
            args.insert(args.end(), c.options.begin(), c.options.end());
            std::string message;
            ASSERT_EQ(auqenc::run_auqenc(args, message), 0) << message;
            EXPECT_TRUE(test_paths::read_file(tools::with_extension(in, ".auq")) == std::string(whole.begin(), whole.end()))
                << threads << " threads";
        }
    }
    // The run below goes without -f and would be refused if the outputs of the loop were still
    // there. Removing them also means that a file found afterwards was written by that run.
    for (const std::string& in : inputs) std::filesystem::remove(tools::with_extension(in, ".auq"));
    std::string message;
    ASSERT_EQ(auqenc::run_auqenc(inputs, message), 0) << message;
    for (const std::string& in : inputs)
        EXPECT_FALSE(test_paths::read_file(tools::with_extension(in, ".auq")).empty()) << in;
}

}  // namespace
