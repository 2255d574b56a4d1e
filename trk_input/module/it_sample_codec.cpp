#include "it_sample_codec.h"

namespace trk {

namespace {

constexpr std::uint32_t BLOCK_COUNT_BYTES = 2;

// The bit string of one block, lowest bit of each byte first. The state
// lives in the decoder's locals for the length of a block.
class BlockBits {
public:
    BlockBits(const std::uint8_t* bytes, std::uint32_t count) : next_(bytes), end_(bytes + count) {}

    // The next `width` (1..17) bits; false when the block has fewer left.
    bool read(int width, std::uint32_t* value) {
        while (held_ < width) {
            if (next_ == end_) return false;
            bits_ |= std::uint32_t{*next_++} << held_;
            held_ += 8;
        }
        *value = bits_ & ((1u << width) - 1);
        bits_ >>= width;
        held_ -= width;
        return true;
    }

private:
    const std::uint8_t* next_;
    const std::uint8_t* end_;
    std::uint32_t bits_ = 0;  // up to 24 bits waiting
    int held_ = 0;
};

// The constants of the two sample widths.
template <int SAMPLE_BITS>
struct Width {
    static constexpr int TOP = SAMPLE_BITS + 1;          // the starting and widest width
    static constexpr int CHANGE_BITS = SAMPLE_BITS == 8 ? 3 : 4;  // after the pattern 100..0
    static constexpr int LOWEST_BORDER_WIDTH = 7;        // widths 7..SAMPLE_BITS: reserved patterns
    static constexpr std::uint32_t MASK = (1u << SAMPLE_BITS) - 1;
    // The value below the SAMPLE_BITS reserved patterns of width w.
    static constexpr std::uint32_t border(int w) { return ((1u << (w - 1)) - 1) - SAMPLE_BITS / 2; }
};

// The width a change code x (1-based) selects: x when it lies below the
// current width, else one more.
int changed_width(std::uint32_t x, int width) {
    const int w = static_cast<int>(x);
    return w < width ? w : w + 1;
}

enum class Step { SAMPLE, WIDTH_CHANGED, BROKEN };

// Reads one code: a difference in *difference, or a width change.
template <int SAMPLE_BITS>
Step read_code(BlockBits& bits, int& width, std::uint32_t* difference) {
    using W = Width<SAMPLE_BITS>;
    std::uint32_t v;
    if (!bits.read(width, &v)) return Step::BROKEN;
    if (width < W::LOWEST_BORDER_WIDTH) {
        if (v == 1u << (width - 1)) {
            std::uint32_t x;
            if (!bits.read(W::CHANGE_BITS, &x)) return Step::BROKEN;
            width = changed_width(x + 1, width);
            return Step::WIDTH_CHANGED;
        }
    } else if (width < W::TOP) {
        const std::uint32_t border = W::border(width);
        if (v > border && v <= border + SAMPLE_BITS) {
            width = changed_width(v - border, width);
            return Step::WIDTH_CHANGED;
        }
    } else if (v & (1u << SAMPLE_BITS)) {
        width = static_cast<int>(v & 0xFF) + 1;
        return width <= W::TOP ? Step::WIDTH_CHANGED : Step::BROKEN;
    }
    // Sign-extend from the width; only the low SAMPLE_BITS matter.
    if (width < W::TOP) v = (v ^ (1u << (width - 1))) - (1u << (width - 1));
    *difference = v;
    return Step::SAMPLE;
}

// One block of `count` samples; the first `keep` of them go to out.
template <typename T, int SAMPLE_BITS>
bool decode_block(const std::uint8_t* bytes, std::uint32_t block_bytes, std::uint32_t count, ItCompression kind,
                  T* out, std::uint32_t keep) {
    using W = Width<SAMPLE_BITS>;
    BlockBits bits(bytes, block_bytes);
    int width = W::TOP;
    std::uint32_t sum = 0, second_sum = 0;
    for (std::uint32_t i = 0; i < count;) {
        std::uint32_t difference = 0;
        const Step step = read_code<SAMPLE_BITS>(bits, width, &difference);
        if (step == Step::BROKEN) return false;
        if (step == Step::WIDTH_CHANGED) continue;
        sum = (sum + difference) & W::MASK;
        second_sum = (second_sum + sum) & W::MASK;
        const std::uint32_t value = kind == ItCompression::IT215 ? second_sum : sum;
        if (i < keep) out[i] = static_cast<T>(value);  // two's complement: the low bits as a signed sample
        ++i;
    }
    return true;
}

template <typename T, int SAMPLE_BITS>
int decode_channel(const std::uint8_t* bytes, std::uint64_t start, std::uint32_t samples, ItCompression kind,
                   T* out, std::uint32_t keep) {
    const std::uint32_t block_samples = IT_BLOCK_BYTES / sizeof(T);
    std::uint64_t pos = start;
    for (std::uint32_t done = 0; done < samples;) {
        const std::uint32_t count = samples - done < block_samples ? samples - done : block_samples;
        const std::uint32_t block_bytes = bytes[pos] | (std::uint32_t{bytes[pos + 1]} << 8);
        pos += BLOCK_COUNT_BYTES;
        const std::uint32_t keep_here = keep > done ? (keep - done < count ? keep - done : count) : 0;
        if (!decode_block<T, SAMPLE_BITS>(bytes + pos, block_bytes, count, kind, out + done, keep_here)) return 0;
        pos += block_bytes;
        done += count;
    }
    return 1;
}

}  // namespace

std::uint64_t it_compressed_end(const std::uint8_t* bytes, std::uint32_t size, std::uint64_t start,
                                std::uint32_t samples, int bytes_per_sample) {
    if (!bytes || samples == 0 || (bytes_per_sample != 1 && bytes_per_sample != 2)) return 0;
    const std::uint32_t block_samples = IT_BLOCK_BYTES / static_cast<std::uint32_t>(bytes_per_sample);
    std::uint64_t pos = start;
    for (std::uint32_t done = 0; done < samples;) {
        const std::uint32_t count = samples - done < block_samples ? samples - done : block_samples;
        if (pos > size || size - pos < BLOCK_COUNT_BYTES) return 0;
        const std::uint32_t block_bytes = bytes[pos] | (std::uint32_t{bytes[pos + 1]} << 8);
        pos += BLOCK_COUNT_BYTES;
        if (std::uint64_t{block_bytes} * 8 < count || size - pos < block_bytes) return 0;
        pos += block_bytes;
        done += count;
    }
    return pos;
}

int decode_it_compressed(const std::uint8_t* bytes, std::uint32_t size, std::uint64_t start, std::uint32_t samples,
                         int bytes_per_sample, ItCompression kind, void* out, std::uint32_t keep) {
    if (!out || it_compressed_end(bytes, size, start, samples, bytes_per_sample) == 0) return 0;
    if (keep > samples) keep = samples;
    if (bytes_per_sample == 1)
        return decode_channel<std::int8_t, 8>(bytes, start, samples, kind, static_cast<std::int8_t*>(out), keep);
    return decode_channel<std::int16_t, 16>(bytes, start, samples, kind, static_cast<std::int16_t*>(out), keep);
}

}  // namespace trk
