#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

// Windows share modes have no direct POSIX counterpart; advisory locks
// reproduce them among the openers that use this seam: an exclusive open
// takes an exclusive lock, a shared one a shared lock, and an open whose lock
// is refused fails as CreateFileA fails with a sharing violation.
//
// Only regular files are opened. The path is examined before the open, so
// that nothing else is opened at all (opening a device can have effects of
// its own), and the open does not wait (a FIFO without a writer would block
// it); what was opened is examined again, since the path may have changed
// in between, and then reads wait as usual.
FileHandle open_file_for_reading(const char* path, FileSharing sharing) {
    if (!path) return INVALID_FILE_HANDLE;
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return INVALID_FILE_HANDLE;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return INVALID_FILE_HANDLE;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return INVALID_FILE_HANDLE;
    }
    const int mode = sharing == FileSharing::SHARE_READ ? LOCK_SH : LOCK_EX;
    if (flock(fd, mode | LOCK_NB) != 0) {
        close(fd);
        return INVALID_FILE_HANDLE;
    }
    return fd;
}

std::int32_t close_file(FileHandle file) {
    if (file < 0) return 0;
    return close(static_cast<int>(file)) == 0 ? 1 : 0;
}

std::uint32_t read_file(FileHandle file, void* destination, std::uint32_t byte_count) {
    if (file < 0) return 0;
    auto* out = static_cast<unsigned char*>(destination);
    std::uint32_t done = 0;
    while (done < byte_count) {
        const ssize_t n = read(static_cast<int>(file), out + done, byte_count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 0;  // a failed read reports nothing, as ReadFile does
        }
        if (n == 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    return done;
}

std::uint32_t file_size(FileHandle file) {
    struct stat info;
    if (file < 0 || fstat(static_cast<int>(file), &info) != 0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(static_cast<unsigned long long>(info.st_size));
}

std::uint64_t file_size_64(FileHandle file) {
    struct stat info;
    if (file < 0 || fstat(static_cast<int>(file), &info) != 0) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(info.st_size);
}

std::uint32_t file_position(FileHandle file) {
    if (file < 0) return 0xFFFFFFFFu;
    const off_t at = lseek(static_cast<int>(file), 0, SEEK_CUR);
    return at < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(at);
}

void seek_file(FileHandle file, std::uint32_t position) {
    // The distance is signed 32-bit: a negative one fails and leaves the
    // position where it was.
    const std::int32_t distance = static_cast<std::int32_t>(position);
    if (file < 0 || distance < 0) return;
    lseek(static_cast<int>(file), distance, SEEK_SET);
}

}  // namespace platform
