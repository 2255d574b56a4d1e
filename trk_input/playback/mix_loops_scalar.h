// The plain inner loops: the reference that every other set reproduces bit
// for bit, and the tails those sets leave over. Everything here is internal
// to each file that includes it: the AVX2 set's file is compiled for AVX2,
// and a shared copy of these functions made there could otherwise stand in
// for the plain one on a processor without AVX2.
#ifndef QX_TRK_MIX_LOOPS_SCALAR_H
#define QX_TRK_MIX_LOOPS_SCALAR_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mix_loops.h"

namespace trk {
namespace {

// The interpolation neighbours of sample j in 16-bit units.
struct Samples8 {
    static void read(const void* data, std::uint32_t j, std::int32_t* s0, std::int32_t* s1) {
        const auto* d = static_cast<const std::int8_t*>(data) + j;
        *s0 = d[0] * 256;
        *s1 = d[1] * 256;
    }
};
struct Samples16 {
    // Both neighbours as one little-endian 32-bit word.
    static void read(const void* data, std::uint32_t j, std::int32_t* s0, std::int32_t* s1) {
        std::uint32_t pair;
        std::memcpy(&pair, static_cast<const std::int16_t*>(data) + j, sizeof pair);
        *s0 = static_cast<std::int16_t>(pair & 0xFFFF);
        *s1 = static_cast<std::int16_t>(pair >> 16);
    }
};

template <typename Width, int SIDES>
std::uint32_t scalar_run(const void* data, std::uint32_t pos, std::uint32_t step, std::int32_t lv, std::int32_t rv,
                         std::int32_t* acc, int n, std::int32_t* last) {
    if (SIDES == SIDES_NONE) return pos + static_cast<std::uint32_t>(n) * step;
    std::int32_t out_left = last[0], out_right = last[1];
    for (int i = 0; i < n; ++i) {
        std::int32_t s0, s1;
        Width::read(data, pos >> 12, &s0, &s1);
        const std::int32_t f = static_cast<std::int32_t>(pos & 4095);
        const std::int32_t s = s0 + (((s1 - s0) * f) >> 12);
        if (SIDES & SIDES_LEFT) {
            out_left = (s * lv) >> 12;
            acc[2 * i] += out_left;
        }
        if (SIDES & SIDES_RIGHT) {
            out_right = (s * rv) >> 12;
            acc[2 * i + 1] += out_right;
        }
        pos += step;
    }
    last[0] = out_left;
    last[1] = out_right;
    return pos;
}

constexpr std::int32_t CLIP = 32767;

inline int scalar_store(const std::int32_t* acc, std::uint8_t* out, int k) {
    int clipped = 0;
    for (int i = 0; i < k; ++i) {
        std::int32_t side[2] = {acc[2 * i], acc[2 * i + 1]};
        for (std::int32_t& v : side) {
            if (v > CLIP) {
                v = CLIP;
                ++clipped;
            } else if (v < -CLIP) {
                v = -CLIP;
                ++clipped;
            }
        }
        const std::uint32_t word = (static_cast<std::uint32_t>(side[1]) << 16) | (static_cast<std::uint32_t>(side[0]) & 0xFFFF);
        std::memcpy(out + 4 * static_cast<std::size_t>(i), &word, sizeof word);
    }
    return clipped;
}

}  // namespace
}  // namespace trk

#endif
