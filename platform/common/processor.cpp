// The processor queries and settings that need no help from the operating
// system; each backend adds execute_cpuid, whose fault guard does.
#include "platform/processor.h"

#include "../x86/x86_instructions.h"

namespace platform {

namespace {

constexpr std::uint32_t CPUID_LEAF_1_EDX_SSE2 = 1u << 26;
constexpr std::uint32_t CPUID_LEAF_1_ECX_OSXSAVE = 1u << 27;
constexpr std::uint32_t CPUID_LEAF_1_ECX_AVX = 1u << 28;
constexpr std::uint32_t CPUID_LEAF_7_EBX_AVX2 = 1u << 5;
// XCR0: the SSE (XMM) and AVX (upper YMM) state that XSAVE keeps.
constexpr std::uint64_t XCR0_SSE_AND_AVX_STATE = 0x6;

// The highest standard CPUID leaf, 0 without CPUID.
std::uint32_t highest_cpuid_leaf() {
    CpuidResult leaf0{};
    return execute_cpuid(0, &leaf0) ? leaf0.eax : 0;
}

}  // namespace

bool avx2_usable(std::uint32_t highest_leaf, std::uint32_t leaf1_ecx, std::uint32_t leaf7_ebx,
                 std::uint64_t (*read_xcr0)()) {
    if (highest_leaf < 7) return false;
    const std::uint32_t needed = CPUID_LEAF_1_ECX_OSXSAVE | CPUID_LEAF_1_ECX_AVX;
    if ((leaf1_ecx & needed) != needed || !(leaf7_ebx & CPUID_LEAF_7_EBX_AVX2)) return false;
    // Only now is XGETBV known to exist.
    return (read_xcr0() & XCR0_SSE_AND_AVX_STATE) == XCR0_SSE_AND_AVX_STATE;
}

bool processor_has_sse2() {
    if (highest_cpuid_leaf() < 1) return false;
    CpuidResult leaf1{};
    return execute_cpuid(1, &leaf1) && (leaf1.edx & CPUID_LEAF_1_EDX_SSE2) != 0;
}

#if QX_PLATFORM_X86

bool processor_has_avx2() {
    const std::uint32_t highest = highest_cpuid_leaf();
    if (highest < 7) return false;
    CpuidResult leaf1{}, leaf7{};
    if (!execute_cpuid(1, &leaf1) || !execute_cpuid(7, &leaf7)) return false;
    return avx2_usable(highest, leaf1.ecx, leaf7.ebx, [] { return x86::xgetbv(0); });
}

bool can_toggle_alignment_check_flag() { return x86::toggle_alignment_check_flag(); }
void reset_x87() { x86::fninit(); }
std::uint32_t read_mxcsr() { return x86::stmxcsr(); }
void write_mxcsr(std::uint32_t value) { x86::ldmxcsr(value); }
std::uint16_t read_x87_control_word() { return x86::fnstcw(); }
void write_x87_control_word(std::uint16_t value) { x86::fldcw(value); }

#else

bool can_toggle_alignment_check_flag() { return false; }
bool processor_has_avx2() { return false; }
bool execute_cpuid(std::uint32_t, CpuidResult*) { return false; }
void reset_x87() {}
std::uint32_t read_mxcsr() { return 0; }
void write_mxcsr(std::uint32_t) {}
std::uint16_t read_x87_control_word() { return 0; }
void write_x87_control_word(std::uint16_t) {}

#endif

}  // namespace platform
