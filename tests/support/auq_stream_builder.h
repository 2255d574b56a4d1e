// Builds AUQ container files byte by byte for the player's tests: the file
// header, a "Header  " record with "FileHdr " and "SoundInf", and a
// "Stream  " record of "SoundStm" blocks whose payloads the test chooses,
// so that damaged layouts can be written as easily as sound ones.
#ifndef QX_TESTS_AUQ_STREAM_BUILDER_H
#define QX_TESTS_AUQ_STREAM_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "container/record_file.h"
#include "container/sound_info.h"

namespace auq_test {

inline void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// A record whose length field says declared_length: 8-byte tag, 64-bit
// length, data.
inline std::string record_declaring(const char* tag8, const std::string& data, std::uint64_t declared_length) {
    std::string out(tag8, 8);
    put_u32(out, static_cast<std::uint32_t>(declared_length));
    put_u32(out, static_cast<std::uint32_t>(declared_length >> 32));
    return out + data;
}

// A record whose length field is the data's size.
inline std::string record(const char* tag8, const std::string& data) {
    return record_declaring(tag8, data, data.size());
}

// A "SoundStm" record with the given header fields and payload.
inline std::string sound_block(std::uint32_t sample_count, bool key, const std::string& payload) {
    std::string data;
    data.push_back(0);
    data.push_back(key ? 1 : 0);
    data.push_back(0);
    data.push_back(0);
    put_u32(data, sample_count);
    return record(auq::SOUND_STREAM_TAG.bytes, data + payload);
}

// Lossless 16-bit stereo unless changed.
inline auq::SoundInfoRecord lossless_info(std::uint32_t channels = 2, std::uint32_t bits = 16,
                                          std::uint32_t rate = 44100, std::uint32_t total = 0) {
    auq::SoundInfoRecord info = {};
    info.transform_code = auq::TRANSFORM_LOSSLESS;
    info.architecture_code = auq::ARCHITECTURE_LOSSLESS;
    info.channel_count = channels;
    info.sample_rate = rate;
    info.total_samples = total;
    info.bits_per_sample = bits;
    return info;
}

// A whole file: header, "Header  " (FileHdr, SoundInf), then "Stream  "
// holding stream_records (already built records, usually sound_block's).
inline std::string container(const auq::SoundInfoRecord& info, const std::string& stream_records) {
    std::string out("Vetra\x1A\0\0", 8);
    put_u32(out, 0x03000100);
    out.append(52, '\0');
    std::string file_header;
    put_u32(file_header, 0x00020100);
    file_header.append(16, '\0');
    std::string sound_info(auq::SoundInfoRecord::SIZE_BYTES, '\0');
    info.to_bytes(reinterpret_cast<std::uint8_t*>(&sound_info[0]));
    out += record("Header  ", record("FileHdr ", file_header) + record("SoundInf", sound_info));
    out += record("Stream  ", stream_records);
    return out;
}

}  // namespace auq_test

#endif
