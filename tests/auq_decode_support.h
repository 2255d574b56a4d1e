// Decodes a whole AUQ file at the codec level, as the player does: the
// container reader walks the "SoundStm" records and the sound decoder
// decodes each block through one decode context.
#ifndef QX_TESTS_AUQ_DECODE_SUPPORT_H
#define QX_TESTS_AUQ_DECODE_SUPPORT_H

#include <cstdint>
#include <string>

namespace auq_test {

struct DecodedFile {
    bool opened = false;
    bool initialized = false;
    std::uint32_t blocks = 0;                  // blocks decoded
    std::uint32_t failed_block = 0xFFFFFFFFu;  // index of the first block that failed
    std::uint32_t total_samples = 0;
    std::string copyright;
    std::string description;
    std::string pcm;  // every block's PCM in stream order
};

DecodedFile decode_auq(const std::string& file_bytes);

}  // namespace auq_test

#endif
