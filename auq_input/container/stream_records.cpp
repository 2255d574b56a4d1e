#include "container/stream_records.h"

#include <cstring>

namespace auq {

// A record is cut at the end of its parent and of the source, so every byte
// that length() counts is there to be read: fewer is a failing source.
BlockRead read_stream_block_payload(RecordFile& records, const StreamBlockHeader& header,
                                    std::uint32_t payload_limit, StreamBlock** block) {
    *block = nullptr;
    const std::uint32_t at = records.position();
    const std::uint32_t length = records.length();
    const std::uint32_t left = at < length ? length - at : 0;
    const std::uint32_t payload_bytes = left < payload_limit ? left : payload_limit;
    StreamBlock* loaded = StreamBlock::create(payload_bytes);
    if (!loaded) return BlockRead::OUT_OF_MEMORY;
    if (records.read(loaded->payload(), payload_bytes) < payload_bytes) {
        delete loaded;
        return BlockRead::READ_FAILED;
    }
    loaded->header = header;
    *block = loaded;
    return BlockRead::BLOCK;
}

BlockRead read_stream_block(RecordFile& records, const SoundInfoRecord& info, PayloadBound payload_bound,
                            StreamBlock** block) {
    *block = nullptr;
    StreamBlockHeader header = {};
    std::uint32_t payload_bytes = 0;
    BlockRead result = read_stream_block_header(records, &header, &payload_bytes);
    if (result == BlockRead::BLOCK)
        result = read_stream_block_payload(records, header, payload_bound(info, header.sample_count), block);
    records.ascend();
    return result;
}

}  // namespace auq
