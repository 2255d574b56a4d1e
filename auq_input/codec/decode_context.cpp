#include "codec/decode_context.h"

#include <cstring>

#include "container/file_object.h"
#include "platform/memory.h"

namespace auq {

namespace {

inline std::uint32_t load_be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

inline std::uint64_t load_be64(const std::uint8_t* p) {
#if defined(__GNUC__)
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
#else
    std::uint64_t r = 0;
    for (int i = 0; i < 8; ++i) r = r << 8 | p[i];
    return r;
#endif
}

#if defined(__GNUC__)
#define QX_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define QX_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define QX_UNLIKELY(x) (x)
#define QX_LIKELY(x) (x)
#endif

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

bool DecodeContext::read_bits(std::uint32_t n, std::uint32_t& value) {
    std::uint32_t word = current_word_;
    std::uint32_t bits = bits_left_;
    const std::uint8_t* at = read_position_;
    std::uint64_t result = 0;
    while (n > 0) {
        if (bits == 0 && !refill(word, bits, at)) return false;  // members untouched: nothing consumed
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
    value = static_cast<std::uint32_t>(result);
    return true;
}

std::uint32_t DecodeContext::get_bits(std::uint32_t n) {
    std::uint32_t value;
    return read_bits(n, value) ? value : 0;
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
    if (!trees_) {
        tree_block_ = platform::heap_alloc_zeroed(sizeof(TreeSet) + 63);
        if (!tree_block_) {
            current_tree_ = nullptr;
            return false;
        }
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(tree_block_);
        trees_ = reinterpret_cast<TreeSet*>((start + 63) & ~static_cast<std::uintptr_t>(63));
    }
    for (ByteTree& t : trees_->bytes) t.clear();
    trees_->run_length.clear();
    current_tree_ = &trees_->bytes[0];
    return true;
}

std::int32_t DecodeContext::current_context() const {
    if (!trees_ || !current_tree_) return -1;
    return static_cast<std::int32_t>(current_tree_ - trees_->bytes);
}

// Walks tree t from the root to a leaf the format's way, word by word
// (refilling from the source as needed), and counts the leaf; for reads
// that the buffered chunk cannot finish. Returns the leaf's child field, or
// END_OF_WALK at the end of the data, with the tree and the word state as
// they were.
template <class Tree>
std::uint32_t DecodeContext::walk_exactly(Tree& t, std::uint16_t* path) {
    std::uint32_t word = current_word_;
    std::uint32_t bits = bits_left_;
    const std::uint8_t* at = read_position_;
    std::uint32_t c = TOP_PAIR;
    std::uint32_t depth = 0;
    for (;;) {
        if (bits == 0 && !refill(word, bits, at)) return END_OF_WALK;
        const std::uint32_t x = c + (word >> 31);
        word <<= 1;
        --bits;
        path[depth++] = static_cast<std::uint16_t>(x);
        c = t.child[x];
        if (c & Tree::LEAF) break;
    }
    current_word_ = word;
    bits_left_ = bits;
    read_position_ = at;
    NoLeafTracking untracked;
    t.count_path(path, depth, untracked);
    return c;
}

// decode_huffman_bytes keeps the bits in a 64-bit window instead of the
// format's 32-bit word: the next unread bits stand at its top, fill of them
// valid, and the bits below them are zero or the bits that follow (a refill
// ORs whole 8-byte loads in, which may bring in a partial byte again later;
// the same bits land on the same places). at..end is what is left of the
// chunk in the buffer. That serves every read the chunk can finish. A read
// that runs out gives its bits back, the format's word state is stored (see
// word_state), and the read is done again the format's way, which reads the
// next chunk and handles the end of the data; then the window starts anew.
// So the byte loop makes no calls but for rare events, and keeps its state
// in registers.

// The format's word state at the point of the bit string where remaining
// bits of the span are still unread. The span is the rest of a word taken
// over from before (span.carried_bits of span.carried_word) followed by the
// words from span.origin to end.
DecodeContext::WordState DecodeContext::word_state(std::uint32_t remaining, const BitSpan& span,
                                                   const std::uint8_t* end) {
    const std::uint32_t span_bytes = static_cast<std::uint32_t>(end - span.origin);
    const std::uint32_t consumed = span.carried_bits + span_bytes * 8 - remaining;
    if (consumed < span.carried_bits)
        return {span.carried_word << consumed, span.carried_bits - consumed, span.origin, span_bytes};
    const std::uint32_t q = consumed - span.carried_bits;
    const std::uint8_t* word_at = span.origin + (q >> 5) * 4;
    const std::uint32_t offset = q & 31;
    if (offset == 0) return {0, 0, word_at, static_cast<std::uint32_t>(end - word_at)};
    return {load_be32(word_at) << offset, 32 - offset, word_at + 4, static_cast<std::uint32_t>(end - word_at - 4)};
}

std::uint32_t DecodeContext::decode_huffman_bytes(std::uint8_t* destination, std::uint32_t count) {
    if (count == 0 || !trees_ || !current_tree_) return 0;
    std::uint8_t* out = destination;
    std::uint8_t* const out_end = destination + count;
    if (pending_zeros_ > 0) {
        const std::uint32_t n = pending_zeros_ < count ? pending_zeros_ : count;
        std::memset(out, 0, n);
        out += n;
        pending_zeros_ -= n;
        if (out == out_end) return count;
    }

    ByteTree* const trees = trees_->bytes;
    RunLengthTree& run_tree = trees_->run_length;
    ByteTree* tree = current_tree_;
    NoLeafTracking untracked;
    std::uint16_t path[MAX_CODE_BITS];  // the nodes of a walk, for the update after it

    BitSpan span;
    std::uint64_t window;
    std::uint32_t fill;
    const std::uint8_t* at;
    const std::uint8_t* end;

    // The window from the format's word state, and back.
#define QX_LOAD_WINDOW()                                                                          \
    do {                                                                                          \
        const std::uint32_t word = bits_left_ ? current_word_ & (~0u << (32 - bits_left_)) : 0;   \
        span = BitSpan{read_position_, bits_left_, word};                                         \
        window = static_cast<std::uint64_t>(word) << 32;                                          \
        fill = bits_left_;                                                                        \
        at = read_position_;                                                                      \
        end = read_position_ + bytes_left_;                                                       \
    } while (0)
#define QX_STORE_WINDOW()                                                                         \
    do {                                                                                          \
        const WordState state = word_state(fill + static_cast<std::uint32_t>(end - at) * 8, span, end); \
        current_word_ = state.word;                                                               \
        bits_left_ = state.bits;                                                                  \
        read_position_ = state.position;                                                          \
        bytes_left_ = state.bytes_left;                                                           \
    } while (0)
    // Tops the window up to 56 bits or more from the rest of the chunk.
#define QX_TOP_UP()                                                              \
    do {                                                                         \
        if (end - at >= 8) {                                                     \
            window |= load_be64(at) >> fill;                                     \
            at += (63 - fill) >> 3;                                              \
            fill |= 56;                                                          \
        } else {                                                                 \
            while (fill <= 56 && at < end) {                                     \
                window |= static_cast<std::uint64_t>(*at++) << (56 - fill);      \
                fill += 8;                                                       \
            }                                                                    \
        }                                                                        \
    } while (0)
    // Walks TREE from the root to a leaf (the tree is not empty, so its top
    // pair is at 510) and counts the leaf, whose child field goes to
    // LEAF_CHILD. When the chunk runs out, the walk gives its bits back (they
    // are the low bits of its path) and is done the format's way.
#define QX_WALK(TREE_TYPE, TREE, LEAF_CHILD)                                                     \
    do {                                                                                         \
        const TREE_TYPE::Child* const child = (TREE).child;                                      \
        std::uint32_t c = TOP_PAIR;                                                              \
        std::uint16_t* step = path;                                                              \
        if (fill < 32) QX_TOP_UP();                                                              \
        for (;;) {                                                                               \
            if (QX_UNLIKELY(fill == 0)) break;                                                   \
            const std::uint32_t x = c + static_cast<std::uint32_t>(window >> 63);                \
            window += window;                                                                    \
            --fill;                                                                              \
            *step++ = static_cast<std::uint16_t>(x);                                             \
            c = child[x];                                                                        \
            if (c & TREE_TYPE::LEAF) break;                                                      \
        }                                                                                        \
        if (QX_UNLIKELY(!(c & TREE_TYPE::LEAF))) {                                               \
            for (std::uint16_t* back = step; back != path;) {                                    \
                window = window >> 1 | static_cast<std::uint64_t>(*--back & 1) << 63;           \
                ++fill;                                                                          \
            }                                                                                    \
            QX_STORE_WINDOW();                                                                   \
            c = walk_exactly(TREE, path);                                                        \
            if (c == END_OF_WALK) goto end_of_data;                                              \
            QX_LOAD_WINDOW();                                                                    \
        } else {                                                                                 \
            (TREE).count_path(path, step, untracked);                                            \
        }                                                                                        \
        LEAF_CHILD = c;                                                                          \
    } while (0)

    QX_LOAD_WINDOW();
    while (out < out_end) {
        std::uint32_t leaf = ByteTree::ESCAPE_LEAF;
        if (!tree->is_empty()) QX_WALK(ByteTree, *tree, leaf);
        std::uint32_t symbol;
        if (leaf != ByteTree::ESCAPE_LEAF) {
            symbol = leaf & 0xFF;
        } else {
            if (fill < 8) QX_TOP_UP();
            if (QX_LIKELY(fill >= 8)) {
                symbol = static_cast<std::uint32_t>(window >> 56);
                window <<= 8;
                fill -= 8;
            } else {
                QX_STORE_WINDOW();
                std::uint32_t literal;
                if (!read_bits(8, literal)) goto end_of_data;
                symbol = literal;
                QX_LOAD_WINDOW();
            }
            tree->add_symbol(symbol, untracked);
        }
        *out++ = static_cast<std::uint8_t>(symbol);
        if (symbol != 0) {
            tree = &trees[symbol];
            continue;
        }

        // A zero opens a run; its length follows at once, even when the
        // zero was the last byte wanted.
        std::uint32_t run = RunLengthTree::ESCAPE_LEAF;
        if (!run_tree.is_empty()) QX_WALK(RunLengthTree, run_tree, run);
        if (run != RunLengthTree::ESCAPE_LEAF) {
            run &= ~RunLengthTree::LEAF;
        } else {
            // New run lengths are rare: the gamma code is read the
            // format's way.
            QX_STORE_WINDOW();
            run = get_gamma();
            if (run == 0) goto end_of_data;
            QX_LOAD_WINDOW();
            run_tree.add_symbol(run, untracked);
        }
        if (run > 1) {
            const std::uint32_t owed = run - 1;
            const std::uint32_t room = static_cast<std::uint32_t>(out_end - out);
            const std::uint32_t n = owed < room ? owed : room;
            std::memset(out, 0, n);
            out += n;
            pending_zeros_ = owed - n;
        }
        tree = &trees[0];
    }
    QX_STORE_WINDOW();
#undef QX_WALK
#undef QX_TOP_UP
#undef QX_STORE_WINDOW
#undef QX_LOAD_WINDOW
    current_tree_ = tree;
    return count;

end_of_data:
    // The read that met the end has left the word state as it found it.
    return static_cast<std::uint32_t>(out - destination);
}

FileDecodeContext::FileDecodeContext(FileObject* source, std::int32_t buffer_size)
    : DecodeContext(buffer_size), source_(source) {}

std::uint32_t FileDecodeContext::read_next_data(void* destination, std::uint32_t size) {
    return source_ ? source_->read(destination, size) : 0;
}

}  // namespace auq
