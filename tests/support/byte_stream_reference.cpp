#include "byte_stream_reference.h"

#include <cstring>

namespace reference {

namespace {
constexpr std::uint32_t LEAF = 0x80000000u;
constexpr std::uint32_t ESCAPE = 0x7FFFFFFFu;
constexpr std::uint32_t EMPTY = 0x8000;
}  // namespace

ByteStream::ByteStream(std::uint32_t buffer_size, Source source)
    : source_(std::move(source)), buffer_((buffer_size + 3u) & ~3u), trees_(257) {
    std::memset(trees_.data(), 0, trees_.size() * sizeof(Tree));
}

void ByteStream::reset_input() {
    bits_left_ = 0;
    bytes_left_ = 0;
}

// Takes one bit; refills only when the word is used up, and reads a new
// chunk only when the buffer is used up too. False at the end of the data,
// with bytes_left_ then 0.
bool ByteStream::next_bit(Cursor& c, std::uint32_t& bit) {
    if (c.bits == 0) {
        if (bytes_left_ == 0) {
            const std::uint32_t capacity = static_cast<std::uint32_t>(buffer_.size());
            std::uint32_t got = capacity ? source_(buffer_.data(), capacity) : 0;
            if (got == 0) return false;
            if (got > capacity) got = capacity;
            while (got % 4) buffer_[got++] = 0;
            bytes_left_ = got;
            c.at = 0;
        }
        c.word = static_cast<std::uint32_t>(buffer_[c.at]) << 24 | static_cast<std::uint32_t>(buffer_[c.at + 1]) << 16 |
                 static_cast<std::uint32_t>(buffer_[c.at + 2]) << 8 | buffer_[c.at + 3];
        c.at += 4;
        bytes_left_ -= 4;
        c.bits = 32;
    }
    bit = c.word >> 31;
    c.word <<= 1;
    --c.bits;
    return true;
}

void ByteStream::commit(const Cursor& c) {
    current_word_ = c.word;
    bits_left_ = c.bits;
    read_position_ = c.at;
}

std::int32_t ByteStream::get_bit() {
    Cursor c = cursor();
    std::uint32_t bit;
    if (!next_bit(c, bit)) return 1;
    commit(c);
    return bit ? -1 : 0;
}

std::uint32_t ByteStream::get_bits(std::uint32_t n) {
    Cursor c = cursor();
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint32_t bit;
        if (!next_bit(c, bit)) return 0;
        value = value << 1 | bit;
    }
    commit(c);
    return value;
}

std::uint32_t ByteStream::get_gamma() {
    Cursor c = cursor();
    std::uint32_t value = 1;
    for (;;) {
        std::uint32_t more, bit;
        if (!next_bit(c, more)) return 0;
        if (!more) break;
        if (!next_bit(c, bit)) return 0;
        value = 2 * value + bit;
    }
    commit(c);
    return value;
}

void ByteStream::prepare_huffman() {
    pending_zeros_ = 0;
    for (Tree& t : trees_) {
        t.lowest_node = 512;
        t.nodes[512] = {0, 0x8000, EMPTY};
    }
    current_tree_ = 0;
}

bool ByteStream::decode_symbol(Tree& t, std::uint32_t& symbol) {
    if (t.nodes[512].child == EMPTY) {
        symbol = ESCAPE;
        return true;
    }
    Cursor c = cursor();
    std::uint32_t p = t.nodes[512].child;
    std::uint32_t x;
    for (;;) {
        std::uint32_t bit;
        if (!next_bit(c, bit)) return false;
        x = p + bit;
        if (t.nodes[x].child & LEAF) break;
        p = t.nodes[x].child;
    }
    commit(c);
    symbol = t.nodes[x].child & ~LEAF;
    increment_weight(t, x);
    if (t.nodes[512].weight >= 0x4000) rescale(t);
    return true;
}

void ByteStream::increment_weight(Tree& t, std::uint32_t x) {
    Node* n = t.nodes;
    std::uint32_t w = ++n[x].weight;
    while (x < 512) {
        if (n[x + 1].weight >= w) {
            x = n[x].parent;
            w = ++n[x].weight;
            continue;
        }
        std::uint32_t y = x + 1;
        while (n[y + 1].weight < w) ++y;
        std::swap(n[x].weight, n[y].weight);
        std::swap(n[x].child, n[y].child);
        for (const std::uint32_t at : {y, x}) {
            if (!(n[at].child & LEAF)) {
                n[n[at].child].parent = static_cast<std::uint16_t>(at);
                n[n[at].child + 1].parent = static_cast<std::uint16_t>(at);
            }
        }
        x = n[y].parent;
        w = ++n[x].weight;
    }
}

void ByteStream::add_symbol(Tree& t, std::uint32_t s) {
    Node* n = t.nodes;
    if (t.lowest_node > 0) {
        t.lowest_node -= 2;
        const std::uint32_t i = static_cast<std::uint32_t>(t.lowest_node);
        n[i].weight = 1;
        n[i].child = s | LEAF;
        if (n[512].child == EMPTY) {
            n[i].parent = 512;
            n[i + 1] = {1, 512, LEAF | ESCAPE};
            n[512].weight = 2;
            n[512].child = i;
            return;
        }
        n[i + 1] = n[i + 2];
        n[i + 2].child = i;
        n[i].parent = static_cast<std::uint16_t>(i + 2);
        n[i + 1].parent = static_cast<std::uint16_t>(i + 2);
        increment_weight(t, i + 2);
        return;
    }
    n[n[0].child == (LEAF | ESCAPE) ? 1 : 0].child = s | LEAF;
}

void ByteStream::rescale(Tree& t) {
    ++rescales_;
    Node* n = t.nodes;
    std::int32_t j = 512;
    for (std::int32_t k = 511; k >= t.lowest_node; --k) {
        if (n[k].child & LEAF) {
            n[k].weight = static_cast<std::uint16_t>((n[k].weight + 1) / 2);
            n[j--] = n[k];
        }
    }
    ++j;
    std::int32_t k = t.lowest_node;
    for (;;) {
        n[k] = n[j];
        n[k + 1] = n[j + 1];
        j += 2;
        for (const std::int32_t at : {k, k + 1}) {
            if (!(n[at].child & LEAF)) {
                n[n[at].child].parent = static_cast<std::uint16_t>(at);
                n[n[at].child + 1].parent = static_cast<std::uint16_t>(at);
            }
        }
        const std::uint16_t w = static_cast<std::uint16_t>(n[k].weight + n[k + 1].weight);
        if (j > 512) {
            n[512] = {w, 0x8000, static_cast<std::uint32_t>(k)};
            n[k].parent = 512;
            n[k + 1].parent = 512;
            return;
        }
        std::int32_t m = j;
        while (m <= 512 && n[m].weight < w) {
            n[m - 1] = n[m];
            ++m;
        }
        n[m - 1].weight = w;
        n[m - 1].child = static_cast<std::uint32_t>(k);
        --j;
        k += 2;
    }
}

std::uint32_t ByteStream::decode_huffman_bytes(std::uint8_t* destination, std::uint32_t count) {
    std::uint32_t produced = 0;
    if (pending_zeros_ > 0) {
        const std::uint32_t n = pending_zeros_ < count ? pending_zeros_ : count;
        std::memset(destination, 0, n);
        pending_zeros_ -= n;
        count -= n;
        produced = n;
    }
    std::uint32_t t = current_tree_;
    while (count > 0) {
        std::uint32_t s;
        if (!decode_symbol(trees_[t], s)) return produced;
        if (s == ESCAPE) {
            Cursor c = cursor();
            s = 0;
            for (int i = 0; i < 8; ++i) {
                std::uint32_t bit;
                if (!next_bit(c, bit)) return produced;
                s = s << 1 | bit;
            }
            commit(c);
            add_symbol(trees_[t], s);
        }
        destination[produced++] = static_cast<std::uint8_t>(s);
        --count;
        if (s != 0) {
            t = s;
            continue;
        }
        std::uint32_t r;
        if (!decode_symbol(trees_[256], r)) return produced;
        if (r == ESCAPE) {
            r = get_gamma();
            if (r == 0) return produced;
            add_symbol(trees_[256], r);
        }
        if (r > 1) {
            const std::uint32_t n = r - 1 < count ? r - 1 : count;
            std::memset(destination + produced, 0, n);
            produced += n;
            count -= n;
            pending_zeros_ = r - 1 - n;
        }
        t = 0;
    }
    current_tree_ = t;
    return produced;
}

}  // namespace reference
