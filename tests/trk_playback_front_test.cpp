// Playback through i_trk's exports, loaded as the host loads it: the chunk
// that ends a song, the replay after it, seeking, endless songs and the
// costliest shapes a small module can take.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "hostile_auq.h"
#include "hostile_modules.h"
#include "module.h"
#include "platform/host.h"
#include "module_writer.h"
#include "platform/files.h"
#include "plugin_host.h"
#include "test_paths.h"

namespace {

using test_modules::note;
using test_modules::XmSample;
using test_modules::XmWriter;

constexpr std::uint32_t CHUNK_BYTES = 44100;

// Under the sanitizers the process's memory holds their own bookkeeping (and
// freed blocks in quarantine): what the plug-in holds cannot be told there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool MEMORY_IS_MEASURED = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool MEMORY_IS_MEASURED = false;
#else
constexpr bool MEMORY_IS_MEASURED = true;
#endif
#else
constexpr bool MEMORY_IS_MEASURED = true;
#endif
constexpr std::uint32_t TICK_BYTES = 882 * 4;

struct Chunk {
    std::int32_t result;
    std::vector<std::uint8_t> bytes;
};

class TrkPlayback : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin_.load(test_paths::plugin("i_trk"))) << plugin_.error(); }
    void TearDown() override { plugin_.exports().close(); }

    void open(const XmWriter& xm) {
        const std::string path = test_paths::write_file("song.xm", xm.bytes());
        ASSERT_EQ(plugin_.exports().open(path.c_str()), 1);
    }
    Chunk chunk() {
        Chunk c;
        c.bytes.assign(CHUNK_BYTES + 64, 0xA5);
        std::uint32_t bytes = 0;
        c.result = plugin_.exports().get_wave_image(c.bytes.data(), &bytes);
        for (std::size_t i = bytes; i < c.bytes.size(); ++i) EXPECT_EQ(c.bytes[i], 0xA5) << "written past " << bytes;
        c.bytes.resize(bytes);
        return c;
    }
    host::Plugin plugin_;
};

// Two rows at speed 6: 12 ticks of 882 frames, one note playing.
XmWriter two_row_song() {
    XmWriter xm(2);
    xm.instrument(1).add_sample(XmSample::pcm8(std::vector<int>(100, 50))).loop(1, 0, 100);
    xm.pattern(0, 2).cell(0, 0, {note("C-4"), 1, 0, 0, 0});
    return xm;
}

bool silent(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// The player (and other programs) may hold a module open for reading, to
// read its title, while the plug-in opens it.
TEST_F(TrkPlayback, AModuleOpenForReadingElsewhereStillOpens) {
    const std::string path = test_paths::write_file("shared.xm", two_row_song().bytes());
    const platform::FileHandle other = platform::open_file_for_reading(path.c_str(), platform::FileSharing::SHARE_READ);
    ASSERT_NE(other, platform::INVALID_FILE_HANDLE);
    EXPECT_EQ(plugin_.exports().open(path.c_str()), 1);
    platform::close_file(other);
}

TEST_F(TrkPlayback, TheChunkThatEndsTheSongCarriesItsLastFrames) {
    open(two_row_song());
    const Chunk end = chunk();
    EXPECT_EQ(end.result, 1);
    ASSERT_EQ(end.bytes.size(), 12 * TICK_BYTES);
    EXPECT_FALSE(silent(end.bytes, 0, end.bytes.size()));
    // A further call plays the song again: one silent tick first.
    const Chunk replay = chunk();
    EXPECT_EQ(replay.result, 0);
    ASSERT_EQ(replay.bytes.size(), CHUNK_BYTES);
    EXPECT_TRUE(silent(replay.bytes, 0, TICK_BYTES));
    EXPECT_EQ(std::vector<std::uint8_t>(replay.bytes.begin() + TICK_BYTES, replay.bytes.end()),
              std::vector<std::uint8_t>(end.bytes.begin(), end.bytes.begin() + (CHUNK_BYTES - TICK_BYTES)));
    const Chunk rest = chunk();
    EXPECT_EQ(rest.result, 1);
    EXPECT_EQ(rest.bytes.size(), 13 * TICK_BYTES - CHUNK_BYTES);
}

TEST_F(TrkPlayback, ASongEndingWithAChunkReportsTheEndWithAFullChunk) {
    XmWriter xm = two_row_song();
    xm.speed(5).tempo(50);  // 2205 frames per tick, 10 ticks = two chunks
    open(xm);
    const Chunk first = chunk();
    EXPECT_EQ(first.result, 0);
    EXPECT_EQ(first.bytes.size(), CHUNK_BYTES);
    const Chunk last = chunk();
    EXPECT_EQ(last.result, 1);
    EXPECT_EQ(last.bytes.size(), CHUNK_BYTES);
}

TEST_F(TrkPlayback, EverySeekRestartsFromTheStartWithoutTheSilentTick) {
    XmWriter xm = two_row_song();
    xm.pattern(0, 64);
    open(xm);
    const Chunk from_open = chunk();
    chunk();
    ASSERT_EQ(plugin_.exports().seek(12345), 1);
    const Chunk after_seek = chunk();
    chunk();
    ASSERT_EQ(plugin_.exports().seek(0), 1);
    const Chunk after_seek_0 = chunk();
    EXPECT_EQ(after_seek.bytes, from_open.bytes);
    EXPECT_EQ(after_seek_0.bytes, from_open.bytes);
    EXPECT_FALSE(silent(from_open.bytes, 0, TICK_BYTES));
}

TEST_F(TrkPlayback, AJumpToTheCurrentOrderPlaysForEverInFullChunks) {
    XmWriter xm = two_row_song();
    xm.pattern(0).cell(1, 1, {0, 0, 0, 0xB, 0x00});
    open(xm);
    for (int i = 0; i < 100; ++i) {
        const Chunk c = chunk();
        ASSERT_EQ(c.result, 0) << "chunk " << i;
        ASSERT_EQ(c.bytes.size(), CHUNK_BYTES) << "chunk " << i;
    }
}

// An instrument whose volume envelope is switched on with one point plays
// at that point's level (a drum kit saved so must not fall silent), and a
// one-point panning envelope places it where the point says.
TEST_F(TrkPlayback, AOnePointEnvelopeHoldsThePointsLevel) {
    const auto steady_left_right = [this](int volume_point, int panning_point) {
        XmWriter xm = two_row_song();
        auto& ins = xm.instrument(1);
        if (volume_point >= 0) ins.volume_envelope = {{{0, volume_point}}, test_modules::ENVELOPE_ON_BIT};
        if (panning_point >= 0) ins.panning_envelope = {{{0, panning_point}}, test_modules::ENVELOPE_ON_BIT};
        open(xm);
        const Chunk c = chunk();
        plugin_.exports().close();
        // A frame well inside the note, past the declick ramp.
        const std::size_t at = 6 * TICK_BYTES;
        const auto sample = [&](std::size_t offset) {
            return static_cast<std::int16_t>(c.bytes[at + offset] | c.bytes[at + offset + 1] << 8);
        };
        return std::make_pair(sample(0), sample(2));
    };
    const auto full = steady_left_right(-1, -1);
    ASSERT_GT(full.first, 100);
    const auto half = steady_left_right(32, -1);
    EXPECT_NEAR(half.first, full.first / 2, 1);
    EXPECT_NEAR(half.second, full.second / 2, 1);
    const auto left = steady_left_right(64, 0);
    EXPECT_GT(left.first, full.first);
    EXPECT_EQ(left.second, 0);
}

// Every costly shape plays in full chunks that stay inside the buffer, and a
// seek gives the same sound again.
class TrkCostlyShapes : public TrkPlayback, public ::testing::WithParamInterface<test_modules::HostileFile> {};

TEST_P(TrkCostlyShapes, PlayInFullChunks) {
    const test_modules::HostileFile& f = GetParam();
    const std::string path =
        test_paths::write_file("costly." + f.extension, std::string(f.bytes.begin(), f.bytes.end()));
    ASSERT_EQ(plugin_.exports().open(path.c_str()), 1);
    std::vector<Chunk> first;
    for (int i = 0; i < 4; ++i) {
        first.push_back(chunk());
        ASSERT_EQ(first.back().result, 0) << "chunk " << i;
        ASSERT_EQ(first.back().bytes.size(), CHUNK_BYTES) << "chunk " << i;
    }
    ASSERT_EQ(plugin_.exports().seek(0), 1);
    EXPECT_EQ(chunk().bytes, first.front().bytes);
}

INSTANTIATE_TEST_SUITE_P(EveryShape, TrkCostlyShapes, ::testing::ValuesIn(test_modules::hostile_modules()),
                         [](const auto& shape) { return shape.param.name; });

// i_trk reads no more of a file than the largest module it takes: a small
// MOD followed by zeros up to that size plays, one byte more is refused
// before anything is read, and so are files of 1 and 1.5 GiB (sparse here,
// so that they cost no disk).
TEST_F(TrkPlayback, FilesLongerThanAnyModuleAreRefusedUnread) {
    for (const test_modules::LongModule& file : test_modules::long_modules(trk::MAX_MODULE_FILE_BYTES)) {
        SCOPED_TRACE(file.name);
        const std::string path = test_paths::scratch_folder() + "/long." + file.extension;
        ASSERT_TRUE(hostile_auq::write_long_file(path, std::string(file.head.begin(), file.head.end()), file.length));
        const std::size_t memory_before = platform::resident_memory_bytes();
        const std::int32_t opened = plugin_.exports().open(path.c_str());
        EXPECT_EQ(opened, file.length <= trk::MAX_MODULE_FILE_BYTES ? 1 : 0);
        if (opened) {
            EXPECT_EQ(chunk().bytes.size(), CHUNK_BYTES);
        }
        // What the open left behind is the module, not the file.
        if (MEMORY_IS_MEASURED) {
            EXPECT_LT(platform::resident_memory_bytes(), memory_before + 16 * 1024 * 1024);
        }
        plugin_.exports().close();
        std::remove(path.c_str());
    }
}

// A small file whose patterns declare every cell they may: the player holds
// what the file holds, not what it declares.
TEST_F(TrkPlayback, DeclaredCellsCostNothingToHold) {
    const test_modules::HostileFile shape = test_modules::xm_declaring_every_cell();
    const std::string path = test_paths::write_file("cells.xm", std::string(shape.bytes.begin(), shape.bytes.end()));
    const std::size_t memory_before = platform::resident_memory_bytes();
    ASSERT_EQ(plugin_.exports().open(path.c_str()), 1);
    if (MEMORY_IS_MEASURED) {
        EXPECT_LT(platform::resident_memory_bytes(), memory_before + 4 * 1024 * 1024)
            << "a " << shape.bytes.size() << "-byte file holds more";
    }
    EXPECT_EQ(chunk().result, 0);
}

}  // namespace
