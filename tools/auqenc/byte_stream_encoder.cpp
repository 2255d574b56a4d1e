#include "byte_stream_encoder.h"

#include <cstring>

#include "codec/decode_context.h"

namespace auqenc {

std::vector<std::uint8_t> BitWriter::finish() {
    while (pending_bits_ >= 8) {
        pending_bits_ -= 8;
        if (size_ == bytes_.size()) bytes_.resize(size_ + 8);
        bytes_[size_++] = static_cast<std::uint8_t>(accumulator_ >> pending_bits_);
    }
    if (pending_bits_ > 0) {
        if (size_ == bytes_.size()) bytes_.resize(size_ + 1);
        bytes_[size_++] = static_cast<std::uint8_t>(accumulator_ << (8 - pending_bits_));
    }
    bytes_.resize(size_);
    std::vector<std::uint8_t> done;
    done.swap(bytes_);
    size_ = 0;
    accumulator_ = 0;
    pending_bits_ = 0;
    return done;
}

void put_gamma(BitWriter& out, std::uint32_t value) {
    // value = 1 b(k-1) ... b0: a 1 and the bit for each b, then a 0. The
    // pairs go in 16 at a time (32 bits).
    int top = 31;
    while (top > 0 && !(value >> top)) --top;
    int i = top - 1;
    while (i >= 0) {
        std::uint32_t code = 0, width = 0;
        for (; i >= 0 && width < 32; --i, width += 2) code = code << 2 | 2u | (value >> i & 1u);
        out.put_bits(code, width);
    }
    out.put_bits(0, 1);
}

std::uint64_t ByteStreamEncoder::byte_tree_rescales() const {
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < auq::BYTE_CONTEXTS; ++i) sum += leaves_[i].rescales();
    return sum;
}

std::uint64_t ByteStreamEncoder::run_length_tree_rescales() const {
    return leaves_[auq::RUN_LENGTH_TREE].rescales();
}

std::uint64_t ByteStreamEncoder::run_lengths_replaced() const {
    return leaves_[auq::RUN_LENGTH_TREE].leaves_replaced();
}

void LeafIndex::clear() {
    std::memset(small_, 0xFF, sizeof small_);
    escape_ = -1;
    large_.clear();
}

void LeafIndex::leaf_placed(std::uint32_t child, std::uint32_t index) {
    if (child == auq::ESCAPE_CHILD) {
        escape_ = static_cast<std::int32_t>(index);
        return;
    }
    const std::uint32_t symbol = child & ~auq::LEAF_BIT;
    if (symbol < 256)
        small_[symbol] = static_cast<std::int16_t>(index);
    else
        large_[symbol] = static_cast<std::uint16_t>(index);
}

void LeafIndex::leaf_dropped(std::uint32_t child) {
    ++replaced_;
    if (child == auq::ESCAPE_CHILD) {
        escape_ = -1;
        return;
    }
    const std::uint32_t symbol = child & ~auq::LEAF_BIT;
    if (symbol < 256)
        small_[symbol] = -1;
    else
        large_.erase(symbol);
}

ByteStreamEncoder::ByteStreamEncoder()
    : trees_(new auq::ByteTree[auq::BYTE_CONTEXTS]),
      run_length_tree_(new auq::RunLengthTree),
      leaves_(new LeafIndex[auq::TREE_COUNT]) {
    prepare();
}

void ByteStreamEncoder::prepare() {
    for (std::uint32_t k = 0; k < auq::BYTE_CONTEXTS; ++k) trees_[k].clear();
    run_length_tree_->clear();
    for (std::uint32_t k = 0; k < auq::TREE_COUNT; ++k) leaves_[k].clear();
    context_ = 0;
}

// Mirrors the decoder's decode_symbol and the escape handling after it: an
// empty tree sends its escape without bits; otherwise the escape's code
// comes first and is counted before the new symbol is added. One walk up
// the parent links gives both the code (bit i from the top is the parity
// of the i-th node under the root) and the path that the update takes.
template <class Tree>
void ByteStreamEncoder::encode_symbol(Tree& tree, LeafIndex& leaves, std::uint32_t symbol, Literal literal,
                                      BitWriter& out) {
    if (!tree.is_empty()) {
        const std::int32_t leaf = leaves.find(symbol);
        const std::uint32_t sent = static_cast<std::uint32_t>(leaf >= 0 ? leaf : leaves.escape());
        std::uint16_t path[auq::MAX_CODE_BITS];
        std::uint16_t* const path_end = path + auq::MAX_CODE_BITS;
        std::uint16_t* top = path_end;
        std::uint32_t code = 0, length = 0;
        for (std::uint32_t x = sent; x < auq::TREE_ROOT && top != path; x = tree.parent[x]) {
            *--top = static_cast<std::uint16_t>(x);
            if (length < 32) code |= (x & 1u) << length;
            ++length;
        }
        if (length <= 32) {
            out.put_bits(code, length);
        } else {  // deeper than any tree the update rules build (MAX_WALK_BITS)
            for (const std::uint16_t* p = top; p != path_end; ++p) out.put_bit(*p & 1u);
        }
        tree.count_path(top, path_end, leaves);
        if (leaf >= 0) return;
    }
    if (literal == Literal::BYTE)
        out.put_bits(symbol, 8);
    else
        put_gamma(out, symbol);
    tree.add_symbol(symbol, leaves);
}

std::size_t ByteStreamEncoder::encode(const std::uint8_t* bytes, std::size_t begin, std::size_t end,
                                      std::size_t limit, BitWriter& out) {
    std::size_t at = begin;
    while (at < end) {
        const std::uint8_t b = bytes[at];
        encode_symbol(trees_[context_], leaves_[context_], b, Literal::BYTE, out);
        if (b != 0) {
            context_ = b;
            ++at;
            continue;
        }
        std::size_t run_end = at + 1;
        while (run_end < limit && bytes[run_end] == 0 && run_end - at < MAX_RUN) ++run_end;
        encode_symbol(*run_length_tree_, leaves_[auq::RUN_LENGTH_TREE], static_cast<std::uint32_t>(run_end - at),
                      Literal::GAMMA, out);
        ++runs_;
        if (run_end > end) ++cross_block_runs_;
        context_ = 0;
        at = run_end;
    }
    return at;
}

}  // namespace auqenc
