// SSE transforms and PCM store: four single-precision values at a time,
// 4-point transforms as products with DCT4_MATRIX and IDCT4_MATRIX.
//
// On 32-bit x86 this file alone is compiled with -msse -mfpmath=sse, and
// nothing in it may run unless processor_features has FEATURE_SSE, so that
// the rest of the library still runs on a processor without SSE. It
// therefore includes no header with inline functions that another file
// could share: every helper is file-local.
//
// The decomposition is the scalar one; only the memory layout differs. The
// half-length transforms write contiguous halves, which the caller then
// interleaves (forward) or reads back (inverse, whose even inputs are first
// gathered into the upper half of its output), so every inner loop runs on
// contiguous vectors.
#include <cstddef>
#include <cstdint>

#include "kernels/cosine_tables.h"
#include "kernels/dct.h"

#if defined(__SSE__)
#include <xmmintrin.h>

namespace auq {

namespace {

using Index = std::ptrdiff_t;

inline __m128 reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Σ over r of x[r]·row r of a row-major 4 × 4 matrix.
inline __m128 product4(__m128 x, const float* matrix) {
    __m128 r = _mm_mul_ps(_mm_shuffle_ps(x, x, 0x00), _mm_load_ps(matrix));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_shuffle_ps(x, x, 0x55), _mm_load_ps(matrix + 4)));
    r = _mm_add_ps(r, _mm_mul_ps(_mm_shuffle_ps(x, x, 0xAA), _mm_load_ps(matrix + 8)));
    return _mm_add_ps(r, _mm_mul_ps(_mm_shuffle_ps(x, x, 0xFF), _mm_load_ps(matrix + 12)));
}

inline __m128 load_strided(const float* p, Index s) {
    if (s == 1) return _mm_loadu_ps(p);
    return _mm_setr_ps(p[0], p[s], p[2 * s], p[3 * s]);
}

inline void store_strided(float* p, Index s, __m128 v) {
    if (s == 1) {
        _mm_storeu_ps(p, v);
        return;
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    p[0] = lanes[0];
    p[s] = lanes[1];
    p[2 * s] = lanes[2];
    p[3 * s] = lanes[3];
}

// Y[0] = 2·Z[0]; Y[k] = 2·Z[k] − Y[k−1], in place, four at a time
// (count % 4 == 0). With w = 2·Z with every other sign flipped and P its
// running sum within the four, Y[k+j] = (−1)^j·(P_j − Y[k−1]); only one
// subtraction per four values waits for the value before them.
inline void odd_recurrence(float* z, Index count) {
    const __m128 alternate = _mm_setr_ps(0.0f, -0.0f, 0.0f, -0.0f);
    const __m128 zero = _mm_setzero_ps();
    __m128 carry = _mm_setzero_ps();  // Y[k−1] in every lane; Y[−1] = 0
    for (Index k = 0; k < count; k += 4) {
        const __m128 w = _mm_xor_ps(_mm_add_ps(_mm_loadu_ps(z + k), _mm_loadu_ps(z + k)), alternate);
        const __m128 t = _mm_add_ps(w, _mm_move_ss(_mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 1, 0, 0)), zero));
        const __m128 p = _mm_add_ps(t, _mm_movelh_ps(zero, t));
        _mm_storeu_ps(z + k, _mm_xor_ps(_mm_sub_ps(p, carry), alternate));
        carry = _mm_sub_ps(carry, _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3)));
    }
}

// out[2k·s] = even[k], out[(2k+1)·s] = odd[k] for k < count (count % 4 == 0).
inline void interleave(float* out, Index s, const float* even, const float* odd, Index count) {
    if (s == 1) {
        for (Index k = 0; k < count; k += 4) {
            const __m128 e = _mm_loadu_ps(even + k), o = _mm_loadu_ps(odd + k);
            _mm_storeu_ps(out + 2 * k, _mm_unpacklo_ps(e, o));
            _mm_storeu_ps(out + 2 * k + 4, _mm_unpackhi_ps(e, o));
        }
        return;
    }
    for (Index k = 0; k < count; ++k) {
        out[2 * k * s] = even[k];
        out[(2 * k + 1) * s] = odd[k];
    }
}

template <int M>
struct SseDct {
    static constexpr Index N = Index(1) << M;
    static constexpr Index H = N / 2;

    static void forward(float* out, Index s, float* x, float* work) {
        const float* cosines = cosine_tables[M - 1];
        for (Index n = 0; n < H; n += 4) {
            const __m128 a = _mm_loadu_ps(x + n);
            const __m128 b = reversed(_mm_loadu_ps(x + N - 4 - n));
            _mm_storeu_ps(work + n, _mm_add_ps(a, b));
            _mm_storeu_ps(work + H + n, _mm_mul_ps(_mm_sub_ps(a, b), _mm_load_ps(cosines + n)));
        }
        SseDct<M - 1>::forward(x, 1, work, x + H);
        SseDct<M - 1>::forward(work, 1, work + H, x + H);
        odd_recurrence(work, H);
        interleave(out, s, x, work, H);
    }

    static void inverse(float* out, const float* in, Index s, float* work) {
        const float* cosines = cosine_tables[M - 1];
        float* evens = out + H;
        if (s == 1) {
            for (Index k = 0; k < H; k += 4) {
                const __m128 v0 = _mm_loadu_ps(in + 2 * k), v1 = _mm_loadu_ps(in + 2 * k + 4);
                _mm_storeu_ps(evens + k, _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)));
                const __m128 odd = _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1));
                _mm_storeu_ps(work + k, _mm_mul_ps(odd, _mm_load_ps(cosines + k)));
            }
        } else {
            for (Index k = 0; k < H; ++k) {
                evens[k] = in[2 * k * s];
                work[k] = in[(2 * k + 1) * s] * cosines[k];
            }
        }
        SseDct<M - 1>::inverse(out, evens, 1, work + H);
        SseDct<M - 1>::forward(out + H, 1, work, work + H);
        odd_recurrence(out + H, H);
        for (Index n = 0; n < H / 2; n += 4) {
            const __m128 ea = _mm_loadu_ps(out + n), oa = _mm_loadu_ps(out + H + n);
            const __m128 eb = _mm_loadu_ps(out + H - 4 - n), ob = _mm_loadu_ps(out + N - 4 - n);
            _mm_storeu_ps(out + n, _mm_add_ps(ea, oa));
            _mm_storeu_ps(out + N - 4 - n, reversed(_mm_sub_ps(ea, oa)));
            _mm_storeu_ps(out + H - 4 - n, _mm_add_ps(eb, ob));
            _mm_storeu_ps(out + H + n, reversed(_mm_sub_ps(eb, ob)));
        }
    }
};

// Length 8: everything stays in registers; the input is left unchanged.
template <>
struct SseDct<3> {
    static void forward(float* out, Index s, float* x, float*) {
        const __m128 a = _mm_loadu_ps(x);
        const __m128 b = reversed(_mm_loadu_ps(x + 4));
        const __m128 even = product4(_mm_add_ps(a, b), DCT4_MATRIX);
        const __m128 diff = _mm_mul_ps(_mm_sub_ps(a, b), _mm_load_ps(cosine_tables[2]));
        alignas(16) float e[4], z[4];
        _mm_store_ps(e, even);
        _mm_store_ps(z, product4(diff, DCT4_MATRIX));
        odd_recurrence(z, 4);
        interleave(out, s, e, z, 4);
    }

    static void inverse(float* out, const float* in, Index s, float*) {
        const __m128 v0 = load_strided(in, s), v1 = load_strided(in + 4 * s, s);
        const __m128 even = product4(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)), IDCT4_MATRIX);
        const __m128 odd = _mm_mul_ps(_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)),
                                      _mm_load_ps(cosine_tables[2]));
        alignas(16) float o[4];
        _mm_store_ps(o, product4(odd, DCT4_MATRIX));
        odd_recurrence(o, 4);
        const __m128 ov = _mm_load_ps(o);
        _mm_storeu_ps(out, _mm_add_ps(even, ov));
        _mm_storeu_ps(out + 4, reversed(_mm_sub_ps(even, ov)));
    }
};

template <>
struct SseDct<2> {
    static void forward(float* out, Index s, float* x, float*) {
        store_strided(out, s, product4(_mm_loadu_ps(x), DCT4_MATRIX));
    }
    static void inverse(float* out, const float* in, Index s, float*) {
        _mm_storeu_ps(out, product4(load_strided(in, s), IDCT4_MATRIX));
    }
};

using ForwardFn = void (*)(float*, Index, float*, float*);
using InverseFn = void (*)(float*, const float*, Index, float*);

template <int... M>
struct Tables {
    static constexpr ForwardFn forward[] = {SseDct<M>::forward...};
    static constexpr InverseFn inverse[] = {SseDct<M>::inverse...};
};
using SseTables = Tables<2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12>;

}  // namespace

void forward_dct_sse(float* output, int stride, float* input, float* work, int m) {
    if (m < DCT_MIN_DEGREE || m > DCT_MAX_DEGREE) return;
    SseTables::forward[m - DCT_MIN_DEGREE](output, stride, input, work);
}

void inverse_dct_sse(float* output, const float* input, int stride, float* work, int m) {
    if (m < DCT_MIN_DEGREE || m > DCT_MAX_DEGREE) return;
    SseTables::inverse[m - DCT_MIN_DEGREE](output, input, stride, work);
}

// Four samples at a time: saturated in single precision (NaN to 0 first),
// converted by cvtps2pi, which rounds as MXCSR says (to nearest, ties to
// even), and packed to 16 bits. The MMX state is emptied before returning,
// so that x87 code may follow.
void store_pcm16_sse(std::int16_t* output, int stride, const float* input, std::uint32_t count) {
    const __m128 high = _mm_set1_ps(32767.0f), low = _mm_set1_ps(-32768.0f);
    const std::ptrdiff_t step = stride;
    std::uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        __m128 v = _mm_loadu_ps(input + i);
        v = _mm_and_ps(v, _mm_cmpord_ps(v, v));
        v = _mm_max_ps(_mm_min_ps(v, high), low);
        const __m64 packed = _mm_packs_pi32(_mm_cvtps_pi32(v), _mm_cvtps_pi32(_mm_movehl_ps(v, v)));
        std::int16_t* out = output + static_cast<std::ptrdiff_t>(i) * step;
        out[0] = static_cast<std::int16_t>(_mm_extract_pi16(packed, 0));
        out[step] = static_cast<std::int16_t>(_mm_extract_pi16(packed, 1));
        out[2 * step] = static_cast<std::int16_t>(_mm_extract_pi16(packed, 2));
        out[3 * step] = static_cast<std::int16_t>(_mm_extract_pi16(packed, 3));
    }
    _mm_empty();
    const __m128 high1 = _mm_set_ss(32767.0f), low1 = _mm_set_ss(-32768.0f);
    for (; i < count; ++i) {
        __m128 v = _mm_load_ss(input + i);
        v = _mm_and_ps(v, _mm_cmpord_ss(v, v));
        v = _mm_max_ss(_mm_min_ss(v, high1), low1);
        output[static_cast<std::ptrdiff_t>(i) * step] = static_cast<std::int16_t>(_mm_cvt_ss2si(v));
    }
}

}  // namespace auq

#else  // no SSE on this target: the "SSE" entry points are the scalar ones

namespace auq {

void forward_dct_sse(float* output, int stride, float* input, float* work, int m) {
    forward_dct_scalar(output, stride, input, work, m);
}
void inverse_dct_sse(float* output, const float* input, int stride, float* work, int m) {
    inverse_dct_scalar(output, input, stride, work, m);
}
void store_pcm16_sse(std::int16_t* output, int stride, const float* input, std::uint32_t count) {
    store_pcm16_scalar(output, stride, input, count);
}

}  // namespace auq

#endif
