#include "platform/text.h"

namespace platform {

// Without a Windows code page, characters are mapped as Latin-1 (the first
// 256 code points), which agrees with Windows-1252 outside 0x80..0x9F.
std::uint32_t utf16le_to_ansi(const std::uint8_t* utf16le, std::uint32_t code_units, char* out,
                              std::uint32_t capacity) {
    if (capacity == 0) return 0;
    std::uint32_t written = 0;
    for (std::uint32_t i = 0; i < code_units && written + 1 < capacity; ++i) {
        const unsigned unit = utf16le[2 * i] | (utf16le[2 * i + 1] << 8);
        if (unit == 0) break;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < code_units) {
            const unsigned next = utf16le[2 * i + 2] | (utf16le[2 * i + 3] << 8);
            if (next >= 0xDC00 && next < 0xE000) ++i;  // one character, one '?'
        }
        out[written++] = unit < 0x100 ? static_cast<char>(unit) : '?';
    }
    out[written] = 0;
    return written;
}

}  // namespace platform
