// Helpers that both loaders share: zeroed allocation with a 64-bit size, and
// the layout that lets the mixer read one sample past the last playing one.
#ifndef QX_TRK_SAMPLE_LAYOUT_H
#define QX_TRK_SAMPLE_LAYOUT_H

#include <cstdint>

#include "module.h"

namespace trk {

// Zero-filled memory for `bytes` bytes, or null when that is more than the
// address space holds (32-bit hosts) or the heap refuses.
void* allocate_zeroed(std::uint64_t bytes);

// Finishes a sample whose `data` holds `file_samples` decoded samples (8- or
// 16-bit as play_flags says) in an allocation with room for at least
// FADE_TAIL_SAMPLES more, and, with SAMPLE_LOOPED, loop_start + loop_length
// <= file_samples or room for one sample after the loop end:
//   without loop: the fade tail from the last value towards 0, length =
//                 file_samples + 255;
//   with loop:    length = loop_start + loop_length, and the sample at length
//                 repeats the one at loop_start.
void lay_out_sample(Sample* sample, std::int32_t file_samples);

}  // namespace trk

#endif
