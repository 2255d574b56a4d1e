// Linked into the test builds of i_auq ahead of the kernels library, so that
// this definition replaces the real feature detection: the plug-in then runs
// one kernel variant on any processor. QX_FORCED_FEATURES is the word.
#include "kernels/startup.h"

namespace auq {

void detect_processor_features() { processor_features = QX_FORCED_FEATURES; }

}  // namespace auq
