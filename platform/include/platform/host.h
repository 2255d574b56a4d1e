// What a host program (qxplay and the tests) needs of the operating system
// beyond the plug-ins' own seams: loading shared libraries, listing a folder,
// finding its own executable, telling a terminal from a file. Linked by tools
// and tests only, never by a plug-in. Paths and names are UTF-8 (the Win32
// backend calls the wide-character functions).
#ifndef QX_PLATFORM_HOST_H
#define QX_PLATFORM_HOST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using LibraryHandle = void*;

// Loads a shared library by path (LoadLibraryA / dlopen). Null on failure;
// library_error() then describes why.
LibraryHandle load_library(const char* path);
void* find_library_symbol(LibraryHandle library, const char* name);
void free_library(LibraryHandle library);
std::string library_error();

// Names (not paths) of the regular files in folder whose names end with
// suffix, compared case-insensitively, sorted. Empty when the folder cannot
// be read.
std::vector<std::string> list_files_with_suffix(const std::string& folder, const std::string& suffix);

// Folder of the running executable, without a trailing separator.
std::string executable_folder();

// The separator that joins folder and file names.
char path_separator();

// True when standard error is a terminal.
bool stderr_is_terminal();

// Sets standard output to binary mode (no newline translation).
void set_stdout_binary();

// Processor time the calling thread has used, in seconds, for benchmarks
// on a shared machine. The resolution is the system's: sub-microsecond on
// Linux, often a scheduler tick (10-16 ms) on Windows and under Wine, so
// only sums over many calls are meaningful there.
double thread_cpu_seconds();

// Bytes of the process's memory resident now (its working set).
std::size_t resident_memory_bytes();

// The thread-local storage slot that the next allocation would get (a TLS
// index on Windows, a thread-specific data key elsewhere), taken and given
// back at once; 0xFFFFFFFF when none is free. A library that takes a slot in
// every load and never frees it shows as a number that keeps growing over
// load and unload cycles.
std::uint32_t next_free_thread_slot();

}  // namespace platform

#endif
