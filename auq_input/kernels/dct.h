// The transforms of the lossy synthesis and the PCM store. Lengths are
// N = 2^m for m = 2..12; with m outside that range a transform writes
// nothing. Every transform takes a work area of N floats that must not
// overlap its input or output. Nothing here allocates or computes a cosine:
// all constants come from build_cosine_tables, which must have run.
#ifndef QX_AUQ_KERNELS_DCT_H
#define QX_AUQ_KERNELS_DCT_H

#include <cstdint>

namespace auq {

inline constexpr int DCT_MIN_DEGREE = 2;
inline constexpr int DCT_MAX_DEGREE = 12;

// DCT-III with all weights 1:
//   output[n] = sum over k of input[k·stride]·cos(π(2n+1)k / 2N), n = 0..N−1.
// The input is left unchanged; output is N contiguous floats. Uses the SSE
// variant when processor_features has FEATURE_SSE, the scalar one otherwise.
void inverse_dct(float* output, const float* input, int stride, float* work, int m);
void inverse_dct_scalar(float* output, const float* input, int stride, float* work, int m);
void inverse_dct_sse(float* output, const float* input, int stride, float* work, int m);

// DCT-II with the DC term halved:
//   output[k·stride] = c_k · sum over n of input[n]·cos(π(2n+1)k / 2N),
// c_0 = 1/2, c_k = 1 otherwise. From N = 16 on the input serves as scratch
// and is overwritten; lengths 4 and 8 leave it unchanged. inverse_dct of its
// output gives (N/2)·input. The SSE variant may only run with FEATURE_SSE.
void forward_dct(float* output, int stride, float* input, float* work, int m);
void forward_dct_scalar(float* output, int stride, float* input, float* work, int m);
void forward_dct_sse(float* output, int stride, float* input, float* work, int m);

// output[i·stride] = input[i] rounded to nearest, ties to even, saturated
// to −32768..32767, for i = 0..count−1. Infinities saturate; NaN stores 0.
void store_pcm16(std::int16_t* output, int stride, const float* input, std::uint32_t count);
void store_pcm16_scalar(std::int16_t* output, int stride, const float* input, std::uint32_t count);
void store_pcm16_sse(std::int16_t* output, int stride, const float* input, std::uint32_t count);

}  // namespace auq

#endif
