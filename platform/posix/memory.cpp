#include "platform/memory.h"

#include <cstdlib>

namespace platform {

void* heap_alloc_zeroed(std::size_t byte_count) { return std::calloc(byte_count == 0 ? 1 : byte_count, 1); }

void heap_free(void* block) { std::free(block); }

}  // namespace platform
