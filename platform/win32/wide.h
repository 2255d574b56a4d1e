// UTF-8 <-> UTF-16 for the Win32 backend's wide-character calls. Private to
// platform/win32.
#ifndef QX_PLATFORM_WIN32_WIDE_H
#define QX_PLATFORM_WIN32_WIDE_H

#include <windows.h>

#include <string>

namespace platform {

inline std::wstring widen(const std::string& utf8) {
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (utf8.empty()) return std::wstring();
    // The first call measures and the second fills. The explicit length means no terminator is
    // counted: the two bytes C3 A9 give n = 1. A failed conversion yields an empty string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], n);
    return wide;
}

// length counts UTF-16 units, not characters. Characters the code page lacks are replaced without
// notice.
inline std::string narrow(const wchar_t* wide, int length, UINT code_page) {
    if (length == 0) return std::string();
    const int n = WideCharToMultiByte(code_page, 0, wide, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(code_page, 0, wide, length, &out[0], n, nullptr, nullptr);
    return out;
}

inline std::string utf8_of(const std::wstring& wide) {
    return narrow(wide.data(), static_cast<int>(wide.size()), CP_UTF8);
}

}  // namespace platform

#endif
