/*
 * Turns a file held in memory into one PCM string plus a record of how far decoding got. Opening
 * and decoder setup each gate what follows, and an early return leaves the later fields at their
 * defaults. The loop then loads, sizes and decodes one block per pass.
 */
#include "auq_decode_support.h"

#include <memory>
#include <vector>

#include "codec/decode_context.h"
#include "codec/sound_decoder.h"
#include "container/file_object.h"
#include "container/record_file.h"
#include "container/stream_records.h"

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
    // Kept outside the loop because coder state, such as a zero run still owed, carries into the
    // next block.
    auq::FileDecodeContext context(nullptr, auq::DECODE_BUFFER_BYTES);
    while (records.descend(&auq::SOUND_STREAM_TAG)) {
        auq::StreamBlock* loaded = nullptr;
        const auq::BlockRead read = auq::read_stream_block(records, info, auq::block_input_bound, &loaded);
        // Takes ownership before the status checks, so every exit frees the block.
        std::unique_ptr<auq::StreamBlock> block(loaded);
        if (read == auq::BlockRead::NO_BLOCK) continue;
        if (read != auq::BlockRead::BLOCK) break;
        const std::uint64_t pcm_bytes = auq::block_pcm_bytes(info, block->header.sample_count);
        // Compared in 64 bits, before the size is allocated or narrowed.
        if (pcm_bytes > auq::MAX_BLOCK_PCM_BYTES) {
            result.failed_block = result.blocks;
            break;
        }
        std::vector<std::uint8_t> pcm(static_cast<std::size_t>(pcm_bytes));
        context.set_source(block.get());
        if (decoder.decode_block(context, &block->header, pcm.data(), static_cast<std::uint32_t>(pcm_bytes)) != 0) {
            // Two blocks decoded, then a failure, gives index 2.
            result.failed_block = result.blocks;
            break;
        }
        // Reached only on success, so a failed block adds no partial PCM.
        result.pcm.append(reinterpret_cast<const char*>(pcm.data()), pcm.size());
        ++result.blocks;
    }
    return result;
}

}  // namespace auq_test
