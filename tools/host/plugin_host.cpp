#include "plugin_host.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/host.h"

namespace host {

const char* const EXPORT_NAMES[6] = {"qx_in_open",           "qx_in_close",       "qx_in_seek",
                                     "qx_in_get_wave_image", "qx_plugin_message", "qx_in_access_title"};

namespace {

// Far larger than any text a plug-in writes (the longest is 57 bytes).
constexpr std::size_t TEXT_BUFFER_BYTES = 4096;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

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
    exports_.open = reinterpret_cast<QxInOpenFn>(found[0]);
    exports_.close = reinterpret_cast<QxInCloseFn>(found[1]);
    exports_.seek = reinterpret_cast<QxInSeekFn>(found[2]);
    exports_.get_wave_image = reinterpret_cast<QxInGetWaveImageFn>(found[3]);
    exports_.message = reinterpret_cast<QxPluginMessageFn>(found[4]);
    exports_.access_title = reinterpret_cast<QxInAccessTitleFn>(found[5]);
    return true;
}

void Plugin::unload() {
    if (library_) platform::free_library(library_);
    library_ = nullptr;
    exports_ = PluginExports{};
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
