// UTF-8 and UTF-16 little-endian, as the tools' arguments and the AUQ text
// records hold them.
#ifndef QX_TOOLS_UTF_H
#define QX_TOOLS_UTF_H

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

// Appends the UTF-16LE code units of utf8 to out. False, with out as it
// was, when utf8 is not well-formed UTF-8 (stray continuation bytes,
// overlong forms, surrogates, code points above U+10FFFF, cut sequences).
bool utf8_to_utf16le(const std::string& utf8, std::vector<std::uint8_t>* out);

// The UTF-8 form of code_units UTF-16LE code units, up to the first NUL;
// an unpaired surrogate becomes U+FFFD.
std::string utf16le_to_utf8(const std::uint8_t* utf16le, std::size_t code_units);

}  // namespace tools

#endif
