// Feature detection on its own, so that a test build of the plug-in can
// link a replacement that fixes the kernel variant on any processor.
#include <cstring>

#include "kernels/startup.h"

namespace auq {

namespace {

constexpr std::uint32_t CPUID_LEAF_1_EDX_SSE = 1u << 25;

const ProcessorProbe PLATFORM_PROBE = {platform::can_toggle_alignment_check_flag,
                                       platform::execute_cpuid};

}  // namespace

std::uint32_t features_from_probe(const ProcessorProbe& probe) {
    // A processor whose alignment-check flag is fixed predates CPUID.
    if (!probe.can_toggle_alignment_check_flag()) return 0;
    platform::CpuidResult leaf0{};
    if (!probe.execute_cpuid(0, &leaf0)) return 0;
    if (leaf0.eax < 1) return 0;
    // The vendor string is EBX, EDX, ECX, each register's low byte first.
    char vendor[12];
    const std::uint32_t words[3] = {leaf0.ebx, leaf0.edx, leaf0.ecx};
    for (int i = 0; i < 12; ++i)
        vendor[i] = static_cast<char>((words[i / 4] >> (8 * (i % 4))) & 0xFF);
    if (std::memcmp(vendor, "GenuineIntel", 12) != 0) return 0;
    platform::CpuidResult leaf1{};
    if (!probe.execute_cpuid(1, &leaf1)) return 0;
    return (leaf1.edx & CPUID_LEAF_1_EDX_SSE) ? FEATURE_SSE : 0;
}

void detect_processor_features() {
    processor_features = 0;
    processor_features = features_from_probe(PLATFORM_PROBE);
}

}  // namespace auq
