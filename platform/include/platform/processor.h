// What the transform kernels and the mixer need to know and set of the
// processor: CPUID, the x87 control word and MXCSR. On processors other than x86 every query
// answers "not available" and every setting does nothing.
#ifndef QX_PLATFORM_PROCESSOR_H
#define QX_PLATFORM_PROCESSOR_H

#include <cstdint>

namespace platform {

// True when the alignment-check flag (bit 18 of EFLAGS) can be toggled; the
// flags are restored afterwards.
bool can_toggle_alignment_check_flag();

struct CpuidResult {
    std::uint32_t eax, ebx, ecx, edx;
};

// Executes CPUID for leaf under a guard against an illegal-instruction
// fault. False when the instruction faulted or is not available.
bool execute_cpuid(std::uint32_t leaf, CpuidResult* result);

// True when CPUID reports SSE2 (leaf 1, bit 26 of EDX) on any vendor's
// processor; false where there is no CPUID.
bool processor_has_sse2();

// True when the processor has AVX2 (leaf 7, bit 5 of EBX) and the operating
// system saves the YMM registers across a thread switch: leaf 1 reports
// OSXSAVE and AVX (bits 27 and 28 of ECX), and XGETBV shows the SSE and AVX
// state enabled in XCR0 (bits 1 and 2). Any vendor; false where there is no
// CPUID.
bool processor_has_avx2();

// The rule processor_has_avx2 applies to the words it reads: the highest
// standard CPUID leaf, ECX of leaf 1 and EBX of leaf 7 (given only where the
// highest leaf reaches them, else 0), and XCR0 through read_xcr0, which is
// called only where leaf 1 reports OSXSAVE (elsewhere XGETBV faults).
bool avx2_usable(std::uint32_t highest_leaf, std::uint32_t leaf1_ecx, std::uint32_t leaf7_ebx,
                 std::uint64_t (*read_xcr0)());

// Re-initialises the x87 unit (control word 0x037F: all exceptions masked,
// 64-bit mantissa, round to nearest; empty register stack).
void reset_x87();

// MXCSR of the calling thread; only call when SSE is present.
std::uint32_t read_mxcsr();
void write_mxcsr(std::uint32_t value);

// The x87 control word of the calling thread (0 where there is none).
std::uint16_t read_x87_control_word();
// Loads the x87 control word of the calling thread (nothing where there is
// none). Hosts use it to call plug-ins in a state of their own choosing.
void write_x87_control_word(std::uint16_t value);

}  // namespace platform

#endif
