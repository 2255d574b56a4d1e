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

#include <cstddef>
#include <cstdint>

namespace auq {

// One node in the form the format describes it; the trees store their
// fields more compactly (see BasicHuffmanTree) and give this form on
// request.
struct HuffmanNode {
    std::uint16_t weight;
    std::uint16_t parent;  // TREE_ROOT for the root's children, ROOT_PARENT in the root
    std::uint32_t child;   // LEAF_BIT clear: first child's index; set: the leaf's symbol
};

inline constexpr std::uint32_t TREE_NODES = 512;
inline constexpr std::uint32_t TREE_ROOT = 512;
inline constexpr std::uint32_t LEAF_BIT = 0x80000000u;
inline constexpr std::uint32_t ESCAPE_SYMBOL = 0x7FFFFFFFu;
inline constexpr std::uint32_t ESCAPE_CHILD = LEAF_BIT | ESCAPE_SYMBOL;
inline constexpr std::uint32_t EMPTY_ROOT_CHILD = 0x8000;
inline constexpr std::uint16_t ROOT_PARENT = 0x8000;
// Where the root's two children stand in every tree that is not empty.
inline constexpr std::uint32_t TOP_PAIR = TREE_NODES - 2;
// A decoded symbol that brings the root to this weight halves the tree.
inline constexpr std::uint16_t RESCALE_WEIGHT = 0x4000;
#if defined(__GNUC__)
#define QX_TREE_INLINE inline __attribute__((always_inline))
#define QX_TREE_OUTLINE inline __attribute__((noinline))
#else
#define QX_TREE_INLINE inline
#define QX_TREE_OUTLINE inline
#endif

// Depth bound of any leaf: a chain of 257 leaves has 256 levels.
inline constexpr std::uint32_t MAX_CODE_BITS = 256;

// The longest code a tree can actually give. In sibling order a node's
// sibling weighs at least as much as either of the node's children, so
// along the path to a leaf at depth d the weights grow at least like the
// Fibonacci numbers: the root of such a tree weighs at least F(d + 2)
// (F(1) = F(2) = 1). A walk meets a root of at most RESCALE_WEIGHT + 1
// (16385, below F(22) = 17711), so no code is longer than 19 bits.
inline constexpr std::uint32_t MAX_WALK_BITS = 19;

// Told where leaves go, with each leaf's child in the format's form, and
// when a tree is halved. The decoder needs no index of its leaves; the
// encoder keeps one (symbol -> node index) to find a symbol's code.
struct NoLeafTracking {
    void leaf_placed(std::uint32_t /*child*/, std::uint32_t /*index*/) {}
    void leaf_dropped(std::uint32_t /*child*/) {}
    void rescaled() {}
};

// How a tree stores child fields. The byte trees hold symbols 0..255 and
// the escape, so 16 bits do: bit 15 marks a leaf and 0x7FFF is the escape.
// That brings a byte tree down to 3200 bytes (all 256 to 800 KiB, which
// the processor's caches must hold while every byte switches trees). The
// run-length tree holds run lengths up to 0x7FFFFFFE and keeps the
// format's 32-bit field.
struct ByteChildren {
    using Child = std::uint16_t;
    static constexpr Child LEAF = 0x8000;
    static constexpr Child ESCAPE = 0x7FFF;
};
struct RunLengthChildren {
    using Child = std::uint32_t;
    static constexpr Child LEAF = LEAF_BIT;
    static constexpr Child ESCAPE = ESCAPE_SYMBOL;
};

// A tree in a compact form of the format's HuffmanNode array: a walk reads
// only the child fields and an increment the weights, so those two stand
// side by side (4 bytes per node in a byte tree), and the parent links,
// needed only when nodes swap, stand apart. The tree of a new context is
// touched in a few cache lines per symbol.
//
// run_top speeds up the swap search: run_top[v] is the highest index below
// the root whose weight is at most v (lowest_node - 1 when there is none),
// for v below RUN_TOP_WEIGHTS - 1; the last entry only absorbs the updates
// of heavier weights. The swap partner of a node of weight v is then
// run_top[v] itself, where a search would have to cross the whole run (up to
// hundreds of leaves of weight 1 while a tree learns). It costs one
// decrement per increment, because sibling order keeps each run of equal
// weights together: an increment from v to v + 1 always leaves the node at
// the top of the run of v, which shrinks by one. On music 95 % of the swaps
// are of weights below 27: trees are young (they start empty at every key
// block). 28 entries fit beside lowest_node in the tree's first cache line.
inline constexpr std::uint32_t RUN_TOP_WEIGHTS = 28;

template <class Children>
struct BasicHuffmanTree {
    using Child = typename Children::Child;
    static constexpr Child LEAF = Children::LEAF;
    static constexpr Child ESCAPE = Children::ESCAPE;
    static constexpr Child ESCAPE_LEAF = LEAF | ESCAPE;
    static constexpr std::uint32_t SLOTS = TREE_NODES + 1;


    // The layout is chosen for trees that start on a 64-byte boundary (as
    // DecodeContext places them): nodes start 60 bytes in, so that in a byte
    // tree the root and the 15 nodes below it (the first levels of every
    // walk) share one cache line.
    std::int32_t lowest_node;  // lowest index in use; 512 when empty
    std::uint16_t run_top[RUN_TOP_WEIGHTS];
    Child child[SLOTS];  // LEAF clear: first child's index; set: symbol (or ESCAPE)
    std::uint16_t weight[SLOTS];
    std::uint16_t parent[SLOTS];
    std::uint8_t padding[64 - (60 + SLOTS * (sizeof(Child) + 4)) % 64];  // to whole cache lines

    void clear() {
        lowest_node = TREE_NODES;
        weight[TREE_ROOT] = 0;
        parent[TREE_ROOT] = ROOT_PARENT;
        child[TREE_ROOT] = EMPTY_ROOT_CHILD;
    }
    bool is_empty() const { return child[TREE_ROOT] == EMPTY_ROOT_CHILD; }
    std::uint32_t weight_of_root() const { return weight[TREE_ROOT]; }
    // The symbol of a leaf's child field: 0..0x7FFFFFFE or ESCAPE_SYMBOL.
    static std::uint32_t symbol_of(Child c) {
        const std::uint32_t s = c & ~LEAF;
        return s == ESCAPE ? ESCAPE_SYMBOL : s;
    }
    // A child field in the format's form (LEAF_BIT, ESCAPE_CHILD).
    static std::uint32_t format_child(Child c) { return (c & LEAF) ? (LEAF_BIT | symbol_of(c)) : c; }
    HuffmanNode node(std::uint32_t i) const {
        return {weight[i], parent[i], i == TREE_ROOT ? child[i] : format_child(child[i])};
    }
    // Sets node i from the format's form (symbols must fit the tree). A
    // tree built this way needs rebuild_run_tops() before it is updated.
    void set_node(std::uint32_t i, const HuffmanNode& n) {
        weight[i] = n.weight;
        parent[i] = n.parent;
        if (i == TREE_ROOT || !(n.child & LEAF_BIT))
            child[i] = static_cast<Child>(n.child);
        else
            child[i] = static_cast<Child>(LEAF | (n.child == ESCAPE_CHILD ? ESCAPE : n.child & ~LEAF_BIT));
    }

    // Sets run_top from the weights of nodes lowest_node..511, which must
    // be in sibling order.
    void rebuild_run_tops() {
        std::uint32_t j = static_cast<std::uint32_t>(lowest_node);
        for (std::uint32_t v = 0; v < RUN_TOP_WEIGHTS; ++v) {
            while (j < TREE_ROOT && weight[j] <= v) ++j;
            run_top[v] = static_cast<std::uint16_t>(j - 1);
        }
    }

    // Adds 1 to the weight of node x (below 512) and of every ancestor,
    // swapping nodes where sibling order needs it.
    template <class Tracker>
    void increment_weight(std::uint32_t x, Tracker& tracker);
    // Adds symbol s as a new leaf of weight 1; a full tree instead gives s
    // to its lightest non-escape leaf. s is below ESCAPE_SYMBOL, and for a
    // byte tree below 256.
    template <class Tracker>
    void add_symbol(std::uint32_t s, Tracker& tracker);
    // Halves the leaves' weights (rounding up) and rebuilds the tree.
    template <class Tracker>
    void rescale(Tracker& tracker);
    // The update after a leaf was decoded or encoded: increment, then
    // rescale once the root reaches RESCALE_WEIGHT. path holds the nodes
    // from the top pair down to the leaf (path[depth - 1]), as a walk from
    // the root meets them.
    template <class Tracker>
    void count_path(const std::uint16_t* path, std::uint32_t depth, Tracker& tracker) {
        count_path(path, path + depth, tracker);
    }
    template <class Tracker>
    void count_path(const std::uint16_t* path, const std::uint16_t* path_end, Tracker& tracker);
    // The same for leaf x, whose path is found through the parent links.
    template <class Tracker>
    void count_symbol(std::uint32_t leaf, Tracker& tracker) {
        std::uint16_t path[MAX_CODE_BITS];
        count_path(path, leaf_path(leaf, path), tracker);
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

    // The nodes from the top pair down to leaf x, in path (room for
    // MAX_CODE_BITS). Returns their number, the length of x's code; bit i
    // of the code is path[i] & 1.
    std::uint32_t leaf_path(std::uint32_t x, std::uint16_t* path) const {
        std::uint32_t length = 0;
        for (std::uint32_t at = x; at < TREE_ROOT && length < MAX_CODE_BITS; at = parent[at]) ++length;
        for (std::uint32_t i = length; i > 0; --i, x = parent[x]) path[i - 1] = static_cast<std::uint16_t>(x);
        return length;
    }
    // The code of leaf x, root first, one bit per byte in bits (room for
    // MAX_CODE_BITS). Returns its length.
    std::uint32_t leaf_code(std::uint32_t x, std::uint8_t* bits) const {
        std::uint16_t path[MAX_CODE_BITS];
        const std::uint32_t length = leaf_path(x, path);
        for (std::uint32_t i = 0; i < length; ++i) bits[i] = static_cast<std::uint8_t>(path[i] & 1);
        return length;
    }

private:
    // The highest index above x whose node weighs less than w, given that
    // node x + 1 does; needed only for weights that run_top does not cover.
    // Above x the weights are still sorted (only x and nodes below it have
    // changed) and the root weighs at least w, so the first node of weight w
    // or more, less one, is the node a step-by-step walk up from x + 1
    // finds. The search gallops and then bisects.
    std::uint32_t highest_lighter_than(std::uint32_t x, std::uint32_t w) const {
        std::uint32_t y = x + 1;  // lighter than w
        std::uint32_t step = 1;
        std::uint32_t heavier;  // w or more
        for (;;) {
            const std::uint32_t probe = y + step;
            if (probe >= TREE_ROOT) {
                heavier = TREE_ROOT;
                break;
            }
            if (weight[probe] >= w) {
                heavier = probe;
                break;
            }
            y = probe;
            step *= 2;
        }
        while (heavier - y > 1) {
            const std::uint32_t mid = (y + heavier) / 2;
            if (weight[mid] < w)
                y = mid;
            else
                heavier = mid;
        }
        return y;
    }

    // Keeps run_top right when a node below the root goes from weight v to
    // v + 1 and ends at the top of the run of v; returns that top, which is
    // where the node must stand (meaningful for v < RUN_TOP_WEIGHTS - 1).
    QX_TREE_INLINE std::uint32_t leave_run(std::uint32_t v) {
        const std::uint32_t slot = v < RUN_TOP_WEIGHTS - 1 ? v : RUN_TOP_WEIGHTS - 1;
        const std::uint32_t top = run_top[slot];
        run_top[slot] = static_cast<std::uint16_t>(top - 1);
        return top;
    }

    template <class Tracker>
    void repoint(std::uint32_t index, Tracker& tracker) {
        const Child c = child[index];
        if (c & LEAF) {
            tracker.leaf_placed(format_child(c), index);
        } else {
            parent[c] = static_cast<std::uint16_t>(index);
            parent[c + 1] = static_cast<std::uint16_t>(index);
        }
    }
    void copy_node(std::uint32_t to, std::uint32_t from) {
        weight[to] = weight[from];
        parent[to] = parent[from];
        child[to] = child[from];
    }
};

using ByteTree = BasicHuffmanTree<ByteChildren>;
using RunLengthTree = BasicHuffmanTree<RunLengthChildren>;
static_assert(offsetof(ByteTree, child) == 60 && sizeof(ByteTree) % 64 == 0, "byte tree layout");
static_assert(offsetof(RunLengthTree, child) == 60 && sizeof(RunLengthTree) % 64 == 0, "run-length tree layout");

// Inlined into the decoder's byte loop, which is the hottest code of the codec.
// A node of weight v that must swap goes to the top of the run of v, so the
// partner keeps its weight v, and only the children and the new weight move.
template <class Children>
template <class Tracker>
QX_TREE_INLINE void BasicHuffmanTree<Children>::increment_weight(std::uint32_t x, Tracker& tracker) {
    while (x < TREE_ROOT) {
        const std::uint32_t v = weight[x];
        const std::uint32_t top = leave_run(v);
        if (weight[x + 1] > v) {
            weight[x] = static_cast<std::uint16_t>(v + 1);
            x = parent[x];
            continue;
        }
        const std::uint32_t y = v < RUN_TOP_WEIGHTS - 1 ? top : highest_lighter_than(x, v + 1);
        weight[y] = static_cast<std::uint16_t>(v + 1);
        const Child child_x = child[x];
        child[x] = child[y];
        child[y] = child_x;
        repoint(y, tracker);
        repoint(x, tracker);
        x = parent[y];
    }
    ++weight[TREE_ROOT];
}

// The increment of increment_weight, split where it is cheapest. From the
// leaf up, as long as sibling order holds (the node above each one in order
// is heavier than it), the increment is a plain +1 on each node of the path,
// and the test of each level reads a weight that no earlier level changed:
// the node above a path node in order is never one of its descendants,
// which all stand below it. From the first level that needs a swap on, the
// rules are those of increment_weight. The path is known from the walk, so
// the plain part needs no parent links and no level waits for the one below.
template <class Children>
template <class Tracker>
QX_TREE_INLINE void BasicHuffmanTree<Children>::count_path(const std::uint16_t* path, const std::uint16_t* path_end,
                                                          Tracker& tracker) {
    const std::uint16_t* level = path_end;
    while (level != path) {
        const std::uint32_t x = level[-1];
        const std::uint32_t v = weight[x];
        if (weight[x + 1] <= v) break;
        leave_run(v);
        weight[x] = static_cast<std::uint16_t>(v + 1);
        --level;
    }
    if (level == path)
        ++weight[TREE_ROOT];
    else
        increment_weight(level[-1], tracker);
    if (weight[TREE_ROOT] >= RESCALE_WEIGHT) rescale(tracker);
}

// Kept out of the decoder's byte loop (like rescale), which needs its
// registers for the common case.
template <class Children>
template <class Tracker>
QX_TREE_OUTLINE void BasicHuffmanTree<Children>::add_symbol(std::uint32_t s, Tracker& tracker) {
    const Child leaf = static_cast<Child>(LEAF | s);
    if (lowest_node > 0) {
        lowest_node -= 2;
        const std::uint32_t i = static_cast<std::uint32_t>(lowest_node);
        weight[i] = 1;
        child[i] = leaf;
        if (is_empty()) {
            parent[i] = TREE_ROOT;
            weight[i + 1] = 1;
            parent[i + 1] = TREE_ROOT;
            child[i + 1] = ESCAPE_LEAF;
            weight[TREE_ROOT] = 2;
            child[TREE_ROOT] = static_cast<Child>(i);
            run_top[0] = static_cast<std::uint16_t>(i - 1);
            for (std::uint32_t v = 1; v < RUN_TOP_WEIGHTS; ++v) run_top[v] = static_cast<std::uint16_t>(i + 1);
            tracker.leaf_placed(format_child(leaf), i);
            tracker.leaf_placed(ESCAPE_CHILD, i + 1);
            return;
        }
        // The old lowest leaf moves down beside the new one, and its place
        // becomes their parent. The new leaf of weight 1 is now the only
        // node of the weights below the old lowest one's.
        const std::uint32_t lightest = weight[i + 2];
        for (std::uint32_t v = 0; v < lightest && v < RUN_TOP_WEIGHTS; ++v)
            run_top[v] = static_cast<std::uint16_t>(v == 0 ? i - 1 : i);
        copy_node(i + 1, i + 2);
        child[i + 2] = static_cast<Child>(i);
        parent[i] = static_cast<std::uint16_t>(i + 2);
        parent[i + 1] = static_cast<std::uint16_t>(i + 2);
        tracker.leaf_placed(format_child(leaf), i);
        tracker.leaf_placed(format_child(child[i + 1]), i + 1);
        increment_weight(i + 2, tracker);
        return;
    }
    const std::uint32_t i = child[0] == ESCAPE_LEAF ? 1 : 0;
    tracker.leaf_dropped(format_child(child[i]));
    child[i] = leaf;
    tracker.leaf_placed(format_child(leaf), i);
}

template <class Children>
template <class Tracker>
QX_TREE_OUTLINE void BasicHuffmanTree<Children>::rescale(Tracker& tracker) {
    if (is_empty()) return;
    tracker.rescaled();
    const std::int32_t lowest = lowest_node;
    // Gather the halved leaves at the top, in their order; 512 is a work slot.
    std::int32_t j = TREE_ROOT;
    for (std::int32_t k = TREE_NODES - 1; k >= lowest; --k) {
        if (child[k] & LEAF) {
            weight[k] = static_cast<std::uint16_t>((weight[k] + 1u) / 2u);
            copy_node(static_cast<std::uint32_t>(j), static_cast<std::uint32_t>(k));
            --j;
        }
    }
    ++j;
    // Take the two lightest entries of the sorted run j..512, place them at
    // k and k + 1, and insert their parent into the run before every entry
    // of equal weight.
    std::int32_t k = lowest;
    for (;;) {
        const std::uint32_t a = static_cast<std::uint32_t>(k);
        copy_node(a, static_cast<std::uint32_t>(j));
        copy_node(a + 1, static_cast<std::uint32_t>(j + 1));
        j += 2;
        repoint(a, tracker);
        repoint(a + 1, tracker);
        const std::uint16_t w = static_cast<std::uint16_t>(weight[a] + weight[a + 1]);
        if (j > static_cast<std::int32_t>(TREE_ROOT)) {
            weight[TREE_ROOT] = w;
            parent[TREE_ROOT] = ROOT_PARENT;
            child[TREE_ROOT] = static_cast<Child>(a);
            parent[a] = TREE_ROOT;
            parent[a + 1] = TREE_ROOT;
            rebuild_run_tops();
            return;
        }
        std::int32_t m = j;
        while (m <= static_cast<std::int32_t>(TREE_ROOT) && weight[m] < w) {
            copy_node(static_cast<std::uint32_t>(m - 1), static_cast<std::uint32_t>(m));
            ++m;
        }
        weight[m - 1] = w;
        child[m - 1] = static_cast<Child>(a);
        --j;
        k += 2;
    }
}

}  // namespace auq

#endif
