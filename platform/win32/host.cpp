#include "platform/host.h"

#include "../common/names.h"

#include <windows.h>
#include <psapi.h>

#include <fcntl.h>
#include <io.h>
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "wide.h"

namespace platform {

static std::string last_library_error;

LibraryHandle load_library(const char* path) {
    HMODULE module = LoadLibraryW(widen(path).c_str());
    if (!module) last_library_error = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return module;
}

void* find_library_symbol(LibraryHandle library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void free_library(LibraryHandle library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

std::string library_error() { return last_library_error; }

std::vector<std::string> list_files_with_suffix(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(widen(folder + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::string name = utf8_of(data.cFileName);
        if (ends_with_ignoring_case(name, suffix)) names.push_back(name);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

std::string executable_folder() {
    wchar_t path[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    const std::string s = utf8_of(std::wstring(path, n));
    const auto cut = s.find_last_of("\\/");
    return cut == std::string::npos ? std::string(".") : s.substr(0, cut);
}

char path_separator() { return '\\'; }

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

void set_stdout_binary() { _setmode(_fileno(stdout), _O_BINARY); }

double thread_cpu_seconds() {
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;  // 100 ns units
}

std::size_t resident_memory_bytes() {
    PROCESS_MEMORY_COUNTERS counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.WorkingSetSize;
}

std::uint32_t next_free_thread_slot() {
    const DWORD slot = TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) return 0xFFFFFFFFu;
    TlsFree(slot);
    return slot;
}

}  // namespace platform
