// The streaming player on small streams built in the test. A decoder that
// reads each block's id from its payload shows which blocks were decoded,
// by which step, in which order; the queue, the key points and the
// reposition service are checked against it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "auq_stream_builder.h"
#include "codec/decode_context.h"
#include "codec/sound_decoder.h"
#include "container/file_object.h"
#include "platform/threads.h"
#include "player/stream_player.h"

namespace {

using auq_test::container;
using auq_test::lossless_info;
using auq_test::record;
using auq_test::sound_block;

constexpr std::uint32_t NO_ID = 0xFFFFFFFF;
constexpr std::uint32_t FRAME_BYTES = 4;  // lossless_info(): 2 channels of 16 bits

// What the decoder saw. Written by whichever thread decodes; the player
// hands decoding over through its events, so the reads after a call return
// are ordered after the writes.
struct DecodeLog {
    std::vector<std::uint32_t> ids;
    std::uint32_t fail_id = NO_ID;
};

// Accepts the file as the real decoder would, then "decodes" a block by
// reading the 32-bit id at the start of its payload and filling the PCM
// with the id's low byte.
class TaggedDecoder : public auq::SoundDecoder {
public:
    explicit TaggedDecoder(DecodeLog* log) : log_(log) {}
    std::int32_t decode_block(auq::DecodeContext& context, const auq::StreamBlockHeader*, void* output,
                              std::uint32_t output_bytes) override {
        const std::uint32_t id = context.get_bits(32);
        log_->ids.push_back(id);
        std::memset(output, static_cast<int>(id & 0xFF), output_bytes);
        return id == log_->fail_id ? 1 : 0;
    }

private:
    DecodeLog* log_;
};

class TestPlayer : public auq::StreamPlayer {
public:
    explicit TestPlayer(DecodeLog* log) : log_(log) {}
    auq::SoundDecoder* create_decoder() override { return new TaggedDecoder(log_); }

private:
    DecodeLog* log_;
};

// A memory file that remembers how far anyone has read.
class WatchedFile : public auq::FileObject {
public:
    explicit WatchedFile(const std::string& bytes)
        : bytes_(bytes), inner_(bytes_.data(), static_cast<std::uint32_t>(bytes_.size())) {}
    std::uint32_t read(void* destination, std::uint32_t n) override {
        const std::uint32_t got = inner_.read(destination, n);
        const std::uint32_t at = inner_.position();
        if (at > furthest_.load()) furthest_.store(at);
        return got;
    }
    std::uint32_t length() override { return inner_.length(); }
    std::uint32_t position() override { return inner_.position(); }
    void seek(std::uint32_t p) override { inner_.seek(p); }
    std::uint32_t furthest() const { return furthest_.load(); }

private:
    std::string bytes_;
    auq::MemoryFile inner_;
    std::atomic<std::uint32_t> furthest_{0};
};

struct BlockPlan {
    std::uint32_t samples;
    bool key;
};

std::string id_payload(std::uint32_t id) {
    std::string p;
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<char>(id >> shift));
    return p;
}

// A stream whose block i carries id i. block_ends receives the file offset
// just after each block's record.
std::string build_stream(const std::vector<BlockPlan>& plan, std::vector<std::uint32_t>* block_ends = nullptr) {
    std::string blocks;
    std::vector<std::uint32_t> ends;
    for (std::uint32_t i = 0; i < plan.size(); ++i) {
        blocks += sound_block(plan[i].samples, plan[i].key, id_payload(i));
        ends.push_back(static_cast<std::uint32_t>(blocks.size()));
    }
    const std::string file = container(lossless_info(), blocks);
    const std::uint32_t stream_data_start = static_cast<std::uint32_t>(file.size() - blocks.size());
    if (block_ends) {
        block_ends->clear();
        for (std::uint32_t e : ends) block_ends->push_back(stream_data_start + e);
    }
    return file;
}

// Twenty blocks of 1000 + i frames, key blocks at 0, 1, 5, 10 and 15.
std::vector<BlockPlan> twenty_blocks() {
    std::vector<BlockPlan> plan;
    for (std::uint32_t i = 0; i < 20; ++i) plan.push_back({1000 + i, i == 0 || i == 1 || i % 5 == 0});
    return plan;
}

std::vector<std::uint32_t> starts_of(const std::vector<BlockPlan>& plan) {
    std::vector<std::uint32_t> starts;
    std::uint32_t at = 0;
    for (const BlockPlan& b : plan) {
        starts.push_back(at);
        at += b.samples;
    }
    starts.push_back(at);  // the stream's length
    return starts;
}

// Sleeps by waiting on an event that nobody sets.
void pause_ms(std::uint32_t ms) {
    platform::Handle never = platform::create_manual_reset_event(false);
    platform::wait_for_one(never, ms);
    platform::close_handle(never);
}

// Decodes one block and checks that it is block `id` in full.
void expect_block(auq::StreamPlayer& player, std::uint8_t* pcm, std::uint32_t bytes, std::uint32_t id,
                  const std::vector<BlockPlan>& plan) {
    ASSERT_NE(pcm, nullptr) << "block " << id;
    EXPECT_EQ(bytes, plan[id].samples * FRAME_BYTES) << "block " << id;
    bool filled = true;
    for (std::uint32_t i = 0; i < bytes; ++i) filled = filled && pcm[i] == static_cast<std::uint8_t>(id);
    EXPECT_TRUE(filled) << "block " << id << " is not the block decoded";
    player.free_pcm(pcm);
}

class Player : public ::testing::Test {
protected:
    // The player never outlives the file it reads.
    void TearDown() override { player_.close(); }
    // Opens the player on a new file; an open player is closed before its
    // file goes.
    void open(const std::vector<BlockPlan>& plan, std::uint32_t capacity = 0) {
        player_.close();
        plan_ = plan;
        starts_ = starts_of(plan);
        file_ = std::make_unique<WatchedFile>(build_stream(plan, &ends_));
        ASSERT_TRUE(player_.open(file_.get(), capacity));
    }
    void expect_fetch_next(std::uint32_t id) {
        std::uint32_t bytes = 0;
        std::uint8_t* pcm = player_.fetch_next(&bytes);
        expect_block(player_, pcm, bytes, id, plan_);
    }
    // fetch_at(position): the block `id` and the offset of the position in it.
    void expect_fetch_at(std::uint32_t position, std::uint32_t id) {
        std::uint32_t bytes = 0, offset = 0;
        std::uint8_t* pcm = player_.fetch_at(position, &bytes, &offset);
        EXPECT_EQ(offset, (position - starts_[id]) * FRAME_BYTES);
        expect_block(player_, pcm, bytes, id, plan_);
    }

    DecodeLog log_;
    TestPlayer player_{&log_};
    std::vector<BlockPlan> plan_;
    std::vector<std::uint32_t> starts_;
    std::vector<std::uint32_t> ends_;
    std::unique_ptr<WatchedFile> file_;
};

TEST_F(Player, IdleAnswersNothing) {
    std::uint32_t bytes = 7, offset = 7;
    EXPECT_EQ(player_.fetch_at(0, &bytes, &offset), nullptr);
    EXPECT_EQ(player_.fetch_next(&bytes), nullptr);
    EXPECT_FALSE(player_.reached_end());
    EXPECT_EQ(player_.sample_rate(), 0u);
    player_.close();
    EXPECT_TRUE(log_.ids.empty());
}

TEST_F(Player, OneBlockStreamQueuesCopiesAndEndsAtOnce) {
    open({{3000, true}});
    ASSERT_EQ(player_.queued_blocks(), auq::DEFAULT_QUEUE_CAPACITY);
    for (std::uint32_t i = 0; i < auq::DEFAULT_QUEUE_CAPACITY; ++i) EXPECT_EQ(player_.queued_start_sample(i), 0u);
    expect_fetch_at(0, 0);
    EXPECT_EQ(log_.ids, std::vector<std::uint32_t>{0}) << "only the caller decodes it, once";
    EXPECT_TRUE(player_.reached_end());
    EXPECT_TRUE(player_.reached_end()) << "asking does not change the queue";
}

TEST_F(Player, TwentyBlocksPlayInOrderAndWrap) {
    open(twenty_blocks(), 8);
    expect_fetch_at(0, 0);
    for (std::uint32_t id = 1; id < 20; ++id) {
        ASSERT_FALSE(player_.reached_end()) << "before block " << id;
        expect_fetch_next(id);
    }
    EXPECT_TRUE(player_.reached_end());
    std::vector<std::uint32_t> in_order;
    for (std::uint32_t id = 0; id < 20; ++id) in_order.push_back(id);
    EXPECT_EQ(log_.ids, in_order) << "each block decoded once, by the caller";
    // After the wrap the list holds every key block and the end.
    EXPECT_EQ(player_.key_point_count(), 6u);
    for (std::uint32_t id : {0u, 1u, 5u, 10u, 15u}) {
        const auq::KeyPoint* kp = player_.find_key_point(starts_[id]);
        ASSERT_NE(kp, nullptr);
        EXPECT_EQ(kp->sample_position, starts_[id]);
    }
    const auq::KeyPoint* end = player_.find_key_point(starts_[20]);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->sample_position, starts_[20]);
    // The second pass plays the same blocks again.
    expect_fetch_next(0);
    EXPECT_FALSE(player_.reached_end());
    expect_fetch_next(1);
}

TEST_F(Player, OpenReturnsWithTheQueueFullAndTheNinthBlockHeld) {
    open(twenty_blocks(), 8);
    EXPECT_EQ(player_.queued_blocks(), 8u);
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(player_.queued_start_sample(i), starts_[i]);
    // The worker goes on to load the ninth block and then holds it (the
    // file itself is read ahead in larger pieces).
    const std::uint64_t nine_payloads = 9 * id_payload(0).size();
    for (int tries = 0; tries < 500 && player_.work().bytes_held < nine_payloads; ++tries) pause_ms(10);
    EXPECT_EQ(player_.work().bytes_held, nine_payloads);
    EXPECT_GE(file_->furthest(), ends_[8]);
    pause_ms(100);
    EXPECT_EQ(player_.work().bytes_held, nine_payloads) << "nothing is loaded while the queue is full";
    EXPECT_EQ(player_.queued_blocks(), 8u);
    EXPECT_TRUE(log_.ids.empty()) << "nothing is decoded ahead";
}

TEST_F(Player, CloseWhileTheWorkerWaitsForRoomThenReopen) {
    for (int cycle = 0; cycle < 30; ++cycle) {
        open(twenty_blocks(), 1 + cycle % 9);
        // Some cycles close at once, with the worker holding a block;
        // others after consuming a few blocks.
        if (cycle % 3 == 1) expect_fetch_at(0, 0);
        if (cycle % 3 == 2) {
            expect_fetch_at(0, 0);
            for (std::uint32_t id = 1; id < 12; ++id) expect_fetch_next(id);
        }
        player_.close();
        EXPECT_FALSE(player_.has_worker());
        EXPECT_EQ(player_.queued_blocks(), 0u);
        EXPECT_EQ(player_.key_point_count(), 0u);
    }
    // Open on an open player: the first is released first.
    open(twenty_blocks());
    const std::string second = build_stream({{500, true}, {600, false}});
    auq::MemoryFile second_file(second.data(), static_cast<std::uint32_t>(second.size()));
    ASSERT_TRUE(player_.open(&second_file, 0));
    plan_ = {{500, true}, {600, false}};
    starts_ = starts_of(plan_);
    log_.ids.clear();
    expect_fetch_at(0, 0);
    expect_fetch_next(1);
    EXPECT_TRUE(player_.reached_end());
    player_.close();
}

TEST_F(Player, RequestInsideTheQueueDecodesFromTheLastKeyBlockBeforeIt) {
    // Keys at 0, 1, 5, 10, 15; the queue holds blocks 0 to 7.
    struct Case {
        const char* what;
        std::uint32_t block;
        std::uint32_t into;  // frames into the block
        std::vector<std::uint32_t> decoded;
    };
    const Case cases[] = {
        {"head, right after open: nothing dropped", 0, 0, {0}},
        {"start + count of block 0 belongs to block 1", 1, 0, {1}},
        {"fourth block, second is the last key: 0 deleted, 1 and 2 dropped", 3, 17, {1, 2, 3}},
        {"last frame of block 4", 4, 1003, {1, 2, 3, 4}},
        {"block 6, after key 5", 6, 1, {5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(twenty_blocks());
        log_.ids.clear();
        expect_fetch_at(starts_[c.block] + c.into, c.block);
        EXPECT_EQ(log_.ids, c.decoded);
        // Playing goes on with the block after it.
        expect_fetch_next(c.block + 1);
        player_.close();
    }
}

TEST_F(Player, RequestWithoutAQueuedKeyBlockDropsEveryBlockBeforeIt) {
    open({{100, true}, {100, false}, {100, false}, {100, false}, {100, false}, {100, true}});
    expect_fetch_at(0, 0);
    // The head is now block 1, not a key block: last_key stays 0.
    log_.ids.clear();
    expect_fetch_at(starts_[4] + 50, 4);
    EXPECT_EQ(log_.ids, (std::vector<std::uint32_t>{1, 2, 3, 4}));
}

TEST_F(Player, RequestBeyondTheQueueGoesBackToAKnownKeyPoint) {
    open(twenty_blocks());
    // Play once round, so that every key point is known.
    expect_fetch_at(0, 0);
    for (std::uint32_t id = 1; id < 20; ++id) expect_fetch_next(id);
    ASSERT_TRUE(player_.reached_end());
    log_.ids.clear();
    expect_fetch_at(starts_[12] + 5, 12);
    EXPECT_EQ(log_.ids, (std::vector<std::uint32_t>{10, 11, 12})) << "from key 10, queue dropped";
    expect_fetch_next(13);
    expect_fetch_next(14);
}

TEST_F(Player, RequestBeyondTheKnownKeyPointsScansForward) {
    open(twenty_blocks());
    // Right after open the worker knows the keys 0, 1 and 5.
    ASSERT_EQ(player_.key_point_count(), 3u);
    log_.ids.clear();
    expect_fetch_at(starts_[17] + 999, 17);
    EXPECT_EQ(log_.ids, (std::vector<std::uint32_t>{15, 16, 17}));
    // The scan noted the keys 10 and 15 on its way (the worker, reading on,
    // may have added the end by now).
    for (std::uint32_t id : {10u, 15u}) {
        ASSERT_NE(player_.find_key_point(starts_[id]), nullptr);
        EXPECT_EQ(player_.find_key_point(starts_[id])->sample_position, starts_[id]);
    }
    expect_fetch_next(18);
    expect_fetch_next(19);
    EXPECT_TRUE(player_.reached_end());
}

// Without any key point the request scans from where the worker stands,
// which is the block it held for the queue (dropped and read again), and
// decodes nothing; the worker goes on with the block that holds the
// position, at its own stream position, and that block is the answer.
TEST_F(Player, RequestWithoutAnyKeyPointResumesAtTheBlockThatHoldsIt) {
    std::vector<BlockPlan> plan;
    for (std::uint32_t i = 0; i < 20; ++i) plan.push_back({1000 + i, false});
    open(plan, 4);
    ASSERT_EQ(player_.key_point_count(), 0u);
    expect_fetch_at(starts_[10] + 3, 10);
    EXPECT_EQ(log_.ids, std::vector<std::uint32_t>{10});
    expect_fetch_next(11);
    expect_fetch_next(12);
}

TEST_F(Player, PositionsThatCannotBeServedGiveNothingAndPlayingGoesOn) {
    for (std::uint32_t beyond : {0u, 1u, 100000u}) {
        SCOPED_TRACE(beyond);
        open(twenty_blocks());
        std::uint32_t bytes = 1, offset = 1;
        EXPECT_EQ(player_.fetch_at(starts_[20] + beyond, &bytes, &offset), nullptr);
        // The worker went on from the end of the stream: the first block is
        // next, and it stays for fetch_next.
        EXPECT_TRUE(player_.reached_end());
        expect_fetch_next(0);
        expect_fetch_next(1);
        expect_fetch_at(starts_[2], 2);
        player_.close();
    }
}

TEST_F(Player, StreamsWithoutSamplesDoNotOpen) {
    const std::pair<const char*, std::string> streams[] = {
        {"no SoundStm record", record("Other   ", "xyz")},
        {"nothing at all", ""},
        {"three blocks of 0 frames", sound_block(0, true, "a") + sound_block(0, false, "b") + sound_block(0, false, "")},
        {"records shorter than a block header", record(auq::SOUND_STREAM_TAG.bytes, "abc") + record(auq::SOUND_STREAM_TAG.bytes, "")},
    };
    for (const auto& s : streams) {
        SCOPED_TRACE(s.first);
        const std::string file = container(lossless_info(), s.second);
        auq::MemoryFile source(file.data(), static_cast<std::uint32_t>(file.size()));
        EXPECT_FALSE(player_.open(&source, 0));
        player_.close();
    }
    // Enough empty blocks fill the queue, but there is still nothing to
    // play: position 0 is not served.
    std::string empty_blocks;
    for (int i = 0; i < 12; ++i) empty_blocks += sound_block(0, i == 0, id_payload(i));
    const std::string file = container(lossless_info(), empty_blocks);
    auq::MemoryFile source(file.data(), static_cast<std::uint32_t>(file.size()));
    if (player_.open(&source, 0)) {
        std::uint32_t bytes = 0, offset = 0;
        EXPECT_EQ(player_.fetch_at(0, &bytes, &offset), nullptr);
        EXPECT_FALSE(player_.reached_end());
        EXPECT_EQ(player_.fetch_next(&bytes), nullptr);
    }
    player_.close();
}

TEST_F(Player, RecordsShorterThanABlockHeaderAreSkipped) {
    const std::string blocks = sound_block(100, true, id_payload(0)) + record(auq::SOUND_STREAM_TAG.bytes, "abc") +
                               record(auq::SOUND_STREAM_TAG.bytes, "") + sound_block(200, false, id_payload(1));
    const std::string file = container(lossless_info(), blocks);
    auq::MemoryFile source(file.data(), static_cast<std::uint32_t>(file.size()));
    ASSERT_TRUE(player_.open(&source, 4));
    plan_ = {{100, true}, {200, false}};
    starts_ = starts_of(plan_);
    EXPECT_EQ(player_.queued_start_sample(1), 100u) << "positions run on across the skipped records";
    expect_fetch_at(0, 0);
    expect_fetch_next(1);
    EXPECT_TRUE(player_.reached_end());
    player_.close();
}

TEST_F(Player, ABlockRecordLongerThanTheFileEndsWithTheFile) {
    // The last block's record claims almost 4 GiB: its payload is what the
    // file holds, and the stream goes on as usual.
    std::string tail("\0\0\0\0\xC8\0\0\0", 8);  // not a key block, 200 frames
    tail += id_payload(1);
    const std::string blocks =
        sound_block(100, true, id_payload(0)) + auq_test::record_declaring(auq::SOUND_STREAM_TAG.bytes, tail, 0xFFFFFFF0u);
    const std::string file = container(lossless_info(), blocks);
    auq::MemoryFile source(file.data(), static_cast<std::uint32_t>(file.size()));
    ASSERT_TRUE(player_.open(&source, 3));
    plan_ = {{100, true}, {200, false}};
    starts_ = starts_of(plan_);
    expect_fetch_at(0, 0);
    expect_fetch_next(1);
    EXPECT_TRUE(player_.reached_end());
    player_.close();
}

TEST_F(Player, OversizedBlocksEndWithoutAnAllocationOrADecode) {
    // 0x78000 bytes of PCM is the most a block may decode to.
    const std::uint32_t most = auq::MAX_BLOCK_PCM_BYTES / FRAME_BYTES;
    open({{100, true}, {most + 1, false}, {0xFFFFFFFF, false}, {most, false}, {100, false}});
    expect_fetch_at(0, 0);
    std::uint32_t bytes = 1;
    EXPECT_EQ(player_.fetch_next(&bytes), nullptr) << "one frame too many";
    EXPECT_EQ(player_.fetch_next(&bytes), nullptr) << "a product past 32 bits";
    EXPECT_EQ(log_.ids, std::vector<std::uint32_t>{0}) << "neither reached the decoder";
    expect_fetch_next(3);
    player_.close();
}

TEST_F(Player, ADecodeFailureFailsThatBlockOnly) {
    log_.fail_id = 2;
    open({{100, true}, {200, false}, {300, false}, {400, false}});
    expect_fetch_at(0, 0);
    expect_fetch_next(1);
    std::uint32_t bytes = 0;
    EXPECT_EQ(player_.fetch_next(&bytes), nullptr);
    EXPECT_EQ(bytes, 300 * FRAME_BYTES) << "the byte count is stored before decoding";
    expect_fetch_next(3);
}

TEST_F(Player, RefusedSoundInformationDoesNotOpen) {
    auq::SoundInfoRecord info = lossless_info();
    info.bits_per_sample = 24;
    const std::string file = container(info, sound_block(100, true, id_payload(0)));
    auq::MemoryFile source(file.data(), static_cast<std::uint32_t>(file.size()));
    auq::StreamPlayer real;
    EXPECT_FALSE(real.open(&source, 0));
    EXPECT_FALSE(real.has_worker()) << "no thread for a refused file";
    real.close();
}

// The search, with the entries of a real list.
TEST(KeyPointList, FindKeyPoint) {
    DecodeLog log;
    TestPlayer player(&log);
    EXPECT_EQ(player.find_key_point(0), nullptr) << "empty list";
    player.add_key_point(0, 10);
    struct Case {
        std::uint32_t target;
        std::int64_t expected;  // -1 = none
    };
    auto check = [&player](const Case& c) {
        const auq::KeyPoint* kp = player.find_key_point(c.target);
        if (c.expected < 0) {
            EXPECT_EQ(kp, nullptr) << c.target;
        } else {
            ASSERT_NE(kp, nullptr) << c.target;
            EXPECT_EQ(kp->sample_position, c.expected) << c.target;
        }
    };
    for (const Case& c : {Case{0, 0}, Case{5, -1}}) check(c);
    player.add_key_point(4096, 20);
    player.add_key_point(8192, 30);
    for (const Case& c : {Case{4096, 4096}, Case{5000, 4096}, Case{100, 0}, Case{8192, 8192}, Case{9000, -1},
                          Case{0, 0}, Case{4095, 0}, Case{8191, 4096}, Case{0xFFFFFFFF, -1}})
        check(c);
    EXPECT_EQ(player.find_key_point(4096)->record_position, 20u);
}

// The search agrees with its plain meaning on lists of every length up to
// 40: the exact entry, else the greatest one below provided one lies above.
TEST(KeyPointList, SearchAgreesWithALinearScan) {
    for (std::uint32_t count = 1; count <= 40; ++count) {
        DecodeLog log;
        TestPlayer player(&log);
        std::vector<std::uint32_t> positions;
        for (std::uint32_t i = 0; i < count; ++i) {
            positions.push_back(100 + i * 10 + (i * i) % 7);
            player.add_key_point(positions.back(), i);
        }
        for (std::uint32_t target = 0; target < positions.back() + 20; ++target) {
            std::int64_t expected = -1;
            for (std::uint32_t i = 0; i < count; ++i) {
                if (positions[i] == target) expected = i;
                if (positions[i] < target && i + 1 < count && positions[i + 1] > target) expected = i;
            }
            const auq::KeyPoint* kp = player.find_key_point(target);
            if (expected < 0) {
                ASSERT_EQ(kp, nullptr) << count << " entries, target " << target;
            } else {
                ASSERT_NE(kp, nullptr) << count << " entries, target " << target;
                ASSERT_EQ(kp->record_position, expected) << count << " entries, target " << target;
            }
        }
    }
}

TEST(KeyPointList, GrowsBy256ThenDoublesAndStaysSorted) {
    DecodeLog log;
    TestPlayer player(&log);
    EXPECT_EQ(player.key_point_capacity(), 0u);
    player.add_key_point(0, 0);
    EXPECT_EQ(player.key_point_capacity(), 256u);
    for (std::uint32_t i = 1; i < 600; ++i) player.add_key_point(i * 10, i);
    EXPECT_EQ(player.key_point_count(), 600u);
    EXPECT_EQ(player.key_point_capacity(), 1024u);
    for (std::uint32_t i = 0; i < 600; i += 37) {
        ASSERT_NE(player.find_key_point(i * 10 + 3), nullptr);
        EXPECT_EQ(player.find_key_point(i * 10 + 3)->record_position, i) << "entries survive growing";
    }
    // A position that is not above the last entry would break the order.
    player.add_key_point(5990, 1);
    player.add_key_point(15, 1);
    EXPECT_EQ(player.key_point_count(), 600u);
}

TEST(KeyPointList, StopsGrowingAtItsLimit) {
    DecodeLog log;
    TestPlayer player(&log);
    for (std::uint32_t i = 0; i < auq::StreamPlayer::MAX_KEY_POINTS + 10; ++i) player.add_key_point(i * 4, i);
    EXPECT_EQ(player.key_point_count(), auq::StreamPlayer::MAX_KEY_POINTS);
    EXPECT_EQ(player.find_key_point(4 * (auq::StreamPlayer::MAX_KEY_POINTS - 2) + 1)->record_position,
              auq::StreamPlayer::MAX_KEY_POINTS - 2);
}

}  // namespace
