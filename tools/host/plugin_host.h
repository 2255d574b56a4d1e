// Loads an input plug-in like the player does: by path, resolving its six
// exports by their undecorated names, and drives the calling order.
#ifndef QX_TOOLS_PLUGIN_HOST_H
#define QX_TOOLS_PLUGIN_HOST_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin_api.h"

namespace host {

// The names the host looks the exports up by.
extern const char* const EXPORT_NAMES[6];

// Thrown when a call into the plug-in broke the calling convention (a
// callee-saved register changed, the arguments not removed, the direction
// flag set, values left on the x87 stack). The host's own state has been
// repaired by then; what the plug-in did to its own is unknown.
class PluginFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ESP mod 16 at the call instruction: 0, 4, 8 or 12 for every call, or
// STACK_OFFSET_CYCLE for 4, 8, 12, 0, 4, ... in turn. The player's own
// compiler promises only 4-byte alignment, so the default never lets a
// plug-in rely on more. Only 32-bit Windows hosts line the stack up by hand
// (and check the convention); elsewhere the calls are direct.
inline constexpr int STACK_OFFSET_CYCLE = -1;
bool calls_are_checked();

// The six exports of a loaded plug-in, called as the player calls them.
class PluginExports {
public:
    std::int32_t open(const char* path) const;
    std::int32_t close() const;
    std::int32_t seek(std::int32_t position) const;
    std::int32_t get_wave_image(void* buffer, std::uint32_t* bytes) const;
    std::int32_t message(void* p, void* q, std::int32_t code) const;
    std::int32_t access_title(void* a, void* b) const;

    void set_stack_offset(int offset) { stack_offset_ = offset; }
    int stack_offset() const { return stack_offset_; }

private:
    friend class Plugin;
    enum Export { OPEN, CLOSE, SEEK, GET_WAVE_IMAGE, MESSAGE, ACCESS_TITLE };
    std::int32_t call_checked(Export which, const std::uint32_t* args, unsigned count) const;
    unsigned next_stack_offset() const;

    void* functions_[6] = {};
    int stack_offset_ = STACK_OFFSET_CYCLE;
    mutable unsigned calls_ = 0;
};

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
    // See PluginExports: ESP mod 16 for every call into this plug-in.
    void set_stack_offset(int offset) { exports_.set_stack_offset(offset); }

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
