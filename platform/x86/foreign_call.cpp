// The checking thunk of call_checked_stdcall for 32-bit x86 on Windows.
//
// The thunk lowers the stack to a chosen alignment, pushes the arguments by
// hand, loads EBX, ESI, EDI and EBP with marker values and calls. On return
// it cannot trust any register but EAX, so it finds its frame through one
// global (calls are serialised by a mutex), records what the callee left in
// the registers, the flags and the x87 unit, and then restores its own
// stack and registers from the frame.
#include "platform/foreign_call.h"

#include <cstddef>
#include <mutex>

#if defined(__i386__) && defined(_WIN32)
#define QX_FOREIGN_CALL_THUNK 1
#endif

namespace platform {

#if QX_FOREIGN_CALL_THUNK

namespace {

// What the thunk reads and writes; the offsets are used by the assembly.
struct ThunkFrame {
    std::uint32_t function;     // 0
    std::uint32_t args;         // 4: address of the first argument
    std::uint32_t count;        // 8
    std::uint32_t esp_mod16;    // 12
    std::uint32_t result;       // 16: EAX after the call
    std::uint32_t ebx;          // 20: registers after the call
    std::uint32_t esi;          // 24
    std::uint32_t edi;          // 28
    std::uint32_t ebp;          // 32
    std::uint32_t esp_before;   // 36: ESP before the arguments were pushed
    std::uint32_t esp_after;    // 40: ESP after the return
    std::uint32_t eflags;       // 44: flags after the return
    std::uint32_t host_esp;     // 48: the thunk's own stack
    std::uint8_t fpu_env[28];   // 52: x87 environment after the return
};
static_assert(offsetof(ThunkFrame, result) == 16 && offsetof(ThunkFrame, esp_before) == 36 &&
                  offsetof(ThunkFrame, host_esp) == 48 && offsetof(ThunkFrame, fpu_env) == 52,
              "the assembly below uses these offsets");

constexpr std::uint32_t EBX_MARK = 0xB0B0B0B1u;
constexpr std::uint32_t ESI_MARK = 0x51515151u;
constexpr std::uint32_t EDI_MARK = 0xD1D1D1D1u;
constexpr std::uint32_t EBP_MARK = 0xEBEBEBEBu;
constexpr std::uint32_t DIRECTION_FLAG = 0x400;
constexpr std::size_t FPU_TAG_WORD = 8;  // offset in the 32-bit x87 environment

}  // namespace

extern "C" {
__attribute__((used)) ThunkFrame* qx_thunk_frame asm("qx_thunk_frame") = nullptr;
__attribute__((used)) std::uint32_t qx_thunk_eax asm("qx_thunk_eax") = 0;
std::uint32_t qx_checked_stdcall_thunk(ThunkFrame* frame) asm("qx_checked_stdcall_thunk");
}

// cdecl: the frame pointer is the one argument. 64 bytes of room below the
// thunk's own frame keep a callee that pops too much off the saved registers.
asm(R"(
    .text
    .p2align 4
qx_checked_stdcall_thunk:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    movl %esp, 48(%eax)
    movl %eax, qx_thunk_frame
    movl 8(%eax), %ecx
    leal 0(,%ecx,4), %edx
    movl %esp, %ebx
    subl $64, %ebx
    subl %edx, %ebx
    andl $-16, %ebx
    addl 12(%eax), %ebx
    addl %edx, %ebx
    movl %ebx, 36(%eax)
    movl %ebx, %esp
    movl 4(%eax), %esi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  movl (%eax), %eax
    movl $0xB0B0B0B1, %ebx
    movl $0x51515151, %esi
    movl $0xD1D1D1D1, %edi
    movl $0xEBEBEBEB, %ebp
    call *%eax
    movl %eax, qx_thunk_eax
    movl qx_thunk_frame, %eax
    movl %ebx, 20(%eax)
    movl %esi, 24(%eax)
    movl %edi, 28(%eax)
    movl %ebp, 32(%eax)
    movl %esp, 40(%eax)
    movl 48(%eax), %esp
    pushfl
    popl %ecx
    movl %ecx, 44(%eax)
    cld
    fnstenv 52(%eax)
    fldenv 52(%eax)
    movl qx_thunk_eax, %ecx
    movl %ecx, 16(%eax)
    movl %ecx, %eax
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

namespace {

std::mutex thunk_mutex;

void note(std::string* broken, const std::string& what) {
    if (!broken->empty()) *broken += ", ";
    *broken += what;
}

std::string hex(std::uint32_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string s = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) s += digits[(value >> shift) & 15];
    return s;
}

void judge(const ThunkFrame& f, std::string* broken) {
    const struct {
        const char* name;
        std::uint32_t mark, after;
    } registers[] = {{"EBX", EBX_MARK, f.ebx}, {"ESI", ESI_MARK, f.esi}, {"EDI", EDI_MARK, f.edi},
                     {"EBP", EBP_MARK, f.ebp}};
    for (const auto& r : registers)
        if (r.after != r.mark) note(broken, std::string("it changed ") + r.name);
    if (f.esp_after != f.esp_before) {
        const std::int32_t moved = static_cast<std::int32_t>(f.esp_after - f.esp_before);
        note(broken, "ESP is off by " + std::to_string(moved) + " bytes on return (stdcall: the callee pops " +
                         std::to_string(4 * f.count) + " bytes of arguments)");
    }
    if (f.eflags & DIRECTION_FLAG) note(broken, "it returned with the direction flag set");
    const std::uint16_t tags = static_cast<std::uint16_t>(f.fpu_env[FPU_TAG_WORD] | f.fpu_env[FPU_TAG_WORD + 1] << 8);
    if (tags != 0xFFFF) note(broken, "it left values on the x87 register stack (tag word " + hex(tags) + ")");
}

}  // namespace

bool can_check_foreign_calls() { return true; }

std::uint32_t call_checked_stdcall(const void* function, const std::uint32_t* args, unsigned count,
                                   unsigned esp_mod16, std::string* broken) {
    broken->clear();
    ThunkFrame frame{};
    frame.function = reinterpret_cast<std::uint32_t>(function);
    frame.args = reinterpret_cast<std::uint32_t>(args);
    frame.count = count;
    frame.esp_mod16 = esp_mod16 & 12u;
    std::lock_guard<std::mutex> lock(thunk_mutex);
    qx_checked_stdcall_thunk(&frame);
    judge(frame, broken);
    return frame.result;
}

#else

bool can_check_foreign_calls() { return false; }

std::uint32_t call_checked_stdcall(const void*, const std::uint32_t*, unsigned, unsigned, std::string* broken) {
    broken->assign("checked calls need 32-bit x86 on Windows");
    return 0;
}

#endif

}  // namespace platform
