/*
 * Detects features and builds cosine tables at library startup, and resets floating-point state
 * there and per thread.
 */
#include "kernels/startup.h"

#include "kernels/cosine_tables.h"

namespace auq {

std::uint32_t processor_features = 0;

namespace {

// Clears bits 13 and 14, so 0x7F80 becomes 0x1F80: round to nearest.
constexpr std::uint32_t MXCSR_ROUNDING_CLEAR = 0xFFFF9FFFu;

}  // namespace

void reset_fpu_state() {
    platform::reset_x87();
    if (processor_features & FEATURE_SSE)
        platform::write_mxcsr(platform::read_mxcsr() & MXCSR_ROUNDING_CLEAR);
}

void library_startup() {
    // Must come first: reset_fpu_state touches MXCSR only if FEATURE_SSE is already set.
    detect_processor_features();
    reset_fpu_state();
    build_cosine_tables();
}

void library_shutdown() {}

void thread_startup() { reset_fpu_state(); }

void thread_shutdown() {}

}  // namespace auq
