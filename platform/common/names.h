// File-name helpers shared by both backends. Private to platform/.
#ifndef QX_PLATFORM_COMMON_NAMES_H
#define QX_PLATFORM_COMMON_NAMES_H

#include <algorithm>
#include <cctype>
#include <string>

namespace platform {

inline bool ends_with_ignoring_case(const std::string& name, const std::string& suffix) {
    if (name.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

}  // namespace platform

#endif
