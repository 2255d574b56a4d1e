// Inline x86 instructions shared by both backends' processor.cpp. Private to
// platform/.
#ifndef QX_PLATFORM_X86_INSTRUCTIONS_H
#define QX_PLATFORM_X86_INSTRUCTIONS_H

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#define QX_PLATFORM_X86 1

namespace platform::x86 {

inline bool toggle_alignment_check_flag() {
    unsigned long before, after;
    // Flip bit 18 of EFLAGS, read the flags back, then restore the original.
    asm volatile(
        "pushf\n\t"
        "pop %0\n\t"
        "mov %0, %1\n\t"
        "xor $0x40000, %1\n\t"
        "push %1\n\t"
        "popf\n\t"
        "pushf\n\t"
        "pop %1\n\t"
        "push %0\n\t"
        "popf\n\t"
        : "=&r"(before), "=&r"(after)
        :
        : "cc", "memory");
    return ((before ^ after) & 0x40000UL) != 0;
}

// The CPUID instruction is the two bytes 0F A2; the fault handlers skip
// exactly these two bytes when the instruction is illegal.
inline void cpuid(std::uint32_t leaf, std::uint32_t* a, std::uint32_t* b, std::uint32_t* c,
                  std::uint32_t* d) {
    std::uint32_t ra, rb, rc, rd;
#if defined(__i386__) && defined(__PIC__)
    // ebx holds the GOT pointer in 32-bit position-independent code.
    asm volatile(
        "xchg %%ebx, %1\n\t"
        "cpuid\n\t"
        "xchg %%ebx, %1\n\t"
        : "=a"(ra), "=&r"(rb), "=c"(rc), "=d"(rd)
        : "0"(leaf), "2"(0u));
#else
    asm volatile("cpuid" : "=a"(ra), "=b"(rb), "=c"(rc), "=d"(rd) : "0"(leaf), "2"(0u));
#endif
    *a = ra;
    *b = rb;
    *c = rc;
    *d = rd;
}

// XGETBV (0F 01 D0) for register ecx: the extended control register XCR0
// for 0. Faults unless CPUID leaf 1 reports OSXSAVE.
inline std::uint64_t xgetbv(std::uint32_t reg) {
    std::uint32_t low, high;
    asm volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(low), "=d"(high) : "c"(reg));
    return (std::uint64_t{high} << 32) | low;
}

inline void fninit() { asm volatile("fninit" ::: "memory"); }

inline std::uint16_t fnstcw() {
    std::uint16_t cw = 0;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

inline void fldcw(std::uint16_t cw) { asm volatile("fldcw %0" : : "m"(cw)); }

inline std::uint32_t stmxcsr() {
    std::uint32_t value = 0;
    asm volatile("stmxcsr %0" : "=m"(value));
    return value;
}

inline void ldmxcsr(std::uint32_t value) { asm volatile("ldmxcsr %0" : : "m"(value)); }

}  // namespace platform::x86

#endif
#endif
