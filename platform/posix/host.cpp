#include "platform/host.h"

#include "../common/names.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

namespace platform {

static std::string last_library_error;

LibraryHandle load_library(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        last_library_error = why ? why : "dlopen failed";
    }
    return handle;
}

void* find_library_symbol(LibraryHandle library, const char* name) { return dlsym(library, name); }

void free_library(LibraryHandle library) {
    if (library) dlclose(library);
}

std::string library_error() { return last_library_error; }

std::vector<std::string> list_files_with_suffix(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (!ends_with_ignoring_case(name, suffix)) continue;
        struct stat info;
        if (stat((folder + "/" + name).c_str(), &info) == 0 && S_ISREG(info.st_mode)) names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string executable_folder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string s(path, static_cast<std::size_t>(n));
    const auto cut = s.find_last_of('/');
    return cut == std::string::npos ? std::string(".") : s.substr(0, cut);
}

char path_separator() { return '/'; }

bool stderr_is_terminal() { return isatty(fileno(stderr)) != 0; }

void set_stdout_binary() {}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::size_t resident_memory_bytes() {
    // The second field of statm: resident pages.
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    unsigned long size = 0, resident = 0;
    const int got = std::fscanf(statm, "%lu %lu", &size, &resident);
    std::fclose(statm);
    return got == 2 ? static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

std::uint32_t next_free_thread_slot() {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return 0xFFFFFFFFu;
    pthread_key_delete(key);
    return static_cast<std::uint32_t>(key);
}

}  // namespace platform
