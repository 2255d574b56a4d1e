// A FileObject that reads another through a buffer of its own. Walking a
// stream of small records then costs one read of the source per buffer
// instead of a read and a seek per record. A read that lands away from the
// buffered bytes reads ahead only a little (JUMP_READ_BYTES), and the full
// buffer again once reading goes on from there: a walk over records that
// each skip far ahead costs a page per record, not a buffer.
#ifndef QX_AUQ_CONTAINER_BUFFERED_FILE_H
#define QX_AUQ_CONTAINER_BUFFERED_FILE_H

#include <cstdint>

#include "container/file_object.h"

namespace auq {

class BufferedFile : public FileObject {
public:
    BufferedFile() = default;
    ~BufferedFile() override;
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    // Reads source (not owned) from its current position on, through a
    // buffer of buffer_bytes. False when the buffer cannot be allocated.
    // The source's length is taken once, here.
    bool open(FileObject* source, std::uint32_t buffer_bytes);
    // Drops the buffer and the source.
    void close();

    // Reads larger than the buffer go to the source directly.
    std::uint32_t read(void* destination, std::uint32_t byte_count) override;
    std::uint32_t length() override { return length_; }
    std::uint32_t position() override { return position_; }
    // Positions past the end stop at the end. Seeking costs nothing until
    // the next read outside the buffered bytes.
    void seek(std::uint32_t position) override { position_ = position < length_ ? position : length_; }

    // Bytes read from the source so far, and the reads that brought them.
    std::uint64_t source_bytes_read() const { return source_bytes_read_; }
    std::uint64_t source_reads() const { return source_reads_; }

    static constexpr std::uint32_t JUMP_READ_BYTES = 4096;

private:
    std::uint32_t read_source(void* destination, std::uint32_t byte_count);

    FileObject* source_ = nullptr;
    std::uint8_t* buffer_ = nullptr;
    std::uint32_t capacity_ = 0;
    std::uint32_t buffer_start_ = 0;  // source offset of buffer_[0]
    std::uint32_t buffered_ = 0;      // valid bytes from buffer_start_
    std::uint32_t position_ = 0;
    std::uint32_t length_ = 0;
    std::uint64_t source_bytes_read_ = 0;
    std::uint64_t source_reads_ = 0;
};

}  // namespace auq

#endif
