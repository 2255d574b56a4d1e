#include "platform/memory.h"

#include <windows.h>

namespace platform {

void* heap_alloc_zeroed(std::size_t byte_count) {
    // GMEM_FIXED | GMEM_ZEROINIT: the handle is the pointer.
    return GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, byte_count == 0 ? 1 : byte_count);
}

void heap_free(void* block) {
    if (block) GlobalFree(block);
}

}  // namespace platform
