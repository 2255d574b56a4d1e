// Scalar transforms. Each length is its own template instance, so the
// lengths 4 to 32 compile to straight-line code and the longer ones recurse
// at compile time down to them; the decomposition is the same at every
// length. On x87 every butterfly is evaluated in extended precision and
// rounded to single precision where it is stored.
#include <cstddef>

#include "kernels/cosine_tables.h"
#include "kernels/dct.h"

namespace auq {

namespace {

using Index = std::ptrdiff_t;

template <int M>
struct ScalarDct {
    static constexpr Index N = Index(1) << M;
    static constexpr Index H = N / 2;

    // Sums and differences of mirrored inputs; the even outputs are the
    // half-length transform of the sums, the odd ones follow from the
    // half-length transform of the cosine-weighted differences by the
    // recurrence X[2k+1] = 2·Z[k] − X[2k−1].
    static void forward(float* out, Index s, float* x, float* work) {
        for (Index n = 0; n < H; ++n) {
            const float a = x[n];
            const float b = x[N - 1 - n];
            work[n] = a + b;
            work[H + n] = a - b;
        }
        ScalarDct<M - 1>::forward(out, 2 * s, work, x);
        const float* cosines = cosine_tables[M - 1];
        for (Index n = 0; n < H; ++n) work[H + n] *= cosines[n];
        ScalarDct<M - 1>::forward(out + s, 2 * s, work + H, work);
        float* odd = out + s;
        float previous = 2.0f * odd[0];
        odd[0] = previous;
        for (Index k = 1; k < H; ++k) {
            previous = 2.0f * odd[2 * k * s] - previous;
            odd[2 * k * s] = previous;
        }
    }

    // Even inputs: half-length inverse. Odd inputs: cosine-weighted,
    // half-length forward, then o[0] = 2F[0], o[k] = 2F[k] − o[k−1].
    // Butterflies in place, the mirrored pairs two at a time.
    static void inverse(float* out, const float* in, Index s, float* work) {
        ScalarDct<M - 1>::inverse(out, in, 2 * s, work);
        const float* cosines = cosine_tables[M - 1];
        for (Index k = 0; k < H; ++k) work[k] = in[(2 * k + 1) * s] * cosines[k];
        ScalarDct<M - 1>::forward(out + H, 1, work, work + H);
        float* odd = out + H;
        odd[0] = 2.0f * odd[0];
        for (Index k = 1; k < H; ++k) odd[k] = 2.0f * odd[k] - odd[k - 1];
        for (Index n = 0; n < H / 2; ++n) {
            const float e0 = out[n], o0 = out[H + n];
            const float e1 = out[H - 1 - n], o1 = out[N - 1 - n];
            out[n] = e0 + o0;
            out[N - 1 - n] = e0 - o0;
            out[H - 1 - n] = e1 + o1;
            out[H + n] = e1 - o1;
        }
    }
};

template <>
struct ScalarDct<2> {
    static void forward(float* out, Index s, float* x, float*) {
        const float w0 = x[0], w1 = x[1], w2 = x[2], w3 = x[3];
        const float t0 = w0 + w3, t1 = w1 + w2;
        const float u = w1 - w2, v = w0 - w3;
        const float c1 = cosine_tables[1][0], c3 = cosine_tables[1][1];
        const float odd1 = v * c1 + u * c3;
        out[0] = (t0 + t1) * 0.5f;
        out[2 * s] = static_cast<float>((t0 - t1) * COS_QUARTER_PI);
        out[s] = odd1;
        out[3 * s] = static_cast<float>((v * c1 - u * c3) * TWO_COS_QUARTER_PI - odd1);
    }

    // The same decomposition unrolled: 2-point inverse of X0, X2; the odd
    // inputs weighted, 2-point forward, recurrence; butterflies.
    static void inverse(float* out, const float* in, Index s, float*) {
        const float x0 = in[0], x1 = in[s], x2 = in[2 * s], x3 = in[3 * s];
        const float half = static_cast<float>(x2 * COS_QUARTER_PI);
        const float e0 = x0 + half, e1 = x0 - half;
        const float w0 = x1 * cosine_tables[1][0], w1 = x3 * cosine_tables[1][1];
        const float o0 = w0 + w1;
        const float o1 = static_cast<float>((w0 - w1) * TWO_COS_QUARTER_PI - o0);
        out[0] = e0 + o0;
        out[3] = e0 - o0;
        out[1] = e1 + o1;
        out[2] = e1 - o1;
    }
};

using ForwardFn = void (*)(float*, Index, float*, float*);
using InverseFn = void (*)(float*, const float*, Index, float*);

template <int... M>
struct Tables {
    static constexpr ForwardFn forward[] = {ScalarDct<M>::forward...};
    static constexpr InverseFn inverse[] = {ScalarDct<M>::inverse...};
};
using ScalarTables = Tables<2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12>;

}  // namespace

void forward_dct_scalar(float* output, int stride, float* input, float* work, int m) {
    if (m < DCT_MIN_DEGREE || m > DCT_MAX_DEGREE) return;
    ScalarTables::forward[m - DCT_MIN_DEGREE](output, stride, input, work);
}

void inverse_dct_scalar(float* output, const float* input, int stride, float* work, int m) {
    if (m < DCT_MIN_DEGREE || m > DCT_MAX_DEGREE) return;
    ScalarTables::inverse[m - DCT_MIN_DEGREE](output, input, stride, work);
}

}  // namespace auq
