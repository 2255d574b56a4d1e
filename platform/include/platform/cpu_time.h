// Processor time of the whole process, for benchmarks: the machine they run
// on is shared, so wall-clock time says little.
#ifndef QX_PLATFORM_CPU_TIME_H
#define QX_PLATFORM_CPU_TIME_H

namespace platform {

// Seconds of processor time (user and system, all threads) used by this
// process so far.
double process_cpu_seconds();

}  // namespace platform

#endif
