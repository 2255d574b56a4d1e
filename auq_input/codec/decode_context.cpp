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

// An escaped byte follows as a literal of this many bits.
constexpr std::uint32_t LITERAL_BITS = 8;
// next_byte's answer at the end of the data: no byte value.
constexpr std::uint32_t NO_BYTE = 0x100;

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
DecodeContext::WordState DecodeContext::word_state(std::uint32_t remaining, BitSpan span,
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

#if defined(__GNUC__)
#define QX_WINDOW_INLINE inline __attribute__((always_inline))
#else
#define QX_WINDOW_INLINE inline
#endif

// The window and what is left of the chunk in the buffer. Every step of the
// byte loop is inlined into it, so that the window stays in registers.
struct DecodeContext::BitWindow {
    BitSpan span;  // where the window took over from the word state
    std::uint64_t bits;
    std::uint32_t fill;
    const std::uint8_t* at;
    const std::uint8_t* end;

    // Tops the window up to 56 bits or more from the rest of the chunk.
    QX_WINDOW_INLINE void top_up() {
        if (end - at >= 8) {
            bits |= load_be64(at) >> fill;
            at += (63 - fill) >> 3;
            fill |= 56;
        } else {
            while (fill <= 56 && at < end) {
                bits |= static_cast<std::uint64_t>(*at++) << (56 - fill);
                fill += 8;
            }
        }
    }
    // Puts back the bits of a walk that ran out of them: the low bits of
    // the nodes on its path.
    QX_WINDOW_INLINE void give_back(const std::uint16_t* path, const std::uint16_t* path_end) {
        for (const std::uint16_t* back = path_end; back != path;) {
            bits = bits >> 1 | static_cast<std::uint64_t>(*--back & 1) << 63;
            ++fill;
        }
    }
    std::uint32_t unread_bits() const { return fill + static_cast<std::uint32_t>(end - at) * 8; }
};

QX_WINDOW_INLINE void DecodeContext::load_window(BitWindow& window) const {
    const std::uint32_t word = bits_left_ ? current_word_ & (~0u << (32 - bits_left_)) : 0;
    window.span = BitSpan{read_position_, bits_left_, word};
    window.bits = static_cast<std::uint64_t>(word) << 32;
    window.fill = bits_left_;
    window.at = read_position_;
    window.end = read_position_ + bytes_left_;
}

QX_WINDOW_INLINE void DecodeContext::store_window(const BitWindow& window) {
    const WordState state = word_state(window.unread_bits(), window.span, window.end);
    current_word_ = state.word;
    bits_left_ = state.bits;
    read_position_ = state.position;
    bytes_left_ = state.bytes_left;
}

// Walks tree t, which is not empty, from the root to a leaf and counts the
// leaf; returns its child field. When the chunk runs out, the walk gives
// its bits back and is done the format's way: END_OF_WALK at the end of the
// data.
template <class Tree>
QX_WINDOW_INLINE std::uint32_t DecodeContext::walk_window(Tree& t, BitWindow& window, std::uint16_t* path) {
    const typename Tree::Child* const child = t.child;
    std::uint32_t c = TOP_PAIR;
    std::uint16_t* step = path;
    if (window.fill < 32) window.top_up();
    for (;;) {
        if (QX_UNLIKELY(window.fill == 0)) break;
        const std::uint32_t x = c + static_cast<std::uint32_t>(window.bits >> 63);
        window.bits += window.bits;
        --window.fill;
        *step++ = static_cast<std::uint16_t>(x);
        c = child[x];
        if (c & Tree::LEAF) break;
    }
    if (QX_UNLIKELY(!(c & Tree::LEAF))) {
        window.give_back(path, step);
        store_window(window);
        c = walk_exactly(t, path);
        if (c != END_OF_WALK) load_window(window);
    } else {
        NoLeafTracking untracked;
        t.count_path(path, step, untracked);
    }
    return c;
}

// The next byte, coded in tree's context: a leaf of the tree, or after its
// escape a literal that joins the tree. NO_BYTE at the end of the data.
QX_WINDOW_INLINE std::uint32_t DecodeContext::next_byte(BitWindow& window, ByteTree& tree, std::uint16_t* path) {
    const std::uint32_t leaf = tree.is_empty() ? ByteTree::ESCAPE_LEAF : walk_window(tree, window, path);
    if (leaf != ByteTree::ESCAPE_LEAF) return leaf == END_OF_WALK ? NO_BYTE : leaf & 0xFF;
    std::uint32_t symbol;
    if (window.fill < LITERAL_BITS) window.top_up();
    if (QX_LIKELY(window.fill >= LITERAL_BITS)) {
        symbol = static_cast<std::uint32_t>(window.bits >> (64 - LITERAL_BITS));
        window.bits <<= LITERAL_BITS;
        window.fill -= LITERAL_BITS;
    } else {
        store_window(window);
        if (!read_bits(LITERAL_BITS, symbol)) return NO_BYTE;
        load_window(window);
    }
    NoLeafTracking untracked;
    tree.add_symbol(symbol, untracked);
    return symbol;
}

// The length of the run that a zero opens: a leaf of the run-length tree,
// or after its escape a gamma value that joins the tree. 0 at the end of
// the data.
QX_WINDOW_INLINE std::uint32_t DecodeContext::next_run_length(BitWindow& window, RunLengthTree& run_tree,
                                                              std::uint16_t* path) {
    const std::uint32_t leaf =
        run_tree.is_empty() ? RunLengthTree::ESCAPE_LEAF : walk_window(run_tree, window, path);
    if (leaf != RunLengthTree::ESCAPE_LEAF) return leaf == END_OF_WALK ? 0 : leaf & ~RunLengthTree::LEAF;
    // New run lengths are rare: the gamma code is read the format's way.
    store_window(window);
    const std::uint32_t run = get_gamma();
    if (run == 0) return 0;
    load_window(window);
    NoLeafTracking untracked;
    run_tree.add_symbol(run, untracked);
    return run;
}

// As many of owed zeros as fit before out_end; the rest stays owed.
QX_WINDOW_INLINE std::uint8_t* DecodeContext::write_zeros(std::uint8_t* out, std::uint8_t* out_end,
                                                          std::uint32_t owed) {
    const std::uint32_t room = static_cast<std::uint32_t>(out_end - out);
    const std::uint32_t n = owed < room ? owed : room;
    std::memset(out, 0, n);
    pending_zeros_ = owed - n;
    return out + n;
}

std::uint32_t DecodeContext::decode_huffman_bytes(std::uint8_t* destination, std::uint32_t count) {
    if (count == 0 || !trees_ || !current_tree_) return 0;
    std::uint8_t* const out_end = destination + count;
    std::uint8_t* out = pending_zeros_ > 0 ? write_zeros(destination, out_end, pending_zeros_) : destination;
    if (out == out_end) return count;

    ByteTree* const trees = trees_->bytes;
    RunLengthTree& run_tree = trees_->run_length;
    ByteTree* tree = current_tree_;
    std::uint16_t path[MAX_CODE_BITS];  // the nodes of a walk, for the update after it
    BitWindow window;
    load_window(window);
    while (out < out_end) {
        // A read that meets the end leaves the word state as it found it.
        const std::uint32_t symbol = next_byte(window, *tree, path);
        if (symbol == NO_BYTE) return static_cast<std::uint32_t>(out - destination);
        *out++ = static_cast<std::uint8_t>(symbol);
        if (symbol != 0) {
            tree = &trees[symbol];
            continue;
        }
        // A zero opens a run; its length follows at once, even when the
        // zero was the last byte wanted.
        const std::uint32_t run = next_run_length(window, run_tree, path);
        if (run == 0) return static_cast<std::uint32_t>(out - destination);
        if (run > 1) out = write_zeros(out, out_end, run - 1);
        tree = &trees[0];
    }
    store_window(window);
    current_tree_ = tree;
    return count;
}

FileDecodeContext::FileDecodeContext(FileObject* source, std::int32_t buffer_size)
    : DecodeContext(buffer_size), source_(source) {}

std::uint32_t FileDecodeContext::read_next_data(void* destination, std::uint32_t size) {
    return source_ ? source_->read(destination, size) : 0;
}

}  // namespace auq
