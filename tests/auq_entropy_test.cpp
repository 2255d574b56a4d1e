// The decode context's bit input and byte stream against their plain twin
// (tests/support/byte_stream_reference.h) on the same input: random bit
// strings (every bit string is a valid stream up to where it ends), biased
// ones (deep trees, long gamma codes) and streams of auqenc's coder (trees
// that fill, rescale and replace symbols), cut anywhere, delivered in
// chunks of awkward sizes and read by calls of every size. After every
// operation both must agree on the bytes, the results, the owed zeros, the
// context and, at checkpoints, on every node of every tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "byte_stream_encoder.h"
#include "byte_stream_reference.h"
#include "codec/adaptive_huffman.h"
#include "codec/decode_context.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Delivers data in chunks whose sizes come from a seeded generator (1 to
// the buffer size, sometimes exactly 4k + 1..3 to exercise the padding).
class ChunkedSource {
public:
    // whole_words: every chunk but the last a multiple of 4 bytes, so that
    // the padding adds nothing inside the data.
    ChunkedSource(std::uint32_t seed, std::uint32_t max_chunk, bool whole_words = false)
        : random_(seed), max_chunk_(max_chunk), whole_words_(whole_words) {}
    void set_data(const Bytes& data) {
        data_ = data;
        at_ = 0;
    }
    std::uint32_t read(void* destination, std::uint32_t size) {
        if (at_ >= data_.size()) return 0;
        std::uint32_t n = 1 + static_cast<std::uint32_t>(random_() % max_chunk_);
        if (random_() % 4 == 0) n = size;
        n = std::min(n, size);
        if (whole_words_) n = n > 4 ? n & ~3u : 4;
        n = std::min(n, static_cast<std::uint32_t>(data_.size() - at_));
        std::memcpy(destination, data_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::mt19937 random_;
    std::uint32_t max_chunk_;
    bool whole_words_;
    Bytes data_;
    std::size_t at_ = 0;
};

class SourceContext : public auq::DecodeContext {
public:
    SourceContext(std::int32_t buffer_size, ChunkedSource& source) : DecodeContext(buffer_size), source_(source) {}
    std::uint32_t read_next_data(void* destination, std::uint32_t size) override {
        return source_.read(destination, size);
    }

private:
    ChunkedSource& source_;
};

// Both decoders over equal sources.
struct Pair {
    Pair(std::uint32_t buffer_size, std::uint32_t seed, bool whole_words = false)
        : fast_source(seed, buffer_size, whole_words),
          reference_source(seed, buffer_size, whole_words),
          fast(static_cast<std::int32_t>(buffer_size), fast_source),
          twin(buffer_size, [this](void* d, std::uint32_t n) { return reference_source.read(d, n); }) {}
    void set_data(const Bytes& data) {
        fast_source.set_data(data);
        reference_source.set_data(data);
        fast.reset_input();
        twin.reset_input();
    }
    ChunkedSource fast_source;
    ChunkedSource reference_source;
    SourceContext fast;
    reference::ByteStream twin;
};

::testing::AssertionResult same_trees(const auq::DecodeContext& fast, const reference::ByteStream& twin) {
    for (std::uint32_t k = 0; k < auq::TREE_COUNT; ++k) {
        const auq::TreeView a = fast.tree(k);
        const reference::Tree& b = twin.tree(k);
        if (a.lowest_node() != b.lowest_node)
            return ::testing::AssertionFailure() << "tree " << k << ": lowest node " << a.lowest_node() << " vs "
                                                 << b.lowest_node;
        const std::uint32_t first = b.nodes[512].child == auq::EMPTY_ROOT_CHILD ? 512u
                                                                                 : static_cast<std::uint32_t>(b.lowest_node);
        for (std::uint32_t i = first; i <= 512; ++i) {
            const auq::HuffmanNode n = a.node(i);
            const reference::Node& m = b.nodes[i];
            if (n.weight != m.weight || n.parent != m.parent || n.child != m.child)
                return ::testing::AssertionFailure()
                       << "tree " << k << " node " << i << ": (" << n.weight << ", " << n.parent << ", " << std::hex
                       << n.child << ") vs (" << std::dec << m.weight << ", " << m.parent << ", " << std::hex
                       << m.child << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// One random operation on both sides; false once they disagree.
bool step(Pair& p, std::mt19937& random, std::uint32_t max_count) {
    const std::uint32_t op = random() % 16;
    if (op == 0) {
        const std::uint32_t n = random() % 40;
        const std::uint32_t a = p.fast.get_bits(n), b = p.twin.get_bits(n);
        EXPECT_EQ(a, b) << "get_bits(" << n << ")";
        return a == b;
    }
    if (op == 1) {
        const std::int32_t a = p.fast.get_bit(), b = p.twin.get_bit();
        EXPECT_EQ(a, b) << "get_bit";
        return a == b;
    }
    if (op == 2) {
        const std::uint32_t a = p.fast.get_gamma(), b = p.twin.get_gamma();
        EXPECT_EQ(a, b) << "get_gamma";
        return a == b;
    }
    const std::uint32_t count = random() % 8 == 0 ? random() % (max_count + 1) : random() % 24;
    Bytes a(count + 4, 0xA5), b(count + 4, 0x5A);
    const std::uint32_t na = p.fast.decode_huffman_bytes(a.data(), count);
    const std::uint32_t nb = p.twin.decode_huffman_bytes(b.data(), count);
    EXPECT_EQ(na, nb) << "decode_huffman_bytes(" << count << ")";
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + na, b.begin())) << "bytes of decode_huffman_bytes(" << count << ")";
    EXPECT_TRUE(std::all_of(a.begin() + count, a.end(), [](std::uint8_t v) { return v == 0xA5; }))
        << "wrote past the count";
    EXPECT_EQ(p.fast.pending_zeros(), p.twin.pending_zeros());
    EXPECT_EQ(static_cast<std::uint32_t>(p.fast.current_context()), p.twin.current_context());
    return na == nb && std::equal(a.begin(), a.begin() + na, b.begin()) &&
           p.fast.pending_zeros() == p.twin.pending_zeros() &&
           static_cast<std::uint32_t>(p.fast.current_context()) == p.twin.current_context();
}

Bytes random_bits(std::mt19937& random, std::size_t bytes, std::uint32_t one_in_256) {
    Bytes out(bytes);
    for (std::uint8_t& v : out) {
        std::uint32_t b = 0;
        for (int i = 0; i < 8; ++i) b = b << 1 | (random() % 256 < one_in_256 ? 1u : 0u);
        v = static_cast<std::uint8_t>(b);
    }
    return out;
}

TEST(ByteStreamTwin, RandomAndBiasedBitStrings) {
    // Buffer sizes: one word, an odd size, small, the player's.
    const std::uint32_t buffers[] = {4, 10, 64, 1000, 65536};
    // Bit densities: fair coins, mostly zeros (deep left walks, literals of
    // small bytes), mostly ones (long gamma codes, escapes).
    const std::uint32_t densities[] = {128, 20, 236};
    std::uint32_t seed = 1;
    for (const std::uint32_t buffer : buffers) {
        for (const std::uint32_t density : densities) {
            SCOPED_TRACE("buffer " + std::to_string(buffer) + ", density " + std::to_string(density));
            std::mt19937 random(seed++);
            Pair p(buffer, seed);
            p.fast.prepare_huffman();
            p.twin.prepare_huffman();
            for (int block = 0; block < 12; ++block) {
                p.set_data(random_bits(random, 1 + random() % 6000, density));
                if (random() % 6 == 0) {
                    p.fast.prepare_huffman();
                    p.twin.prepare_huffman();
                }
                for (int i = 0; i < 60; ++i)
                    if (!step(p, random, 4000)) return;
                ASSERT_TRUE(same_trees(p.fast, p.twin));
            }
        }
    }
}

// Skewed bytes in few contexts (trees that rescale), zero runs of more than
// 256 distinct lengths (a full run-length tree), and a stretch of every
// byte value (full byte trees).
Bytes coder_material(std::mt19937& random, std::size_t length) {
    Bytes out;
    std::uint32_t run_length = 1;
    while (out.size() < length) {
        const std::uint32_t kind = random() % 1000;
        if (kind < 5) {
            run_length = run_length % 300 + 1 + random() % 3;
            out.insert(out.end(), run_length, 0);
        } else if (kind < 15) {
            for (int i = 0; i < 64; ++i) out.push_back(static_cast<std::uint8_t>(random()));
        } else {
            // Mostly small values: a geometric choice among 1..12.
            std::uint32_t v = 1;
            while (v < 12 && random() % 3 != 0) ++v;
            out.push_back(static_cast<std::uint8_t>(v));
        }
    }
    out.resize(length);
    return out;
}

TEST(ByteStreamTwin, CoderStreamsCutAndChunked) {
    std::mt19937 random(99);
    const Bytes material = coder_material(random, 400000);
    // Blocks as the encoder cuts them: a run may be owed into the next.
    auqenc::ByteStreamEncoder encoder;
    std::vector<std::pair<Bytes, std::uint32_t>> blocks;  // bits, byte count
    std::size_t block_start = 0, coded_to = 0;
    while (block_start < material.size()) {
        const std::size_t end = std::min(material.size(), block_start + 1 + random() % 30000);
        auqenc::BitWriter out;
        coded_to = encoder.encode(material.data(), coded_to, end, material.size(), out);
        blocks.emplace_back(out.finish(), static_cast<std::uint32_t>(end - block_start));
        block_start = end;
    }
    const std::uint32_t buffers[] = {8, 100, 65536};
    ASSERT_GT(blocks.size(), 7u);
    for (const std::uint32_t buffer : buffers) {
        SCOPED_TRACE("buffer " + std::to_string(buffer));
        Pair p(buffer, buffer, true);
        p.fast.prepare_huffman();
        p.twin.prepare_huffman();
        Bytes fast_out;
        std::size_t index = 0, clean = 0;
        for (const auto& [bits, count] : blocks) {
            // Now and then a block cut short: both must stop at the same byte
            // and keep the same models.
            Bytes data = bits;
            if (++index % 7 == 0) data.resize(random() % (data.size() + 1));
            if (index < 7) clean += count;
            p.set_data(data);
            std::uint32_t left = count;
            while (left > 0) {
                const std::uint32_t ask =
                    random() % 3 == 0 ? left : std::min<std::uint32_t>(left, 1 + static_cast<std::uint32_t>(random() % 500));
                Bytes a(ask), b(ask);
                const std::uint32_t na = p.fast.decode_huffman_bytes(a.data(), ask);
                const std::uint32_t nb = p.twin.decode_huffman_bytes(b.data(), ask);
                ASSERT_EQ(na, nb);
                ASSERT_TRUE(std::equal(a.begin(), a.begin() + na, b.begin()));
                ASSERT_EQ(p.fast.pending_zeros(), p.twin.pending_zeros());
                ASSERT_EQ(static_cast<std::uint32_t>(p.fast.current_context()), p.twin.current_context());
                fast_out.insert(fast_out.end(), a.begin(), a.begin() + na);
                if (na < ask) break;
                left -= na;
            }
            if (index % 5 == 0) {
                ASSERT_TRUE(same_trees(p.fast, p.twin)) << "after block " << index;
            }
        }
        ASSERT_TRUE(same_trees(p.fast, p.twin));
        EXPECT_EQ(p.fast.tree(auq::RUN_LENGTH_TREE).lowest_node(), 0) << "the run-length tree should be full";
        EXPECT_GE(p.twin.rescales(), 2u) << "some trees should have been halved";
        // Up to the first cut block the bytes are the material.
        ASSERT_GE(fast_out.size(), clean);
        EXPECT_TRUE(std::equal(fast_out.begin(), fast_out.begin() + static_cast<std::ptrdiff_t>(clean), material.begin()));
    }
}

}  // namespace
