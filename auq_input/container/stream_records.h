// Reading the "SoundStm" records of a stream into StreamBlocks: every
// reader of a stream (the player, the tools, the tests) loads a block the
// same way, so that what one of them decodes the others decode too.
#ifndef QX_AUQ_CONTAINER_STREAM_RECORDS_H
#define QX_AUQ_CONTAINER_STREAM_RECORDS_H

#include <cstdint>

#include "container/file_object.h"
#include "container/record_file.h"
#include "container/sound_info.h"

namespace auq {

// How reading a "SoundStm" record ended.
enum class BlockRead {
    BLOCK,          // a header (and a block, where one was asked for)
    NO_BLOCK,       // the record is shorter than a block header: not a block
    OUT_OF_MEMORY,  // the payload cannot be allocated
    READ_FAILED,    // the source gave fewer of the record's bytes than it holds
};

// From the start of the "SoundStm" record that records has entered: its
// header, and in *payload_bytes the bytes that follow it. Inline: a walk
// over a stream of empty blocks does little else.
inline BlockRead read_stream_block_header(RecordFile& records, StreamBlockHeader* header,
                                          std::uint32_t* payload_bytes) {
    *payload_bytes = 0;
    const std::uint32_t record_bytes = records.length();
    if (record_bytes < StreamBlockHeader::SIZE_BYTES) return BlockRead::NO_BLOCK;
    std::uint8_t bytes[StreamBlockHeader::SIZE_BYTES];
    // Every byte that length() counts is there to be read (records are cut
    // at the end of the source): fewer is a failing source.
    if (records.read(bytes, sizeof bytes) < sizeof bytes) return BlockRead::READ_FAILED;
    *header = StreamBlockHeader::from_bytes(bytes);
    *payload_bytes = record_bytes - StreamBlockHeader::SIZE_BYTES;
    return BlockRead::BLOCK;
}

// Right after the header: the first payload_limit bytes of the payload (all
// of it when that is less) into a new block carrying header, in *block
// (owned by the caller, null unless BLOCK).
BlockRead read_stream_block_payload(RecordFile& records, const StreamBlockHeader& header,
                                    std::uint32_t payload_limit, StreamBlock** block);

// The most payload bytes worth loading for a block of sample_count frames of
// this stream (the decoder's block_input_bound).
using PayloadBound = std::uint32_t (*)(const SoundInfoRecord& info, std::uint32_t sample_count);

// Both steps for the "SoundStm" record that records has entered, the payload
// cut at payload_bound: *block is its block (null unless BLOCK). Leaves the
// record in every case.
BlockRead read_stream_block(RecordFile& records, const SoundInfoRecord& info, PayloadBound payload_bound,
                            StreamBlock** block);

}  // namespace auq

#endif
