// The codec's only source of compressed bits: a refillable input buffer read
// most significant bit first in big-endian 32-bit words, and the adaptive
// models of the zero-run byte stream (257 trees, the byte context, the zeros
// still owed from a run), which carry over from one stream block to the next.
#ifndef QX_AUQ_CODEC_DECODE_CONTEXT_H
#define QX_AUQ_CODEC_DECODE_CONTEXT_H

#include <cstdint>

#include "codec/adaptive_huffman.h"

namespace auq {

class FileObject;

// trees[0..255]: one per byte context; trees[RUN_LENGTH_TREE]: zero-run lengths.
inline constexpr std::uint32_t BYTE_CONTEXTS = 256;
inline constexpr std::uint32_t RUN_LENGTH_TREE = 256;
inline constexpr std::uint32_t TREE_COUNT = 257;

// The 257 trees of a context, allocated as one block whose start the
// context aligns to 64 bytes (the trees' layout counts on it).
struct TreeSet {
    ByteTree bytes[BYTE_CONTEXTS];
    RunLengthTree run_length;
};

// A read-only look at one tree of a context in the format's terms.
class TreeView {
public:
    TreeView(const ByteTree* bytes, const RunLengthTree* run_length) : bytes_(bytes), run_length_(run_length) {}
    HuffmanNode node(std::uint32_t i) const { return bytes_ ? bytes_->node(i) : run_length_->node(i); }
    std::int32_t lowest_node() const { return bytes_ ? bytes_->lowest_node : run_length_->lowest_node; }
    bool is_empty() const { return bytes_ ? bytes_->is_empty() : run_length_->is_empty(); }

private:
    const ByteTree* bytes_;
    const RunLengthTree* run_length_;
};

// get_bit's answers.
inline constexpr std::int32_t BIT_ZERO = 0;
inline constexpr std::int32_t BIT_ONE = -1;
inline constexpr std::int32_t BIT_END_OF_DATA = 1;

class DecodeContext {
public:
    // buffer_size is rounded up to a multiple of 4 (negative counts as 0).
    explicit DecodeContext(std::int32_t buffer_size);
    virtual ~DecodeContext();
    DecodeContext(const DecodeContext&) = delete;
    DecodeContext& operator=(const DecodeContext&) = delete;

    // Delivers up to size bytes of input into destination; 0 = end of data.
    virtual std::uint32_t read_next_data(void* destination, std::uint32_t size) = 0;

    // False when the input buffer could not be allocated; such a context
    // reports the end of data to every read.
    bool has_buffer() const { return buffer_ != nullptr; }
    std::uint32_t buffer_capacity() const { return buffer_capacity_; }

    // Drops whatever input is buffered; the next read calls read_next_data.
    // The adaptive models are left as they are.
    void reset_input() {
        bits_left_ = 0;
        bytes_left_ = 0;
    }

    // BIT_ZERO, BIT_ONE, or BIT_END_OF_DATA (the input has ended). A read
    // that meets the end of the input consumes nothing.
    std::int32_t get_bit();
    // The next n bits, first bit read most significant (only the last 32
    // for n above 32); 0 when the input ends during the read, which then
    // consumes nothing. n = 0 reads nothing.
    std::uint32_t get_bits(std::uint32_t n);
    // An interleaved gamma value (at least 1), or 0 at the end of the input
    // (nothing consumed).
    std::uint32_t get_gamma();

    // Empties all 257 trees, selects context 0 and drops owed zeros. The
    // first call allocates the trees; false (and no trees) when that fails.
    bool prepare_huffman();
    // True once prepare_huffman has allocated the trees.
    bool huffman_ready() const { return trees_ != nullptr; }

    // Decodes count bytes of the zero-run byte stream into destination.
    // Returns the number written: count, or fewer when the input ended.
    // Returns 0 without reading before any successful prepare_huffman.
    std::uint32_t decode_huffman_bytes(std::uint8_t* destination, std::uint32_t count);

    // Model state, for the tests.
    std::uint32_t pending_zeros() const { return pending_zeros_; }
    // The tree of the byte context in force: 0..255, or -1 without trees.
    std::int32_t current_context() const;
    // Tree k (0..256); only once huffman_ready().
    TreeView tree(std::uint32_t k) const {
        return k < BYTE_CONTEXTS ? TreeView(&trees_->bytes[k], nullptr) : TreeView(nullptr, &trees_->run_length);
    }

private:
    bool refill(std::uint32_t& word, std::uint32_t& bits, const std::uint8_t*& at);

    // The n next bits (1..32) into value; false at the end of the data,
    // which then consumes nothing.
    bool read_bits(std::uint32_t n, std::uint32_t& value);

    // The pieces of decode_huffman_bytes' bit input (see decode_context.cpp).
    struct BitSpan {
        const std::uint8_t* origin;
        std::uint32_t carried_bits;
        std::uint32_t carried_word;
    };
    struct WordState {
        std::uint32_t word;
        std::uint32_t bits;
        const std::uint8_t* position;
        std::uint32_t bytes_left;
    };
    // By value: the window that holds the span never has its address taken.
    static WordState word_state(std::uint32_t remaining, BitSpan span, const std::uint8_t* end);
    // Not a child field of either tree kind (an internal node's index).
    static constexpr std::uint32_t END_OF_WALK = 0;
    template <class Tree>
    std::uint32_t walk_exactly(Tree& t, std::uint16_t* path);
    struct BitWindow;
    void load_window(BitWindow& window) const;
    void store_window(const BitWindow& window);
    template <class Tree>
    std::uint32_t walk_window(Tree& t, BitWindow& window, std::uint16_t* path);
    std::uint32_t next_byte(BitWindow& window, ByteTree& tree, std::uint16_t* path);
    std::uint32_t next_run_length(BitWindow& window, RunLengthTree& run_tree, std::uint16_t* path);
    std::uint8_t* write_zeros(std::uint8_t* out, std::uint8_t* out_end, std::uint32_t owed);

    std::uint32_t pending_zeros_ = 0;
    std::uint32_t bits_left_ = 0;
    std::uint32_t current_word_ = 0;
    std::uint32_t buffer_capacity_ = 0;
    std::uint32_t bytes_left_ = 0;
    std::uint8_t* buffer_ = nullptr;
    const std::uint8_t* read_position_ = nullptr;
    ByteTree* current_tree_ = nullptr;
    TreeSet* trees_ = nullptr;  // within tree_block_
    void* tree_block_ = nullptr;  // owned
};

// The input buffer of a FileDecodeContext that decodes a stream: 64 KiB of
// payload per refill.
inline constexpr std::int32_t DECODE_BUFFER_BYTES = 0x10000;

// Reads its input from a FileObject (a stream block's payload).
class FileDecodeContext : public DecodeContext {
public:
    FileDecodeContext(FileObject* source, std::int32_t buffer_size);
    ~FileDecodeContext() override = default;

    // Attaches a new source (not owned) and drops buffered input.
    void set_source(FileObject* source) {
        source_ = source;
        reset_input();
    }

    // Reads from the source; 0 without one.
    std::uint32_t read_next_data(void* destination, std::uint32_t size) override;

private:
    FileObject* source_;
};

}  // namespace auq

#endif
