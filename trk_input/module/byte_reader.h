// The one way the loaders read a file: a cursor over a span of bytes that
// never leaves the span. A read past the end yields zeros, leaves the cursor
// at the end and sets a sticky overrun flag, so that a loader reads a whole
// record and checks once.
#ifndef QX_TRK_BYTE_READER_H
#define QX_TRK_BYTE_READER_H

#include <cstdint>
#include <cstring>

namespace trk {

class ByteReader {
public:
    ByteReader(const std::uint8_t* bytes, std::uint32_t size) : bytes_(bytes), size_(bytes ? size : 0) {}

    std::uint32_t position() const { return position_; }
    std::uint32_t size() const { return size_; }
    std::uint32_t remaining() const { return size_ - position_; }
    bool overrun() const { return overrun_; }
    const std::uint8_t* here() const { return bytes_ + position_; }

    // Absolute move. Sizes from the file are 32-bit and added in 64 bits by
    // the callers, so a target beyond the span (never a wrapped one) fails.
    bool seek(std::uint64_t target) {
        if (target > size_) {
            position_ = size_;
            overrun_ = true;
            return false;
        }
        position_ = static_cast<std::uint32_t>(target);
        return true;
    }
    bool skip(std::uint64_t count) { return seek(std::uint64_t{position_} + count); }

    // A reader over the next `count` bytes, which this one skips; the part
    // beyond the end is cut off (and this reader records the overrun).
    ByteReader sub(std::uint32_t count) {
        const std::uint32_t take = count <= remaining() ? count : remaining();
        ByteReader inner(here(), take);
        skip(count);
        return inner;
    }

    std::uint8_t u8() {
        if (position_ >= size_) {
            overrun_ = true;
            return 0;
        }
        return bytes_[position_++];
    }
    std::uint16_t u16le() {
        const std::uint16_t lo = u8();
        return static_cast<std::uint16_t>(lo | (u8() << 8));
    }
    std::uint16_t u16be() {
        const std::uint16_t hi = u8();
        return static_cast<std::uint16_t>((hi << 8) | u8());
    }
    std::uint32_t u32le() {
        const std::uint32_t lo = u16le();
        return lo | (std::uint32_t{u16le()} << 16);
    }

    // Copies count bytes; the part beyond the end reads as zeros.
    void copy(void* out, std::uint32_t count) {
        const std::uint32_t take = count <= remaining() ? count : remaining();
        if (take) std::memcpy(out, here(), take);
        if (take < count) {
            std::memset(static_cast<std::uint8_t*>(out) + take, 0, count - take);
            overrun_ = true;
        }
        position_ += take;
    }

    // A fixed-width text field: `width` bytes into out, then a NUL.
    void text(char* out, std::uint32_t width) {
        copy(out, width);
        out[width] = '\0';
    }

private:
    const std::uint8_t* bytes_;
    std::uint32_t size_;
    std::uint32_t position_ = 0;
    bool overrun_ = false;
};

}  // namespace trk

#endif
