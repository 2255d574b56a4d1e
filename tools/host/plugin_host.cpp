#include "plugin_host.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/foreign_call.h"
#include "platform/host.h"

namespace host {

const char* const EXPORT_NAMES[6] = {"qx_in_open",           "qx_in_close",       "qx_in_seek",
                                     "qx_in_get_wave_image", "qx_plugin_message", "qx_in_access_title"};

namespace {

// Far larger than any text a plug-in writes (the longest is 57 bytes).
constexpr std::size_t TEXT_BUFFER_BYTES = 4096;

// A pointer as the 32-bit word the checked call pushes; only used where
// pointers are 32 bits wide.
std::uint32_t word(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

bool calls_are_checked() { return platform::can_check_foreign_calls(); }

unsigned PluginExports::next_stack_offset() const {
    if (stack_offset_ != STACK_OFFSET_CYCLE) return static_cast<unsigned>(stack_offset_) & 12u;
    static const unsigned CYCLE[4] = {4, 8, 12, 0};
    return CYCLE[calls_++ % 4];
}

std::int32_t PluginExports::call_checked(Export which, const std::uint32_t* args, unsigned count) const {
    const unsigned offset = next_stack_offset();
    std::string broken;
    const std::uint32_t result = platform::call_checked_stdcall(functions_[which], args, count, offset, &broken);
    if (!broken.empty())
        throw PluginFault(std::string(EXPORT_NAMES[which]) + " broke the calling convention: " + broken +
                          " (called with ESP mod 16 = " + std::to_string(offset) + ")");
    return static_cast<std::int32_t>(result);
}

std::int32_t PluginExports::open(const char* path) const {
    if (!calls_are_checked()) return reinterpret_cast<QxInOpenFn>(functions_[OPEN])(path);
    const std::uint32_t args[] = {word(path)};
    return call_checked(OPEN, args, 1);
}

std::int32_t PluginExports::close() const {
    if (!calls_are_checked()) return reinterpret_cast<QxInCloseFn>(functions_[CLOSE])();
    return call_checked(CLOSE, nullptr, 0);
}

std::int32_t PluginExports::seek(std::int32_t position) const {
    if (!calls_are_checked()) return reinterpret_cast<QxInSeekFn>(functions_[SEEK])(position);
    const std::uint32_t args[] = {static_cast<std::uint32_t>(position)};
    return call_checked(SEEK, args, 1);
}

std::int32_t PluginExports::get_wave_image(void* buffer, std::uint32_t* bytes) const {
    if (!calls_are_checked())
        return reinterpret_cast<QxInGetWaveImageFn>(functions_[GET_WAVE_IMAGE])(buffer, bytes);
    const std::uint32_t args[] = {word(buffer), word(bytes)};
    return call_checked(GET_WAVE_IMAGE, args, 2);
}

std::int32_t PluginExports::message(void* p, void* q, std::int32_t code) const {
    if (!calls_are_checked()) return reinterpret_cast<QxPluginMessageFn>(functions_[MESSAGE])(p, q, code);
    const std::uint32_t args[] = {word(p), word(q), static_cast<std::uint32_t>(code)};
    return call_checked(MESSAGE, args, 3);
}

std::int32_t PluginExports::access_title(void* a, void* b) const {
    if (!calls_are_checked()) return reinterpret_cast<QxInAccessTitleFn>(functions_[ACCESS_TITLE])(a, b);
    const std::uint32_t args[] = {word(a), word(b)};
    return call_checked(ACCESS_TITLE, args, 2);
}

Plugin::~Plugin() { unload(); }

Plugin::Plugin(Plugin&& other) noexcept { *this = std::move(other); }

Plugin& Plugin::operator=(Plugin&& other) noexcept {
    if (this != &other) {
        unload();
        library_ = other.library_;
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
        exports_ = other.exports_;
        other.library_ = nullptr;
        other.exports_ = PluginExports{};
        other.exports_.set_stack_offset(exports_.stack_offset());
    }
    return *this;
}

bool Plugin::load(const std::string& path) {
    unload();
    path_ = path;
    error_.clear();
    void* library = platform::load_library(path.c_str());
    if (!library) {
        error_ = "cannot load plug-in " + path + ": " + platform::library_error();
        return false;
    }
    void* found[6];
    for (int i = 0; i < 6; ++i) {
        found[i] = platform::find_library_symbol(library, EXPORT_NAMES[i]);
        if (!found[i]) {
            error_ = "plug-in " + path + " lacks the export " + EXPORT_NAMES[i];
            platform::free_library(library);
            return false;
        }
    }
    library_ = library;
    for (int i = 0; i < 6; ++i) exports_.functions_[i] = found[i];
    return true;
}

void Plugin::unload() {
    if (library_) platform::free_library(library_);
    library_ = nullptr;
    for (auto& function : exports_.functions_) function = nullptr;
}

std::int32_t Plugin::message(std::int32_t code, void* p, void* q) const {
    return exports_.message(p, q, code);
}

std::string Plugin::text_message(std::int32_t code) const {
    std::vector<char> buffer(TEXT_BUFFER_BYTES, 0);
    exports_.message(buffer.data(), nullptr, code);
    buffer.back() = 0;
    return std::string(buffer.data());
}

std::vector<std::string> Plugin::extensions() const {
    std::vector<char> buffer(TEXT_BUFFER_BYTES, 0);
    std::uint32_t value = 0;
    exports_.message(buffer.data(), &value, PLUGIN_MSG_GET_EXTENSIONS);
    buffer.back() = 0;
    std::vector<std::string> list;
    std::string all = buffer.data();
    std::size_t start = 0;
    while (start <= all.size()) {
        const std::size_t colon = all.find(':', start);
        std::string one = all.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!one.empty()) list.push_back(lower(one));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return list;
}

bool Plugin::handles_extension(const std::string& extension) const {
    const auto list = extensions();
    return std::find(list.begin(), list.end(), lower(extension)) != list.end();
}

HostFormatRecord Plugin::format() const {
    HostFormatRecord record;
    std::memset(&record, 0, sizeof record);
    exports_.message(&record, nullptr, PLUGIN_MSG_GET_FORMAT);
    return record;
}

std::string extension_of(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lower(path.substr(dot + 1));
}

}  // namespace host
