// The player on files shaped to make it overwork (tests/support/hostile_auq):
// each plays what it holds, and the work it takes is bounded — bytes read
// from the file (so passes over the stream), wake-ups of the worker, payload
// bytes held. Counts of work, never timings.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "codec/sound_decoder.h"
#include "container/file_object.h"
#include "hostile_auq.h"
#include "platform/threads.h"
#include "player/stream_player.h"

namespace {

using hostile_auq::HostileFile;

// A file in memory that counts the bytes read from it: its bytes, then
// zeros up to `length` (a long file that is mostly zeros costs no memory).
// Once a read reaches quit_at, it posts the worker's quit message to the
// reading thread: a close that arrives while the worker is inside a long
// walk.
class CountingFile : public auq::FileObject {
public:
    explicit CountingFile(std::string bytes, std::uint32_t quit_at = 0xFFFFFFFF, std::uint32_t length = 0)
        : bytes_(std::move(bytes)),
          length_(length > bytes_.size() ? length : static_cast<std::uint32_t>(bytes_.size())),
          quit_at_(quit_at) {}
    std::uint32_t read(void* destination, std::uint32_t n) override {
        const std::uint32_t got = n < length_ - position_ ? n : length_ - position_;
        auto* out = static_cast<char*>(destination);
        for (std::uint32_t i = 0; i < got; ++i) {
            const std::uint64_t at = std::uint64_t{position_} + i;
            out[i] = at < bytes_.size() ? bytes_[static_cast<std::size_t>(at)] : 0;
        }
        position_ += got;
        bytes_read_ += got;
        if (quit_posted_) bytes_after_quit_ += got;
        if (!quit_posted_ && position_ >= quit_at_) {
            quit_posted_ = true;
            platform::post_thread_message(platform::current_thread_id(), auq::MSG_QUIT, 0, 0);
        }
        return got;
    }
    std::uint32_t length() override { return length_; }
    std::uint32_t position() override { return position_; }
    void seek(std::uint32_t p) override { position_ = p < length_ ? p : length_; }

    std::uint64_t size() const { return bytes_.size(); }
    std::uint64_t bytes_read() const { return bytes_read_.load(); }
    std::uint64_t bytes_after_quit() const { return bytes_after_quit_.load(); }
    bool quit_posted() const { return quit_posted_.load(); }

private:
    std::string bytes_;
    std::uint32_t length_;
    std::uint32_t position_ = 0;
    std::uint32_t quit_at_;
    std::atomic<std::uint64_t> bytes_read_{0};
    std::atomic<std::uint64_t> bytes_after_quit_{0};
    std::atomic<bool> quit_posted_{false};
};

// What a reader may read beyond the records it walks: one refill of a
// read-ahead buffer at each end.
constexpr std::uint64_t READ_SLACK = 256 * 1024;

class HostilePlayer : public ::testing::Test {
protected:
    void TearDown() override { player_.close(); }

    void open(HostileFile file, std::uint32_t capacity = 0, std::uint32_t quit_at = 0xFFFFFFFF) {
        ASSERT_TRUE(try_open(std::move(file), capacity, quit_at));
    }
    bool try_open(HostileFile file, std::uint32_t capacity = 0, std::uint32_t quit_at = 0xFFFFFFFF,
                  std::uint32_t length = 0) {
        expected_ = std::move(file.pcm);
        file_ = std::make_unique<CountingFile>(std::move(file.bytes), quit_at, length);
        return player_.open(file_.get(), capacity);
    }
    // The decoded block at the head, appended to pcm.
    bool take(std::string& pcm, bool first) {
        std::uint32_t bytes = 0, offset = 0;
        std::uint8_t* block = first ? player_.fetch_at(0, &bytes, &offset) : player_.fetch_next(&bytes);
        if (!block) return false;
        pcm.append(reinterpret_cast<const char*>(block) + offset, bytes - offset);
        player_.free_pcm(block);
        return true;
    }
    // The stream from its start to its wrap, as the plug-in's front plays it.
    std::string play_once() {
        std::string pcm;
        if (!take(pcm, true)) return pcm;
        while (!player_.reached_end())
            if (!take(pcm, false)) break;
        return pcm;
    }
    // Plays the stream once and then rounds more times.
    void play_rounds(int rounds) {
        EXPECT_TRUE(play_once() == expected_) << "the first round is not what the file holds";
        for (int r = 0; r < rounds; ++r) {
            std::string pcm;
            do {
                ASSERT_TRUE(take(pcm, false));
            } while (!player_.reached_end());
            EXPECT_TRUE(pcm == expected_) << "round " << r + 2;
        }
    }

    auq::StreamPlayer player_;
    std::unique_ptr<CountingFile> file_;
    std::string expected_;
};

// Fills the queue with copies of the only block: the junk before it is
// walked once, and later rounds go straight back to the block.
TEST_F(HostilePlayer, JunkBeforeTheOnlyBlockIsWalkedOnce) {
    open(hostile_auq::junk_before_only_block(1000000));
    EXPECT_LE(file_->bytes_read(), file_->size() + READ_SLACK) << "open walked the stream more than once";
    play_rounds(20);
    EXPECT_LE(file_->bytes_read(), file_->size() + READ_SLACK) << "playing on walked the junk again";
}

TEST_F(HostilePlayer, ZeroFrameBlocksBeforeTheRealOneAreWalkedOnce) {
    open(hostile_auq::zero_blocks_before_real(60000));
    play_rounds(20);
    EXPECT_LE(file_->bytes_read(), file_->size() + READ_SLACK);
}

// After the real block the stream has ended: the zero-frame blocks behind it
// reach neither the queue nor the caller.
TEST_F(HostilePlayer, ZeroFrameBlocksAfterTheRealOneEndTheStreamAtOnce) {
    open(hostile_auq::real_then_zero_blocks(20000));
    std::string pcm;
    ASSERT_TRUE(take(pcm, true));
    EXPECT_TRUE(pcm == expected_);
    EXPECT_TRUE(player_.reached_end()) << "a zero-frame block stands between the block and the wrap";
    for (std::uint32_t i = 0; i < player_.queued_blocks(); ++i) EXPECT_EQ(player_.queued_start_sample(i), 0u);
    play_rounds(20);
    EXPECT_LE(file_->bytes_read(), file_->size() + READ_SLACK);
    EXPECT_LE(player_.work().worker_wakeups, 30u);
}

// Every kind of stretch, walked once; then a request beyond the queue goes
// back to the key point before the zero-frame key blocks and decodes
// forward across the remembered stretches to the exact block.
TEST_F(HostilePlayer, RepositioningAcrossRememberedStretchesPlaysTheSame) {
    const std::uint32_t frames = hostile_auq::REAL_BLOCK_FRAMES;
    const std::uint32_t block_bytes = frames * hostile_auq::FRAME_BYTES;
    open(hostile_auq::mixed_stretches(20000), 2);
    play_rounds(5);
    // Each round reads its blocks again, one read-ahead buffer at each of
    // the three places the stretches lead to, but none of the stretches.
    EXPECT_LE(file_->bytes_read(), file_->size() + 6 * 3 * auq::READ_BUFFER_BYTES);
    for (std::uint32_t block : {2u, 1u, 2u, 0u}) {
        SCOPED_TRACE(block);
        std::uint32_t bytes = 0, offset = 0;
        std::uint8_t* pcm = player_.fetch_at(block * frames + 7, &bytes, &offset);
        ASSERT_NE(pcm, nullptr);
        EXPECT_EQ(bytes, block_bytes);
        EXPECT_EQ(offset, 7 * hostile_auq::FRAME_BYTES);
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(pcm), bytes) == expected_.substr(block * block_bytes, block_bytes));
        player_.free_pcm(pcm);
        // Playing goes on from there to the end of the stream.
        std::string rest;
        while (!player_.reached_end()) ASSERT_TRUE(take(rest, false));
        EXPECT_TRUE(rest == expected_.substr((block + 1) * block_bytes));
    }
}

// A quit that arrives while the worker walks junk is seen between records,
// not after the walk.
TEST_F(HostilePlayer, AQuitIsSeenInsideALongWalk) {
    // One block, then 4 MB of junk records; the worker meets the junk as
    // soon as the queue (of one block) is full.
    HostileFile file = hostile_auq::junk_after_only_block(4000000);
    const std::uint32_t quit_at = static_cast<std::uint32_t>(file.bytes.size() - 3000000);
    open(std::move(file), 1, quit_at);
    std::string pcm;
    ASSERT_TRUE(take(pcm, false));
    EXPECT_TRUE(pcm == expected_);
    // The worker ends by itself on the quit: it never queues the block again.
    EXPECT_FALSE(player_.reached_end());
    ASSERT_TRUE(file_->quit_posted());
    EXPECT_LE(file_->bytes_after_quit(), READ_SLACK) << "the worker walked on after the quit";
}

// Bytes that no decode of the block can read are not read at all: the
// player holds a bounded part of each payload, whatever the record says.
TEST_F(HostilePlayer, PayloadBeyondWhatADecodeReadsIsNotHeld) {
    open(hostile_auq::oversized_payload(8000000));
    play_rounds(3);
    const std::uint64_t held = player_.work().most_bytes_held;
    EXPECT_LE(held, 2000000u) << "payload filler held";
    EXPECT_LE(file_->bytes_read(), file_->size() / 4);
}

// A file of 64-frame blocks: the worker is woken once for several blocks,
// not for each.
TEST_F(HostilePlayer, SmallBlocksWakeTheWorkerOnceForSeveral) {
    const std::uint32_t blocks = 3000;
    open(hostile_auq::small_blocks(64, 64 * blocks));
    play_rounds(0);
    EXPECT_LE(player_.work().worker_wakeups, blocks / 16);
}

// Blocks of four frames travel many to a queue entry; a request still finds
// the exact block inside an entry (or beyond the queue) and playing goes on
// block by block from there.
TEST_F(HostilePlayer, RequestsFindBlocksInsideSharedEntries) {
    const std::uint32_t frames = 5000;
    const std::uint32_t block_frames = 4;
    const std::uint32_t block_bytes = block_frames * hostile_auq::FRAME_BYTES;
    open(hostile_auq::small_blocks(block_frames, frames, 16));
    play_rounds(1);
    EXPECT_LE(player_.work().worker_wakeups, 2 * frames / 100) << "a wake-up for every few blocks";
    for (std::uint32_t position : {1234u, 4900u, 17u, 0u}) {
        SCOPED_TRACE(position);
        const std::uint32_t block_start = position / block_frames * block_frames;
        std::uint32_t bytes = 0, offset = 0;
        std::uint8_t* pcm = player_.fetch_at(position, &bytes, &offset);
        ASSERT_NE(pcm, nullptr);
        ASSERT_EQ(bytes, block_bytes);
        EXPECT_EQ(offset, (position - block_start) * hostile_auq::FRAME_BYTES);
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(pcm), bytes) ==
                    expected_.substr(block_start * hostile_auq::FRAME_BYTES, bytes));
        player_.free_pcm(pcm);
        std::string rest;
        while (!player_.reached_end()) ASSERT_TRUE(take(rest, false));
        EXPECT_TRUE(rest == expected_.substr(block_start * hostile_auq::FRAME_BYTES + block_bytes));
    }
}

// One lossy block of one frame, its payload as large as its decode may
// read: every round of the worker reads it once into an entry of its own,
// so the queue holds a copy per entry and no more (it used to read the
// record again into one shared entry until that held 512 frames: 400 MB).
TEST_F(HostilePlayer, AShortBlockIsReadOncePerRound) {
    HostileFile file = hostile_auq::short_lossy_block_repeated();
    const std::uint64_t file_bytes = file.bytes.size();
    open(std::move(file));
    const std::uint64_t entries = auq::DEFAULT_QUEUE_CAPACITY + 1;  // the queue and the entry held
    EXPECT_LE(file_->bytes_read(), (entries + 1) * file_bytes);
    EXPECT_LE(player_.work().blocks_read, entries);
    EXPECT_LE(player_.work().most_bytes_held, entries * file_bytes);
    EXPECT_TRUE(play_once() == expected_);
}

// Lossy blocks of a frame or two, each a whole transform to decode: the
// stream ends as damaged once its work has run MAX_WORK_DEBT frames ahead
// of MAX_WORK_PER_FRAME per frame played, with what played kept. Blocks of
// about a sixth of a transform and more play on.
TEST_F(HostilePlayer, WorkPerFramePlayedIsBounded) {
    struct Case {
        const char* what;
        HostileFile (*make)();
        bool ends_early;
    };
    const Case cases[] = {
        {"1-frame key blocks, degree 12", [] { return hostile_auq::tiny_lossy_blocks(12, 64, false); }, true},
        {"1-frame key blocks, degree 12, noise", [] { return hostile_auq::tiny_lossy_blocks(12, 16, true); }, true},
        {"1-frame key blocks, degree 8", [] { return hostile_auq::tiny_lossy_blocks(8, 1024, false); }, true},
        {"2-frame key blocks, degree 10", [] { return hostile_auq::tiny_lossy_blocks(10, 1024, false, 2); }, true},
        {"1-frame blocks, payloads padded", [] { return hostile_auq::padded_lossy_blocks(32); }, true},
        {"lossless 1-frame blocks", [] { return hostile_auq::small_blocks(1, 20000); }, true},
        {"690-frame key blocks, degree 12", [] { return hostile_auq::tiny_lossy_blocks(12, 64, false, 690); }, false},
        {"lossless 3-frame blocks", [] { return hostile_auq::small_blocks(3, 20000); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(c.make());
        const std::string played = play_once();
        const auq::PlayerWork work = player_.work();
        EXPECT_EQ(work.overworked, c.ends_early);
        if (c.ends_early) {
            EXPECT_FALSE(played.empty());
            EXPECT_LT(played.size(), expected_.size());
            EXPECT_TRUE(expected_.compare(0, played.size(), played) == 0) << "what played is not the file's start";
        } else {
            EXPECT_TRUE(played == expected_);
        }
        // Work in frames, with each block's own share, against the frames
        // played (every block decoded is played: nothing is repositioned).
        EXPECT_LE(work.frames_decoded + auq::BLOCK_WORK_FRAMES * work.blocks_decoded,
                  auq::MAX_WORK_PER_FRAME * work.frames_given + auq::MAX_WORK_DEBT)
            << work.frames_decoded << " frames decoded in " << work.blocks_decoded << " blocks for "
            << work.frames_given << " played";
        EXPECT_EQ(work.frames_given * hostile_auq::FRAME_BYTES, played.size());
        player_.close();
    }
}

// A real lossy stream's one short last block costs a whole transform for a
// frame: it plays as it is, round after round.
TEST_F(HostilePlayer, AShortLastBlockPlaysAsItIs) {
    for (std::uint32_t degree : {8u, 12u}) {
        SCOPED_TRACE(degree);
        open(hostile_auq::lossy_with_short_last_block(degree, 12, 1));
        play_rounds(4);
        EXPECT_FALSE(player_.work().overworked);
        player_.close();
    }
}

// A file of one block and then zeros to 1 GiB: to the container the zeros
// are empty records, the walk after the block never finds another. It ends
// the stream after a bounded walk, which later rounds do not walk again.
TEST_F(HostilePlayer, ALongWalkAfterTheLastBlockEndsTheStream) {
    const hostile_auq::LongFile file = hostile_auq::block_then_zeros(std::uint64_t{1} << 30);
    ASSERT_TRUE(try_open({file.head, file.pcm}, 0, 0xFFFFFFFF, static_cast<std::uint32_t>(file.length)));
    // MAX_STRETCH_UNITS records of 16 bytes (2 MiB), and what a read-ahead
    // adds: a few MiB of the GiB.
    const std::uint64_t walk_bytes = 4u << 20;
    EXPECT_LE(file_->bytes_read(), walk_bytes);
    play_rounds(10);
    EXPECT_LE(file_->bytes_read(), walk_bytes + 10 * READ_SLACK) << "later rounds walked the zeros again";
}

// Junk beyond what a walk may cross before the only block: nothing to play
// in reach, and the open fails having read a bounded part of the file.
TEST_F(HostilePlayer, JunkBeyondAWalkBeforeTheOnlyBlockIsRefused) {
    HostileFile file = hostile_auq::junk_before_only_block(4000000);
    const std::uint64_t walk_bytes = 4u << 20;  // as above
    EXPECT_FALSE(try_open(std::move(file)));
    EXPECT_LE(file_->bytes_read(), walk_bytes);
    // The same with zeros: a stream of nothing but empty records.
    const hostile_auq::LongFile zeros = hostile_auq::stream_of_zeros(std::uint64_t{1} << 30);
    EXPECT_FALSE(try_open({zeros.head, ""}, 0, 0xFFFFFFFF, static_cast<std::uint32_t>(zeros.length)));
    EXPECT_LE(file_->bytes_read(), walk_bytes);
}

}  // namespace
