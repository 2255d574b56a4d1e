// Each call picks its variant from the feature word, so one build runs on
// processors with and without SSE.
#include "kernels/dct.h"
#include "kernels/startup.h"

namespace auq {

void store_pcm16(std::int16_t* output, int stride, const float* input, std::uint32_t count) {
    if (processor_features & FEATURE_SSE)
        store_pcm16_sse(output, stride, input, count);
    else
        store_pcm16_scalar(output, stride, input, count);
}

void inverse_dct(float* output, const float* input, int stride, float* work, int m) {
    if (processor_features & FEATURE_SSE)
        inverse_dct_sse(output, input, stride, work, m);
    else
        inverse_dct_scalar(output, input, stride, work, m);
}

void forward_dct(float* output, int stride, float* input, float* work, int m) {
    if (processor_features & FEATURE_SSE)
        forward_dct_sse(output, stride, input, work, m);
    else
        forward_dct_scalar(output, stride, input, work, m);
}

}  // namespace auq
