// Key points and the service of a reposition request. A block decodes only
// after the blocks before it back to the last key block, so a request goes
// back to the nearest key block at or before the position and decodes
// forward to the block that holds it.
#include <cstdint>
#include <cstring>

#include "container/file_object.h"
#include "container/stream_records.h"
#include "platform/memory.h"
#include "player/stream_player.h"

namespace auq {

namespace {

constexpr std::uint32_t FIRST_KEY_POINT_CAPACITY = 256;

constexpr std::uint32_t NOT_FOUND = 0xFFFFFFFF;

bool holds(std::uint32_t start_sample, std::uint32_t sample_count, std::uint32_t position) {
    return start_sample <= position && position - start_sample < sample_count;
}

}  // namespace

// A binary search that finishes with a walk from its last probe. Above the
// last entry the answer is none: that is how the worker knows that a key
// block lies on new ground and appends it.
const KeyPoint* StreamPlayer::find_key_point(std::uint32_t target) {
    platform::LockGuard hold(lock_);
    if (key_point_count_ == 0) return nullptr;
    const KeyPoint* entry = key_points_;
    const std::int64_t last = static_cast<std::int64_t>(key_point_count_) - 1;
    std::int64_t lo = 0;
    std::int64_t hi = last;
    std::int64_t mid = 0;
    while (lo < hi) {
        mid = (lo + hi) / 2;
        if (entry[mid].sample_position == target) return &entry[mid];
        if (entry[mid].sample_position > target) hi = mid - 1;
        else lo = mid + 1;
    }
    if (entry[mid].sample_position == target) return &entry[mid];
    if (entry[mid].sample_position > target) {
        for (std::int64_t k = mid - 1; k >= 0; --k)
            if (entry[k].sample_position <= target) return &entry[k];
        return nullptr;
    }
    for (std::int64_t k = mid; k < last; ++k) {
        if (entry[k + 1].sample_position == target) return &entry[k + 1];
        if (entry[k + 1].sample_position > target) return &entry[k];
    }
    return nullptr;
}

void StreamPlayer::add_key_point(std::uint32_t sample_position, std::uint32_t record_position) {
    platform::LockGuard hold(lock_);
    // Only positions that wrap past 2^32 come back below the last entry;
    // keeping them out keeps the list sorted and bounded by the key blocks
    // of one pass.
    if (key_point_count_ > 0 && sample_position <= key_points_[key_point_count_ - 1].sample_position)
        return;
    if (key_point_count_ >= MAX_KEY_POINTS) return;
    if (key_point_count_ >= key_point_capacity_) {
        const std::uint32_t capacity =
            key_point_capacity_ == 0 ? FIRST_KEY_POINT_CAPACITY : key_point_capacity_ * 2;
        // Cannot happen with a file below 4 GiB (a key point costs a record
        // of 24 bytes or more), but a size must not wrap on 32 bits.
        if (capacity <= key_point_capacity_ || static_cast<std::size_t>(capacity) > SIZE_MAX / sizeof(KeyPoint))
            return;
        auto* grown = static_cast<KeyPoint*>(
            platform::heap_alloc_zeroed(static_cast<std::size_t>(capacity) * sizeof(KeyPoint)));
        if (!grown) return;  // the list stays as it is; requests find less
        if (key_point_count_ > 0)
            std::memcpy(grown, key_points_, static_cast<std::size_t>(key_point_count_) * sizeof(KeyPoint));
        platform::heap_free(key_points_);
        key_points_ = grown;
        key_point_capacity_ = capacity;
    }
    key_points_[key_point_count_++] = KeyPoint{sample_position, record_position};
}

void StreamPlayer::handle_request(std::uint32_t position) {
    // Queue part: the position may lie in a queued block. Blocks are counted
    // one by one, also where several share an entry.
    {
        platform::LockGuard hold(lock_);
        std::uint32_t last_key = 0;
        std::uint32_t found = NOT_FOUND;
        std::uint32_t k = 0;
        for (std::uint32_t i = 0; i < queue_count_ && found == NOT_FOUND; ++i) {
            for (const StreamBlock* block = queue_[i]; block; block = block->next_in_entry, ++k) {
                if (block->header.is_key_block()) last_key = k;
                if (holds(block->start_sample, block->header.sample_count, position)) {
                    found = k;
                    break;
                }
            }
        }
        if (found != NOT_FOUND) {
            for (std::uint32_t i = 0; i < last_key; ++i) discard(take_head());
            for (std::uint32_t i = last_key; i < found; ++i) {
                StreamBlock* block = take_head();
                if (!block) break;
                decode_and_drop(block);
            }
            // Whatever stood before the found block was decoded and dropped
            // here, a failing block of 0 frames included. The found block
            // heads the queue; reading goes on after the last one (and what
            // the worker holds stays).
            if (queue_count_ > 0) queue_[0]->after_failed_block = false;
            return;
        }
        while (StreamBlock* block = take_head()) discard(block);
    }
    if (held_) {
        // What the worker holds is read again after the request: back to
        // where the walk to its first block began.
        next_sample_ = held_->start_sample;
        record_file_.seek(held_walk_start_);
        discard_held();
    }
    reposition(position);
}

void StreamPlayer::reposition(std::uint32_t position) {
    // The walk in progress is given up: what it carried belongs to blocks
    // that will not be queued now.
    start_walk(LeadIn());
    const KeyPoint* kp = find_key_point(position);
    KeyPoint start = {};
    if (kp) {
        start = *kp;
    } else {
        bool have_start = false;
        {
            platform::LockGuard hold(lock_);
            if (key_point_count_ > 0) {
                start = key_points_[key_point_count_ - 1];
                have_start = true;
                record_file_.seek(start.record_position);
                next_sample_ = start.sample_position;
            }
        }
        // Read headers only, from the last known key point (or from where
        // the worker stands), noting the key blocks on the way. Between two
        // blocks the scan crosses no more records than a walk may: a longer
        // stretch ends the stream, and the request goes unserved.
        std::uint32_t record_position = 0;
        for (;;) {
            record_position = record_file_.position();
            std::uint32_t allowance = MAX_STRETCH_UNITS;
            if (record_file_.descend_within(&SOUND_STREAM_TAG, &allowance) != Descent::ENTERED) {
                start_walk(LeadIn());
                return;
            }
            StreamBlockHeader header = {};
            std::uint32_t payload_bytes = 0;
            const BlockRead head = read_stream_block_header(record_file_, &header, &payload_bytes);
            record_file_.ascend();
            if (head == BlockRead::NO_BLOCK) continue;  // not a block, as the worker skips it
            if (head != BlockRead::BLOCK) {
                // A failing source: the request goes unserved.
                start_walk(LeadIn());
                return;
            }
            if (header.is_key_block()) {
                const KeyPoint* known = find_key_point(next_sample_);
                if (!known) {
                    add_key_point(next_sample_, record_position);
                    known = find_key_point(next_sample_);
                }
                if (known) {
                    start = *known;
                    have_start = true;
                }
            }
            if (holds(next_sample_, header.sample_count, position)) break;
            next_sample_ += header.sample_count;
        }
        if (!have_start) {
            // No key block before the position: nothing can be served. The
            // worker goes on with the block that holds it, at its own
            // position (next_sample is still that block's start).
            record_file_.seek(record_position);
            start_walk(LeadIn());
            return;
        }
    }

    next_sample_ = start.sample_position;
    record_file_.seek(start.record_position);
    start_walk(LeadIn());
    for (;;) {
        StreamBlock* block = nullptr;
        if (read_next_block(&block, false) != Found::BLOCK) return;
        if (holds(block->start_sample, block->header.sample_count, position)) {
            // What stood before it was decoded and dropped here.
            block->after_failed_block = false;
            if (!push_block(block, queue_capacity_)) discard(block);  // the queue is empty: there is room
            return;
        }
        decode_and_drop(block);
    }
}

}  // namespace auq
