#include "container/file_object.h"

#include <cstring>
#include <new>

#include "container/little_endian.h"
#include "platform/memory.h"

namespace auq {

DiskFile::~DiskFile() { close(); }

bool DiskFile::open(const char* path) {
    close();
    handle_ = platform::open_file_for_reading(path, platform::FileSharing::SHARE_READ);
    is_open_ = handle_ != platform::INVALID_FILE_HANDLE;
    return is_open_;
}

std::int32_t DiskFile::close() {
    if (!is_open_) return 1;
    const std::int32_t result = platform::close_file(handle_);
    handle_ = platform::INVALID_FILE_HANDLE;
    is_open_ = false;
    return result;
}

std::uint32_t DiskFile::read(void* destination, std::uint32_t byte_count) {
    return platform::read_file(handle_, destination, byte_count);
}

// Lengths are 32-bit: a file of 4 GiB or more shows its first 4 GiB (the low
// 32 bits of its size would make it look short, or empty).
std::uint32_t DiskFile::length() {
    const std::uint64_t bytes = platform::file_size_64(handle_);
    return bytes > MAX_DISK_FILE_BYTES ? static_cast<std::uint32_t>(MAX_DISK_FILE_BYTES)
                                       : static_cast<std::uint32_t>(bytes);
}

std::uint32_t DiskFile::position() { return platform::file_position(handle_); }

void DiskFile::seek(std::uint32_t position) { platform::seek_file(handle_, position); }

MemoryFile::MemoryFile(const void* data, std::uint32_t size)
    : data_(static_cast<const std::uint8_t*>(data)), size_(data ? size : 0) {}

std::uint32_t MemoryFile::read(void* destination, std::uint32_t byte_count) {
    const std::uint32_t available = size_ - pos_;
    const std::uint32_t k = byte_count < available ? byte_count : available;
    if (k > 0) std::memcpy(destination, data_ + pos_, k);
    pos_ += k;
    return k;
}

StreamBlockHeader StreamBlockHeader::from_bytes(const std::uint8_t* b) {
    StreamBlockHeader h;
    h.reserved_0 = b[0];
    h.block_flags = b[1];
    h.reserved_2 = b[2];
    h.reserved_3 = b[3];
    h.sample_count = load_u32le(b + 4);
    return h;
}

StreamBlock* StreamBlock::create(std::uint32_t payload_bytes) {
    // size_t is 32 bits on the target, so every 32-bit size is representable;
    // the heap answers null for what it cannot give.
    auto* buffer = static_cast<std::uint8_t*>(platform::heap_alloc_zeroed(payload_bytes));
    if (!buffer) return nullptr;
    StreamBlock* block = new (std::nothrow) StreamBlock(buffer, payload_bytes);
    if (!block) platform::heap_free(buffer);
    return block;
}

StreamBlock::StreamBlock(std::uint8_t* buffer, std::uint32_t size) : MemoryFile(buffer, size), owned_buffer_(buffer) {}

StreamBlock::~StreamBlock() { platform::heap_free(owned_buffer_); }

}  // namespace auq
