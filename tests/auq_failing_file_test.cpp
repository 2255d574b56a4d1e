// The player and the container reader over a file that fails: every read,
// every seek of a good run failed in turn, and short reads from each read
// on. Whatever fails, the outcome is clean: open refuses the file, or the
// stream stops with an error; every block delivered before that is the
// good run's block, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/decode_context.h"
#include "codec/sound_decoder.h"
#include "container/little_endian.h"
#include "container/record_file.h"
#include "container/stream_records.h"
#include "failing_file.h"
#include "kernels/startup.h"
#include "lossless_encoder.h"
#include "player/stream_player.h"
#include "sound_encoder.h"

namespace {

using auq_test::FailingFile;
using auq_test::Fault;

constexpr std::uint32_t FRAME_BYTES = 4;  // 16-bit stereo

// A record that no reader enters, of 100 KiB, inserted in the stream before
// block `index`: readers seek over it, beyond the player's read-ahead.
std::string with_padding_before_block(std::string file, std::uint32_t index) {
    const std::size_t stream = file.find("Stream  ");
    std::size_t at = stream + auq::RECORD_HEADER_BYTES;
    for (std::uint32_t i = 0; i < index; ++i)
        at += auq::RECORD_HEADER_BYTES + auq::load_u32le(reinterpret_cast<const std::uint8_t*>(&file[at + 8]));
    std::string padding("Padding ");
    auq::append_u32le(padding, 100 * 1024);
    auq::append_u32le(padding, 0);
    padding.append(100 * 1024, '\x5A');
    file.insert(at, padding);
    auto* length = reinterpret_cast<std::uint8_t*>(&file[stream + 8]);
    auq::store_u32le(length, auq::load_u32le(length) + static_cast<std::uint32_t>(padding.size()));
    return file;
}

// Noise, so that the payloads are about as large as their PCM: blocks
// beyond the player's read-ahead (read from the file directly) between
// small ones (read through it), and key blocks to reposition to.
const std::string& test_file() {
    static const std::string file = [] {
        const auqenc::BlockPlan plan = {{20000, true}, {700, false}, {900, false}, {24000, true},
                                        {1500, false}, {18000, false}, {3000, true}, {30000, false}};
        auqenc::WavAudio audio;
        audio.channel_count = 2;
        audio.bits_per_sample = 16;
        audio.sample_rate = 44100;
        std::mt19937 random(11);
        std::uint32_t frames = 0;
        for (const auqenc::PlannedBlock& b : plan) frames += b.frames;
        for (std::uint32_t i = 0; i < frames * FRAME_BYTES; ++i) audio.pcm.push_back(static_cast<std::uint8_t>(random()));
        std::vector<auqenc::EncodedBlock> blocks;
        std::string error;
        const auto encoder = auqenc::make_lossless_encoder();
        EXPECT_TRUE(encoder->encode(audio, plan, blocks, error)) << error;
        auqenc::AuqFileLayout layout;
        layout.sound_info = encoder->sound_info(audio);
        layout.copyright = "someone";
        const auqenc::Bytes bytes = auqenc::write_auq_file(layout, blocks);
        return with_padding_before_block(std::string(bytes.begin(), bytes.end()), 3);
    }();
    return file;
}

// Where the reposition asks for: inside the fourth block (a key block).
constexpr std::uint32_t SOUGHT_FRAME = 20000 + 700 + 900 + 5000;

struct Outcome {
    bool opened = false;
    std::vector<std::string> blocks;  // each delivered block's PCM, in order
    bool failed = false;              // a call answered an error before the end
    std::string sought;               // what the reposition delivered, from its offset
};

std::string pcm_of(auq::StreamPlayer& player, std::uint8_t* pcm, std::uint32_t bytes, std::uint32_t offset = 0) {
    std::string out(reinterpret_cast<const char*>(pcm) + offset, bytes - offset);
    player.free_pcm(pcm);
    return out;
}

// As the front plays a file: open, the block at 0, every block to the end
// of the stream, then a reposition.
Outcome play(FailingFile& file) {
    Outcome o;
    auq::StreamPlayer player;
    o.opened = player.open(&file, 0);
    if (!o.opened) return o;
    std::uint32_t bytes = 0, offset = 0;
    std::uint8_t* pcm = player.fetch_at(0, &bytes, &offset);
    if (!pcm) {
        o.failed = true;
        return o;
    }
    o.blocks.push_back(pcm_of(player, pcm, bytes, offset));
    while (!player.reached_end()) {
        pcm = player.fetch_next(&bytes);
        if (!pcm) {
            o.failed = true;
            return o;
        }
        o.blocks.push_back(pcm_of(player, pcm, bytes));
    }
    pcm = player.fetch_at(SOUGHT_FRAME, &bytes, &offset);
    if (!pcm) {
        o.failed = true;
        return o;
    }
    o.sought = pcm_of(player, pcm, bytes, offset);
    return o;
}

// The container reader alone, straight on the file: every block loaded and
// decoded in stream order.
Outcome read_records(FailingFile& file) {
    Outcome o;
    auq::RecordFile records;
    o.opened = records.open(&file) && (records.header_flags() & auq::HAVE_SOUND_INFO);
    if (!o.opened) return o;
    const auq::SoundInfoRecord info = records.sound_info();
    auq::SoundDecoder decoder;
    if (decoder.initialize(&info) != 0) {
        o.failed = true;
        return o;
    }
    auq::FileDecodeContext context(nullptr, auq::DECODE_BUFFER_BYTES);
    for (;;) {
        const auq::Descent descent = records.descend_within(&auq::SOUND_STREAM_TAG, nullptr);
        if (descent == auq::Descent::NONE) return o;
        if (descent != auq::Descent::ENTERED) break;
        auq::StreamBlock* loaded = nullptr;
        const auq::BlockRead read = auq::read_stream_block(records, info, auq::block_input_bound, &loaded);
        std::unique_ptr<auq::StreamBlock> block(loaded);
        if (read == auq::BlockRead::NO_BLOCK) continue;
        if (read != auq::BlockRead::BLOCK) break;
        std::string pcm(static_cast<std::size_t>(auq::block_pcm_bytes(info, block->header.sample_count)), '\0');
        context.set_source(block.get());
        if (decoder.decode_block(context, &block->header, &pcm[0], static_cast<std::uint32_t>(pcm.size())) != 0) break;
        o.blocks.push_back(pcm);
    }
    o.failed = true;
    return o;
}

using Reader = Outcome (*)(FailingFile&);

// Runs reader with each fault at every step of the good run (and one past
// it), checking each outcome against the good one.
void expect_clean_outcomes(Reader reader) {
    auq::library_startup();
    FailingFile good_file(test_file());
    const Outcome good = reader(good_file);
    ASSERT_TRUE(good.opened);
    ASSERT_FALSE(good.failed);
    ASSERT_GE(good.blocks.size(), 8u);
    const std::uint32_t reads = good_file.reads(), seeks = good_file.seeks();
    ASSERT_GE(reads, 4u) << "too few reads for the table to mean much";
    std::uint32_t failures = 0;
    for (const Fault fault : {Fault::FAILED_READ, Fault::SHORT_READS, Fault::FAILED_SEEK}) {
        const std::uint32_t steps = fault == Fault::FAILED_SEEK ? seeks : reads;
        for (std::uint32_t n = 1; n <= steps + 1; ++n) {
            SCOPED_TRACE(std::string(auq_test::fault_name(fault)) + " at " + std::to_string(n) + " of " +
                         std::to_string(steps));
            FailingFile file(test_file(), fault, n);
            const Outcome o = reader(file);
            if (!o.opened || o.failed) ++failures;
            if (!o.opened) continue;
            ASSERT_LE(o.blocks.size(), good.blocks.size());
            for (std::size_t i = 0; i < o.blocks.size(); ++i) ASSERT_TRUE(o.blocks[i] == good.blocks[i]) << "block " << i;
            if (!o.failed) {
                EXPECT_EQ(o.blocks.size(), good.blocks.size()) << "the stream ended early without an error";
                EXPECT_TRUE(o.sought == good.sought) << "the reposition delivered other PCM";
            }
        }
    }
    EXPECT_GT(failures, 0u) << "no fault was ever noticed";
}

TEST(FailingFile, PlayerOpensPlaysAndRepositionsCleanly) { expect_clean_outcomes(play); }

TEST(FailingFile, ContainerReaderLoadsBlocksCleanly) { expect_clean_outcomes(read_records); }

}  // namespace
