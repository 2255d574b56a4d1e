// The AVX2 set of the inner mixing loops: eight frames at a time, the last
// few of a run in a group whose other lanes are masked off, with bit for bit
// the sums of the scalar set. This file alone is compiled for AVX2; the mixer
// calls into it only where the processor has AVX2 and the system saves the
// YMM registers. It shares nothing with the other files but the plain loops
// of mix_loops_scalar.h, which are internal to each file that includes them.
//
// The interpolation is the SSE2 set's: one multiply-add of the neighbour
// pair (s0, s1) with the weights (4096 - f, f), shifted down by 12. 8-bit
// samples enter as they are rather than times 256: (256 x) >> 12 is x >> 4
// exactly, so they are shifted down by 4. The volumes are another
// multiply-add: a lane holding s in its low 16 bits, multiplied and added
// with a lane holding the volume in its low 16 bits and 0 above, gives s x
// volume exactly (|s| <= 32768, |volume| <= 4096).
#include "mix_loops.h"

#if defined(__AVX2__)

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "mix_loops_scalar.h"

namespace trk {
namespace {

// Frames go into the lanes of a 256-bit register in the order 0 1 4 5 | 2 3
// 6 7, so that duplicating each interpolated value within its 128-bit half
// (unpack low and high) yields frames 0..3 and 4..7 as (left, right) pairs
// in the accumulator's order, with no move across the halves.
//
// A lane holds one frame's neighbour pair (s0, s1) as the low and high 16
// bits. Eight frames at up to one sample per frame lie within a window of
// nine samples, at up to two within seventeen: the window's pairs are built
// from two overlapping loads, and each lane picks its frame's pair by the
// frame's offset into the window. Faster steps read each pair on its own.

// The pairs at offsets 0..7 of `here` and `next`, the same bytes one sample
// later, as 32-bit lanes of two signed 16-bit values.
__m256i byte_pairs(__m128i here, __m128i next) {
    return _mm256_cvtepi8_epi16(_mm_unpacklo_epi8(here, next));
}

// Each lane's pair out of the pairs at offsets 0..7 (low) and 8..15 (high).
__m256i pick_of_sixteen(__m256i low, __m256i high, __m256i offsets) {
    const __m256i in_high = _mm256_cmpgt_epi32(offsets, _mm256_set1_epi32(7));
    return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, offsets),
                              _mm256_permutevar8x32_epi32(high, offsets), in_high);
}

struct Pairs8 {
    static constexpr int INTERPOLATION_SHIFT = 4;
    // Samples base..base + 8; offsets 0..7.
    static __m256i window9(const void* data, std::uint32_t base, __m256i offsets) {
        const auto* d = static_cast<const std::uint8_t*>(data) + base;
        const __m128i here = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d));
        const __m128i next = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + 1));
        return _mm256_permutevar8x32_epi32(byte_pairs(here, next), offsets);
    }
    // Samples base..base + 16; offsets 0..15.
    static __m256i window17(const void* data, std::uint32_t base, __m256i offsets) {
        const auto* d = static_cast<const std::uint8_t*>(data) + base;
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 1));
        return pick_of_sixteen(byte_pairs(here, next),
                               byte_pairs(_mm_unpackhi_epi64(here, here), _mm_unpackhi_epi64(next, next)), offsets);
    }
    // Any indices j0..j7, in frame order.
    static __m256i scattered(const void* data, const std::uint32_t* j) {
        const auto* d = static_cast<const std::uint8_t*>(data);
        std::uint16_t w[8];
        for (int k = 0; k < 8; ++k) std::memcpy(&w[k], d + j[k], 2);
        // Sixteen bytes (s0, s1 of each frame), widened to signed 16-bit
        // lanes.
        const __m128i bytes = _mm_setr_epi16(static_cast<short>(w[0]), static_cast<short>(w[1]),
                                             static_cast<short>(w[4]), static_cast<short>(w[5]),
                                             static_cast<short>(w[2]), static_cast<short>(w[3]),
                                             static_cast<short>(w[6]), static_cast<short>(w[7]));
        return _mm256_cvtepi8_epi16(bytes);
    }
};

struct Pairs16 {
    static constexpr int INTERPOLATION_SHIFT = 12;
    static __m256i window9(const void* data, std::uint32_t base, __m256i offsets) {
        const auto* d = static_cast<const std::int16_t*>(data) + base;
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 1));
        return _mm256_permutevar8x32_epi32(pairs(here, next), offsets);
    }
    static __m256i window17(const void* data, std::uint32_t base, __m256i offsets) {
        const auto* d = static_cast<const std::int16_t*>(data) + base;
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 1));
        const __m128i here8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 8));
        const __m128i next8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 9));
        return pick_of_sixteen(pairs(here, next), pairs(here8, next8), offsets);
    }
    static __m256i scattered(const void* data, const std::uint32_t* j) {
        const auto* d = static_cast<const std::int16_t*>(data);
        std::int32_t w[8];
        for (int k = 0; k < 8; ++k) std::memcpy(&w[k], d + j[k], 4);
        return _mm256_setr_epi32(w[0], w[1], w[4], w[5], w[2], w[3], w[6], w[7]);
    }

private:
    // The pairs at offsets 0..7 of eight samples and the eight after each.
    static __m256i pairs(__m128i here, __m128i next) {
        return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(here, next)),
                                       _mm_unpackhi_epi16(here, next), 1);
    }
};

// The volumes as multiply-add lanes, each 32 bits with the volume in the
// low 16 and 0 above: (left, right, left, ...) when both sides sound, the
// one side's volume in every lane when one does.
template <int SIDES>
__m256i volume_lanes(std::int32_t lv, std::int32_t rv) {
    if (SIDES == SIDES_LEFT) return _mm256_set1_epi32(lv & 0xFFFF);
    if (SIDES == SIDES_RIGHT) return _mm256_set1_epi32(rv & 0xFFFF);
    return _mm256_setr_epi32(lv & 0xFFFF, rv & 0xFFFF, lv & 0xFFFF, rv & 0xFFFF, lv & 0xFFFF, rv & 0xFFFF,
                             lv & 0xFFFF, rv & 0xFFFF);
}

// s0 x (4096 - f) + s1 x f, shifted down: the interpolated values.
template <int SHIFT>
__m256i interpolate8(__m256i pairs, __m256i positions) {
    const __m256i f = _mm256_and_si256(positions, _mm256_set1_epi32(4095));
    const __m256i weights = _mm256_or_si256(_mm256_slli_epi32(f, 16), _mm256_sub_epi32(_mm256_set1_epi32(4096), f));
    return _mm256_srai_epi32(_mm256_madd_epi16(pairs, weights), SHIFT);
}

// (s x volume) >> 12 for the lanes of a multiply-add.
__m256i scaled(__m256i s, __m256i volumes) { return _mm256_srai_epi32(_mm256_madd_epi16(s, volumes), 12); }

// The outputs of eight frames for the interpolated values s (in the lane
// order above) as the (left, right) pairs of frames 0..3 (low) and 4..7
// (high); a side that does not sound gets 0.
template <int SIDES>
void outputs8(__m256i s, __m256i volumes, __m256i* low, __m256i* high) {
    if (SIDES == SIDES_BOTH) {
        *low = scaled(_mm256_unpacklo_epi32(s, s), volumes);
        *high = scaled(_mm256_unpackhi_epi32(s, s), volumes);
        return;
    }
    const __m256i out = scaled(s, volumes), zero = _mm256_setzero_si256();
    *low = SIDES == SIDES_LEFT ? _mm256_unpacklo_epi32(out, zero) : _mm256_unpacklo_epi32(zero, out);
    *high = SIDES == SIDES_LEFT ? _mm256_unpackhi_epi32(out, zero) : _mm256_unpackhi_epi32(zero, out);
}

// Adds the eight frames' outputs to their pairs at acc.
template <int SIDES>
void mix8(__m256i s, __m256i volumes, std::int32_t* acc) {
    __m256i low, high;
    outputs8<SIDES>(s, volumes, &low, &high);
    auto* a = reinterpret_cast<__m256i*>(acc);
    _mm256_storeu_si256(a, _mm256_add_epi32(_mm256_loadu_si256(a), low));
    _mm256_storeu_si256(a + 1, _mm256_add_epi32(_mm256_loadu_si256(a + 1), high));
}

// The same for the first `frames` (1..7) of the eight only: the other lanes
// of acc are neither read nor written.
template <int SIDES>
void mix8_masked(__m256i s, __m256i volumes, std::int32_t* acc, int frames) {
    __m256i low, high;
    outputs8<SIDES>(s, volumes, &low, &high);
    const __m256i count = _mm256_set1_epi32(frames);
    const __m256i low_mask = _mm256_cmpgt_epi32(count, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
    const __m256i high_mask = _mm256_cmpgt_epi32(count, _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7));
    int* a = acc;
    _mm256_maskstore_epi32(a, low_mask, _mm256_add_epi32(_mm256_maskload_epi32(a, low_mask), low));
    _mm256_maskstore_epi32(a + 8, high_mask, _mm256_add_epi32(_mm256_maskload_epi32(a + 8, high_mask), high));
}

constexpr std::uint32_t SAMPLE_ONE = 4096;  // one sample in 20.12

// The lane of each frame of a group.
constexpr int LANE_OF_FRAME[8] = {0, 1, 4, 5, 2, 3, 6, 7};

// A run's frames from frame i on, in groups of eight and a last group of
// the one to seven left: fetch (pos, positions, frames) gives a group's
// pairs from the position of its first frame and the positions of all
// eight (in lane order), reading nothing for lanes from `frames` on that a
// frame of the run would not read. Keeps the last group's interpolated
// values for the run's last outputs.
struct Groups {
    std::uint32_t pos, step;
    __m256i positions;
    int i;
    __m256i last_values;
    int last_frames;

    template <int SHIFT, int SIDES, typename Fetch>
    void mix(int n, __m256i volumes, std::int32_t* acc, Fetch fetch) {
        const __m256i step8 = _mm256_set1_epi32(static_cast<int>(step * 8));
        for (; i + 8 <= n; i += 8) {
            last_values = interpolate8<SHIFT>(fetch(pos, positions, 8), positions);
            mix8<SIDES>(last_values, volumes, acc + 2 * i);
            positions = _mm256_add_epi32(positions, step8);
            pos += 8 * step;
            last_frames = 8;
        }
        if (i < n) {
            last_frames = n - i;
            last_values = interpolate8<SHIFT>(fetch(pos, positions, last_frames), positions);
            mix8_masked<SIDES>(last_values, volumes, acc + 2 * i, last_frames);
            pos += static_cast<std::uint32_t>(last_frames) * step;
            i = n;
        }
    }

    // The interpolated value of the run's last frame.
    std::int32_t last_value() const {
        std::int32_t values[8];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(values), last_values);
        return values[LANE_OF_FRAME[last_frames - 1]];
    }
};

// Each lane's offset from base: (position >> 12) - base.
__m256i offsets_from(__m256i positions, std::uint32_t base) {
    return _mm256_sub_epi32(_mm256_srli_epi32(positions, 12), _mm256_set1_epi32(static_cast<int>(base)));
}

// Groups of eight frames and a last group of the rest; n frames in all, the
// plain loop for runs of fewer than four.
template <typename Pairs, typename Width, int SIDES>
std::uint32_t avx2_run(const void* data, std::uint32_t pos, std::uint32_t step, std::int32_t lv, std::int32_t rv,
                       std::int32_t* acc, int n, std::int32_t* last) {
    if (SIDES == SIDES_NONE) return pos + static_cast<std::uint32_t>(n) * step;
    if (n < 4) return scalar_run<Width, SIDES>(data, pos, step, lv, rv, acc, n, last);
    const __m256i volumes = volume_lanes<SIDES>(lv, rv);
    const auto at = [pos, step](std::uint32_t k) { return static_cast<int>(pos + k * step); };
    Groups groups{pos, step, _mm256_setr_epi32(at(0), at(1), at(4), at(5), at(2), at(3), at(6), at(7)), 0,
                  _mm256_setzero_si256(), 0};
    // The run reads samples 0..last_read (the last frame's second
    // neighbour). A window starts at a group's first sample, or where it
    // ends at last_read when that is earlier; it still holds every frame of
    // the group, which lies within the window's width before last_read.
    const std::uint32_t last_read = ((pos + static_cast<std::uint32_t>(n - 1) * step) >> 12) + 1;
    if (step <= SAMPLE_ONE && last_read >= 8) {
        const std::uint32_t latest = last_read - 8;
        const auto window = [data, latest](std::uint32_t p, __m256i positions, int) {
            const std::uint32_t base = std::min(p >> 12, latest);
            return Pairs::window9(data, base, offsets_from(positions, base));
        };
        groups.mix<Pairs::INTERPOLATION_SHIFT, SIDES>(n, volumes, acc, window);
    } else if (step <= 2 * SAMPLE_ONE && last_read >= 16) {
        const std::uint32_t latest = last_read - 16;
        const auto window = [data, latest](std::uint32_t p, __m256i positions, int) {
            const std::uint32_t base = std::min(p >> 12, latest);
            return Pairs::window17(data, base, offsets_from(positions, base));
        };
        groups.mix<Pairs::INTERPOLATION_SHIFT, SIDES>(n, volumes, acc, window);
    } else {
        const auto separate = [data, step](std::uint32_t p, __m256i, int frames) {
            // One frame after the other (as scalar adds), the lanes past the
            // run's end reading its last frame's pair.
            std::uint32_t j[8];
            for (int k = 0; k < 8; ++k) {
                j[k] = p >> 12;
                if (k + 1 < frames) p += step;
            }
            return Pairs::scattered(data, j);
        };
        groups.mix<Pairs::INTERPOLATION_SHIFT, SIDES>(n, volumes, acc, separate);
    }
    // The last frame's outputs, for the declick record.
    const std::int32_t s = groups.last_value();
    if (SIDES & SIDES_LEFT) last[0] = (s * lv) >> 12;
    if (SIDES & SIDES_RIGHT) last[1] = (s * rv) >> 12;
    return groups.pos;
}

// Eight frames at a time: the saturating pack gives -32768..32767 (within
// each 128-bit half, which the permutation puts back in frame order), the
// maximum with -32767 the lower limit; the comparisons count the clipped
// sides (each true lane is -1).
int avx2_store(const std::int32_t* acc, std::uint8_t* out, int k) {
    if (k < 8) return scalar_store(acc, out, k);  // the ticks of a frame or two
    const __m256i high = _mm256_set1_epi32(CLIP), low = _mm256_set1_epi32(-CLIP);
    const __m256i floor16 = _mm256_set1_epi16(-CLIP);
    __m256i count = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= k; i += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + 2 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + 2 * i + 8));
        count = _mm256_add_epi32(count, _mm256_cmpgt_epi32(a, high));
        count = _mm256_add_epi32(count, _mm256_cmpgt_epi32(low, a));
        count = _mm256_add_epi32(count, _mm256_cmpgt_epi32(b, high));
        count = _mm256_add_epi32(count, _mm256_cmpgt_epi32(low, b));
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * static_cast<std::size_t>(i)),
                            _mm256_max_epi16(packed, floor16));
    }
    const __m128i sum4 = _mm_add_epi32(_mm256_castsi256_si128(count), _mm256_extracti128_si256(count, 1));
    const __m128i sum2 = _mm_add_epi32(sum4, _mm_unpackhi_epi64(sum4, sum4));
    const __m128i sum1 = _mm_add_epi32(sum2, _mm_srli_epi64(sum2, 32));
    const int clipped = -_mm_cvtsi128_si32(sum1);
    return clipped + scalar_store(acc + 2 * i, out + 4 * static_cast<std::size_t>(i), k - i);
}

constexpr MixKernels AVX2_KERNELS = {
    {{avx2_run<Pairs8, Samples8, SIDES_NONE>, avx2_run<Pairs8, Samples8, SIDES_LEFT>,
      avx2_run<Pairs8, Samples8, SIDES_RIGHT>, avx2_run<Pairs8, Samples8, SIDES_BOTH>},
     {avx2_run<Pairs16, Samples16, SIDES_NONE>, avx2_run<Pairs16, Samples16, SIDES_LEFT>,
      avx2_run<Pairs16, Samples16, SIDES_RIGHT>, avx2_run<Pairs16, Samples16, SIDES_BOTH>}},
    avx2_store,
};

}  // namespace

const MixKernels* const AVX2_MIX_KERNELS = &AVX2_KERNELS;

}  // namespace trk

#else

namespace trk {
const MixKernels* const AVX2_MIX_KERNELS = nullptr;
}  // namespace trk

#endif
