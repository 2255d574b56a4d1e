#include "platform/processor.h"

#include <csetjmp>
#include <csignal>

#include "../x86/x86_instructions.h"

namespace platform {

#if QX_PLATFORM_X86
namespace {

sigjmp_buf cpuid_fault;

void on_illegal_instruction(int) { siglongjmp(cpuid_fault, 1); }

// Kept out of line so that no local of execute_cpuid lives across the jump.
__attribute__((noinline)) void run_cpuid(std::uint32_t leaf, CpuidResult* r) {
    x86::cpuid(leaf, &r->eax, &r->ebx, &r->ecx, &r->edx);
}

}  // namespace

bool can_toggle_alignment_check_flag() { return x86::toggle_alignment_check_flag(); }

bool execute_cpuid(std::uint32_t leaf, CpuidResult* result) {
    struct sigaction guard = {}, previous = {};
    guard.sa_handler = on_illegal_instruction;
    sigemptyset(&guard.sa_mask);
    if (sigaction(SIGILL, &guard, &previous) != 0) return false;
    static CpuidResult r;
    static volatile bool ok;
    ok = false;
    if (sigsetjmp(cpuid_fault, 1) == 0) {
        run_cpuid(leaf, &r);
        ok = true;
    }
    sigaction(SIGILL, &previous, nullptr);
    if (ok) *result = r;
    return ok;
}

void reset_x87() { x86::fninit(); }
std::uint32_t read_mxcsr() { return x86::stmxcsr(); }
void write_mxcsr(std::uint32_t value) { x86::ldmxcsr(value); }
std::uint16_t read_x87_control_word() { return x86::fnstcw(); }

#else

bool can_toggle_alignment_check_flag() { return false; }
bool execute_cpuid(std::uint32_t, CpuidResult*) { return false; }
void reset_x87() {}
std::uint32_t read_mxcsr() { return 0; }
void write_mxcsr(std::uint32_t) {}
std::uint16_t read_x87_control_word() { return 0; }

#endif

}  // namespace platform
