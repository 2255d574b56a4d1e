#include "module.h"

namespace trk {

// FIXME: the XM loader is not written yet; every file is refused.
int load_xm(Module* module, const std::uint8_t*, std::uint32_t) {
    free_module_data(module);
    return 0;
}

}  // namespace trk
