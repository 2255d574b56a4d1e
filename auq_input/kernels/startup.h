// Process-wide state of the codec library: the processor feature word that
// selects the transform kernels, and the floating-point state every decoding
// thread runs in.
#ifndef QX_AUQ_KERNELS_STARTUP_H
#define QX_AUQ_KERNELS_STARTUP_H

#include <cstdint>

#include "platform/processor.h"

namespace auq {

// Bit of processor_features: SSE single-precision instructions may be used.
inline constexpr std::uint32_t FEATURE_SSE = 8;

// 0 until library_startup; written only by detect_processor_features (and by
// tests that force a kernel variant), read on every kernel dispatch.
extern std::uint32_t processor_features;

// Runs once on the host's thread before any file is opened:
// detect_processor_features, reset_fpu_state, build_cosine_tables. Running
// it again recomputes the same feature word and bit-identical tables.
void library_startup();
// Leaves the feature word and the tables as they are.
void library_shutdown();

// First and last calls of every other thread that decodes.
void thread_startup();
void thread_shutdown();

// Sets processor_features from the processor this runs on.
void detect_processor_features();

// The processor queries that feature detection makes; a seam so that the
// vendor rule can be checked on any machine.
struct ProcessorProbe {
    bool (*can_toggle_alignment_check_flag)();
    bool (*execute_cpuid)(std::uint32_t leaf, platform::CpuidResult* result);
};

// The feature word for the processor that probe describes: FEATURE_SSE only
// when CPUID exists, reports leaf 1, names the vendor "GenuineIntel" and sets
// bit 25 of EDX in leaf 1. Every other vendor gets no features at all.
std::uint32_t features_from_probe(const ProcessorProbe& probe);

// Puts the calling thread's floating-point unit in the decoding state: x87
// re-initialised (exceptions masked, 64-bit mantissa, round to nearest) and,
// with FEATURE_SSE, MXCSR rounding set to nearest with its other bits kept.
void reset_fpu_state();

}  // namespace auq

#endif
