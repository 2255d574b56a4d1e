// Reading files: the seam between the plug-ins and the operating system's
// file calls. Positions and sizes are 32-bit, as the plug-ins' file model is.
#ifndef QX_PLATFORM_FILES_H
#define QX_PLATFORM_FILES_H

#include <cstdint>

namespace platform {

// An open file; INVALID_FILE_HANDLE (all bits set) when none is open.
using FileHandle = std::intptr_t;
inline constexpr FileHandle INVALID_FILE_HANDLE = -1;

// Whether other openers may read the file while we hold it open.
enum class FileSharing {
    EXCLUSIVE,   // no sharing: fails while anyone else holds the file, and
                 // keeps others out while we hold it
    SHARE_READ,  // others may open it for reading too
};

// Opens an existing regular file for reading. Returns INVALID_FILE_HANDLE
// when the path does not exist, cannot be read, names anything but a
// regular file (a directory, a FIFO or pipe, a device, a socket: none of
// them is a file to play, and reading a FIFO without a writer would wait for
// ever), or is held by another opener in a way that the sharing mode does
// not allow. The open itself never waits.
FileHandle open_file_for_reading(const char* path, FileSharing sharing);

// Closes the handle; non-zero on success, 0 on failure. Callers only close
// handles that an open returned (on Windows the all-ones value is also the
// current process's pseudo-handle, which "closes" successfully).
std::int32_t close_file(FileHandle file);

// Reads up to byte_count bytes at the current position and advances it.
// Returns the number of bytes read: fewer at the end of the file, 0 when the
// read fails or the handle is invalid.
std::uint32_t read_file(FileHandle file, void* destination, std::uint32_t byte_count);

// Low 32 bits of the file's size; 0xFFFFFFFF for an invalid handle.
std::uint32_t file_size(FileHandle file);

// The file's whole size, also from 4 GiB on; 0xFFFFFFFFFFFFFFFF for an
// invalid handle.
std::uint64_t file_size_64(FileHandle file);

// Current position; 0xFFFFFFFF for an invalid handle.
std::uint32_t file_position(FileHandle file);

// Moves to an absolute position. Positions from 2 GiB on are outside the
// model (the distance is passed as a signed 32-bit value).
void seek_file(FileHandle file, std::uint32_t position);

}  // namespace platform

#endif
