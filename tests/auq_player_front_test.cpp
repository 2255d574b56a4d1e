// i_auq loaded as the host loads it, playing files that auqenc's libraries
// write in the test: the cut into 32768-byte chunks, the end of the stream,
// failed opens, damaged blocks, and unloading with a file still open.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "auq_writer.h"
#include "hostile_auq.h"
#include "lossy_encoder.h"
#include "platform/files.h"
#include "plugin_host.h"
#include "sound_encoder.h"
#include "test_paths.h"
#include "wav_reader.h"

namespace {

constexpr std::uint32_t CHUNK = 32768;

// Noise-like PCM that is not trivial to code: a linear congruential walk.
auqenc::WavAudio make_audio(std::uint32_t channels, std::uint32_t bits, std::uint32_t frames,
                            std::uint32_t rate = 44100, std::uint32_t seed = 1) {
    auqenc::WavAudio audio;
    audio.channel_count = channels;
    audio.bits_per_sample = bits;
    audio.sample_rate = rate;
    audio.pcm.resize(static_cast<std::size_t>(frames) * channels * bits / 8);
    std::uint32_t state = seed;
    std::int32_t level = 0;
    for (std::size_t i = 0; i < audio.pcm.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        level += static_cast<std::int32_t>(state >> 28) - 8;
        audio.pcm[i] = static_cast<std::uint8_t>(level ^ (state >> 24 & 3));
    }
    return audio;
}

// Blocks of the given frame counts, the first a key block.
auqenc::BlockPlan plan_of(const std::vector<std::uint32_t>& frames, std::uint32_t key_interval = 4) {
    auqenc::BlockPlan plan;
    for (std::size_t i = 0; i < frames.size(); ++i) plan.push_back({frames[i], i % key_interval == 0});
    return plan;
}

std::vector<auqenc::EncodedBlock> encode(const auqenc::WavAudio& audio, const auqenc::BlockPlan& plan,
                                         auq::SoundInfoRecord* info) {
    auto encoder = auqenc::make_lossless_encoder();
    std::vector<auqenc::EncodedBlock> blocks;
    std::string error;
    EXPECT_TRUE(encoder->encode(audio, plan, blocks, error)) << error;
    *info = encoder->sound_info(audio);
    return blocks;
}

std::string file_bytes(const auq::SoundInfoRecord& info, const std::vector<auqenc::EncodedBlock>& blocks) {
    auqenc::AuqFileLayout layout;
    layout.sound_info = info;
    const auqenc::Bytes bytes = auqenc::write_auq_file(layout, blocks);
    return std::string(bytes.begin(), bytes.end());
}

std::string write_auq(const std::string& name, const auqenc::WavAudio& audio, const auqenc::BlockPlan& plan) {
    auq::SoundInfoRecord info;
    const auto blocks = encode(audio, plan, &info);
    return test_paths::write_file(name, file_bytes(info, blocks));
}

struct Chunk {
    std::int32_t result;
    std::uint32_t bytes;
};

class Front : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin_.load(test_paths::plugin("i_auq"))) << plugin_.error();
        ASSERT_EQ(plugin_.message(PLUGIN_MSG_STARTUP), 1);
    }
    void TearDown() override {
        if (plugin_.loaded()) plugin_.message(PLUGIN_MSG_SHUTDOWN);
    }
    const host::PluginExports& in() const { return plugin_.exports(); }

    // One chunk call into a poisoned buffer with room to spare, checking
    // that nothing is written past the byte count it reports.
    Chunk chunk(std::string* pcm) {
        std::vector<std::uint8_t> buffer(CHUNK + 64, 0xA5);
        std::uint32_t bytes = 0xDEADBEEF;
        const std::int32_t result = in().get_wave_image(buffer.data(), &bytes);
        EXPECT_LE(bytes, CHUNK);
        for (std::size_t i = CHUNK; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xA5) << "past the chunk";
        if (pcm && bytes <= CHUNK) pcm->append(reinterpret_cast<const char*>(buffer.data()), bytes);
        return {result, bytes};
    }
    // Every chunk up to the one that returns 1 (at most max_calls calls).
    std::string play_all(std::vector<std::uint32_t>* sizes = nullptr, int max_calls = 10000) {
        std::string pcm;
        for (int call = 0; call < max_calls; ++call) {
            const Chunk c = chunk(&pcm);
            if (sizes) sizes->push_back(c.bytes);
            if (c.result == WAVE_LAST_CHUNK) return pcm;
            EXPECT_EQ(c.result, WAVE_MORE_FOLLOWS);
            EXPECT_EQ(c.bytes, CHUNK) << "only full chunks before the last";
        }
        ADD_FAILURE() << "the stream did not end";
        return pcm;
    }

    host::Plugin plugin_;
};

std::string pcm_of(const auqenc::WavAudio& audio) { return std::string(audio.pcm.begin(), audio.pcm.end()); }

// A chunk call without a buffer, or without a place for the byte count,
// while a file plays: the answer is the end of the stream (1), with nothing
// in the buffer and a count of 0, so that a host looping on "more follows"
// stops. The stream stays where it was: the next real call gives the first
// chunk.
TEST_F(Front, AChunkWithoutBufferEndsTheStreamWithNothingWritten) {
    const auqenc::WavAudio audio = make_audio(2, 16, 44100);
    const std::string path = write_auq("chunkless.auq", audio, plan_of({20000, 24100}));
    ASSERT_EQ(in().open(path.c_str()), 1);
    std::uint32_t bytes = 0xDEADBEEF;
    EXPECT_EQ(in().get_wave_image(nullptr, &bytes), WAVE_LAST_CHUNK);
    EXPECT_EQ(bytes, 0u);
    std::vector<std::uint8_t> buffer(CHUNK, 0xA5);
    EXPECT_EQ(in().get_wave_image(buffer.data(), nullptr), WAVE_LAST_CHUNK);
    for (std::uint8_t b : buffer) ASSERT_EQ(b, 0xA5);
    EXPECT_EQ(in().get_wave_image(nullptr, nullptr), WAVE_LAST_CHUNK);
    EXPECT_TRUE(play_all() == pcm_of(audio)) << "the stream moved on without a buffer";
    in().close();
}

TEST_F(Front, ChunkingEdgeCases) {
    struct Case {
        const char* what;
        std::uint32_t channels, bits;
        std::vector<std::uint32_t> block_frames;
        // The byte count of every call, the last returning 1; empty: full
        // chunks and then the rest, whatever the blocks.
        std::vector<std::uint32_t> chunk_sizes;
    };
    const Case cases[] = {
        {"two blocks of exactly one chunk", 2, 16, {8192, 8192}, {CHUNK, CHUNK, 0}},
        {"one block shorter than a chunk", 2, 16, {1000}, {4000}},
        {"one block of 100000 bytes", 2, 16, {25000}, {CHUNK, CHUNK, CHUNK, 1696}},
        {"8-bit mono, blocks of 1 frame to 3 chunks", 1, 8, {1, 32767, 2, 98304, 5, 40000, 3}, {}},
        {"16-bit mono, a block of one frame completes the chunk", 1, 16, {16383, 1}, {CHUNK, 0}},
        {"the largest block, staged after 32764 bytes", 2, 16, {8191, 0x78000 / 4, 7}, {}},
        {"empty blocks between", 2, 16, {0, 3000, 0, 0, 9000, 0}, {}},
    };
    int file_number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t frames = 0;
        for (std::uint32_t f : c.block_frames) frames += f;
        const auqenc::WavAudio audio = make_audio(c.channels, c.bits, frames, 44100, 7 + file_number);
        const std::string path =
            write_auq("case" + std::to_string(file_number++) + ".auq", audio, plan_of(c.block_frames));
        ASSERT_EQ(in().open(path.c_str()), 1);
        std::vector<std::uint32_t> expected = c.chunk_sizes;
        if (expected.empty()) {
            expected.assign(audio.pcm.size() / CHUNK, CHUNK);
            expected.push_back(audio.pcm.size() % CHUNK);
        }
        std::vector<std::uint32_t> sizes;
        const std::string pcm = play_all(&sizes);
        EXPECT_EQ(sizes, expected);
        EXPECT_TRUE(pcm == pcm_of(audio)) << "the PCM is not the encoded audio";
        EXPECT_NE(in().close(), 0);
    }
}

TEST_F(Front, FormatAndInformationOfTheOpenFile) {
    struct Case {
        std::uint32_t rate;
        std::uint32_t frames;
        std::uint32_t seconds;
    };
    int n = 0;
    for (const Case& c : {Case{44100, 88200, 2}, Case{8000, 7999, 0}, Case{0, 1000, 0}, Case{1, 3, 3}}) {
        SCOPED_TRACE(c.rate);
        const auqenc::WavAudio audio = make_audio(2, 16, c.frames, c.rate);
        const std::string path = write_auq("f" + std::to_string(n++) + ".auq", audio,
                                           plan_of({c.frames}));
        ASSERT_EQ(in().open(path.c_str()), 1);
        const HostFormatRecord f = plugin_.format();
        EXPECT_EQ(f.channels, 2);
        EXPECT_EQ(f.bits_per_sample, 16);
        EXPECT_EQ(f.sample_rate, c.rate);
        EXPECT_EQ(f.length_seconds, c.seconds);
        EXPECT_EQ(f.chunk_bytes, CHUNK);
        EXPECT_EQ(plugin_.text_message(PLUGIN_MSG_INFO_TEXT),
                  "frequency = " + std::to_string(c.rate) + " [Hz]\nchannels = 2 [ch]");
        in().close();
    }
}

TEST_F(Front, RefusedSoundInformationClosesTheFile) {
    const auqenc::WavAudio audio = make_audio(2, 16, 1000);
    auq::SoundInfoRecord info;
    const auto blocks = encode(audio, plan_of({1000}), &info);
    info.transform_code = 0x7777;
    const std::string path = test_paths::write_file("refused.auq", file_bytes(info, blocks));
    EXPECT_EQ(in().open(path.c_str()), 0);
    // Nobody holds the file any more: an exclusive open succeeds.
    const platform::FileHandle file = platform::open_file_for_reading(path.c_str(), platform::FileSharing::EXCLUSIVE);
    EXPECT_NE(file, platform::INVALID_FILE_HANDLE) << "the plug-in still holds the file";
    platform::close_file(file);
    EXPECT_NE(in().close(), 0) << "no handle was open";
    Chunk c = chunk(nullptr);
    EXPECT_EQ(c.result, WAVE_LAST_CHUNK);
    EXPECT_EQ(c.bytes, 0u);
}

// The player (and other programs) may hold a file open for reading, to read
// its tags, while the plug-in opens it; and the plug-in's own handle lets
// them read it while it plays.
TEST_F(Front, AFileOpenForReadingElsewhereStillOpens) {
    const std::string path = write_auq("shared.auq", make_audio(2, 16, 3000), plan_of({3000}));
    const platform::FileHandle other = platform::open_file_for_reading(path.c_str(), platform::FileSharing::SHARE_READ);
    ASSERT_NE(other, platform::INVALID_FILE_HANDLE);
    EXPECT_EQ(in().open(path.c_str()), 1);
    const platform::FileHandle another =
        platform::open_file_for_reading(path.c_str(), platform::FileSharing::SHARE_READ);
    EXPECT_NE(another, platform::INVALID_FILE_HANDLE);
    if (another != platform::INVALID_FILE_HANDLE) platform::close_file(another);
    in().close();
    platform::close_file(other);
}

TEST_F(Front, WithoutAFileAChunkIsTheLastAndEmpty) {
    Chunk c = chunk(nullptr);
    EXPECT_EQ(c.result, WAVE_LAST_CHUNK);
    EXPECT_EQ(c.bytes, 0u);
    // Also after a file was played and closed, whatever it left staged.
    const std::string path = write_auq("one.auq", make_audio(2, 16, 3000), plan_of({3000}));
    ASSERT_EQ(in().open(path.c_str()), 1);
    in().close();
    c = chunk(nullptr);
    EXPECT_EQ(c.result, WAVE_LAST_CHUNK);
    EXPECT_EQ(c.bytes, 0u);
}

TEST_F(Front, ADamagedBlockEndsTheStreamAfterWhatCameBefore) {
    const std::vector<std::uint32_t> frames = {10000, 10000, 10000, 10000};
    const auqenc::WavAudio audio = make_audio(2, 16, 40000);
    auq::SoundInfoRecord info;
    auto blocks = encode(audio, plan_of(frames), &info);
    blocks[2].payload.resize(blocks[2].payload.size() / 2);  // the data ends early
    const std::string path = test_paths::write_file("damaged.auq", file_bytes(info, blocks));
    ASSERT_EQ(in().open(path.c_str()), 1);
    std::vector<std::uint32_t> sizes;
    const std::string pcm = play_all(&sizes);
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{CHUNK, CHUNK, 80000 - 2 * CHUNK}));
    EXPECT_TRUE(pcm == pcm_of(audio).substr(0, 80000)) << "the first two blocks, exactly";
    const Chunk again = chunk(nullptr);
    EXPECT_EQ(again.result, WAVE_LAST_CHUNK) << "the stream stays ended";
    in().close();

    // A first block that does not decode: the file does not open.
    blocks = encode(audio, plan_of(frames), &info);
    blocks[0].payload.clear();
    const std::string first = test_paths::write_file("first_damaged.auq", file_bytes(info, blocks));
    EXPECT_EQ(in().open(first.c_str()), 0);
    in().close();
}

TEST_F(Front, BlocksTooLargeForTheStagingAreNotPlayed) {
    // One frame over 0x78000 bytes of PCM, after a normal first block; and
    // a first block that claims 2^32 - 1 frames.
    const auqenc::WavAudio audio = make_audio(2, 16, 2000);
    auq::SoundInfoRecord info;
    auto blocks = encode(audio, plan_of({1000, 1000}), &info);
    blocks[1].header.sample_count = 0x78000 / 4 + 1;
    const std::string path = test_paths::write_file("large.auq", file_bytes(info, blocks));
    ASSERT_EQ(in().open(path.c_str()), 1);
    std::vector<std::uint32_t> sizes;
    const std::string pcm = play_all(&sizes);
    EXPECT_EQ(sizes, std::vector<std::uint32_t>{4000});
    EXPECT_TRUE(pcm == pcm_of(audio).substr(0, 4000));
    in().close();

    blocks[0].header.sample_count = 0xFFFFFFFF;
    const std::string huge = test_paths::write_file("huge.auq", file_bytes(info, blocks));
    EXPECT_EQ(in().open(huge.c_str()), 0);
    in().close();
}

TEST_F(Front, OpeningASecondFileReleasesTheFirst) {
    const auqenc::WavAudio a = make_audio(2, 16, 50000, 44100, 1);
    const auqenc::WavAudio b = make_audio(1, 8, 20000, 22050, 2);
    const std::string path_a = write_auq("a.auq", a, plan_of({20000, 20000, 10000}));
    const std::string path_b = write_auq("b.auq", b, plan_of({7000, 13000}));
    ASSERT_EQ(in().open(path_a.c_str()), 1);
    chunk(nullptr);
    ASSERT_EQ(in().open(path_b.c_str()), 1);
    EXPECT_TRUE(play_all() == pcm_of(b));
    EXPECT_EQ(plugin_.format().sample_rate, 22050u);
    in().close();
    const platform::FileHandle file = platform::open_file_for_reading(path_a.c_str(), platform::FileSharing::EXCLUSIVE);
    EXPECT_NE(file, platform::INVALID_FILE_HANDLE) << "the first file is still held";
    platform::close_file(file);
}

// The host should close before it unloads; one that does not must neither
// hang nor crash. The worker keeps the library loaded, so loading it again
// finds the same instance, whose next open stops the old worker.
TEST_F(Front, UnloadingWithAFileOpenNeitherHangsNorCrashes) {
    const auqenc::WavAudio audio = make_audio(2, 16, 200000);
    const std::string path = write_auq("long.auq", audio, plan_of(std::vector<std::uint32_t>(50, 4000)));
    ASSERT_EQ(in().open(path.c_str()), 1);
    chunk(nullptr);
    plugin_.message(PLUGIN_MSG_SHUTDOWN);
    plugin_.unload();
    ASSERT_TRUE(plugin_.load(test_paths::plugin("i_auq"))) << plugin_.error();
    ASSERT_EQ(plugin_.message(PLUGIN_MSG_STARTUP), 1);
    ASSERT_EQ(in().open(path.c_str()), 1);
    EXPECT_TRUE(play_all() == pcm_of(audio));
    EXPECT_NE(in().close(), 0);
}

// Files shaped to make the player overwork still play exactly what they
// hold (small sizes here; the player's tests count the work).
TEST_F(Front, HostileShapesPlayWhatTheyHold) {
    int n = 0;
    for (const hostile_auq::NamedFile& shape : hostile_auq::hostile_auq_files(200)) {
        SCOPED_TRACE(shape.name);
        const std::string path = test_paths::write_file("hostile" + std::to_string(n++) + ".auq", shape.file.bytes);
        ASSERT_EQ(in().open(path.c_str()), 1);
        const std::string played = play_all();
        if (shape.file.may_end_early) {
            // Ended as damaged for the work it asks: what played is the
            // start of what the file holds.
            EXPECT_FALSE(played.empty());
            EXPECT_TRUE(shape.file.pcm.compare(0, played.size(), played) == 0) << "the PCM is not what the file holds";
        } else {
            EXPECT_TRUE(played == shape.file.pcm) << "the PCM is not what the file holds";
        }
        EXPECT_NE(in().close(), 0);
    }
}

// A block of 0 frames decodes to nothing, but a key block of 0 frames still
// empties the adaptive models, and one that does not decode ends the stream.
TEST_F(Front, ZeroFrameBlocksKeepTheirEffect) {
    // Two blocks, both coded from empty models; the second is sent as a
    // non-key block behind a key block of 0 frames.
    const auqenc::WavAudio audio = make_audio(2, 16, 8000);
    auq::SoundInfoRecord info;
    auto blocks = encode(audio, {{4000, true}, {4000, true}}, &info);
    blocks[1].header.block_flags = 0;
    auqenc::EncodedBlock empty_key;
    empty_key.header = {};
    empty_key.header.block_flags = auq::KEY_BLOCK;
    blocks.insert(blocks.begin() + 1, empty_key);
    const std::string path = test_paths::write_file("zero_key.auq", file_bytes(info, blocks));
    ASSERT_EQ(in().open(path.c_str()), 1);
    EXPECT_TRUE(play_all() == pcm_of(audio)) << "the models were not reset before the second block";
    in().close();

    // Lossy blocks of 0 frames read two bits that must be 0: an empty one
    // fails and ends the stream, one whose payload starts with a 0 byte
    // decodes and the stream goes on.
    auqenc::LossyOptions options;
    options.degree = 8;
    auto lossy = auqenc::make_lossy_encoder(options);
    const auqenc::WavAudio music = make_audio(2, 16, 3 * 2560);
    std::vector<auqenc::EncodedBlock> coded;
    std::string error;
    ASSERT_TRUE(lossy->encode(music, auqenc::uniform_plan(3 * 2560, 2560, 1), coded, error)) << error;
    const auq::SoundInfoRecord lossy_info = lossy->sound_info(music);
    const std::string whole_path = test_paths::write_file("lossy.auq", file_bytes(lossy_info, coded));
    ASSERT_EQ(in().open(whole_path.c_str()), 1);
    const std::string whole = play_all();
    in().close();
    ASSERT_EQ(whole.size(), music.pcm.size());
    struct Case {
        const char* what;
        auqenc::Bytes payload;
        std::size_t frames_played;
    };
    const Case cases[] = {
        {"empty payload: fails", {}, 2 * 2560},
        {"a 1 bit first: fails", {0x40}, 2 * 2560},
        {"two 0 bits: decodes", {0x3F}, 3 * 2560},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto with_zero = coded;
        auqenc::EncodedBlock zero;
        zero.header = {};
        zero.payload = c.payload;
        with_zero.insert(with_zero.begin() + 2, zero);
        const std::string zero_path =
            test_paths::write_file("lossy_zero" + std::to_string(n++) + ".auq", file_bytes(lossy_info, with_zero));
        ASSERT_EQ(in().open(zero_path.c_str()), 1);
        EXPECT_TRUE(play_all() == whole.substr(0, c.frames_played * 4));
        in().close();
    }
}

// A host that sends PLUGIN_MSG_SHUTDOWN and unloads without closing: the
// file is released, so the host can replace or delete it.
TEST_F(Front, ShutdownWithAFileOpenReleasesTheFile) {
    const auqenc::WavAudio audio = make_audio(2, 16, 200000);
    const std::string path = write_auq("held.auq", audio, plan_of(std::vector<std::uint32_t>(50, 4000)));
    ASSERT_EQ(in().open(path.c_str()), 1);
    chunk(nullptr);
    ASSERT_EQ(plugin_.message(PLUGIN_MSG_SHUTDOWN), 1);
    const platform::FileHandle file = platform::open_file_for_reading(path.c_str(), platform::FileSharing::EXCLUSIVE);
    EXPECT_NE(file, platform::INVALID_FILE_HANDLE) << "the plug-in still holds the file after shutdown";
    if (file != platform::INVALID_FILE_HANDLE) platform::close_file(file);
    plugin_.unload();
    const std::string moved = path + ".moved";
    EXPECT_EQ(std::rename(path.c_str(), moved.c_str()), 0) << "the file cannot be renamed";
    EXPECT_EQ(std::remove(moved.c_str()), 0) << "the file cannot be deleted";

    // The library loads and plays again as usual.
    ASSERT_TRUE(plugin_.load(test_paths::plugin("i_auq"))) << plugin_.error();
    ASSERT_EQ(plugin_.message(PLUGIN_MSG_STARTUP), 1);
    const std::string again = write_auq("again.auq", audio, plan_of({200000 / 2, 200000 / 2}));
    ASSERT_EQ(in().open(again.c_str()), 1);
    EXPECT_TRUE(play_all() == pcm_of(audio));
    in().close();
}

}  // namespace
