#include "player/stream_player.h"

#include <cstring>
#include <new>

#include "codec/decode_context.h"
#include "codec/sound_decoder.h"
#include "kernels/startup.h"
#include "platform/memory.h"

namespace auq {

namespace {

const RecordTag SOUND_STREAM_TAG = record_tag("SoundStm");

}  // namespace

StreamPlayer::StreamPlayer() = default;

StreamPlayer::~StreamPlayer() {
    close();
    platform::heap_free(key_points_);
    platform::heap_free(queue_);
}

SoundDecoder* StreamPlayer::create_decoder() { return new (std::nothrow) SoundDecoder(); }

std::uint8_t* StreamPlayer::allocate_pcm(std::uint32_t byte_count) {
    return static_cast<std::uint8_t*>(platform::heap_alloc_zeroed(byte_count));
}

void StreamPlayer::free_pcm(std::uint8_t* buffer) { platform::heap_free(buffer); }

PlayerWork StreamPlayer::work() const {
    return PlayerWork{worker_wakeups_.load(), bytes_held_.load(), most_bytes_held_.load()};
}

void StreamPlayer::count_bytes_held(std::uint32_t payload_bytes) {
    const std::uint64_t now = bytes_held_.fetch_add(payload_bytes) + payload_bytes;
    std::uint64_t most = most_bytes_held_.load();
    while (now > most && !most_bytes_held_.compare_exchange_weak(most, now)) {
    }
}

void StreamPlayer::discard(StreamBlock* block) {
    if (!block) return;
    bytes_held_.fetch_sub(block->payload_bytes());
    delete block;
}

bool StreamPlayer::open(FileObject* source, std::uint32_t queue_capacity) {
    close();
    worker_wakeups_ = 0;
    most_bytes_held_ = bytes_held_.load();
    if (!source) return false;
    source_ = source;
    source_bytes_ = source->length();
    if (!record_file_.open(source)) return false;
    if (!(record_file_.header_flags() & HAVE_SOUND_INFO)) return false;

    decoder_ = create_decoder();
    if (!decoder_) return false;
    const SoundInfoRecord info = record_file_.sound_info();
    if (decoder_->initialize(&info) != 0) return false;
    // The decoder accepts only 1 or 2 channels of 8 or 16 bits: 1 to 4 bytes.
    frame_bytes_ = static_cast<std::uint32_t>(frame_bytes(info));

    decode_context_ = new (std::nothrow) FileDecodeContext(nullptr, DECODE_BUFFER_BYTES);
    if (!decode_context_ || !decode_context_->has_buffer()) return false;

    queue_capacity_ = queue_capacity ? queue_capacity : DEFAULT_QUEUE_CAPACITY;
    queue_ = static_cast<StreamBlock**>(
        platform::heap_alloc_zeroed(static_cast<std::size_t>(queue_capacity_) * sizeof(StreamBlock*)));
    if (!queue_) return false;
    queue_count_ = 0;

    queue_full_event_ = platform::create_manual_reset_event(false);
    queue_ready_event_ = platform::create_manual_reset_event(false);
    queue_room_event_ = platform::create_manual_reset_event(true);
    if (!queue_full_event_ || !queue_ready_event_ || !queue_room_event_) return false;

    worker_thread_ = platform::create_library_thread(worker_routine, this, &worker_thread_id_);
    if (!worker_thread_) return false;

    const platform::Handle filled_or_ended[2] = {queue_full_event_, worker_thread_};
    return platform::wait_for_any(filled_or_ended, 2, platform::WAIT_NO_TIMEOUT) == 0;
}

void StreamPlayer::close() {
    if (worker_thread_) {
        // Fails harmlessly when the worker has already ended.
        platform::post_thread_message(worker_thread_id_, MSG_QUIT, 0, 0);
        platform::wait_for_one(worker_thread_, platform::WAIT_NO_TIMEOUT);
        platform::close_handle(worker_thread_);
        worker_thread_ = nullptr;
        worker_thread_id_ = 0;
    }
    platform::close_handle(queue_full_event_);
    platform::close_handle(queue_ready_event_);
    platform::close_handle(queue_room_event_);
    queue_full_event_ = queue_ready_event_ = queue_room_event_ = nullptr;

    for (std::uint32_t i = 0; i < queue_count_; ++i) discard(queue_[i]);
    platform::heap_free(queue_);
    queue_ = nullptr;
    queue_count_ = 0;
    queue_capacity_ = 0;

    platform::heap_free(key_points_);
    key_points_ = nullptr;
    key_point_count_ = 0;
    key_point_capacity_ = 0;

    if (decoder_) {
        decoder_->release();
        delete decoder_;
        decoder_ = nullptr;
    }
    delete decode_context_;
    decode_context_ = nullptr;
    record_file_.close();
    source_ = nullptr;
    next_sample_ = 0;
}

// --- worker ----------------------------------------------------------------

std::uint32_t StreamPlayer::worker_routine(void* argument) {
    thread_startup();
    const std::uint32_t result = static_cast<StreamPlayer*>(argument)->worker_loop();
    thread_shutdown();
    return result;
}

StreamBlock* StreamPlayer::load_block(std::uint32_t start_sample, bool* out_of_memory) {
    *out_of_memory = false;
    const std::uint32_t record_bytes = record_file_.length();
    if (record_bytes < StreamBlockHeader::SIZE_BYTES) {
        // No header, so no block: skip the record.
        record_file_.ascend();
        return nullptr;
    }
    std::uint32_t payload_bytes = record_bytes - StreamBlockHeader::SIZE_BYTES;
    // The container cuts every record at the end of the file already; this
    // keeps the allocation honest even if a source lied about its size.
    if (payload_bytes > source_bytes_) payload_bytes = source_bytes_;
    StreamBlock* block = StreamBlock::create(payload_bytes);
    if (!block) {
        record_file_.ascend();
        *out_of_memory = true;
        return nullptr;
    }
    count_bytes_held(payload_bytes);
    std::uint8_t header[StreamBlockHeader::SIZE_BYTES];
    // Reads are not checked: bytes that a failed read leaves stay zero.
    std::memset(header, 0, sizeof header);
    record_file_.read(header, sizeof header);
    block->header = StreamBlockHeader::from_bytes(header);
    block->start_sample = start_sample;
    record_file_.read(block->payload(), payload_bytes);
    record_file_.ascend();
    return block;
}

std::uint32_t StreamPlayer::worker_loop() {
    // A thread gets its message queue when it first looks at it; until then
    // nothing can be posted to it.
    platform::ThreadMessage message;
    platform::peek_thread_message(&message, platform::PeekMode::KEEP);
    next_sample_ = 0;

    for (;;) {
        const std::uint32_t record_position = record_file_.position();
        if (!record_file_.descend(&SOUND_STREAM_TAG)) {
            if (next_sample_ == 0) return 0;  // the stream holds no samples
            {
                platform::LockGuard hold(lock_);
                // The end of the stream is recorded like a key block.
                if (!find_key_point(next_sample_)) add_key_point(next_sample_, record_position);
            }
            next_sample_ = 0;
            record_file_.seek(0);
            continue;
        }
        bool out_of_memory = false;
        StreamBlock* held = load_block(next_sample_, &out_of_memory);
        // Without memory for a block the stream cannot go on: the caller
        // plays what is queued and then sees the worker's end.
        if (out_of_memory) return 1;
        if (!held) continue;
        if (held->header.is_key_block()) {
            platform::LockGuard hold(lock_);
            if (!find_key_point(next_sample_)) add_key_point(next_sample_, record_position);
        }

        while (held) {
            const std::uint32_t woke =
                platform::wait_for_any_or_message(&queue_room_event_, 1, platform::WAIT_NO_TIMEOUT);
            ++worker_wakeups_;
            if (woke == 0) {
                const std::uint32_t samples = held->header.sample_count;
                if (push_block(held)) next_sample_ += samples;
                else discard(held);  // cannot happen: only the worker fills the queue
                held = nullptr;
            }
            // Every waiting message is taken: one that was seen and left
            // would not wake the next wait.
            while (platform::peek_thread_message(&message, platform::PeekMode::REMOVE)) {
                if (message.message == MSG_REQUEST) {
                    if (held) {
                        // The block is read again after the request.
                        record_file_.seek(record_position);
                        discard(held);
                        held = nullptr;
                    }
                    handle_request(static_cast<std::uint32_t>(message.wparam));
                    platform::set_event(reinterpret_cast<platform::Handle>(message.lparam));
                } else if (message.message == MSG_QUIT) {
                    discard(held);
                    return 0;
                }
            }
        }
    }
}

// --- queue -----------------------------------------------------------------

bool StreamPlayer::push_block(StreamBlock* block) {
    platform::LockGuard hold(lock_);
    if (queue_count_ >= queue_capacity_) return false;
    queue_[queue_count_++] = block;
    platform::set_event(queue_ready_event_);
    if (queue_count_ >= queue_capacity_) {
        platform::reset_event(queue_room_event_);
        platform::set_event(queue_full_event_);
    }
    return true;
}

StreamBlock* StreamPlayer::take_head() {
    platform::LockGuard hold(lock_);
    if (queue_count_ == 0) return nullptr;
    StreamBlock* block = queue_[0];
    std::memmove(queue_, queue_ + 1, static_cast<std::size_t>(queue_count_ - 1) * sizeof(StreamBlock*));
    queue_[--queue_count_] = nullptr;
    if (queue_count_ == 0) platform::reset_event(queue_ready_event_);
    if (queue_count_ < queue_capacity_) {
        platform::set_event(queue_room_event_);
        platform::reset_event(queue_full_event_);
    }
    return block;
}

bool StreamPlayer::wait_for_block() {
    if (!worker_thread_) return false;
    // Never with the lock held: the worker needs it to push.
    const platform::Handle ready_or_ended[2] = {queue_ready_event_, worker_thread_};
    if (platform::wait_for_any(ready_or_ended, 2, platform::WAIT_NO_TIMEOUT) == 0) return true;
    // The worker has ended; what it queued is still served.
    platform::LockGuard hold(lock_);
    return queue_count_ > 0;
}

StreamBlock* StreamPlayer::pop_block() {
    if (!wait_for_block()) return nullptr;
    return take_head();
}

std::uint32_t StreamPlayer::queued_blocks() {
    platform::LockGuard hold(lock_);
    return queue_count_;
}

std::uint32_t StreamPlayer::queued_start_sample(std::uint32_t i) {
    platform::LockGuard hold(lock_);
    return i < queue_count_ ? queue_[i]->start_sample : 0xFFFFFFFF;
}

// --- consumer --------------------------------------------------------------

bool StreamPlayer::reached_end() {
    if (!wait_for_block()) return false;
    platform::LockGuard hold(lock_);
    return queue_count_ > 0 && queue_[0]->start_sample == 0;
}

std::uint8_t* StreamPlayer::decode(StreamBlock* block, std::uint32_t* block_bytes) {
    const std::uint64_t bytes = block_pcm_bytes(decoder_->info(), block->header.sample_count);
    // A block beyond what the front can stage is damage, not a block: no
    // allocation is made for it, and the stream ends here.
    if (bytes > MAX_BLOCK_PCM_BYTES) {
        *block_bytes = 0;
        discard(block);
        return nullptr;
    }
    *block_bytes = static_cast<std::uint32_t>(bytes);
    std::uint8_t* pcm = allocate_pcm(*block_bytes);
    if (!pcm) {
        discard(block);
        return nullptr;
    }
    decode_context_->set_source(block);
    const std::int32_t failed = decoder_->decode_block(*decode_context_, &block->header, pcm, *block_bytes);
    decode_context_->set_source(nullptr);
    discard(block);
    if (failed) {
        free_pcm(pcm);
        return nullptr;
    }
    return pcm;
}

void StreamPlayer::decode_and_drop(StreamBlock* block) {
    std::uint32_t bytes = 0;
    // The answer is not looked at: a block that fails leaves the models
    // where it left them, as the caller's decoding of it would have.
    free_pcm(decode(block, &bytes));
}

std::uint8_t* StreamPlayer::fetch_next(std::uint32_t* block_bytes) {
    *block_bytes = 0;
    StreamBlock* block = pop_block();
    if (!block) return nullptr;
    return decode(block, block_bytes);
}

std::uint8_t* StreamPlayer::fetch_at(std::uint32_t position, std::uint32_t* block_bytes,
                                     std::uint32_t* offset_bytes) {
    *block_bytes = 0;
    *offset_bytes = 0;
    if (!worker_thread_) return nullptr;
    platform::Handle served = platform::create_manual_reset_event(false);
    if (!served) return nullptr;
    bool ended = true;
    if (platform::post_thread_message(worker_thread_id_, MSG_REQUEST, position,
                                      reinterpret_cast<std::uintptr_t>(served))) {
        const platform::Handle served_or_ended[2] = {served, worker_thread_};
        ended = platform::wait_for_any(served_or_ended, 2, platform::WAIT_NO_TIMEOUT) != 0;
    }
    platform::close_handle(served);
    if (ended) return nullptr;

    if (!wait_for_block()) return nullptr;
    std::uint32_t into = 0;
    StreamBlock* block = nullptr;
    {
        // A position that the worker could not serve leaves whatever block
        // comes next at the head; answering with it would give an offset
        // outside it. It stays queued for fetch_next.
        platform::LockGuard hold(lock_);
        if (queue_count_ == 0) return nullptr;
        const StreamBlock* head = queue_[0];
        into = position - head->start_sample;
        if (position < head->start_sample || into >= head->header.sample_count) return nullptr;
        block = take_head();
    }
    std::uint8_t* pcm = decode(block, block_bytes);
    if (pcm) *offset_bytes = into * frame_bytes_;
    return pcm;
}

}  // namespace auq
