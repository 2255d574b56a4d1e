// Sound information records for codec tests, filled as a file of that kind
// carries them (44100 Hz; lossy files are 16-bit with one overlap block).
#ifndef QX_TESTS_SOUND_INFO_RECORDS_H
#define QX_TESTS_SOUND_INFO_RECORDS_H

#include <cstdint>

#include "container/sound_info.h"

namespace auq_test {

inline auq::SoundInfoRecord lossless_info(std::uint32_t channels, std::uint32_t bits_per_sample) {
    auq::SoundInfoRecord info = {};
    info.transform_code = auq::TRANSFORM_LOSSLESS;
    info.architecture_code = auq::ARCHITECTURE_LOSSLESS;
    info.channel_count = channels;
    info.bits_per_sample = bits_per_sample;
    info.sample_rate = 44100;
    return info;
}

inline auq::SoundInfoRecord lossy_info(std::uint32_t transform_code, std::uint32_t channels, std::uint32_t degree) {
    auq::SoundInfoRecord info = {};
    info.transform_code = transform_code;
    info.architecture_code = auq::ARCHITECTURE_LOSSY;
    info.channel_count = channels;
    info.bits_per_sample = 16;
    info.transform_degree = degree;
    info.overlap_blocks = 1;
    info.sample_rate = 44100;
    return info;
}

}  // namespace auq_test

#endif
