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

#endif

}  // namespace platform
