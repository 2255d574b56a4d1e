/*
 * Turns a plug-in's chunked output into one PCM string, with the wrapper adding load, start-up and
 * shut-down around a playing routine that expects a started plug-in.
 */
#include "plugin_pcm.h"

#include <cstdint>
#include <vector>

namespace test_plugins {

std::string play_file(const host::Plugin& plugin, const std::string& file, std::string& error) {
    error.clear();
    if (plugin.exports().open(file.c_str()) != 1) {
        error = "open refused";
        return {};
    }
    std::string pcm;
    std::vector<std::uint8_t> chunk(plugin.format().chunk_bytes);
    // A stream that never ends stops here rather than hanging the test.
    for (int call = 0; call < 100000; ++call) {
        std::uint32_t bytes = 0;
        const std::int32_t last = plugin.exports().get_wave_image(chunk.data(), &bytes);
        // Appended before the last-chunk test, because the call that reports the end may still
        // deliver bytes.
        pcm.append(reinterpret_cast<const char*>(chunk.data()), bytes);
        if (last == WAVE_LAST_CHUNK) break;
    }
    plugin.exports().close();
    return pcm;
}

std::string play_whole_file(const std::string& plugin_path, const std::string& file, std::string& error) {
    error.clear();
    host::Plugin plugin;
    if (!plugin.load(plugin_path)) {
        error = "load failed: " + plugin.error();
        return {};
    }
    plugin.message(PLUGIN_MSG_STARTUP);
    std::string pcm = play_file(plugin, file, error);
    // Sent even when play_file fails, so start-up is paired with shut-down; error keeps its text.
    plugin.message(PLUGIN_MSG_SHUTDOWN);
    return pcm;
}

}  // namespace test_plugins
