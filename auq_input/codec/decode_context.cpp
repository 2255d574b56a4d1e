#include "codec/decode_context.h"

#include <cstring>

#include "container/file_object.h"
#include "platform/memory.h"

namespace auq {

namespace {

#if defined(__GNUC__)
#define QX_PREFETCH(address) __builtin_prefetch(address)
#else
#define QX_PREFETCH(address) ((void)0)
#endif

inline std::uint32_t load_be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

}  // namespace

DecodeContext::DecodeContext(std::int32_t buffer_size) {
    const std::uint32_t size = buffer_size > 0 ? static_cast<std::uint32_t>(buffer_size) : 0;
    buffer_capacity_ = (size + 3u) & ~3u;
    buffer_ = static_cast<std::uint8_t*>(platform::heap_alloc_zeroed(buffer_capacity_));
    if (!buffer_) buffer_capacity_ = 0;
    read_position_ = buffer_;
}

DecodeContext::~DecodeContext() {
    platform::heap_free(buffer_);
    platform::heap_free(tree_block_);
}

// Loads the next input word. At the end of data it answers false and
// changes nothing but bytes_left_ (0 then), so that the caller can give back
// what its read had taken.
inline bool DecodeContext::refill(std::uint32_t& word, std::uint32_t& bits, const std::uint8_t*& at) {
    if (bytes_left_ == 0) {
        if (!buffer_ || buffer_capacity_ == 0) return false;
        std::uint32_t got = read_next_data(buffer_, buffer_capacity_);
        if (got == 0) return false;
        if (got > buffer_capacity_) got = buffer_capacity_;
        // Each chunk is padded on its own to whole words; the capacity is a
        // multiple of 4, so the padding always fits.
        const std::uint32_t padding = (4u - (got & 3u)) & 3u;
        std::memset(buffer_ + got, 0, padding);
        bytes_left_ = got + padding;
        at = buffer_;
    }
    word = load_be32(at);
    at += 4;
    bytes_left_ -= 4;
    bits = 32;
    return true;
}

std::int32_t DecodeContext::get_bit() {
    std::uint32_t word = current_word_;
    std::uint32_t bits = bits_left_;
    const std::uint8_t* at = read_position_;
    if (bits == 0) {
        if (!refill(word, bits, at)) return BIT_END_OF_DATA;
        read_position_ = at;
    }
    const std::uint32_t bit = word >> 31;
    current_word_ = word << 1;
    bits_left_ = bits - 1;
    return bit ? BIT_ONE : BIT_ZERO;
}

std::uint32_t DecodeContext::get_bits(std::uint32_t n) {
    std::uint32_t word = current_word_;
    std::uint32_t bits = bits_left_;
    const std::uint8_t* at = read_position_;
    std::uint64_t result = 0;
    while (n > 0) {
        if (bits == 0 && !refill(word, bits, at)) return 0;  // members untouched: nothing consumed
        const std::uint32_t k = n < bits ? n : bits;
        if (k == 32) {
            result = result << 32 | word;
            word = 0;
        } else {
            result = result << k | word >> (32 - k);
            word <<= k;
        }
        bits -= k;
        n -= k;
    }
    current_word_ = word;
    bits_left_ = bits;
    read_position_ = at;
    return static_cast<std::uint32_t>(result);
}

std::uint32_t DecodeContext::get_gamma() {
    std::uint32_t word = current_word_;
    std::uint32_t bits = bits_left_;
    const std::uint8_t* at = read_position_;
    std::uint32_t value = 1;
    for (;;) {
        if (bits == 0 && !refill(word, bits, at)) return 0;
        const std::uint32_t more = word >> 31;
        word <<= 1;
        --bits;
        if (!more) break;
        if (bits == 0 && !refill(word, bits, at)) return 0;
        value = 2 * value + (word >> 31);
        word <<= 1;
        --bits;
    }
    current_word_ = word;
    bits_left_ = bits;
    read_position_ = at;
    return value;
}

bool DecodeContext::prepare_huffman() {
    pending_zeros_ = 0;
    if (!tree_block_) {
        tree_block_ = static_cast<AdaptiveHuffmanTree*>(
            platform::heap_alloc_zeroed(sizeof(AdaptiveHuffmanTree) * TREE_COUNT));
        if (!tree_block_) {
            current_tree_ = nullptr;
            return false;
        }
    }
    for (std::uint32_t k = 0; k < TREE_COUNT; ++k) tree_block_[k].clear();
    current_tree_ = &tree_block_[0];
    return true;
}

std::int32_t DecodeContext::current_context() const {
    if (!tree_block_ || !current_tree_) return -1;
    return static_cast<std::int32_t>(current_tree_ - tree_block_);
}

std::uint32_t DecodeContext::decode_huffman_bytes(std::uint8_t* destination, std::uint32_t count) {
    if (count == 0 || !tree_block_ || !current_tree_) return 0;
    std::uint32_t produced = 0;
    if (pending_zeros_ > 0) {
        const std::uint32_t n = pending_zeros_ < count ? pending_zeros_ : count;
        std::memset(destination, 0, n);
        pending_zeros_ -= n;
        count -= n;
        produced = n;
    }
    if (count == 0) return produced;

    AdaptiveHuffmanTree* const trees = tree_block_;
    AdaptiveHuffmanTree& run_tree = trees[RUN_LENGTH_TREE];
    AdaptiveHuffmanTree* tree = current_tree_;
    NoLeafTracking untracked;

    // The bit state lives in locals for the whole call. Every read (a tree
    // walk, a literal, a gamma code) starts by noting the state, and one that
    // meets the end of the data puts the noted state back: it consumes nothing.
    std::uint32_t word = current_word_;
    std::uint32_t bits = bits_left_;
    const std::uint8_t* at = read_position_;
    std::uint32_t noted_word = word;
    std::uint32_t noted_bits = bits;
    std::uint8_t* out = destination + produced;

#define QX_NEXT_BIT(b)                                              \
    do {                                                            \
        if (bits == 0 && !refill(word, bits, at)) goto end_of_data; \
        (b) = word >> 31;                                           \
        word <<= 1;                                                 \
        --bits;                                                     \
    } while (0)

    while (count > 0) {
        std::uint32_t symbol;
        noted_word = word;
        noted_bits = bits;
        {
            HuffmanNode* const nodes = tree->nodes;
            std::uint32_t child = nodes[TREE_ROOT].child;
            if (child == EMPTY_ROOT_CHILD) {
                symbol = ESCAPE_SYMBOL;
            } else {
                std::uint32_t x;
                for (;;) {
                    std::uint32_t b;
                    QX_NEXT_BIT(b);
                    x = child + b;
                    child = nodes[x].child;
                    if (child & LEAF_BIT) break;
                }
                symbol = child & ~LEAF_BIT;
                // The next byte's tree is known now: fetch its top while
                // this one's weights are updated.
                if (symbol < BYTE_CONTEXTS) {
                    const HuffmanNode* next = trees[symbol].nodes;
                    QX_PREFETCH(&next[TREE_ROOT]);
                    QX_PREFETCH(&next[TREE_ROOT - 4]);
                }
                tree->count_symbol(x, untracked);
            }
        }
        if (symbol == ESCAPE_SYMBOL) {
            noted_word = word;
            noted_bits = bits;
            std::uint32_t literal;
            if (bits >= 8) {
                literal = word >> 24;
                word <<= 8;
                bits -= 8;
            } else {
                literal = 0;
                for (int i = 0; i < 8; ++i) {
                    std::uint32_t b;
                    QX_NEXT_BIT(b);
                    literal = literal << 1 | b;
                }
            }
            symbol = literal;
            tree->add_symbol(symbol, untracked);
        }
        *out++ = static_cast<std::uint8_t>(symbol);
        ++produced;
        --count;
        if (symbol != 0) {
            tree = &trees[symbol];
            continue;
        }

        // A zero opens a run; its length follows at once, even when the
        // zero was the last byte wanted.
        std::uint32_t run;
        noted_word = word;
        noted_bits = bits;
        {
            HuffmanNode* const nodes = run_tree.nodes;
            std::uint32_t child = nodes[TREE_ROOT].child;
            if (child == EMPTY_ROOT_CHILD) {
                run = ESCAPE_SYMBOL;
            } else {
                std::uint32_t x;
                for (;;) {
                    std::uint32_t b;
                    QX_NEXT_BIT(b);
                    x = child + b;
                    child = nodes[x].child;
                    if (child & LEAF_BIT) break;
                }
                run = child & ~LEAF_BIT;
                run_tree.count_symbol(x, untracked);
            }
        }
        if (run == ESCAPE_SYMBOL) {
            noted_word = word;
            noted_bits = bits;
            run = 1;
            for (;;) {
                std::uint32_t more;
                QX_NEXT_BIT(more);
                if (!more) break;
                std::uint32_t b;
                QX_NEXT_BIT(b);
                run = 2 * run + b;
            }
            run_tree.add_symbol(run, untracked);
        }
        if (run > 1) {
            const std::uint32_t owed = run - 1;
            const std::uint32_t n = owed < count ? owed : count;
            std::memset(out, 0, n);
            out += n;
            produced += n;
            count -= n;
            pending_zeros_ = owed - n;
        }
        tree = &trees[0];
    }
#undef QX_NEXT_BIT

    current_word_ = word;
    bits_left_ = bits;
    read_position_ = at;
    current_tree_ = tree;
    return produced;

end_of_data:
    current_word_ = noted_word;
    bits_left_ = noted_bits;
    read_position_ = at;
    return produced;
}

FileDecodeContext::FileDecodeContext(FileObject* source, std::int32_t buffer_size)
    : DecodeContext(buffer_size), source_(source) {}

std::uint32_t FileDecodeContext::read_next_data(void* destination, std::uint32_t size) {
    return source_ ? source_->read(destination, size) : 0;
}

}  // namespace auq
