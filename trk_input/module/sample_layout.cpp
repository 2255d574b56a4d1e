/*
 * Allocates zeroed sample memory and finishes decoded samples in place, as 8- or 16-bit data by
 * play_flags, which must be set beforehand.
 */
#include "sample_layout.h"

#include <cstddef>
#include <cstdlib>
#include <limits>

namespace trk {

void* allocate_zeroed(std::uint64_t bytes) {
    // Tested before the cast, which on a 32-bit host would turn 2^32 + 16 bytes into 16.
    if (bytes == 0 || bytes > std::numeric_limits<std::size_t>::max()) return nullptr;
    return std::calloc(1, static_cast<std::size_t>(bytes));
}

template <typename T>
static void lay_out(T* data, Sample* sample, std::int32_t file_samples) {
    if (sample->play_flags & SAMPLE_LOOPED) {
        sample->length = sample->loop_start + sample->loop_length;
        // Overwrites any sample decoded after the loop: start 10 and length 20 copy sample 10 to
        // 30.
        data[sample->length] = data[sample->loop_start];
        return;
    }
    // v / 4096 and v / 64 are arithmetic shifts: negative values round
    // towards minus infinity, so a tail from -100 begins -100, -99, -97.
    std::int32_t v = (file_samples > 0 ? std::int32_t{data[file_samples - 1]} : 0) * 4096;
    for (int k = 0; k < FADE_TAIL_SAMPLES; ++k) {
        data[file_samples + k] = static_cast<T>(v >> 12);
        v -= v >> 6;
    }
    // One less than the samples stored, so data[length] is still tail: 1000 samples give 1255, the
    // last index written.
    sample->length = file_samples + FADE_TAIL_SAMPLES - 1;
}

void lay_out_sample(Sample* sample, std::int32_t file_samples) {
    if (sample->play_flags & SAMPLE_16BIT)
        lay_out(static_cast<std::int16_t*>(sample->data), sample, file_samples);
    else
        lay_out(static_cast<std::int8_t*>(sample->data), sample, file_samples);
}

}  // namespace trk
