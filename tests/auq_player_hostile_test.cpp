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

// A file in memory that counts the bytes read from it. Once a read reaches
// quit_at, it posts the worker's quit message to the reading thread: a close
// that arrives while the worker is inside a long walk.
class CountingFile : public auq::FileObject {
public:
    explicit CountingFile(std::string bytes, std::uint32_t quit_at = 0xFFFFFFFF)
        : bytes_(std::move(bytes)), inner_(bytes_.data(), static_cast<std::uint32_t>(bytes_.size())), quit_at_(quit_at) {}
    std::uint32_t read(void* destination, std::uint32_t n) override {
        const std::uint32_t got = inner_.read(destination, n);
        bytes_read_ += got;
        if (quit_posted_) bytes_after_quit_ += got;
        if (!quit_posted_ && inner_.position() >= quit_at_) {
            quit_posted_ = true;
            platform::post_thread_message(platform::current_thread_id(), auq::MSG_QUIT, 0, 0);
        }
        return got;
    }
    std::uint32_t length() override { return inner_.length(); }
    std::uint32_t position() override { return inner_.position(); }
    void seek(std::uint32_t p) override { inner_.seek(p); }

    std::uint64_t size() const { return bytes_.size(); }
    std::uint64_t bytes_read() const { return bytes_read_.load(); }
    std::uint64_t bytes_after_quit() const { return bytes_after_quit_.load(); }
    bool quit_posted() const { return quit_posted_.load(); }

private:
    std::string bytes_;
    auq::MemoryFile inner_;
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
        expected_ = std::move(file.pcm);
        file_ = std::make_unique<CountingFile>(std::move(file.bytes), quit_at);
        ASSERT_TRUE(player_.open(file_.get(), capacity));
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
    open(hostile_auq::junk_before_only_block(2000000));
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

// Blocks of one frame travel many to a queue entry; a request still finds
// the exact block inside an entry (or beyond the queue) and playing goes on
// block by block from there.
TEST_F(HostilePlayer, RequestsFindBlocksInsideSharedEntries) {
    const std::uint32_t frames = 5000;
    open(hostile_auq::small_blocks(1, frames, 16));
    play_rounds(1);
    EXPECT_LE(player_.work().worker_wakeups, 2 * frames / 100) << "a wake-up for every few blocks";
    for (std::uint32_t position : {1234u, 4900u, 17u, 0u}) {
        SCOPED_TRACE(position);
        std::uint32_t bytes = 0, offset = 0;
        std::uint8_t* pcm = player_.fetch_at(position, &bytes, &offset);
        ASSERT_NE(pcm, nullptr);
        ASSERT_EQ(bytes, hostile_auq::FRAME_BYTES);
        EXPECT_EQ(offset, 0u);
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(pcm), bytes) ==
                    expected_.substr(position * hostile_auq::FRAME_BYTES, bytes));
        player_.free_pcm(pcm);
        std::string rest;
        while (!player_.reached_end()) ASSERT_TRUE(take(rest, false));
        EXPECT_TRUE(rest == expected_.substr((position + 1) * hostile_auq::FRAME_BYTES));
    }
}

}  // namespace
