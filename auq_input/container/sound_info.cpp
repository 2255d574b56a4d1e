#include "container/sound_info.h"

namespace auq {

namespace {

std::uint32_t u32le(const std::uint8_t* b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void put_u32le(std::uint8_t* b, std::uint32_t v) {
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
    b[2] = static_cast<std::uint8_t>(v >> 16);
    b[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace

SoundInfoRecord SoundInfoRecord::from_bytes(const std::uint8_t* b) {
    SoundInfoRecord r;
    r.info_word_0 = u32le(b + 0);
    r.transform_code = u32le(b + 4);
    r.architecture_code = static_cast<std::int32_t>(u32le(b + 8));
    r.channel_count = u32le(b + 12);
    r.sample_rate = u32le(b + 16);
    r.info_word_20 = u32le(b + 20);
    r.transform_degree = u32le(b + 24);
    r.total_samples = u32le(b + 28);
    r.overlap_blocks = u32le(b + 32);
    r.bits_per_sample = u32le(b + 36);
    return r;
}

void SoundInfoRecord::to_bytes(std::uint8_t* b) const {
    put_u32le(b + 0, info_word_0);
    put_u32le(b + 4, transform_code);
    put_u32le(b + 8, static_cast<std::uint32_t>(architecture_code));
    put_u32le(b + 12, channel_count);
    put_u32le(b + 16, sample_rate);
    put_u32le(b + 20, info_word_20);
    put_u32le(b + 24, transform_degree);
    put_u32le(b + 28, total_samples);
    put_u32le(b + 32, overlap_blocks);
    put_u32le(b + 36, bits_per_sample);
}

}  // namespace auq
