#include "auq_decode_support.h"

#include <memory>
#include <vector>

#include "codec/decode_context.h"
#include "codec/sound_decoder.h"
#include "container/file_object.h"
#include "container/record_file.h"

namespace auq_test {

DecodedFile decode_auq(const std::string& bytes) {
    DecodedFile result;
    auq::MemoryFile file(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    auq::RecordFile records;
    result.opened = records.open(&file);
    if (!result.opened) return result;
    result.copyright = records.copyright_text().c_str();
    result.description = records.description_text().c_str();
    const auq::SoundInfoRecord info = records.sound_info();
    result.total_samples = info.total_samples;
    auq::SoundDecoder decoder;
    result.initialized = decoder.initialize(&info) == 0;
    if (!result.initialized) return result;
    auq::FileDecodeContext context(nullptr, 65536);
    while (records.descend("SoundStm")) {
        const std::uint32_t record_bytes = records.length();
        std::uint8_t head[auq::StreamBlockHeader::SIZE_BYTES] = {};
        const std::uint32_t got = records.read(head, sizeof head);
        const std::uint32_t payload_bytes = record_bytes >= sizeof head ? record_bytes - sizeof head : 0;
        std::unique_ptr<auq::StreamBlock> block(auq::StreamBlock::create(payload_bytes));
        if (!block) break;
        records.read(block->payload(), payload_bytes);
        records.ascend();
        if (got < sizeof head) continue;
        block->header = auq::StreamBlockHeader::from_bytes(head);
        const std::uint64_t pcm_bytes = auq::block_pcm_bytes(info, block->header.sample_count);
        if (pcm_bytes > auq::MAX_BLOCK_PCM_BYTES) {
            result.failed_block = result.blocks;
            break;
        }
        std::vector<std::uint8_t> pcm(static_cast<std::size_t>(pcm_bytes));
        context.set_source(block.get());
        if (decoder.decode_block(context, &block->header, pcm.data(), static_cast<std::uint32_t>(pcm_bytes)) != 0) {
            result.failed_block = result.blocks;
            break;
        }
        result.pcm.append(reinterpret_cast<const char*>(pcm.data()), pcm.size());
        ++result.blocks;
    }
    return result;
}

}  // namespace auq_test
