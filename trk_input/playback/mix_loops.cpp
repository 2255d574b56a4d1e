// The scalar and SSE2 sets of the inner mixing loops, and the choice among
// the sets (the AVX2 set is in mix_loops_avx2.cpp). The interpolation
// s0 + (((s1 - s0) x f) >> 12) equals (s0 x (4096 - f) + s1 x f) >> 12,
// because s0 x 4096 is a multiple of 4096; the SSE2 loops use that second
// form, one multiply-add of 16-bit pairs per frame, and produce bit for bit
// the sums of the scalar loops.
#include "mix_loops.h"

#include <cstring>

#include "mix_loops_scalar.h"
#include "player.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define QX_TRK_HAVE_SSE2_LOOPS 1
#endif

namespace trk {
namespace {

#ifdef QX_TRK_HAVE_SSE2_LOOPS

#if defined(__SSE2__)
#define QX_TRK_SSE2
#else
#define QX_TRK_SSE2 __attribute__((target("sse2")))
#endif

// Four frames' neighbour pairs as eight 16-bit lanes (s0, s1, s0, s1, ...).
struct Gather8 {
    QX_TRK_SSE2 static __m128i pairs(const void* data, std::uint32_t j0, std::uint32_t j1, std::uint32_t j2,
                                     std::uint32_t j3) {
        const auto* d = static_cast<const std::uint8_t*>(data);
        std::uint16_t w0, w1, w2, w3;
        std::memcpy(&w0, d + j0, 2);
        std::memcpy(&w1, d + j1, 2);
        std::memcpy(&w2, d + j2, 2);
        std::memcpy(&w3, d + j3, 2);
        const __m128i low = _mm_cvtsi32_si128(static_cast<int>(w0 | (std::uint32_t{w1} << 16)));
        const __m128i high = _mm_cvtsi32_si128(static_cast<int>(w2 | (std::uint32_t{w3} << 16)));
        // Bytes b into the upper half of 16-bit lanes: b x 256, signed.
        return _mm_unpacklo_epi8(_mm_setzero_si128(), _mm_unpacklo_epi32(low, high));
    }
};
struct Gather16 {
    QX_TRK_SSE2 static __m128i pairs(const void* data, std::uint32_t j0, std::uint32_t j1, std::uint32_t j2,
                                     std::uint32_t j3) {
        const auto* d = static_cast<const std::int16_t*>(data);
        std::int32_t w0, w1, w2, w3;
        std::memcpy(&w0, d + j0, 4);
        std::memcpy(&w1, d + j1, 4);
        std::memcpy(&w2, d + j2, 4);
        std::memcpy(&w3, d + j3, 4);
        return _mm_set_epi32(w3, w2, w1, w0);
    }
};

template <typename Gather, typename Width, int SIDES>
QX_TRK_SSE2 std::uint32_t sse2_run(const void* data, std::uint32_t pos, std::uint32_t step, std::int32_t lv,
                                   std::int32_t rv, std::int32_t* acc, int n, std::int32_t* last) {
    if (SIDES == SIDES_NONE) return pos + static_cast<std::uint32_t>(n) * step;
    // Runs shorter than one group of four go straight to the scalar loop.
    if (n < 4) return scalar_run<Width, SIDES>(data, pos, step, lv, rv, acc, n, last);
    // A silent side multiplies by 0 and adds 0, which leaves its sums alone.
    const short left = static_cast<short>((SIDES & SIDES_LEFT) ? lv : 0);
    const short right = static_cast<short>((SIDES & SIDES_RIGHT) ? rv : 0);
    const __m128i volumes = _mm_set_epi16(right, left, right, left, right, left, right, left);
    const __m128i fraction_mask = _mm_set1_epi32(4095);
    const __m128i unity = _mm_set1_epi32(4096);
    const __m128i step4 = _mm_set1_epi32(static_cast<int>(step * 4));
    __m128i positions = _mm_set_epi32(static_cast<int>(pos + 3 * step), static_cast<int>(pos + 2 * step),
                                      static_cast<int>(pos + step), static_cast<int>(pos));
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const std::uint32_t p1 = pos + step, p2 = p1 + step, p3 = p2 + step;
        const __m128i pairs = Gather::pairs(data, pos >> 12, p1 >> 12, p2 >> 12, p3 >> 12);
        pos = p3 + step;
        // Weights (4096 - f, f) as 16-bit pairs.
        const __m128i f = _mm_and_si128(positions, fraction_mask);
        const __m128i weights = _mm_or_si128(_mm_slli_epi32(f, 16), _mm_sub_epi32(unity, f));
        const __m128i s = _mm_srai_epi32(_mm_madd_epi16(pairs, weights), 12);
        // s lies in -32768..32767: the pack is exact.
        const __m128i s16 = _mm_packs_epi32(s, s);
        const __m128i doubled = _mm_unpacklo_epi16(s16, s16);
        const __m128i low = _mm_mullo_epi16(doubled, volumes);
        const __m128i high = _mm_mulhi_epi16(doubled, volumes);
        const __m128i out01 = _mm_srai_epi32(_mm_unpacklo_epi16(low, high), 12);
        const __m128i out23 = _mm_srai_epi32(_mm_unpackhi_epi16(low, high), 12);
        __m128i* a = reinterpret_cast<__m128i*>(acc + 2 * i);
        _mm_storeu_si128(a, _mm_add_epi32(_mm_loadu_si128(a), out01));
        _mm_storeu_si128(a + 1, _mm_add_epi32(_mm_loadu_si128(a + 1), out23));
        positions = _mm_add_epi32(positions, step4);
    }
    if (i < n) return scalar_run<Width, SIDES>(data, pos, step, lv, rv, acc + 2 * i, n - i, last);
    // The last frame's outputs, for the declick record.
    std::int32_t s0, s1;
    const std::uint32_t last_pos = pos - step;
    Width::read(data, last_pos >> 12, &s0, &s1);
    const std::int32_t s = s0 + (((s1 - s0) * static_cast<std::int32_t>(last_pos & 4095)) >> 12);
    if (SIDES & SIDES_LEFT) last[0] = (s * lv) >> 12;
    if (SIDES & SIDES_RIGHT) last[1] = (s * rv) >> 12;
    return pos;
}

// Four frames at a time: the saturating pack gives -32768..32767, the
// maximum with -32767 the lower limit; the comparisons count the clipped
// sides (each true lane is -1).
QX_TRK_SSE2 int sse2_store(const std::int32_t* acc, std::uint8_t* out, int k) {
    if (k < 4) return scalar_store(acc, out, k);  // the ticks of a frame or two
    const __m128i high = _mm_set1_epi32(CLIP), low = _mm_set1_epi32(-CLIP);
    const __m128i floor16 = _mm_set1_epi16(-CLIP);
    __m128i count = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= k; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + 2 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(acc + 2 * i + 4));
        count = _mm_add_epi32(count, _mm_cmpgt_epi32(a, high));
        count = _mm_add_epi32(count, _mm_cmplt_epi32(a, low));
        count = _mm_add_epi32(count, _mm_cmpgt_epi32(b, high));
        count = _mm_add_epi32(count, _mm_cmplt_epi32(b, low));
        const __m128i words = _mm_max_epi16(_mm_packs_epi32(a, b), floor16);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * static_cast<std::size_t>(i)), words);
    }
    alignas(16) std::int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), count);
    const int clipped = -(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
    return clipped + scalar_store(acc + 2 * i, out + 4 * static_cast<std::size_t>(i), k - i);
}

const MixKernels SSE2_KERNELS = {
    {{sse2_run<Gather8, Samples8, SIDES_NONE>, sse2_run<Gather8, Samples8, SIDES_LEFT>,
      sse2_run<Gather8, Samples8, SIDES_RIGHT>, sse2_run<Gather8, Samples8, SIDES_BOTH>},
     {sse2_run<Gather16, Samples16, SIDES_NONE>, sse2_run<Gather16, Samples16, SIDES_LEFT>,
      sse2_run<Gather16, Samples16, SIDES_RIGHT>, sse2_run<Gather16, Samples16, SIDES_BOTH>}},
    sse2_store,
};

#endif  // QX_TRK_HAVE_SSE2_LOOPS

}  // namespace

const MixKernels SCALAR_MIX_KERNELS = {
    {{scalar_run<Samples8, SIDES_NONE>, scalar_run<Samples8, SIDES_LEFT>, scalar_run<Samples8, SIDES_RIGHT>,
      scalar_run<Samples8, SIDES_BOTH>},
     {scalar_run<Samples16, SIDES_NONE>, scalar_run<Samples16, SIDES_LEFT>, scalar_run<Samples16, SIDES_RIGHT>,
      scalar_run<Samples16, SIDES_BOTH>}},
    scalar_store,
};

#ifdef QX_TRK_HAVE_SSE2_LOOPS
const MixKernels* const SSE2_MIX_KERNELS = &SSE2_KERNELS;
#else
const MixKernels* const SSE2_MIX_KERNELS = nullptr;
#endif

const MixKernels& mix_kernels_for(std::uint32_t features) {
    if ((features & MIX_FEATURE_AVX2) && AVX2_MIX_KERNELS) return *AVX2_MIX_KERNELS;
#ifdef QX_TRK_HAVE_SSE2_LOOPS
    if (features & MIX_FEATURE_SSE2) return SSE2_KERNELS;
#endif
    return SCALAR_MIX_KERNELS;
}

}  // namespace trk
