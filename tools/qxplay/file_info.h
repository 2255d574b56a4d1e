// What qxplay --info tells about a file beyond the plug-in's own texts,
// read with the plug-ins' own libraries: an AUQ file's code, blocks, exact
// length and texts through the container reader; a module's title, format
// and counts through the module loader.
#ifndef QX_TOOLS_FILE_INFO_H
#define QX_TOOLS_FILE_INFO_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qxplay {

// Lines "name: value" (UTF-8) describing the file at path; empty when it is
// neither an AUQ file nor a module that the loader takes. A module's
// duration is rendered, up to limit_seconds (0: no limit).
std::vector<std::string> describe_file(const std::string& path, double limit_seconds);

// How long a module plays, found by rendering it as the plug-in does (at
// hundreds of times the speed of sound): frames at 44100 Hz, and whether the
// song ended within limit_seconds (0: no limit). frames_known is false when
// the module does not load or cancel became true.
struct ModuleDuration {
    std::uint64_t frames = 0;
    bool ends = false;
    bool frames_known = false;
};
ModuleDuration module_duration(const std::vector<std::uint8_t>& bytes, double limit_seconds,
                               const std::atomic<bool>* cancel);

// A module's bytes (false when unreadable or too large to be one), and its
// title without padding ("" when none or not a module).
bool read_module_file(const std::string& path, std::vector<std::uint8_t>* bytes);
std::string module_title(const std::string& path);

// Which of our libraries a refusing plug-in reads files with.
enum class FileReader { NONE, CONTAINER, MODULE_LOADERS };

// Why that library refuses the file, as far as it can say; "" when it
// names no reason (and always for NONE).
std::string refusal_reason(const std::string& path, FileReader reader);

}  // namespace qxplay

#endif
