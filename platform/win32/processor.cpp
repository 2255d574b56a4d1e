#include "platform/processor.h"

#include <windows.h>

#include "../x86/x86_instructions.h"

namespace platform {

#if QX_PLATFORM_X86
namespace {

// Set while execute_cpuid runs; start-up runs on one thread before any other
// plug-in thread exists, so a plain flag is enough.
volatile LONG guard_active = 0;
volatile LONG guard_faulted = 0;

LONG CALLBACK illegal_instruction_handler(EXCEPTION_POINTERS* info) {
    if (!guard_active || info->ExceptionRecord->ExceptionCode != EXCEPTION_ILLEGAL_INSTRUCTION)
        return EXCEPTION_CONTINUE_SEARCH;
    guard_faulted = 1;
#if defined(__i386__)
    info->ContextRecord->Eip += 2;  // skip 0F A2
#else
    info->ContextRecord->Rip += 2;
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

bool execute_cpuid(std::uint32_t leaf, CpuidResult* result) {
    PVOID handler = AddVectoredExceptionHandler(1, illegal_instruction_handler);
    if (!handler) return false;
    guard_faulted = 0;
    guard_active = 1;
    CpuidResult r{0, 0, 0, 0};
    x86::cpuid(leaf, &r.eax, &r.ebx, &r.ecx, &r.edx);
    guard_active = 0;
    RemoveVectoredExceptionHandler(handler);
    if (guard_faulted) return false;
    *result = r;
    return true;
}

#endif

}  // namespace platform
