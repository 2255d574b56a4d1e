// The records of an AUQ file's "Header  " record that the reader keeps and
// the decoder checks.
#ifndef QX_AUQ_CONTAINER_SOUND_INFO_H
#define QX_AUQ_CONTAINER_SOUND_INFO_H

#include <cstdint>

namespace auq {

// transform_code values.
inline constexpr std::uint32_t TRANSFORM_LOSSLESS = 0x03020000;
inline constexpr std::uint32_t TRANSFORM_LOSSY_CHANNELS = 5;
inline constexpr std::uint32_t TRANSFORM_LOSSY_JOINT = 0x105;
// architecture_code values that go with them.
inline constexpr std::int32_t ARCHITECTURE_LOSSLESS = -4;
inline constexpr std::int32_t ARCHITECTURE_LOSSY = -1;

// The 40 bytes of "SoundInf", all little-endian.
struct SoundInfoRecord {
    std::uint32_t info_word_0;
    std::uint32_t transform_code;
    std::int32_t architecture_code;
    std::uint32_t channel_count;
    std::uint32_t sample_rate;
    std::uint32_t info_word_20;
    std::uint32_t transform_degree;  // lossy only: log2 of the transform length
    std::uint32_t total_samples;     // frames in the whole stream
    std::uint32_t overlap_blocks;    // lossy only
    std::uint32_t bits_per_sample;

    static constexpr std::uint32_t SIZE_BYTES = 40;
    static SoundInfoRecord from_bytes(const std::uint8_t* bytes);
    void to_bytes(std::uint8_t* bytes) const;
};
static_assert(sizeof(SoundInfoRecord) == 40, "SoundInfoRecord is the record's 40 bytes");

// The 20 bytes of "FileHdr ".
struct FileHeaderRecord {
    std::uint32_t file_version;  // files above MAX_FILE_VERSION are refused
    std::uint8_t unexamined[16];

    static constexpr std::uint32_t SIZE_BYTES = 20;
    static constexpr std::uint32_t MAX_FILE_VERSION = 0x00020100;
};
static_assert(sizeof(FileHeaderRecord) == 20, "FileHeaderRecord is the record's 20 bytes");

}  // namespace auq

#endif
