#include "utf.h"

namespace tools {

namespace {

// The code point that starts at utf8[*at], moving *at past it; -1 when the
// bytes there are not well-formed UTF-8.
long next_code_point(const std::string& utf8, std::size_t* at) {
    const unsigned char lead = static_cast<unsigned char>(utf8[*at]);
    int extra = 0;
    long value = 0;
    long minimum = 0;
    if (lead < 0x80) {
        ++*at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, value = lead & 0x07, minimum = 0x10000;
    } else {
        return -1;
    }
    if (*at + extra >= utf8.size()) return -1;  // cut short
    for (int k = 1; k <= extra; ++k) {
        const unsigned char c = static_cast<unsigned char>(utf8[*at + k]);
        if ((c & 0xC0) != 0x80) return -1;
        value = value << 6 | (c & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value < 0xE000)) return -1;
    *at += extra + 1;
    return value;
}

void put_unit(std::vector<std::uint8_t>* out, unsigned unit) {
    out->push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out->push_back(static_cast<std::uint8_t>(unit >> 8));
}

void put_utf8(std::string* out, unsigned long c) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

bool utf8_to_utf16le(const std::string& utf8, std::vector<std::uint8_t>* out) {
    std::vector<std::uint8_t> units;
    std::size_t at = 0;
    while (at < utf8.size()) {
        const long c = next_code_point(utf8, &at);
        if (c < 0) return false;
        if (c < 0x10000) {
            put_unit(&units, static_cast<unsigned>(c));
        } else {
            put_unit(&units, 0xD800 + static_cast<unsigned>((c - 0x10000) >> 10));
            put_unit(&units, 0xDC00 + static_cast<unsigned>((c - 0x10000) & 0x3FF));
        }
    }
    out->insert(out->end(), units.begin(), units.end());
    return true;
}

std::string utf16le_to_utf8(const std::uint8_t* utf16le, std::size_t code_units) {
    std::string out;
    for (std::size_t i = 0; i < code_units; ++i) {
        const unsigned unit = utf16le[2 * i] | utf16le[2 * i + 1] << 8;
        if (unit == 0) break;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < code_units) {
            const unsigned next = utf16le[2 * i + 2] | utf16le[2 * i + 3] << 8;
            if (next >= 0xDC00 && next < 0xE000) {
                put_utf8(&out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        put_utf8(&out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return out;
}

}  // namespace tools
