// A plain twin of the decode context's bit input and zero-run byte stream,
// written step by step from the rules and tuned for nothing: one bit per
// read, trees as arrays of (weight, parent, child) records, swap partners
// found by walking up one node at a time. The tests and the entropy fuzz
// target run it beside DecodeContext on the same input and compare every
// output byte, the bit state and every tree node.
#ifndef QX_TESTS_BYTE_STREAM_REFERENCE_H
#define QX_TESTS_BYTE_STREAM_REFERENCE_H

#include <cstdint>
#include <functional>
#include <vector>

namespace reference {

struct Node {
    std::uint16_t weight;
    std::uint16_t parent;
    std::uint32_t child;
};

struct Tree {
    Node nodes[513];  // 512 is the root
    std::int32_t lowest_node;
};

class ByteStream {
public:
    // read(destination, size) delivers the next chunk of input (0 = end).
    using Source = std::function<std::uint32_t(void*, std::uint32_t)>;
    ByteStream(std::uint32_t buffer_size, Source source);

    void reset_input();
    std::int32_t get_bit();  // 0, -1 for a 1 bit, 1 at the end
    std::uint32_t get_bits(std::uint32_t n);
    std::uint32_t get_gamma();  // 0 at the end
    void prepare_huffman();
    std::uint32_t decode_huffman_bytes(std::uint8_t* destination, std::uint32_t count);

    std::uint32_t pending_zeros() const { return pending_zeros_; }
    std::uint32_t current_context() const { return current_tree_; }
    const Tree& tree(std::uint32_t k) const { return trees_[k]; }
    // How often a tree was halved, so that tests can show they reach it.
    std::uint32_t rescales() const { return rescales_; }

private:
    // One read's view of the bit state: taken bits are given back on failure.
    struct Cursor {
        std::uint32_t word;
        std::uint32_t bits;
        std::uint32_t at;
    };
    bool next_bit(Cursor& c, std::uint32_t& bit);
    Cursor cursor() const { return {current_word_, bits_left_, read_position_}; }
    void commit(const Cursor& c);

    // Tree rules; a symbol 0x7FFFFFFF is the escape.
    bool decode_symbol(Tree& t, std::uint32_t& symbol);
    void increment_weight(Tree& t, std::uint32_t x);
    void add_symbol(Tree& t, std::uint32_t s);
    void rescale(Tree& t);

    Source source_;
    std::vector<std::uint8_t> buffer_;
    std::uint32_t bits_left_ = 0;
    std::uint32_t current_word_ = 0;
    std::uint32_t bytes_left_ = 0;
    std::uint32_t read_position_ = 0;
    std::uint32_t pending_zeros_ = 0;
    std::uint32_t current_tree_ = 0;
    std::uint32_t rescales_ = 0;
    std::vector<Tree> trees_;
};

}  // namespace reference

#endif
