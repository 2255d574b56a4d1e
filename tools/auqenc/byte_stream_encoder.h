// The encoder's side of the zero-run byte stream: the same 257 adaptive
// trees as the decoder's DecodeContext, changed by the same update rules
// (codec/adaptive_huffman.h) in the same order.
#ifndef QX_AUQENC_BYTE_STREAM_ENCODER_H
#define QX_AUQENC_BYTE_STREAM_ENCODER_H

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "codec/adaptive_huffman.h"

namespace auqenc {

// Bits most significant first; the last byte is padded with 0 bits. The
// bits gather in a 64-bit word that is stored 32 bits at a time, so that a
// whole code goes in with one call.
class BitWriter {
public:
    void put_bit(std::uint32_t bit) { put_bits(bit & 1, 1); }
    // The low count bits of value (count at most 32), the highest first.
    void put_bits(std::uint32_t value, std::uint32_t count) {
        const std::uint64_t mask = (std::uint64_t(1) << count) - 1;
        accumulator_ = accumulator_ << count | (value & mask);
        pending_bits_ += count;
        if (pending_bits_ >= 32) store_word();
    }
    // The bytes written so far, the last one padded; the writer starts anew.
    std::vector<std::uint8_t> finish();
    std::uint64_t bit_count() const { return size_ * 8ull + pending_bits_; }

private:
    // Moves the oldest 32 of the pending bits into bytes_.
    void store_word() {
        pending_bits_ -= 32;
        const std::uint32_t word = static_cast<std::uint32_t>(accumulator_ >> pending_bits_);
        if (size_ + 4 > bytes_.size()) bytes_.resize(bytes_.size() < 64 ? 64 : 2 * bytes_.size());
        std::uint8_t* at = bytes_.data() + size_;
        at[0] = static_cast<std::uint8_t>(word >> 24);
        at[1] = static_cast<std::uint8_t>(word >> 16);
        at[2] = static_cast<std::uint8_t>(word >> 8);
        at[3] = static_cast<std::uint8_t>(word);
        size_ += 4;
    }

    std::vector<std::uint8_t> bytes_;  // size_ of them written
    std::size_t size_ = 0;
    std::uint64_t accumulator_ = 0;  // the pending bits in its low end
    std::uint32_t pending_bits_ = 0;  // below 32 between calls
};

// Appends the interleaved gamma code of value (at least 1).
void put_gamma(BitWriter& out, std::uint32_t value);

// Where each symbol's leaf stands in one tree, kept up to date by the
// tree's update rules through their tracker calls.
class LeafIndex {
public:
    LeafIndex() { clear(); }
    void clear();
    void leaf_placed(std::uint32_t child, std::uint32_t index);
    void leaf_dropped(std::uint32_t child);
    void rescaled() { ++rescales_; }
    // The node index of symbol's leaf, or -1.
    std::int32_t find(std::uint32_t symbol) const {
        if (symbol < 256) return small_[symbol];
        const auto it = large_.find(symbol);
        return it == large_.end() ? -1 : it->second;
    }
    std::int32_t escape() const { return escape_; }
    // Times the tree was halved since the index was made (clear keeps it).
    std::uint64_t rescales() const { return rescales_; }
    // Leaves that a full tree gave to a new symbol, likewise.
    std::uint64_t leaves_replaced() const { return replaced_; }

private:
    std::int16_t small_[256];
    std::int32_t escape_;
    std::unordered_map<std::uint32_t, std::uint16_t> large_;
    std::uint64_t rescales_ = 0;
    std::uint64_t replaced_ = 0;
};

class ByteStreamEncoder {
public:
    // Longest zero run coded as one symbol.
    static constexpr std::uint32_t MAX_RUN = 0x7FFFFFFE;

    ByteStreamEncoder();
    // As the decoder's prepare_huffman: all trees empty, context 0.
    void prepare();
    // Codes bytes[begin..) as the decoder reads a block of end - begin
    // bytes: every symbol whose first byte lies before end. A zero run may
    // run on past end, up to limit (zeros the decoder then owes to the
    // following blocks). Returns where the next block's coding starts (at
    // or after end).
    std::size_t encode(const std::uint8_t* bytes, std::size_t begin, std::size_t end, std::size_t limit,
                       BitWriter& out);
    std::uint64_t runs() const { return runs_; }
    std::uint64_t cross_block_runs() const { return cross_block_runs_; }
    // Times the byte trees (all contexts together) and the run-length tree
    // were halved.
    std::uint64_t byte_tree_rescales() const;
    std::uint64_t run_length_tree_rescales() const;
    // Run lengths that found the run-length tree full (more distinct ones
    // than it holds leaves).
    std::uint64_t run_lengths_replaced() const;

private:
    enum class Literal { BYTE, GAMMA };
    template <class Tree>
    void encode_symbol(Tree& tree, LeafIndex& leaves, std::uint32_t symbol, Literal literal, BitWriter& out);

    // trees_[0..255] for the byte contexts; leaves_[256] is run_length_tree_'s.
    std::unique_ptr<auq::ByteTree[]> trees_;
    std::unique_ptr<auq::RunLengthTree> run_length_tree_;
    std::unique_ptr<LeafIndex[]> leaves_;
    std::uint32_t context_ = 0;
    std::uint64_t runs_ = 0;
    std::uint64_t cross_block_runs_ = 0;
};

}  // namespace auqenc

#endif
