// The stack alignments a table of host-side tests runs through: where the
// host lines the stack up by hand (32-bit Windows), every 4-byte alignment
// the player may call with; elsewhere the calls are direct and one pass is
// enough.
#ifndef QX_TESTS_STACK_OFFSETS_H
#define QX_TESTS_STACK_OFFSETS_H

#include <string>
#include <vector>

#include "plugin_host.h"

namespace test_stack {

inline std::vector<int> offsets() {
    if (host::calls_are_checked()) return {0, 4, 8, 12};
    return {host::STACK_OFFSET_CYCLE};
}

// A suffix for test names: "_esp4" for ESP mod 16 = 4; empty for direct calls.
inline std::string name(int offset) {
    if (offset == host::STACK_OFFSET_CYCLE) return "";
    return "_esp" + std::to_string(offset);
}

}  // namespace test_stack

#endif
