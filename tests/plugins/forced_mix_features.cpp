// Linked into the test builds of i_trk ahead of the platform library, so
// that these answers replace the processor queries: the plug-in then mixes
// with one set of loops, the one that QX_FORCED_SSE2 and QX_FORCED_AVX2
// allow. Only load a build whose set the processor can run.
#include "platform/processor.h"

namespace platform {

bool processor_has_sse2() { return QX_FORCED_SSE2 != 0; }
bool processor_has_avx2() { return QX_FORCED_AVX2 != 0; }

}  // namespace platform
