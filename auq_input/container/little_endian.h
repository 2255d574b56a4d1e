// Little-endian integers in byte arrays: every field of the container, and
// of the WAV files the tools read and write, is stored this way.
#ifndef QX_AUQ_CONTAINER_LITTLE_ENDIAN_H
#define QX_AUQ_CONTAINER_LITTLE_ENDIAN_H

#include <cstdint>

namespace auq {

inline std::uint16_t load_u16le(const std::uint8_t* b) {
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

inline std::uint32_t load_u32le(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

inline std::uint64_t load_u64le(const std::uint8_t* b) {
    return static_cast<std::uint64_t>(load_u32le(b + 4)) << 32 | load_u32le(b);
}

inline void store_u16le(std::uint8_t* b, std::uint16_t v) {
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void store_u32le(std::uint8_t* b, std::uint32_t v) {
    store_u16le(b, static_cast<std::uint16_t>(v));
    store_u16le(b + 2, static_cast<std::uint16_t>(v >> 16));
}

inline void store_u64le(std::uint8_t* b, std::uint64_t v) {
    store_u32le(b, static_cast<std::uint32_t>(v));
    store_u32le(b + 4, static_cast<std::uint32_t>(v >> 32));
}

// Appends to a byte container (std::vector<std::uint8_t>, std::string).
template <class Bytes>
void append_u16le(Bytes& out, std::uint16_t v) {
    using Byte = typename Bytes::value_type;
    out.push_back(static_cast<Byte>(v & 0xFF));
    out.push_back(static_cast<Byte>(v >> 8));
}

template <class Bytes>
void append_u32le(Bytes& out, std::uint32_t v) {
    append_u16le(out, static_cast<std::uint16_t>(v));
    append_u16le(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace auq

#endif
