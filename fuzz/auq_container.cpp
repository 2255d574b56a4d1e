// The container reader on arbitrary bytes: open, then every record of the
// tree walked and read, then the texts; and every "SoundStm" record that
// open's stream holds decoded as a block, so that the decoder meets the
// hostile sizes and bit strings too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/decode_context.h"
#include "codec/sound_decoder.h"
#include "container/file_object.h"
#include "container/record_file.h"
#include "container/stream_records.h"

namespace {

constexpr int MAX_DEPTH = 6;

std::uint32_t walk(auq::RecordFile& records, int depth) {
    std::uint32_t sum = 0;
    while (records.descend_any()) {
        std::uint8_t chunk[97];
        const std::uint32_t length = records.length();
        records.seek(length / 2);
        sum += records.position();
        records.seek(0);
        std::uint32_t got;
        while ((got = records.read(chunk, sizeof chunk)) > 0) sum += chunk[0] + got;
        records.seek(0);
        if (depth < MAX_DEPTH) sum += walk(records, depth + 1);
        records.ascend();
    }
    return sum;
}

void decode_stream(auq::RecordFile& records) {
    const auq::SoundInfoRecord info = records.sound_info();
    auq::SoundDecoder decoder;
    if (decoder.initialize(&info) != 0) return;
    auq::FileDecodeContext context(nullptr, 4096);
    std::vector<std::uint8_t> pcm;
    for (int blocks = 0; blocks < 64 && records.descend(&auq::SOUND_STREAM_TAG); ++blocks) {
        auq::StreamBlock* loaded = nullptr;
        const auq::BlockRead read = auq::read_stream_block(records, info, auq::block_input_bound, &loaded);
        std::unique_ptr<auq::StreamBlock> block(loaded);
        if (read == auq::BlockRead::NO_BLOCK) continue;
        if (read != auq::BlockRead::BLOCK) return;
        // Sized as a careless caller would: in 32 bits, capped. The decoder
        // must fail the block rather than overrun it.
        std::uint32_t pcm_bytes = block->header.sample_count * info.channel_count * (info.bits_per_sample / 8);
        if (pcm_bytes > 0x80000) pcm_bytes = 0x80000;
        pcm.assign(pcm_bytes, 0);
        context.set_source(block.get());
        decoder.decode_block(context, &block->header, pcm.data(), pcm_bytes);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x1000000) return 0;
    auq::MemoryFile file(data, static_cast<std::uint32_t>(size));
    auq::RecordFile records;
    volatile std::uint32_t sink = 0;
    auq::OpenRefusal refusal{};
    const bool opened = records.open(&file, &refusal);
    if (!std::memchr(refusal.reason, 0, sizeof refusal.reason) || (opened && refusal.reason[0])) std::abort();
    if (opened) {
        sink = sink + records.copyright_text().length() + records.description_text().length();
        sink = sink + static_cast<std::uint32_t>(std::strlen(records.copyright_text().c_str()));
        decode_stream(records);
    }
    // Walk the whole tree from the root, whatever open left.
    while (records.current() && records.current()->parent) records.ascend();
    records.seek(0);
    sink = sink + walk(records, 0);
    return 0;
}
