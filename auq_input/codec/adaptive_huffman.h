// The adaptive Huffman tree of the AUQ byte stream. The update rules live
// here once and serve both the decoder (DecodeContext) and the encoder
// (tools/auqenc): a tree that both sides change in the same order yields the
// same codes on both sides.
//
// Nodes are kept in sibling order: weights never decrease with the index,
// the two children of a node stand at an even index (selected by a 0 bit)
// and the next one, and index 512 is the root.
#ifndef QX_AUQ_CODEC_ADAPTIVE_HUFFMAN_H
#define QX_AUQ_CODEC_ADAPTIVE_HUFFMAN_H

#include <cstdint>

namespace auq {

struct HuffmanNode {
    std::uint16_t weight;
    std::uint16_t parent;  // TREE_ROOT for the root's children, ROOT_PARENT in the root
    std::uint32_t child;   // LEAF_BIT clear: first child's index; set: the leaf's symbol
};
static_assert(sizeof(HuffmanNode) == 8, "HuffmanNode is 8 bytes");

inline constexpr std::uint32_t TREE_NODES = 512;
inline constexpr std::uint32_t TREE_ROOT = 512;
inline constexpr std::uint32_t LEAF_BIT = 0x80000000u;
inline constexpr std::uint32_t ESCAPE_SYMBOL = 0x7FFFFFFFu;
inline constexpr std::uint32_t ESCAPE_CHILD = LEAF_BIT | ESCAPE_SYMBOL;
inline constexpr std::uint32_t EMPTY_ROOT_CHILD = 0x8000;
inline constexpr std::uint16_t ROOT_PARENT = 0x8000;
// A decoded symbol that brings the root to this weight halves the tree.
inline constexpr std::uint16_t RESCALE_WEIGHT = 0x4000;
#if defined(__GNUC__)
#define QX_TREE_INLINE inline __attribute__((always_inline))
#else
#define QX_TREE_INLINE inline
#endif

// Depth bound of any leaf: a chain of 257 leaves has 256 levels.
inline constexpr std::uint32_t MAX_CODE_BITS = 256;

// Told where leaves go. The decoder needs no index of its leaves; the
// encoder keeps one (symbol -> node index) to find a symbol's code.
struct NoLeafTracking {
    void leaf_placed(std::uint32_t /*child*/, std::uint32_t /*index*/) {}
    void leaf_dropped(std::uint32_t /*child*/) {}
};

struct AdaptiveHuffmanTree {
    HuffmanNode nodes[TREE_NODES + 1];  // nodes[TREE_ROOT] is the root
    std::int32_t lowest_node;           // lowest index in use; 512 when empty

    void clear() {
        lowest_node = TREE_NODES;
        nodes[TREE_ROOT].weight = 0;
        nodes[TREE_ROOT].parent = ROOT_PARENT;
        nodes[TREE_ROOT].child = EMPTY_ROOT_CHILD;
    }
    bool is_empty() const { return nodes[TREE_ROOT].child == EMPTY_ROOT_CHILD; }
    static bool is_leaf(const HuffmanNode& node) { return (node.child & LEAF_BIT) != 0; }
    HuffmanNode node(std::uint32_t i) const { return nodes[i]; }

    // Adds 1 to the weight of node x (below 512) and of every ancestor,
    // swapping nodes where sibling order needs it.
    template <class Tracker>
    void increment_weight(std::uint32_t x, Tracker& tracker);
    // Adds symbol s (below ESCAPE_SYMBOL) as a new leaf of weight 1; a full
    // tree instead gives s to its lightest non-escape leaf.
    template <class Tracker>
    void add_symbol(std::uint32_t s, Tracker& tracker);
    // Halves the leaves' weights (rounding up) and rebuilds the tree.
    template <class Tracker>
    void rescale(Tracker& tracker);
    // The update after leaf x was decoded or encoded: increment, then
    // rescale once the root reaches RESCALE_WEIGHT.
    template <class Tracker>
    void count_symbol(std::uint32_t leaf, Tracker& tracker) {
        increment_weight(leaf, tracker);
        if (nodes[TREE_ROOT].weight >= RESCALE_WEIGHT) rescale(tracker);
    }

    void increment_weight(std::uint32_t x) {
        NoLeafTracking none;
        increment_weight(x, none);
    }
    void add_symbol(std::uint32_t s) {
        NoLeafTracking none;
        add_symbol(s, none);
    }
    void rescale() {
        NoLeafTracking none;
        rescale(none);
    }
    void count_symbol(std::uint32_t leaf) {
        NoLeafTracking none;
        count_symbol(leaf, none);
    }

    // The code of leaf x, root first, one bit per byte in bits (room for
    // MAX_CODE_BITS). Returns its length.
    std::uint32_t leaf_code(std::uint32_t x, std::uint8_t* bits) const {
        std::uint32_t length = 0;
        while (x < TREE_ROOT && length < MAX_CODE_BITS) {
            bits[length++] = static_cast<std::uint8_t>(x & 1);
            x = nodes[x].parent;
        }
        for (std::uint32_t i = 0; i < length / 2; ++i) {
            const std::uint8_t t = bits[i];
            bits[i] = bits[length - 1 - i];
            bits[length - 1 - i] = t;
        }
        return length;
    }

private:
    // The highest index above x whose node weighs less than w, given that
    // node x + 1 does. Above x the weights are still sorted (only x and nodes
    // below it have changed) and the root weighs at least w, so a search
    // finds the same node as a step-by-step walk up from x + 1. Runs of
    // equal weights can be long (many leaves of weight 1 while a tree
    // learns), so the search gallops and then bisects: O(log distance)
    // probes instead of up to 511. (On real music both took about the same
    // total time; the gallop bounds the worst case.)
    QX_TREE_INLINE std::uint32_t highest_lighter_than(std::uint32_t x, std::uint32_t w) const {
        const HuffmanNode* const n = nodes;
        std::uint32_t y = x + 1;  // lighter than w
        std::uint32_t step = 1;
        std::uint32_t heavier;  // w or more
        for (;;) {
            const std::uint32_t probe = y + step;
            if (probe >= TREE_ROOT) {
                heavier = TREE_ROOT;
                break;
            }
            if (n[probe].weight >= w) {
                heavier = probe;
                break;
            }
            y = probe;
            step *= 2;
        }
        while (heavier - y > 1) {
            const std::uint32_t mid = (y + heavier) / 2;
            if (n[mid].weight < w)
                y = mid;
            else
                heavier = mid;
        }
        return y;
    }

    template <class Tracker>
    void repoint(std::uint32_t index, Tracker& tracker) {
        const std::uint32_t child = nodes[index].child;
        if (child & LEAF_BIT) {
            tracker.leaf_placed(child, index);
        } else {
            nodes[child].parent = static_cast<std::uint16_t>(index);
            nodes[child + 1].parent = static_cast<std::uint16_t>(index);
        }
    }
};

// Inlined into the decoder's byte loop, which is the hottest code of the codec.
template <class Tracker>
QX_TREE_INLINE void AdaptiveHuffmanTree::increment_weight(std::uint32_t x, Tracker& tracker) {
    HuffmanNode* const n = nodes;
    std::uint32_t w = ++n[x].weight;
    while (x < TREE_ROOT) {
        if (n[x + 1].weight >= w) {
            x = n[x].parent;
            w = ++n[x].weight;
            continue;
        }
        const std::uint32_t y = highest_lighter_than(x, w);
        const std::uint16_t weight_x = n[x].weight;
        const std::uint32_t child_x = n[x].child;
        n[x].weight = n[y].weight;
        n[x].child = n[y].child;
        n[y].weight = weight_x;
        n[y].child = child_x;
        repoint(y, tracker);
        repoint(x, tracker);
        x = n[y].parent;
        w = ++n[x].weight;
    }
}

template <class Tracker>
inline void AdaptiveHuffmanTree::add_symbol(std::uint32_t s, Tracker& tracker) {
    HuffmanNode* const n = nodes;
    if (lowest_node > 0) {
        lowest_node -= 2;
        const std::uint32_t i = static_cast<std::uint32_t>(lowest_node);
        n[i].weight = 1;
        n[i].child = s | LEAF_BIT;
        if (is_empty()) {
            n[i].parent = TREE_ROOT;
            n[i + 1].weight = 1;
            n[i + 1].parent = TREE_ROOT;
            n[i + 1].child = ESCAPE_CHILD;
            n[TREE_ROOT].weight = 2;
            n[TREE_ROOT].child = i;
            tracker.leaf_placed(n[i].child, i);
            tracker.leaf_placed(ESCAPE_CHILD, i + 1);
            return;
        }
        // The old lowest leaf moves down beside the new one, and its place
        // becomes their parent.
        n[i + 1] = n[i + 2];
        n[i + 2].child = i;
        n[i].parent = static_cast<std::uint16_t>(i + 2);
        n[i + 1].parent = static_cast<std::uint16_t>(i + 2);
        tracker.leaf_placed(n[i].child, i);
        tracker.leaf_placed(n[i + 1].child, i + 1);
        increment_weight(i + 2, tracker);
        return;
    }
    const std::uint32_t i = n[0].child == ESCAPE_CHILD ? 1 : 0;
    tracker.leaf_dropped(n[i].child);
    n[i].child = s | LEAF_BIT;
    tracker.leaf_placed(n[i].child, i);
}

template <class Tracker>
inline void AdaptiveHuffmanTree::rescale(Tracker& tracker) {
    if (is_empty()) return;
    HuffmanNode* const n = nodes;
    const std::int32_t lowest = lowest_node;
    // Gather the halved leaves at the top, in their order; 512 is a work slot.
    std::int32_t j = TREE_ROOT;
    for (std::int32_t k = TREE_NODES - 1; k >= lowest; --k) {
        if (n[k].child & LEAF_BIT) {
            n[k].weight = static_cast<std::uint16_t>((n[k].weight + 1u) / 2u);
            n[j] = n[k];
            --j;
        }
    }
    ++j;
    // Take the two lightest entries of the sorted run j..512, place them at
    // k and k + 1, and insert their parent into the run before every entry
    // of equal weight.
    std::int32_t k = lowest;
    for (;;) {
        n[k] = n[j];
        n[k + 1] = n[j + 1];
        j += 2;
        repoint(static_cast<std::uint32_t>(k), tracker);
        repoint(static_cast<std::uint32_t>(k + 1), tracker);
        const std::uint16_t w = static_cast<std::uint16_t>(n[k].weight + n[k + 1].weight);
        if (j > static_cast<std::int32_t>(TREE_ROOT)) {
            n[TREE_ROOT].weight = w;
            n[TREE_ROOT].parent = ROOT_PARENT;
            n[TREE_ROOT].child = static_cast<std::uint32_t>(k);
            n[k].parent = TREE_ROOT;
            n[k + 1].parent = TREE_ROOT;
            return;
        }
        std::int32_t m = j;
        while (m <= static_cast<std::int32_t>(TREE_ROOT) && n[m].weight < w) {
            n[m - 1] = n[m];
            ++m;
        }
        n[m - 1].weight = w;
        n[m - 1].child = static_cast<std::uint32_t>(k);
        --j;
        k += 2;
    }
}

}  // namespace auq

#endif
