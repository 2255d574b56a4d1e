// A host that loads a plug-in, opens a file, takes a chunk, closes it and
// unloads the plug-in, over and over in one process (a player that rescans
// its plug-in folder, or reloads on a change of settings). Prints, every
// few hundred cycles, the working set and the thread-local storage slot
// that the next allocation would get: both stay flat when every load gives
// back what it took. A plug-in that keeps a TLS slot per load aborts the
// process after about 1088 loads on Windows (the last line printed then
// says how far it came).
//
//   reload_bench [--plugins DIR] [--cycles N] [--every K] [--only i_auq|i_trk]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hostile_auq.h"
#include "hostile_modules.h"
#include "platform/host.h"
#include "plugin_host.h"

namespace {

std::string native_path(const std::string& path) {
#if defined(_WIN32)
    if (!path.empty() && path[0] == '/') return "Z:" + path;
#endif
    return path;
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// One cycle: load, start up, open, one chunk, close, shut down, unload.
bool cycle(const std::string& library, const std::string& file) {
    host::Plugin plugin;
    if (!plugin.load(library)) {
        std::printf("load failed: %s\n", plugin.error().c_str());
        return false;
    }
    plugin.message(PLUGIN_MSG_STARTUP);
    const auto& in = plugin.exports();
    if (in.open(file.c_str()) != 1) {
        std::printf("open failed\n");
        return false;
    }
    std::vector<unsigned char> chunk(plugin.format().chunk_bytes);
    std::uint32_t bytes = 0;
    in.get_wave_image(chunk.data(), &bytes);
    in.close();
    plugin.message(PLUGIN_MSG_SHUTDOWN);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = platform::executable_folder();
    std::string only;
    int cycles = 5000, every = 500;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--plugins" && has_value) folder = native_path(argv[++i]);
        else if (arg == "--cycles" && has_value) cycles = std::atoi(argv[++i]);
        else if (arg == "--every" && has_value) every = std::atoi(argv[++i]);
        else if (arg == "--only" && has_value) only = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--plugins DIR] [--cycles N] [--every K] [--only i_auq|i_trk]\n", argv[0]);
            return 1;
        }
    }
    if (every < 1) every = 1;

    namespace fs = std::filesystem;
    const fs::path scratch = fs::temp_directory_path() / "qx_reload_bench";
    std::error_code ec;
    fs::create_directories(scratch, ec);
    // The last of the module shapes is an ordinary 32-channel MOD.
    const test_modules::HostileFile module = test_modules::hostile_modules().back();
    const std::string module_path = (scratch / ("song." + module.extension)).string();
    const std::string auq_path = (scratch / "song.auq").string();
    if (!write_file(module_path, std::string(module.bytes.begin(), module.bytes.end())) ||
        !write_file(auq_path, hostile_auq::small_blocks(4096, 4 * 4096).bytes)) {
        std::fprintf(stderr, "%s: cannot write the files to play in %s\n", argv[0], scratch.string().c_str());
        return 1;
    }
    const char sep = platform::path_separator();
    struct Target {
        const char* name;
        std::string file;
    };
    const Target targets[] = {{"i_trk", module_path}, {"i_auq", auq_path}};
    std::printf("| plug-in | cycles | working set KB | next free TLS slot |\n|---|---|---|---|\n");
    int status = 0;
    for (const Target& target : targets) {
        if (!only.empty() && only != target.name) continue;
        const std::string library = folder + sep + target.name + ".zmx";
        std::printf("| %s | 0 | %zu | %u |\n", target.name, platform::resident_memory_bytes() / 1024,
                    platform::next_free_thread_slot());
        std::fflush(stdout);
        for (int c = 1; c <= cycles; ++c) {
            if (!cycle(library, target.file)) {
                std::printf("| %s | %d | stopped | |\n", target.name, c);
                status = 2;
                break;
            }
            if (c % every == 0 || c == cycles) {
                std::printf("| %s | %d | %zu | %u |\n", target.name, c, platform::resident_memory_bytes() / 1024,
                            platform::next_free_thread_slot());
                std::fflush(stdout);
            }
        }
    }
    return status;
}
