#include <cmath>
#include <cstddef>

#include "kernels/dct.h"

namespace auq {

void store_pcm16_scalar(std::int16_t* output, int stride, const float* input, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const float v = input[i];
        std::int16_t sample;
        // Saturate before converting: a float outside the integer range
        // (or NaN) has no defined conversion. 32767.5 would round to 32768
        // and saturate to 32767 anyway.
        if (v >= 32767.0f)
            sample = 32767;
        else if (v <= -32768.0f)
            sample = -32768;
        else if (!(v == v))
            sample = 0;
        else
            sample = static_cast<std::int16_t>(std::lrint(v));  // to nearest, ties to even
        output[static_cast<std::ptrdiff_t>(i) * stride] = sample;
    }
}

}  // namespace auq
