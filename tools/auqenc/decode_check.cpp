#include "decode_check.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "codec/decode_context.h"
#include "codec/sound_decoder.h"
#include "container/file_object.h"
#include "container/little_endian.h"
#include "container/record_file.h"
#include "container/stream_records.h"

namespace auqenc {

bool decode_auq_file(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& pcm, std::string& error) {
    pcm.clear();
    auq::MemoryFile file(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    auq::RecordFile records;
    if (!records.open(&file)) {
        error = "not an AUQ file";
        return false;
    }
    const auq::SoundInfoRecord info = records.sound_info();
    auq::SoundDecoder decoder;
    if (decoder.initialize(&info) != 0) {
        error = "the decoder refuses the sound information";
        return false;
    }
    auq::FileDecodeContext context(nullptr, auq::DECODE_BUFFER_BYTES);
    std::uint32_t index = 0;
    while (records.descend(&auq::SOUND_STREAM_TAG)) {
        auq::StreamBlock* loaded = nullptr;
        const auq::BlockRead read = auq::read_stream_block(records, info, auq::block_input_bound, &loaded);
        std::unique_ptr<auq::StreamBlock> block(loaded);
        if (read == auq::BlockRead::NO_BLOCK) continue;
        if (read != auq::BlockRead::BLOCK) {
            error = read == auq::BlockRead::OUT_OF_MEMORY ? "out of memory" : "the file cannot be read";
            return false;
        }
        const std::uint64_t pcm_bytes = auq::block_pcm_bytes(info, block->header.sample_count);
        if (pcm_bytes > auq::MAX_BLOCK_PCM_BYTES) {
            error = "block " + std::to_string(index) + " is too large";
            return false;
        }
        const std::size_t at = pcm.size();
        pcm.resize(at + static_cast<std::size_t>(pcm_bytes));
        context.set_source(block.get());
        if (decoder.decode_block(context, &block->header, pcm.data() + at, static_cast<std::uint32_t>(pcm_bytes)) != 0) {
            error = "block " + std::to_string(index) + " does not decode";
            return false;
        }
        ++index;
    }
    return true;
}

double snr_db(const std::vector<std::uint8_t>& reference, const std::vector<std::uint8_t>& decoded) {
    const std::size_t n = std::min(reference.size(), decoded.size()) / 2;
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<std::int16_t>(auq::load_u16le(&reference[2 * i]));
        const double y = static_cast<std::int16_t>(auq::load_u16le(&decoded[2 * i]));
        signal += x * x;
        noise += (x - y) * (x - y);
    }
    if (noise == 0) return 200.0;
    if (signal == 0) return -200.0;
    return 10.0 * std::log10(signal / noise);
}

}  // namespace auqenc
