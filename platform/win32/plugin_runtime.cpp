// The allocation functions of the Windows plug-ins, linked into the DLLs and
// nothing else.
//
// The plug-in code is built without exceptions and allocates only with
// new (std::nothrow). The compiler runtime's own operator new (std::nothrow)
// wraps the throwing one in a try block, and so brings the whole exception
// runtime into the DLL: the unwinder, the per-thread exception globals (kept
// in emulated thread-local storage) and, beneath them, the POSIX threads
// layer, which takes a Windows TLS slot the first time it runs in a load of
// the DLL and never gives it back. A process has about 1088 of them: a host
// that loads and unloads a plug-in that often would abort. Defined here the
// allocation functions go straight to the heap and none of that is
// linked (the build checks that the DLLs import no TlsAlloc). They allocate
// as the runtime's own did, with malloc.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

void* allocate(std::size_t byte_count) { return std::malloc(byte_count == 0 ? 1 : byte_count); }

}  // namespace

void* operator new(std::size_t byte_count, const std::nothrow_t&) noexcept {
    return allocate(byte_count);
}

void* operator new[](std::size_t byte_count, const std::nothrow_t&) noexcept {
    return allocate(byte_count);
}

// The plug-ins never use the throwing forms; without an exception to throw,
// running out of memory here can only give null.
void* operator new(std::size_t byte_count) { return allocate(byte_count); }
void* operator new[](std::size_t byte_count) { return allocate(byte_count); }

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
