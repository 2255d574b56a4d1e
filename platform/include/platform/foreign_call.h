// Calls into foreign code the way a 32-bit Windows host does, and checks
// that the callee kept the promises of the calling convention. A host built
// with the platform's usual compiler only keeps the stack aligned to 4
// bytes, so a plug-in must not assume more; a host also relies on the
// callee to preserve EBX, ESI, EDI and EBP, to remove its own arguments
// (stdcall), to leave the direction flag clear and the x87 register stack
// empty. Linked by host programs only, never by a plug-in.
#ifndef QX_PLATFORM_FOREIGN_CALL_H
#define QX_PLATFORM_FOREIGN_CALL_H

#include <cstdint>
#include <string>

namespace platform {

// True where calls can be made through the checking thunk (32-bit x86 on
// Windows). Elsewhere callers call the function directly.
bool can_check_foreign_calls();

// Calls the stdcall function at function with count 32-bit arguments (the
// first argument in args[0]), with ESP mod 16 == esp_mod16 (0, 4, 8 or 12)
// at the call instruction. Returns the callee's EAX. Whatever the callee
// broke is repaired before returning (registers, stack pointer, direction
// flag) and described in *broken, e.g. "it changed EBX"; *broken is empty
// when every promise was kept. The FPU control word and MXCSR are not
// judged. Calls from several threads are serialised.
std::uint32_t call_checked_stdcall(const void* function, const std::uint32_t* args, unsigned count,
                                   unsigned esp_mod16, std::string* broken);

}  // namespace platform

#endif
