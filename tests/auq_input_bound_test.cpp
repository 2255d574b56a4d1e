// What a reader may leave unread: how long a code can be, how far into its
// payload a block's decode can reach, and what a block of 0 frames does,
// each checked against the decoder itself.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/adaptive_huffman.h"
#include "codec/decode_context.h"
#include "codec/sound_decoder.h"
#include "container/file_object.h"
#include "lossy_encoder.h"
#include "sound_encoder.h"
#include "sound_info_records.h"

namespace {

using auq_test::lossless_info;
using auq_test::lossy_info;

using Bytes = std::vector<std::uint8_t>;

// A byte tree driven as the decoder drives it: a symbol already in the tree
// counts its leaf; a new one counts the escape and is added.
class DrivenTree {
public:
    DrivenTree() { tree_.clear(); }
    void decode(std::uint32_t symbol) {
        if (tree_.is_empty()) {
            tree_.add_symbol(symbol);
            return;
        }
        const std::uint32_t leaf = find(symbol | auq::LEAF_BIT);
        if (leaf != auq::TREE_ROOT) {
            tree_.count_symbol(leaf);
            return;
        }
        tree_.count_symbol(find(auq::ESCAPE_CHILD));
        tree_.add_symbol(symbol);
    }
    std::uint32_t root_weight() const { return tree_.weight_of_root(); }
    // The longest code of any leaf.
    std::uint32_t longest_code() const {
        std::uint32_t longest = 0;
        std::uint16_t path[auq::MAX_CODE_BITS];
        for (std::uint32_t i = static_cast<std::uint32_t>(tree_.lowest_node); i < auq::TREE_NODES; ++i)
            if (tree_.node(i).child & auq::LEAF_BIT) longest = std::max(longest, tree_.leaf_path(i, path));
        return longest;
    }

private:
    std::uint32_t find(std::uint32_t child) const {
        for (std::uint32_t i = static_cast<std::uint32_t>(tree_.lowest_node); i < auq::TREE_NODES; ++i)
            if (tree_.node(i).child == child) return i;
        return auq::TREE_ROOT;
    }
    auq::ByteTree tree_ = {};
};

// Counts in Fibonacci proportions make the deepest trees a weight allows:
// the bound is all but reached, not only respected. The escape's count (one
// per symbol added) would break the chain, so rescales first bring every
// leaf back to 1 while a filler symbol takes the weight; then symbols 1..17
// are counted up to twice the Fibonacci numbers and the filler again, up to
// the rescale that halves them.
TEST(CodeLength, FibonacciCountsComeWithinABitOfTheBound) {
    DrivenTree tree;
    constexpr std::uint32_t FILLER = 200;
    auto filler_until_rescales = [&tree](int rescales, std::uint32_t* longest) {
        while (rescales > 0) {
            const std::uint32_t before = tree.root_weight();
            tree.decode(FILLER);
            if (longest) *longest = std::max(*longest, tree.longest_code());
            if (tree.root_weight() < before) --rescales;
        }
    };
    for (std::uint32_t symbol = 1; symbol <= 17; ++symbol) tree.decode(symbol);
    filler_until_rescales(6, nullptr);
    std::uint32_t a = 1, b = 1;
    for (std::uint32_t symbol = 1; symbol <= 17; ++symbol) {
        for (std::uint32_t n = 1; n < 2 * a; ++n) tree.decode(symbol);
        const std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    std::uint32_t longest = tree.longest_code();
    filler_until_rescales(1, &longest);
    EXPECT_LE(longest, auq::MAX_WALK_BITS);
    EXPECT_GE(longest, auq::MAX_WALK_BITS - 1);
}

// Long runs of skewed, changing statistics, through many rescales: no code
// ever grows past the bound.
TEST(CodeLength, NoCodeOutgrowsTheBound) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 6; ++trial) {
        DrivenTree tree;
        std::uint32_t longest = 0;
        for (int step = 0; step < 200000; ++step) {
            // A geometric spread whose steepness changes as the stream goes.
            const double p = 0.3 + 0.65 * ((step / 5000 + trial) % 7) / 6.0;
            std::geometric_distribution<std::uint32_t> spread(p);
            tree.decode(std::min<std::uint32_t>(spread(random), 255));
            if (step % 97 == 0) longest = std::max(longest, tree.longest_code());
        }
        EXPECT_LE(longest, auq::MAX_WALK_BITS) << "trial " << trial;
    }
}

TEST(BlockInputBound, BlocksOfNothingAndBlocksTooLarge) {
    const auq::SoundInfoRecord stereo = lossless_info(2, 16);
    EXPECT_EQ(auq::block_input_bound(stereo, 0), 0u) << "a lossless block of 0 frames reads nothing";
    EXPECT_EQ(auq::block_input_bound(lossy_info(5, 1, 10), 0), 1u) << "a lossy one reads two bits";
    EXPECT_EQ(auq::block_input_bound(stereo, auq::MAX_BLOCK_PCM_BYTES / 4 + 1), 0u) << "refused unread";
    EXPECT_EQ(auq::block_input_bound(stereo, 0xFFFFFFFF), 0u);
    EXPECT_GT(auq::block_input_bound(stereo, 1), 4 * 5u);
    // The largest block any stream can have stays within a few MB: that is
    // what one queued block can cost.
    std::uint32_t largest = 0;
    for (const auq::SoundInfoRecord& info :
         {lossless_info(1, 8), lossless_info(2, 16), lossy_info(5, 1, 8), lossy_info(5, 2, 12), lossy_info(0x105, 2, 8)}) {
        const std::uint32_t frames = static_cast<std::uint32_t>(auq::MAX_BLOCK_PCM_BYTES / auq::frame_bytes(info));
        largest = std::max(largest, auq::block_input_bound(info, frames));
    }
    EXPECT_LT(largest, 3000000u);
}

// PCM whose byte planes take the lossless code at its costliest and at its
// cheapest: noise, lone zeros between fresh bytes, long runs.
std::vector<auqenc::WavAudio> hard_audio(std::uint32_t channels, std::uint32_t bits, std::uint32_t frames) {
    std::vector<auqenc::WavAudio> all;
    std::mt19937 random(3);
    for (int kind = 0; kind < 3; ++kind) {
        auqenc::WavAudio audio;
        audio.channel_count = channels;
        audio.bits_per_sample = bits;
        audio.sample_rate = 44100;
        audio.pcm.resize(static_cast<std::size_t>(frames) * channels * bits / 8);
        for (std::size_t i = 0; i < audio.pcm.size(); ++i) {
            if (kind == 0) audio.pcm[i] = static_cast<std::uint8_t>(random());
            if (kind == 1) audio.pcm[i] = i % 2 ? static_cast<std::uint8_t>(random()) : 0;
            if (kind == 2) audio.pcm[i] = i % 5000 == 0 ? 0x40 : 0;
        }
        all.push_back(audio);
    }
    return all;
}

// Every block an encoder writes fits its bound, and a payload cut at the
// bound decodes exactly as the whole one does.
TEST(BlockInputBound, EncodedBlocksDecodeTheSameWhenCutAtTheBound) {
    struct Case {
        const char* what;
        std::unique_ptr<auqenc::SoundEncoder> encoder;
        std::uint32_t channels, bits, frames;
    };
    auqenc::LossyOptions joint;
    joint.joint_stereo = true;
    joint.degree = 8;
    joint.quality = 100;
    auqenc::LossyOptions channels;
    channels.degree = 12;
    channels.quality = 100;
    std::vector<Case> cases;
    cases.push_back({"lossless 8-bit mono", auqenc::make_lossless_encoder(), 1, 8, 30000});
    cases.push_back({"lossless 16-bit stereo", auqenc::make_lossless_encoder(), 2, 16, 30000});
    cases.push_back({"lossy joint stereo, degree 8", auqenc::make_lossy_encoder(joint), 2, 16, 25600});
    cases.push_back({"lossy per channel, degree 12", auqenc::make_lossy_encoder(channels), 2, 16, 4 * 4096});
    for (Case& c : cases) {
        for (const auqenc::WavAudio& audio : hard_audio(c.channels, c.bits, c.frames)) {
            SCOPED_TRACE(c.what);
            const auqenc::BlockPlan plan = auqenc::uniform_plan(c.frames, c.frames / 4, 2);
            std::vector<auqenc::EncodedBlock> blocks;
            std::string error;
            ASSERT_TRUE(c.encoder->encode(audio, plan, blocks, error)) << error;
            const auq::SoundInfoRecord info = c.encoder->sound_info(audio);
            auq::SoundDecoder whole, cut;
            ASSERT_EQ(whole.initialize(&info), 0);
            ASSERT_EQ(cut.initialize(&info), 0);
            auq::FileDecodeContext whole_context(nullptr, auq::DECODE_BUFFER_BYTES), cut_context(nullptr, auq::DECODE_BUFFER_BYTES);
            for (const auqenc::EncodedBlock& block : blocks) {
                const std::uint32_t bound = auq::block_input_bound(info, block.header.sample_count);
                EXPECT_LE(block.payload.size(), bound);
                // The payload followed by filler that a wrong bound would read.
                Bytes padded = block.payload;
                padded.resize(bound + 4096, 0xFF);
                const std::uint32_t bytes = static_cast<std::uint32_t>(auq::block_pcm_bytes(info, block.header.sample_count));
                Bytes a(bytes), b(bytes);
                auq::MemoryFile full(padded.data(), static_cast<std::uint32_t>(padded.size()));
                auq::MemoryFile bounded(padded.data(), bound);
                whole_context.set_source(&full);
                cut_context.set_source(&bounded);
                ASSERT_EQ(whole.decode_block(whole_context, &block.header, a.data(), bytes), 0);
                ASSERT_EQ(cut.decode_block(cut_context, &block.header, b.data(), bytes), 0);
                ASSERT_TRUE(a == b);
            }
        }
    }
}

// The decoder's own answer for blocks of 0 frames, after a block that left
// the models learned and zeros owed.
TEST(EmptyBlockOutcome, AgreesWithTheDecoder) {
    const auq::SoundInfoRecord infos[] = {lossless_info(1, 8), lossless_info(2, 16), lossy_info(5, 1, 10),
                                          lossy_info(0x105, 2, 9)};
    const Bytes payloads[] = {{}, {0x00}, {0x3F, 0xFF}, {0x40}, {0x80}, {0xC0}, {0xFF, 0x00}};
    for (const auq::SoundInfoRecord& info : infos) {
        for (const bool key : {false, true}) {
            for (const Bytes& payload : payloads) {
                SCOPED_TRACE(testing::Message() << "code " << info.transform_code << ", key " << key << ", "
                                                << payload.size() << " bytes, first " << (payload.empty() ? -1 : payload[0]));
                auq::SoundDecoder decoder;
                ASSERT_EQ(decoder.initialize(&info), 0);
                auq::FileDecodeContext context(nullptr, 64);
                // A lossless 8-bit mono block teaches tree 0 and owes zeros;
                // the same byte stream primes the models of every layout.
                ASSERT_TRUE(context.prepare_huffman());
                const Bytes learned = {0x41, 0x00, 0xC0};  // 41, then a run of 3 zeros
                auq::MemoryFile teach(learned.data(), 3);
                context.set_source(&teach);
                std::uint8_t taught[3];
                ASSERT_EQ(context.decode_huffman_bytes(taught, 3), 3u);  // one zero owed
                ASSERT_EQ(context.pending_zeros(), 1u);

                auq::StreamBlockHeader header = {};
                header.block_flags = key ? auq::KEY_BLOCK : 0;
                const auq::EmptyBlockOutcome outcome =
                    auq::empty_block_outcome(info, header, payload.data(), static_cast<std::uint32_t>(payload.size()));
                auq::MemoryFile file(payload.data(), static_cast<std::uint32_t>(payload.size()));
                context.set_source(&file);
                std::uint8_t none[1] = {0xA5};
                const std::int32_t result = decoder.decode_block(context, &header, none, 0);
                EXPECT_EQ(outcome.decodes, result == 0);
                EXPECT_EQ(none[0], 0xA5) << "a block of 0 frames wrote";
                const bool reset = context.pending_zeros() == 0 && context.current_context() == 0 && context.tree(0).is_empty();
                EXPECT_EQ(outcome.resets_models, reset);
                if (!reset) {
                    EXPECT_EQ(context.pending_zeros(), 1u) << "the models changed without a reset";
                }
            }
        }
    }
}

}  // namespace
