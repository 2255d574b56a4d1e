// Loads an input plug-in like the player does: by path, resolving its six
// exports by their undecorated names, and drives the calling order.
#ifndef QX_TOOLS_PLUGIN_HOST_H
#define QX_TOOLS_PLUGIN_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_api.h"

namespace host {

struct PluginExports {
    QxInOpenFn open = nullptr;
    QxInCloseFn close = nullptr;
    QxInSeekFn seek = nullptr;
    QxInGetWaveImageFn get_wave_image = nullptr;
    QxPluginMessageFn message = nullptr;
    QxInAccessTitleFn access_title = nullptr;
};

// The names the host looks the exports up by.
extern const char* const EXPORT_NAMES[6];

class Plugin {
public:
    Plugin() = default;
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    Plugin(Plugin&& other) noexcept;
    Plugin& operator=(Plugin&& other) noexcept;

    // Loads the library and resolves all six exports. On failure returns
    // false with a one-line reason in error() and holds nothing.
    bool load(const std::string& path);
    void unload();

    bool loaded() const { return library_ != nullptr; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }
    const PluginExports& exports() const { return exports_; }

    // Message helpers. Texts are read from a generous zeroed buffer.
    std::int32_t message(std::int32_t code, void* p = nullptr, void* q = nullptr) const;
    std::string text_message(std::int32_t code) const;
    // Colon-separated extensions, lower-cased, without dots.
    std::vector<std::string> extensions() const;
    bool handles_extension(const std::string& extension) const;
    HostFormatRecord format() const;

private:
    void* library_ = nullptr;
    std::string path_;
    std::string error_;
    PluginExports exports_;
};

// The extension of a path without the dot, lower-cased; empty when none.
std::string extension_of(const std::string& path);

}  // namespace host

#endif
