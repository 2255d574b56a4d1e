// Text conversion between the file formats' UTF-16 and the host's ANSI code page.
#ifndef QX_PLATFORM_TEXT_H
#define QX_PLATFORM_TEXT_H

#include <cstdint>

namespace platform {

// Converts code_units little-endian UTF-16 code units at utf16le (any
// alignment) to the ANSI code page, stopping at the first NUL code unit.
// Writes at most capacity - 1 bytes and a terminating NUL into out (nothing
// when capacity is 0) and returns the number of bytes before the NUL.
// A capacity of 2 * code_units + 1 always holds the whole text. Characters
// that the code page lacks become '?'. The POSIX backend uses Latin-1.
std::uint32_t utf16le_to_ansi(const std::uint8_t* utf16le, std::uint32_t code_units, char* out,
                              std::uint32_t capacity);

}  // namespace platform

#endif
