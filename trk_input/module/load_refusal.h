// Why a module was refused, for a caller that tells a user. A loader that
// has recognised its format and then turns the file down writes one short
// sentence into the record that Module::refusal points to; with a null
// pointer (the plug-in's case) nothing is written. No allocation.
#ifndef QX_TRK_LOAD_REFUSAL_H
#define QX_TRK_LOAD_REFUSAL_H

#include <cstdint>

namespace trk {

inline constexpr int LOAD_REFUSAL_BYTES = 160;

struct LoadRefusal {
    char reason[LOAD_REFUSAL_BYTES];  // empty: no reason recorded
};

struct Module;

// Records the reason (printf-style) unless one is recorded already: the
// first fault found is the one to report. Always false, so that a loader
// writes `return refuse(module, ...)` where it returned false.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
bool refuse(Module* module, const char* format, ...);

// A count with thousands separators ("1,000"), for the reasons' numbers.
struct GroupedNumber {
    char text[32];
};
GroupedNumber grouped(std::uint64_t value);
// A number of bytes: "1 byte", "1,000 bytes".
GroupedNumber byte_count(std::uint64_t value);

}  // namespace trk

#endif
