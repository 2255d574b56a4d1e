// The decode context's bit input, the adaptive trees, the zero-run byte
// stream and the sound decoder, on hand-made bit strings whose every bit is
// worked out in the comments.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "codec/adaptive_huffman.h"
#include "codec/decode_context.h"
#include "codec/sound_decoder.h"
#include "container/file_object.h"
#include "sound_info_records.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A context that delivers a fixed list of chunks, one per read_next_data,
// and counts the calls.
class ChunkContext : public auq::DecodeContext {
public:
    explicit ChunkContext(std::vector<Bytes> chunks, std::int32_t buffer_size = 64)
        : DecodeContext(buffer_size), chunks_(std::move(chunks)) {}
    std::uint32_t read_next_data(void* destination, std::uint32_t size) override {
        ++calls;
        if (next_ >= chunks_.size()) return 0;
        const Bytes& chunk = chunks_[next_++];
        const std::uint32_t n = static_cast<std::uint32_t>(chunk.size()) < size ? static_cast<std::uint32_t>(chunk.size()) : size;
        std::memcpy(destination, chunk.data(), n);
        return n;
    }
    int calls = 0;

private:
    std::vector<Bytes> chunks_;
    std::size_t next_ = 0;
};

// "0100 0001 ..." -> bytes, most significant bit first, padded with 0 bits.
Bytes bits(const std::string& text) {
    Bytes out;
    int n = 0;
    for (const char c : text) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() = static_cast<std::uint8_t>(out.back() | (0x80 >> (n % 8)));
        ++n;
    }
    return out;
}

TEST(BitInput, BufferCapacityIsRoundedUpToWholeWords) {
    EXPECT_EQ(ChunkContext({}, 10).buffer_capacity(), 12u);
    EXPECT_EQ(ChunkContext({}, auq::DECODE_BUFFER_BYTES).buffer_capacity(), std::uint32_t{auq::DECODE_BUFFER_BYTES});
    EXPECT_EQ(ChunkContext({}, 1).buffer_capacity(), 4u);
}

TEST(BitInput, ShortChunkIsPaddedToAWordAndThenEnds) {
    ChunkContext context({{0x80, 0x00, 0x00, 0x00, 0xFF}});
    EXPECT_EQ(context.get_bit(), auq::BIT_ONE);
    for (int i = 0; i < 31; ++i) ASSERT_EQ(context.get_bit(), auq::BIT_ZERO) << i;
    EXPECT_EQ(context.get_bits(8), 0xFFu);
    for (int i = 0; i < 24; ++i) ASSERT_EQ(context.get_bit(), auq::BIT_ZERO) << "padding bit " << i;
    EXPECT_EQ(context.get_bit(), auq::BIT_END_OF_DATA);
    EXPECT_EQ(context.get_bit(), auq::BIT_END_OF_DATA);
}

TEST(BitInput, EveryChunkIsPaddedOnItsOwn) {
    ChunkContext context(std::vector<Bytes>{Bytes{0xFF}, Bytes{0xFF}});
    EXPECT_EQ(context.get_bits(8), 0xFFu);
    EXPECT_EQ(context.get_bits(24), 0u);
    EXPECT_EQ(context.calls, 1);
    EXPECT_EQ(context.get_bits(8), 0xFFu);
    EXPECT_EQ(context.calls, 2);
}

TEST(BitInput, WholeWordsAndZeroCounts) {
    ChunkContext context({{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}});
    EXPECT_EQ(context.get_bits(0), 0u);
    EXPECT_EQ(context.calls, 0) << "a count of 0 must not fetch input";
    EXPECT_EQ(context.get_bits(32), 0x12345678u);
    EXPECT_EQ(context.get_bits(4), 0x9u);
    // 32 bits across the word boundary: the last 28 of word 2, then end.
    EXPECT_EQ(context.get_bits(28), 0xABCDEF0u);
}

TEST(BitInput, MoreThan32BitsKeepsTheLast32) {
    ChunkContext context({{0xFF, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00}});
    EXPECT_EQ(context.get_bits(40), 0x12345678u);
}

TEST(BitInput, EmptySourceEndsAtOnce) {
    ChunkContext context({});
    EXPECT_EQ(context.get_bit(), auq::BIT_END_OF_DATA);
    EXPECT_EQ(context.get_bits(5), 0u);
    EXPECT_EQ(context.get_gamma(), 0u);
}

TEST(BitInput, ReadThatMeetsTheEndConsumesNothing) {
    // 32 bits: 27 read, then 12 asked for with 5 left: nothing is taken.
    ChunkContext context({{0x00, 0x00, 0x00, 0x15}});
    EXPECT_EQ(context.get_bits(27), 0u);
    EXPECT_EQ(context.get_bits(12), 0u);
    EXPECT_EQ(context.get_bits(5), 0x15u);
    EXPECT_EQ(context.get_bit(), auq::BIT_END_OF_DATA);
}

TEST(BitInput, ResetInputDropsTheBufferedWord) {
    ChunkContext context({{0x00, 0x00, 0x00, 0x00}, {0xC0, 0x00, 0x00, 0x00}});
    EXPECT_EQ(context.get_bit(), auq::BIT_ZERO);
    context.reset_input();
    EXPECT_EQ(context.get_bits(2), 3u);
    EXPECT_EQ(context.calls, 2);
}

TEST(BitInput, NoBufferMeansEndOfData) {
    ChunkContext context({{0xFF, 0xFF, 0xFF, 0xFF}}, 0);
    EXPECT_EQ(context.get_bit(), auq::BIT_END_OF_DATA);
}

TEST(Gamma, TableOfCodes) {
    const struct {
        const char* code;
        std::uint32_t value;
    } cases[] = {{"0", 1},       {"100", 2},     {"110", 3},     {"10100", 4},
                 {"10110", 5},   {"11100", 6},   {"11110", 7},   {"1010100", 8},
                 {"11111111111111111111111111111111111111111111111111111111111111 0", 0xFFFFFFFFu},
                 {"11111111111111111111111111111111111111111111111111111111111111 10 0", 0xFFFFFFFEu}};
    for (const auto& c : cases) {
        ChunkContext context({bits(std::string(c.code) + " 1")});
        EXPECT_EQ(context.get_gamma(), c.value) << c.code;
        EXPECT_EQ(context.get_bit(), auq::BIT_ONE) << "the bit after " << c.code;
    }
}

TEST(Gamma, UnfinishedCodeConsumesNothing) {
    ChunkContext context({{0x00, 0x00, 0xFF, 0xFF}});
    EXPECT_EQ(context.get_bits(16), 0u);
    EXPECT_EQ(context.get_gamma(), 0u);
    EXPECT_EQ(context.get_bits(16), 0xFFFFu);
}

// Trees: sibling order, the swaps of increment_weight, add_symbol and the
// rebuild of rescale, checked node by node.
struct NodeExpectation {
    std::uint32_t index;
    std::uint16_t weight;
    std::uint16_t parent;
    std::uint32_t child;
};

template <class Tree>
void expect_nodes(const Tree& tree, const std::vector<NodeExpectation>& nodes) {
    for (const NodeExpectation& e : nodes) {
        SCOPED_TRACE("node " + std::to_string(e.index));
        const auq::HuffmanNode n = tree.node(e.index);
        EXPECT_EQ(n.weight, e.weight);
        EXPECT_EQ(n.parent, e.parent);
        EXPECT_EQ(n.child, e.child);
    }
}

constexpr std::uint32_t leaf(std::uint32_t symbol) { return symbol | auq::LEAF_BIT; }
constexpr std::uint32_t ESC = auq::ESCAPE_CHILD;

// Every rule holds for both child encodings: the byte trees' 16-bit one and
// the run-length tree's 32-bit one.
template <class Tree>
class AdaptiveHuffman : public ::testing::Test {};
using TreeKinds = ::testing::Types<auq::ByteTree, auq::RunLengthTree>;
TYPED_TEST_SUITE(AdaptiveHuffman, TreeKinds);

template <class Tree>
std::string code_of(const Tree& tree, std::uint32_t index) {
    std::uint8_t code[auq::MAX_CODE_BITS];
    const std::uint32_t n = tree.leaf_code(index, code);
    std::string text;
    for (std::uint32_t i = 0; i < n; ++i) text += code[i] ? '1' : '0';
    return text;
}

TYPED_TEST(AdaptiveHuffman, FirstSymbolMakesTwoLeaves) {
    TypeParam tree = {};
    tree.clear();
    EXPECT_TRUE(tree.is_empty());
    tree.add_symbol('s');
    EXPECT_EQ(tree.lowest_node, 510);
    expect_nodes(tree, {{510, 1, 512, leaf('s')}, {511, 1, 512, ESC}, {512, 2, auq::ROOT_PARENT, 510}});
    EXPECT_EQ(code_of(tree, 510), "0");
    EXPECT_EQ(code_of(tree, 511), "1");
}

TYPED_TEST(AdaptiveHuffman, HeavierLeafSwapsAboveTheEscape) {
    TypeParam tree = {};
    tree.clear();
    tree.add_symbol('s');
    tree.increment_weight(510);
    expect_nodes(tree, {{510, 1, 512, ESC}, {511, 2, 512, leaf('s')}, {512, 3, auq::ROOT_PARENT, 510}});
}

TYPED_TEST(AdaptiveHuffman, AddingASecondSymbolSplitsTheLowestLeaf) {
    TypeParam tree = {};
    tree.clear();
    tree.add_symbol('s');
    tree.increment_weight(511);  // the escape: weight 2, no swap
    expect_nodes(tree, {{510, 1, 512, leaf('s')}, {511, 2, 512, ESC}, {512, 3, auq::ROOT_PARENT, 510}});
    tree.add_symbol('t');
    EXPECT_EQ(tree.lowest_node, 508);
    expect_nodes(tree, {{508, 1, 510, leaf('t')},
                        {509, 1, 510, leaf('s')},
                        {510, 2, 512, 508},
                        {511, 2, 512, ESC},
                        {512, 4, auq::ROOT_PARENT, 510}});
    EXPECT_EQ(code_of(tree, 508), "00");
    EXPECT_EQ(code_of(tree, 509), "01");
    EXPECT_EQ(code_of(tree, 511), "1");
}

// Fills a tree's nodes from (weight, parent, child) triples starting at
// index first.
template <class Tree>
void set_nodes(Tree& tree, std::uint32_t first, const std::vector<auq::HuffmanNode>& nodes,
               std::uint16_t root_weight) {
    tree.clear();
    for (std::size_t i = 0; i < nodes.size(); ++i) tree.set_node(first + static_cast<std::uint32_t>(i), nodes[i]);
    tree.lowest_node = static_cast<std::int32_t>(first);
    tree.set_node(auq::TREE_ROOT, {root_weight, auq::ROOT_PARENT, 510});
    tree.rebuild_run_tops();
}

TYPED_TEST(AdaptiveHuffman, RescaleHalvesLeavesAndPutsMergedNodesBeforeEqualWeights) {
    // Leaves escape 1, A 2, B 4, C 8 halve to 1, 1, 2, 4. The rebuild pairs
    // (escape, A) = 2, placed before B (also 2); then (2, B) = 4, placed
    // before C (also 4); then the root.
    TypeParam tree = {};
    set_nodes(tree, 506,
              {{1, 508, ESC}, {2, 508, leaf('A')}, {3, 510, 506}, {4, 510, leaf('B')}, {7, 512, 508},
               {8, 512, leaf('C')}},
              15);
    tree.rescale();
    EXPECT_EQ(tree.lowest_node, 506);
    expect_nodes(tree, {{506, 1, 508, ESC},
                        {507, 1, 508, leaf('A')},
                        {508, 2, 510, 506},
                        {509, 2, 510, leaf('B')},
                        {510, 4, 512, 508},
                        {511, 4, 512, leaf('C')},
                        {512, 8, auq::ROOT_PARENT, 510}});
}

TYPED_TEST(AdaptiveHuffman, RescaleRoundsOddWeightsUp) {
    // Leaves escape 1, A 3, B 3, C 7 halve to 1, 2, 2, 4: (escape, A) = 3
    // goes after B (2); (B, 3) = 5 after C (4).
    TypeParam tree = {};
    set_nodes(tree, 506,
              {{1, 509, ESC}, {3, 509, leaf('A')}, {3, 510, leaf('B')}, {4, 510, 506}, {7, 512, 508},
               {7, 512, leaf('C')}},
              14);
    tree.rescale();
    expect_nodes(tree, {{506, 1, 509, ESC},
                        {507, 2, 509, leaf('A')},
                        {508, 2, 511, leaf('B')},
                        {509, 3, 511, 506},
                        {510, 4, 512, leaf('C')},
                        {511, 5, 512, 508},
                        {512, 9, auq::ROOT_PARENT, 510}});
    EXPECT_EQ(code_of(tree, 510), "0");
    EXPECT_EQ(code_of(tree, 508), "10");
    EXPECT_EQ(code_of(tree, 506), "110");
    EXPECT_EQ(code_of(tree, 507), "111");
}

TYPED_TEST(AdaptiveHuffman, RescaleOfOneSymbolAndTheEscape) {
    TypeParam tree = {};
    set_nodes(tree, 510, {{3, 512, ESC}, {5, 512, leaf('s')}}, 8);
    tree.rescale();
    expect_nodes(tree, {{510, 2, 512, ESC}, {511, 3, 512, leaf('s')}, {512, 5, auq::ROOT_PARENT, 510}});
}

TYPED_TEST(AdaptiveHuffman, CountReaching0x4000Rescales) {
    TypeParam tree = {};
    set_nodes(tree, 510, {{0x1FFE, 512, leaf('s')}, {0x2000, 512, ESC}}, 0x3FFE);
    tree.count_symbol(510);  // root 0x3FFF: no rescale
    EXPECT_EQ(tree.node(auq::TREE_ROOT).weight, 0x3FFF);
    tree.count_symbol(510);  // root 0x4000: halved to 0x1000 + 0x1000
    expect_nodes(tree, {{510, 0x1000, 512, leaf('s')}, {511, 0x1000, 512, ESC}, {512, 0x2000, auq::ROOT_PARENT, 510}});
}

TYPED_TEST(AdaptiveHuffman, FullTreeReplacesTheLightestNonEscapeLeaf) {
    // Run lengths can be any number; a byte tree fills up when a stream
    // sends the escape for bytes it already holds.
    const std::uint32_t base = std::is_same<TypeParam, auq::RunLengthTree>::value ? 1000 : 0;
    TypeParam tree = {};
    tree.clear();
    for (std::uint32_t s = 0; s < 256; ++s) tree.add_symbol(base + s);
    ASSERT_EQ(tree.lowest_node, 0);
    const TypeParam before = tree;
    ASSERT_NE(tree.node(0).child, ESC);
    tree.add_symbol(7);
    EXPECT_EQ(tree.node(0).child, leaf(7));
    EXPECT_EQ(tree.node(0).weight, before.node(0).weight);
    EXPECT_EQ(tree.node(0).parent, before.node(0).parent);
    for (std::uint32_t i = 1; i <= auq::TREE_ROOT; ++i) {
        ASSERT_EQ(tree.node(i).weight, before.node(i).weight) << "nothing else changes: node " << i;
        ASSERT_EQ(tree.node(i).parent, before.node(i).parent) << "nothing else changes: node " << i;
        ASSERT_EQ(tree.node(i).child, before.node(i).child) << "nothing else changes: node " << i;
    }
    // With the escape at index 0, index 1 takes the symbol.
    std::uint32_t escape_at = 0;
    while (tree.node(escape_at).child != ESC) ++escape_at;
    std::swap(tree.child[0], tree.child[escape_at]);
    ASSERT_EQ(tree.node(0).child, ESC);
    const std::uint32_t at_1 = tree.node(1).child;
    tree.add_symbol(8);
    EXPECT_EQ(tree.node(0).child, ESC);
    EXPECT_EQ(tree.node(1).child, leaf(8));
    EXPECT_NE(at_1, leaf(8));
}

// Sibling order, the parent links, the sums and the run tops after every
// kind of update, and the path-based count against the plain increment.
template <class Tree>
::testing::AssertionResult well_formed(const Tree& tree) {
    for (std::uint32_t i = static_cast<std::uint32_t>(tree.lowest_node); i < auq::TREE_ROOT; ++i) {
        const auq::HuffmanNode n = tree.node(i);
        if (tree.node(i + 1).weight < n.weight) return ::testing::AssertionFailure() << "order broken at " << i;
        if (n.weight == 0) return ::testing::AssertionFailure() << "leaf of weight 0 at " << i;
        if (!(n.child & auq::LEAF_BIT)) {
            const auq::HuffmanNode a = tree.node(n.child), b = tree.node(n.child + 1);
            if (n.child >= i || a.parent != i || b.parent != i || a.weight + b.weight != n.weight)
                return ::testing::AssertionFailure() << "children of " << i << " do not add up";
        }
    }
    Tree rebuilt = tree;
    rebuilt.rebuild_run_tops();
    for (std::uint32_t v = 0; v + 1 < auq::RUN_TOP_WEIGHTS; ++v)
        if (rebuilt.run_top[v] != tree.run_top[v])
            return ::testing::AssertionFailure() << "run top of weight " << v << " is " << tree.run_top[v]
                                                 << ", not " << rebuilt.run_top[v];
    return ::testing::AssertionSuccess();
}

TYPED_TEST(AdaptiveHuffman, RandomUpdatesKeepTheTreeWellFormed) {
    const bool bytes = std::is_same<TypeParam, auq::ByteTree>::value;
    std::mt19937 random(7);
    TypeParam tree = {};
    tree.clear();
    std::uint32_t next_symbol = 0;
    for (int step = 0; step < 60000; ++step) {
        // Learning (many additions, long runs of weight 1), then counting
        // (rescales), with additions to a full tree in between.
        const std::uint32_t add_one_in = step < 3000 ? 2 : 40;
        if (tree.is_empty() || random() % add_one_in == 0) {
            tree.add_symbol(bytes ? random() % 256 : next_symbol++ % 2000);
        } else {
            // A leaf, chosen with a bias to the heavy ones, as real input is.
            std::uint32_t x = auq::TREE_ROOT - 1 - static_cast<std::uint32_t>(random() % 4) *
                                                   (random() % (auq::TREE_ROOT - tree.lowest_node)) / 4;
            while (!(tree.node(x).child & auq::LEAF_BIT)) --x;
            TypeParam plain = tree;
            plain.increment_weight(x);
            if (plain.weight_of_root() >= auq::RESCALE_WEIGHT) plain.rescale();
            tree.count_symbol(x);
            for (std::uint32_t i = static_cast<std::uint32_t>(tree.lowest_node); i <= auq::TREE_ROOT; ++i) {
                const auq::HuffmanNode a = tree.node(i), b = plain.node(i);
                ASSERT_TRUE(a.weight == b.weight && a.parent == b.parent && a.child == b.child)
                    << "step " << step << ": the count differs from the plain increment at node " << i;
            }
        }
        if (step % 101 == 0) {
            ASSERT_TRUE(well_formed(tree)) << "step " << step;
        }
    }
    EXPECT_EQ(tree.lowest_node, 0);
}

// The byte stream, on the worked examples.
class ByteStream : public ::testing::Test {
protected:
    std::string decode(ChunkContext& context, std::uint32_t count) {
        std::string out(count + 8, '\x55');
        const std::uint32_t n = context.decode_huffman_bytes(reinterpret_cast<std::uint8_t*>(&out[0]), count);
        EXPECT_EQ(out.substr(count), std::string(8, '\x55')) << "wrote past the count";
        out.resize(n);
        return out;
    }
};

TEST_F(ByteStream, LiteralsZeroRunAndALearnedSymbol) {
    // 0x41: literal of empty tree 0; 0x00: literal of empty tree 0x41; run
    // length 3 in gamma (110) from the empty run tree; then tree 0 sends
    // 0x41 as a single 0 bit.
    ChunkContext context({{0x41, 0x00, 0xC0}});
    ASSERT_TRUE(context.prepare_huffman());
    EXPECT_EQ(decode(context, 5), std::string("\x41\x00\x00\x00\x41", 5));
    EXPECT_EQ(context.pending_zeros(), 0u);
    EXPECT_EQ(context.current_context(), 0x41);
}

TEST_F(ByteStream, RunLongerThanTheCallIsOwedToTheNext) {
    ChunkContext context({{0x41, 0x00, 0xC0}});
    ASSERT_TRUE(context.prepare_huffman());
    EXPECT_EQ(decode(context, 2), std::string("\x41\x00", 2));
    EXPECT_EQ(context.pending_zeros(), 2u);
    EXPECT_EQ(context.current_context(), 0);
    EXPECT_EQ(decode(context, 3), std::string("\x00\x00\x41", 3));
    EXPECT_EQ(context.pending_zeros(), 0u);
}

TEST_F(ByteStream, OwedZerosAndContextSurviveANewSource) {
    const Bytes first = {0x41, 0x00, 0xC0};
    // In tree 0 (0x41 = 0, escape = 1): escape, then the literal 0x42.
    const Bytes second = bits("1 01000010");
    auq::MemoryFile block_1(first.data(), 3);
    auq::MemoryFile block_2(second.data(), static_cast<std::uint32_t>(second.size()));
    auq::FileDecodeContext context(&block_1, 64);
    ASSERT_TRUE(context.prepare_huffman());
    std::uint8_t out[3];
    ASSERT_EQ(context.decode_huffman_bytes(out, 2), 2u);
    context.set_source(&block_2);
    EXPECT_EQ(context.pending_zeros(), 2u);
    ASSERT_EQ(context.decode_huffman_bytes(out, 3), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), std::string("\x00\x00\x42", 3));
}

TEST_F(ByteStream, CountOfZeroReadsNothing) {
    ChunkContext context({{0x41, 0x00, 0xC0}});
    ASSERT_TRUE(context.prepare_huffman());
    decode(context, 2);
    const int calls = context.calls;
    EXPECT_EQ(decode(context, 0), "");
    EXPECT_EQ(context.pending_zeros(), 2u);
    EXPECT_EQ(context.calls, calls);
}

TEST_F(ByteStream, LastByteZeroStillReadsItsRunLength) {
    // 0x00 literal, run length 1 (gamma 0), then 0x07 in tree 0 after the
    // escape (1) as a literal.
    ChunkContext context({bits("00000000 0 1 00000111")});
    ASSERT_TRUE(context.prepare_huffman());
    EXPECT_EQ(decode(context, 1), std::string("\x00", 1));
    EXPECT_EQ(context.pending_zeros(), 0u);
    EXPECT_EQ(decode(context, 1), "\x07");
}

TEST_F(ByteStream, EndOfDataKeepsTheContextOfTheCallsStart) {
    // 41 41 41 41 = 0100 0001 x 4: literal 0x41 (tree 0); literal 0x41
    // (tree 0x41, empty); 0 = 0x41 in tree 0x41, which then swaps to 1;
    // 1 = 0x41; 0 = escape, literal 00001010 = 0x0A; the empty tree 0x0A
    // needs 8 literal bits where 5 remain.
    ChunkContext context({{0x41, 0x41, 0x41, 0x41}});
    ASSERT_TRUE(context.prepare_huffman());
    EXPECT_EQ(decode(context, 10), std::string("\x41\x41\x41\x41\x0A", 5));
    EXPECT_EQ(context.current_context(), 0);
    EXPECT_EQ(context.get_bits(5), 1u) << "the last 5 bits stay unread";
}

TEST_F(ByteStream, RefusesToDecodeBeforeTheTreesExist) {
    ChunkContext context({{0x41, 0x00, 0xC0}});
    EXPECT_FALSE(context.huffman_ready());
    EXPECT_EQ(decode(context, 5), "");
    EXPECT_EQ(context.calls, 0);
}

TEST_F(ByteStream, PrepareHuffmanDropsOwedZerosAndContext) {
    ChunkContext context({{0x41, 0x00, 0xC0}});
    ASSERT_TRUE(context.prepare_huffman());
    decode(context, 2);
    ASSERT_TRUE(context.prepare_huffman());
    EXPECT_EQ(context.pending_zeros(), 0u);
    EXPECT_EQ(context.current_context(), 0);
    EXPECT_TRUE(context.tree(0).is_empty());
    EXPECT_TRUE(context.tree(auq::RUN_LENGTH_TREE).is_empty());
}

// The sound decoder.
TEST(SoundDecoder, AcceptsAndRefusesRecords) {
    struct Case {
        const char* what;
        std::uint32_t code;
        std::int32_t architecture;
        std::uint32_t channels, bits, degree, overlap;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"lossless stereo 16, degree 0", 0x03020000, -4, 2, 16, 0, 0, 0},
        {"lossless mono 8, any degree", 0x03020000, -4, 1, 8, 99, 7, 0},
        {"lossless with the lossy architecture", 0x03020000, -1, 2, 16, 0, 0, 1},
        {"lossless 24-bit", 0x03020000, -4, 2, 24, 0, 0, 1},
        {"lossless 0 channels", 0x03020000, -4, 0, 16, 0, 0, 1},
        {"lossless 3 channels", 0x03020000, -4, 3, 16, 0, 0, 1},
        {"lossy 8-bit", 5, -1, 1, 8, 10, 1, 1},
        {"lossy degree 7", 5, -1, 1, 16, 7, 1, 1},
        {"lossy degree 13", 0x105, -1, 2, 16, 13, 1, 1},
        {"lossy overlap 2", 5, -1, 2, 16, 10, 2, 1},
        {"lossy with the lossless architecture", 5, -4, 2, 16, 10, 1, 1},
        {"lossy stereo degree 10", 5, -1, 2, 16, 10, 1, 0},
        {"joint stereo degree 8", 0x105, -1, 2, 16, 8, 1, 0},
        {"joint code with one channel", 0x105, -1, 1, 16, 12, 1, 0},
        {"lossy 3 channels", 5, -1, 3, 16, 10, 1, 1},
        {"unknown code", 0x03020001, -4, 2, 16, 0, 0, 1},
        {"code 0", 0, -4, 2, 16, 0, 0, 1},
    };
    for (const Case& c : cases) {
        auq::SoundInfoRecord info = {};
        info.transform_code = c.code;
        info.architecture_code = c.architecture;
        info.channel_count = c.channels;
        info.bits_per_sample = c.bits;
        info.transform_degree = c.degree;
        info.overlap_blocks = c.overlap;
        auq::SoundDecoder decoder;
        EXPECT_EQ(decoder.initialize(&info), c.expected) << c.what;
        EXPECT_EQ(decoder.info().transform_code, c.code) << "the record is kept even when refused";
    }
}

struct Block {
    Bytes payload;
    auq::StreamBlockHeader header;
};

Block block(const Bytes& payload, std::uint32_t sample_count, bool key = true) {
    Block b{payload, {}};
    b.header.block_flags = key ? auq::KEY_BLOCK : 0;
    b.header.sample_count = sample_count;
    return b;
}

// Decodes into an output with guard bytes behind it; returns the result.
std::int32_t decode(auq::SoundDecoder& decoder, auq::FileDecodeContext& context, const Block& b, Bytes& pcm,
                    std::uint32_t output_bytes) {
    auq::MemoryFile file(b.payload.data(), static_cast<std::uint32_t>(b.payload.size()));
    context.set_source(&file);
    pcm.assign(output_bytes + 16, 0xA5);
    const std::int32_t r = decoder.decode_block(context, &b.header, pcm.data(), output_bytes);
    for (std::uint32_t i = output_bytes; i < pcm.size(); ++i)
        EXPECT_EQ(pcm[i], 0xA5) << "wrote past the output at " << i;
    pcm.resize(output_bytes);
    return r;
}

// A decoder and its context for the lossless tests; start() accepts a
// lossless record of the given layout.
class LosslessPath : public ::testing::Test {
protected:
    void start(std::uint32_t channels, std::uint32_t bits) {
        info_ = auq_test::lossless_info(channels, bits);
        ASSERT_EQ(decoder.initialize(&info_), 0);
    }
    std::int32_t decode_into_pcm(const Block& b, std::uint32_t output_bytes) {
        return decode(decoder, context, b, pcm, output_bytes);
    }

    auq::SoundDecoder decoder;
    auq::FileDecodeContext context{nullptr, 64};
    Bytes pcm;

private:
    auq::SoundInfoRecord info_{};
};

TEST_F(LosslessPath, EightBitRunningSums) {
    start(1, 8);
    // Planes 01 01 01: literal 1 (tree 0), literal 1 (tree 1), then 1 = "0".
    ASSERT_EQ(decode_into_pcm(block(bits("00000001 00000001 0"), 3), 3), 0);
    EXPECT_EQ(pcm, (Bytes{1, 2, 3}));
    // Planes 80 80: two literals.
    ASSERT_EQ(decode_into_pcm(block(bits("10000000 10000000"), 2), 2), 0);
    EXPECT_EQ(pcm, (Bytes{0x80, 0x00}));
}

TEST_F(LosslessPath, SixteenBitSecondDifferences) {
    // Samples 100, 300, 200: second differences 100, 100, -300 (0xFED4):
    // high plane 00 00 01, low plane 64 64 D4. Bits: literal 00 (tree 0),
    // run length 2 (gamma 100); escape of tree 0 (1) and literal 01; literal
    // 64 (tree 1); literal 64 (tree 64); escape of tree 64 (1), literal D4.
    start(1, 16);
    const Bytes payload = bits("00000000 100 1 00000001 01100100 01100100 1 11010100");
    ASSERT_EQ(decode_into_pcm(block(payload, 3), 6), 0);
    EXPECT_EQ(pcm, (Bytes{100, 0, 300 & 0xFF, 300 >> 8, 200, 0}));
}

TEST_F(LosslessPath, EmptyKeyBlockResetsTheModelsAndSucceeds) {
    start(2, 16);
    ASSERT_EQ(decode_into_pcm(block(bits("00000000 1100"), 1), 4), 0);  // run of 6: 2 owed
    EXPECT_EQ(context.pending_zeros(), 2u);
    ASSERT_EQ(decode_into_pcm(block({}, 0), 0), 0);
    EXPECT_EQ(context.pending_zeros(), 0u);
    EXPECT_TRUE(context.tree(0).is_empty());
}

TEST_F(LosslessPath, NonKeyBlockGoesOnFromThePreviousModels) {
    // Block 1 (key): literal 00, run of 6 (gamma 11100) with 2 zeros owed.
    // Block 2 (not key): the 2 owed zeros, then in tree 0 (0 = "0",
    // escape = "1") the escape and literal 05, then tree 5's literal 00 and
    // the learned run length... of 1 coded as the escape of the run tree
    // (leaves 6 = "0", escape = "1") and gamma 0.
    start(1, 16);
    ASSERT_EQ(decode_into_pcm(block(bits("00000000 11100"), 2), 4), 0);
    EXPECT_EQ(pcm, (Bytes{0, 0, 0, 0}));
    ASSERT_EQ(decode_into_pcm(block(bits("1 00000101 00000000 1 0"), 2, false), 4), 0);
    // High plane 00 00, low plane 05 00: e = 5, 0 -> samples 5, 10.
    EXPECT_EQ(pcm, (Bytes{5, 0, 10, 0}));
}

TEST_F(LosslessPath, TruncatedBlockFails) {
    start(1, 8);
    // The bytes of the byte-stream example that end after 5 decoded bytes.
    EXPECT_EQ(decode_into_pcm(block({0x41, 0x41, 0x41, 0x41}, 5), 5), 0);
    EXPECT_EQ(decode_into_pcm(block({0x41, 0x41, 0x41, 0x41}, 6), 6), 1);
}

TEST_F(LosslessPath, BuffersGrowAndAreReused) {
    start(1, 8);
    EXPECT_EQ(decoder.block_capacity(), 0u);
    ASSERT_EQ(decode_into_pcm(block(bits("00000001 00000001 0"), 3), 3), 0);
    EXPECT_EQ(decoder.block_capacity(), 3u);
    ASSERT_EQ(decode_into_pcm(block(bits("10000000 10000000"), 2), 2), 0);
    EXPECT_EQ(decoder.block_capacity(), 3u);
    decoder.release();
    EXPECT_EQ(decoder.block_capacity(), 0u);
}

TEST_F(LosslessPath, FirstBlockWithoutKeyFlagFails) {
    start(1, 8);
    EXPECT_EQ(decode_into_pcm(block(bits("00000001"), 1, false), 1), 1);
}

TEST_F(LosslessPath, BlocksLargerThanTheOutputOrTheStagingLimitFail) {
    start(2, 16);
    const Bytes payload = bits("00000000 0");
    const struct {
        const char* what;
        std::uint32_t sample_count, output_bytes;
    } cases[] = {
        // 0x40000001 x 4 bytes wraps to 4 in 32 bits.
        {"frame count whose byte size wraps 32 bits", 0x40000001u, 4},
        {"all-ones frame count", 0xFFFFFFFFu, 64},
        {"one frame more than the output", 17, 64},
        {"more than the staging limit", auq::MAX_BLOCK_PCM_BYTES / 4 + 1, 64},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_into_pcm(block(payload, c.sample_count), c.output_bytes), 1) << c.what;
    EXPECT_EQ(decoder.block_capacity(), 0u) << "nothing was allocated for a refused block";
    EXPECT_EQ(auq::block_pcm_bytes(auq_test::lossless_info(2, 16), 0x40000001u), 0x100000004ull);
}

TEST_F(LosslessPath, NullOutputOnlyForEmptyBlocks) {
    start(2, 8);
    const Block b = block(bits("00000001"), 1);
    auq::MemoryFile file(b.payload.data(), static_cast<std::uint32_t>(b.payload.size()));
    context.set_source(&file);
    EXPECT_EQ(decoder.decode_block(context, &b.header, nullptr, 1), 1);
    const Block empty = block({}, 0);
    EXPECT_EQ(decoder.decode_block(context, &empty.header, nullptr, 0), 0);
    EXPECT_EQ(decoder.decode_block(context, nullptr, nullptr, 0), 1);
}

TEST_F(LosslessPath, DecoderWithoutAcceptedRecordFailsEveryBlock) {
    EXPECT_EQ(decode_into_pcm(block(bits("00000001"), 1), 1), 1);
    const auq::SoundInfoRecord info = auq_test::lossless_info(1, 24);
    EXPECT_EQ(decoder.initialize(&info), 1);
    EXPECT_EQ(decode_into_pcm(block(bits("00000001"), 1), 3), 1);
}

}  // namespace
