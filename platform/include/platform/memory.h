// The process heap. Every buffer of the plug-ins comes from here, zero-filled.
#ifndef QX_PLATFORM_MEMORY_H
#define QX_PLATFORM_MEMORY_H

#include <cstddef>

namespace platform {

// A zero-filled block of byte_count bytes, or null when memory is exhausted.
// A request of 0 bytes still returns a distinct block.
void* heap_alloc_zeroed(std::size_t byte_count);

// Releases a block of heap_alloc_zeroed; null is ignored.
void heap_free(void* block);

}  // namespace platform

#endif
