// Byte sources of the AUQ reader: the abstract FileObject and its disk,
// memory and stream-block implementations. Positions and lengths are 32-bit.
#ifndef QX_AUQ_CONTAINER_FILE_OBJECT_H
#define QX_AUQ_CONTAINER_FILE_OBJECT_H

#include <cstdint>

#include "platform/files.h"

namespace auq {

// A byte source with a current position.
class FileObject {
public:
    virtual ~FileObject() = default;
    // Copies up to byte_count bytes from the current position to destination
    // and advances by the number copied, which it returns; fewer than asked
    // means the data ended (or, for a disk file, that the read failed).
    virtual std::uint32_t read(void* destination, std::uint32_t byte_count) = 0;
    // Total size in bytes.
    virtual std::uint32_t length() = 0;
    // Current position in bytes from the start.
    virtual std::uint32_t position() = 0;
    // Moves to an absolute position.
    virtual void seek(std::uint32_t position) = 0;
};

// A file on disk, opened for reading with read sharing.
// The most of a file that a DiskFile shows: its lengths and positions are
// 32-bit.
inline constexpr std::uint64_t MAX_DISK_FILE_BYTES = 0xFFFFFFFFu;

class DiskFile : public FileObject {
public:
    DiskFile() = default;
    ~DiskFile() override;
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    // Closes any open file, then opens path (a regular file). Returns
    // is_open().
    bool open(const char* path);
    // Closes the file: the result of closing the handle (non-zero on
    // success); non-zero and nothing done when no file is open.
    std::int32_t close();
    bool is_open() const { return is_open_; }

    std::uint32_t read(void* destination, std::uint32_t byte_count) override;
    std::uint32_t length() override;
    std::uint32_t position() override;
    void seek(std::uint32_t position) override;

private:
    platform::FileHandle handle_ = platform::INVALID_FILE_HANDLE;
    bool is_open_ = false;
};

// A read-only view of memory that it does not own.
class MemoryFile : public FileObject {
public:
    MemoryFile(const void* data, std::uint32_t size);

    std::uint32_t read(void* destination, std::uint32_t byte_count) override;
    std::uint32_t length() override { return size_; }
    std::uint32_t position() override { return pos_; }
    // Positions past the end stop at the end.
    void seek(std::uint32_t position) override { pos_ = position < size_ ? position : size_; }

protected:
    const std::uint8_t* data_;
    std::uint32_t size_;
    std::uint32_t pos_ = 0;
};

// Bit 0 of block_flags: the decoder restarts its adaptive models here.
inline constexpr std::uint8_t KEY_BLOCK = 0x01;

// The first 8 bytes of a "SoundStm" record.
struct StreamBlockHeader {
    std::uint8_t reserved_0;
    std::uint8_t block_flags;  // bit KEY_BLOCK
    std::uint8_t reserved_2;
    std::uint8_t reserved_3;
    std::uint32_t sample_count;  // sample frames in the block

    static constexpr std::uint32_t SIZE_BYTES = 8;
    // From the record's first 8 bytes (little-endian).
    static StreamBlockHeader from_bytes(const std::uint8_t* bytes);
    bool is_key_block() const { return (block_flags & KEY_BLOCK) != 0; }
};
static_assert(sizeof(StreamBlockHeader) == 8, "StreamBlockHeader is the record's 8 bytes");

// One block of the sound stream: a memory file over a payload that it owns,
// with the block's stream position and header (both filled by the player).
class StreamBlock : public MemoryFile {
public:
    // A block with a zero-filled payload of payload_bytes bytes, or null when
    // the payload cannot be allocated. Every size is safe to ask for,
    // including 0 (an empty payload) and sizes the heap cannot give.
    static StreamBlock* create(std::uint32_t payload_bytes);
    ~StreamBlock() override;
    StreamBlock(const StreamBlock&) = delete;
    StreamBlock& operator=(const StreamBlock&) = delete;

    // The payload, payload_bytes() long, for the loader to fill.
    std::uint8_t* payload() { return owned_buffer_; }
    std::uint32_t payload_bytes() const { return size_; }

    std::uint32_t start_sample = 0;  // stream position of the first frame
    StreamBlockHeader header = {};
    // A block of 0 frames that does not decode stood right before this one
    // in the stream; whoever decodes the stream meets that failure first.
    bool after_failed_block = false;
    // The block after this one in the same queue entry (the player chains
    // small blocks), not owned.
    StreamBlock* next_in_entry = nullptr;

private:
    StreamBlock(std::uint8_t* buffer, std::uint32_t size);
    std::uint8_t* owned_buffer_;
};

}  // namespace auq

#endif
