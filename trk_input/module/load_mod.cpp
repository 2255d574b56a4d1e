#include "module.h"

namespace trk {

// FIXME: the MOD loader is not written yet; every file is refused.
int load_mod(Module* module, const std::uint8_t*, std::uint32_t) {
    free_module_data(module);
    return 0;
}

}  // namespace trk
