/*
 * Formats refusal sentences into the module's fixed buffer; the number helpers return their text
 * by value, so a temporary's text lasts through the refuse call that prints it.
 */
#include "load_refusal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "module.h"

namespace trk {

bool refuse(Module* module, const char* format, ...) {
    if (!module || !module->refusal || module->refusal->reason[0] != '\0') return false;
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(module->refusal->reason, LOAD_REFUSAL_BYTES, format, arguments);
    va_end(arguments);
    return false;
}

GroupedNumber grouped(std::uint64_t value) {
    char digits[24];
    int count = 0;
    // Digits come out lowest first; testing after the first pass gives 0 its one digit.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    GroupedNumber out{};
    int at = 0;
    for (int k = count - 1; k >= 0; --k) {
        out.text[at++] = digits[k];
        // k digits are still to come: 1234567 gets commas at k = 6 and k = 3, giving 1,234,567.
        if (k > 0 && k % 3 == 0) out.text[at++] = ',';
    }
    out.text[at] = '\0';
    return out;
}

GroupedNumber byte_count(std::uint64_t value) {
    GroupedNumber out = grouped(value);
    std::strncat(out.text, value == 1 ? " byte" : " bytes", sizeof out.text - std::strlen(out.text) - 1);
    return out;
}

}  // namespace trk
