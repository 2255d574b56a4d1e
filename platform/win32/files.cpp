#include "platform/files.h"

#include <windows.h>

namespace platform {

static HANDLE to_native(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

// Only files on a disk are kept: a name may also open a pipe ("\\.\pipe\x"),
// a console or another device ("CON", "NUL", "COM1"), which are no files to
// play and whose reads may wait for ever. A folder does not open without
// FILE_FLAG_BACKUP_SEMANTICS.
FileHandle open_file_for_reading(const char* path, FileSharing sharing) {
    if (!path) return INVALID_FILE_HANDLE;
    const DWORD share = sharing == FileSharing::SHARE_READ ? FILE_SHARE_READ : 0;
    HANDLE handle = CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return INVALID_FILE_HANDLE;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        CloseHandle(handle);
        return INVALID_FILE_HANDLE;
    }
    return reinterpret_cast<FileHandle>(handle);
}

std::int32_t close_file(FileHandle file) { return CloseHandle(to_native(file)) ? 1 : 0; }

std::uint32_t read_file(FileHandle file, void* destination, std::uint32_t byte_count) {
    DWORD done = 0;
    if (!ReadFile(to_native(file), destination, byte_count, &done, nullptr)) return 0;
    return done;
}

std::uint32_t file_size(FileHandle file) { return GetFileSize(to_native(file), nullptr); }

std::uint64_t file_size_64(FileHandle file) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(to_native(file), &size)) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::uint32_t file_position(FileHandle file) {
    return SetFilePointer(to_native(file), 0, nullptr, FILE_CURRENT);
}

void seek_file(FileHandle file, std::uint32_t position) {
    SetFilePointer(to_native(file), static_cast<LONG>(position), nullptr, FILE_BEGIN);
}

}  // namespace platform
