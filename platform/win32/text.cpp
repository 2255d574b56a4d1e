#include "platform/text.h"

#include <windows.h>

namespace platform {

std::uint32_t utf16le_to_ansi(const std::uint8_t* utf16le, std::uint32_t code_units, char* out,
                              std::uint32_t capacity) {
    if (capacity == 0) return 0;
    out[0] = 0;
    // Only the text before the first NUL code unit counts.
    std::uint32_t units = 0;
    while (units < code_units && (utf16le[2 * units] | utf16le[2 * units + 1]) != 0) ++units;
    if (units == 0) return 0;
    // WideCharToMultiByte wants aligned wide characters: convert in slices.
    std::uint32_t written = 0;
    WCHAR slice[256];
    std::uint32_t done = 0;
    while (done < units && written + 1 < capacity) {
        std::uint32_t n = units - done;
        if (n > 256) n = 256;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint8_t* p = utf16le + 2 * (done + i);
            slice[i] = static_cast<WCHAR>(p[0] | (p[1] << 8));
        }
        // Do not split a surrogate pair across slices.
        if (n == 256 && done + n < units && slice[n - 1] >= 0xD800 && slice[n - 1] < 0xDC00) --n;
        const int room = static_cast<int>(capacity - 1 - written);
        int got = WideCharToMultiByte(CP_ACP, 0, slice, static_cast<int>(n), out + written, room,
                                      nullptr, nullptr);
        if (got <= 0) {
            // Not enough room for the whole slice: convert character by character.
            for (std::uint32_t i = 0; i < n && written + 1 < capacity; ++i) {
                char bytes[8];
                int k = WideCharToMultiByte(CP_ACP, 0, &slice[i], 1, bytes, sizeof bytes, nullptr,
                                            nullptr);
                if (k <= 0 || written + static_cast<std::uint32_t>(k) + 1 > capacity) {
                    out[written] = 0;
                    return written;
                }
                for (int j = 0; j < k; ++j) out[written++] = bytes[j];
            }
        } else {
            written += static_cast<std::uint32_t>(got);
        }
        done += n;
    }
    out[written] = 0;
    return written;
}

}  // namespace platform
