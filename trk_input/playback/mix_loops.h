// The mixer's inner loops: one channel's run of frames that all lie before
// the sample's end, interpolated, scaled and added into the block
// accumulator (left, right pairs), specialised by sample width and by the
// sides that sound; and the clipped store of the accumulator. A plain
// scalar set is the reference; an SSE2 set computes the same results four
// frames at a time, an AVX2 set eight.
#ifndef QX_TRK_MIX_LOOPS_H
#define QX_TRK_MIX_LOOPS_H

#include <cstdint>

namespace trk {

enum MixSides { SIDES_NONE = 0, SIDES_LEFT = 1, SIDES_RIGHT = 2, SIDES_BOTH = 3 };
enum MixWidth { WIDTH_8 = 0, WIDTH_16 = 1 };

// Mixes n >= 1 frames from pos (20.12) with step, adding (s x lv) >> 12 and
// (s x rv) >> 12 into acc[2i] and acc[2i + 1] on the sounding sides, and
// returns the position after the last frame. Every frame's position must lie
// before the sample's end, so that both neighbours j and j + 1 exist.
// last[0] and last[1] receive the outputs of the last frame on the sounding
// sides and are left alone on the others.
using MixLoop = std::uint32_t (*)(const void* data, std::uint32_t pos, std::uint32_t step, std::int32_t lv,
                                  std::int32_t rv, std::int32_t* acc, int n, std::int32_t* last);

// [width][sides]
using MixLoopTable = MixLoop[2][4];

// Writes k frames of the accumulator as 32-bit words (left in the low half),
// each side clipped to -32767..32767, and returns how many sides had to be
// clipped.
using StoreFrames = int (*)(const std::int32_t* acc, std::uint8_t* out, int k);

// The inner loops and the store of one instruction set.
struct MixKernels {
    MixLoopTable loops;
    StoreFrames store;
};

// The plain reference set, which runs on every processor.
extern const MixKernels SCALAR_MIX_KERNELS;
// Null when the build has no SSE2 loops (not an x86 target).
extern const MixKernels* const SSE2_MIX_KERNELS;
// Null when the build has no AVX2 loops (not an x86 target). Its loops may
// only run where the processor has AVX2 and the system saves its state.
extern const MixKernels* const AVX2_MIX_KERNELS;

// The set for a processor with the given MIX_FEATURE_ bits: the widest set
// whose bit is set and that the build has; scalar without any.
const MixKernels& mix_kernels_for(std::uint32_t features);

}  // namespace trk

#endif
