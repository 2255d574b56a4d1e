#include "byte_stream_encoder.h"

#include <cstring>

#include "codec/decode_context.h"

namespace auqenc {

std::vector<std::uint8_t> BitWriter::finish() {
    if (pending_bits_ > 0) {
        bytes_.push_back(static_cast<std::uint8_t>(accumulator_ << (8 - pending_bits_)));
        accumulator_ = 0;
        pending_bits_ = 0;
    }
    std::vector<std::uint8_t> done;
    done.swap(bytes_);
    return done;
}

void put_gamma(BitWriter& out, std::uint32_t value) {
    // value = 1 b(k-1) ... b0: a 1 and the bit for each b, then a 0.
    int top = 31;
    while (top > 0 && !(value >> top)) --top;
    for (int i = top - 1; i >= 0; --i) {
        out.put_bit(1);
        out.put_bit(value >> i);
    }
    out.put_bit(0);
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

std::int32_t LeafIndex::find(std::uint32_t symbol) const {
    if (symbol < 256) return small_[symbol];
    const auto it = large_.find(symbol);
    return it == large_.end() ? -1 : it->second;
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
// comes first and is counted before the new symbol is added.
template <class Tree>
void ByteStreamEncoder::encode_symbol(Tree& tree, LeafIndex& leaves, std::uint32_t symbol, Literal literal,
                                      BitWriter& out) {
    std::uint8_t code[auq::MAX_CODE_BITS];
    if (!tree.is_empty()) {
        const std::int32_t leaf = leaves.find(symbol);
        const std::int32_t sent = leaf >= 0 ? leaf : leaves.escape();
        const std::uint32_t length = tree.leaf_code(static_cast<std::uint32_t>(sent), code);
        for (std::uint32_t i = 0; i < length; ++i) out.put_bit(code[i]);
        tree.count_symbol(static_cast<std::uint32_t>(sent), leaves);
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
