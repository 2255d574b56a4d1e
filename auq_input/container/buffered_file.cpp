#include "container/buffered_file.h"

#include <cstring>

#include "platform/memory.h"

namespace auq {

BufferedFile::~BufferedFile() { close(); }

bool BufferedFile::open(FileObject* source, std::uint32_t buffer_bytes) {
    close();
    if (!source || buffer_bytes == 0) return false;
    buffer_ = static_cast<std::uint8_t*>(platform::heap_alloc_zeroed(buffer_bytes));
    if (!buffer_) return false;
    source_ = source;
    capacity_ = buffer_bytes;
    length_ = source->length();
    position_ = source->position();
    if (position_ > length_) position_ = length_;
    return true;
}

void BufferedFile::close() {
    platform::heap_free(buffer_);
    buffer_ = nullptr;
    source_ = nullptr;
    capacity_ = buffered_ = buffer_start_ = position_ = length_ = 0;
}

std::uint32_t BufferedFile::read_source(void* destination, std::uint32_t byte_count) {
    source_->seek(position_);
    // A seek that did not take would hand on the bytes of another place.
    if (source_->position() != position_) return 0;
    const std::uint32_t got = source_->read(destination, byte_count);
    source_bytes_read_ += got;
    ++source_reads_;
    return got;
}

std::uint32_t BufferedFile::read(void* destination, std::uint32_t byte_count) {
    if (!source_) return 0;
    auto* out = static_cast<std::uint8_t*>(destination);
    std::uint32_t copied = 0;
    while (copied < byte_count) {
        const std::uint32_t wanted = byte_count - copied;
        if (position_ >= buffer_start_ && position_ - buffer_start_ < buffered_) {
            const std::uint32_t at = position_ - buffer_start_;
            const std::uint32_t take = buffered_ - at < wanted ? buffered_ - at : wanted;
            std::memcpy(out + copied, buffer_ + at, take);
            copied += take;
            position_ += take;
            continue;
        }
        if (wanted >= capacity_) {
            const std::uint32_t got = read_source(out + copied, wanted);
            copied += got;
            position_ += got;
            break;
        }
        // Reading on from a short read after a jump grows the buffer to its
        // whole size behind the bytes it holds (they stay buffered, for a
        // walk that comes back to them); reading on from a full buffer fills
        // it anew; a jump elsewhere reads only a page's worth (or what is
        // wanted) first.
        const bool reading_on = buffered_ > 0 && position_ == buffer_start_ + buffered_;
        if (reading_on && buffered_ < capacity_) {
            const std::uint32_t got = read_source(buffer_ + buffered_, capacity_ - buffered_);
            if (got == 0) break;
            buffered_ += got;
            continue;
        }
        const std::uint32_t ahead = wanted > JUMP_READ_BYTES ? wanted : JUMP_READ_BYTES;
        const std::uint32_t refill = reading_on || ahead >= capacity_ ? capacity_ : ahead;
        buffer_start_ = position_;
        buffered_ = read_source(buffer_, refill);
        if (buffered_ == 0) break;
    }
    return copied;
}

}  // namespace auq
