/*
 * Converts the 40 bytes of "SoundInf" to and from a SoundInfoRecord, word by word at fixed offsets
 * that must match in both directions.
 */
#include "container/sound_info.h"

#include "container/little_endian.h"

namespace auq {

// Needs 40 readable bytes at b; values are taken as stored, unchecked.
SoundInfoRecord SoundInfoRecord::from_bytes(const std::uint8_t* b) {
    SoundInfoRecord r;
    r.info_word_0 = load_u32le(b + 0);
    r.transform_code = load_u32le(b + 4);
    // Signed by two's complement: bytes FC FF FF FF load as 0xFFFFFFFC and become -4,
    // ARCHITECTURE_LOSSLESS.
    r.architecture_code = static_cast<std::int32_t>(load_u32le(b + 8));
    r.channel_count = load_u32le(b + 12);
    r.sample_rate = load_u32le(b + 16);
    r.info_word_20 = load_u32le(b + 20);
    r.transform_degree = load_u32le(b + 24);
    r.total_samples = load_u32le(b + 28);
    r.overlap_blocks = load_u32le(b + 32);
    r.bits_per_sample = load_u32le(b + 36);
    return r;
}

void SoundInfoRecord::to_bytes(std::uint8_t* b) const {
    store_u32le(b + 0, info_word_0);
    store_u32le(b + 4, transform_code);
    // The cast keeps the bit pattern: -1 is stored as FF FF FF FF.
    store_u32le(b + 8, static_cast<std::uint32_t>(architecture_code));
    store_u32le(b + 12, channel_count);
    store_u32le(b + 16, sample_rate);
    store_u32le(b + 20, info_word_20);
    store_u32le(b + 24, transform_degree);
    store_u32le(b + 28, total_samples);
    store_u32le(b + 32, overlap_blocks);
    store_u32le(b + 36, bits_per_sample);
}

}  // namespace auq
