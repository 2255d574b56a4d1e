#include "player/stream_player.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "codec/decode_context.h"
#include "codec/sound_decoder.h"
#include "container/stream_records.h"
#include "kernels/startup.h"
#include "platform/memory.h"

namespace auq {

namespace {

// How much the worker does between two looks at its messages: a record
// header crossed is one unit, and so is each KiB read from the file. A
// quit or a request waits at most this long (a fraction of a millisecond
// of walking natively), while a look, a system call, stays rare.
constexpr std::uint32_t LOOK_EVERY_UNITS = 16384;
constexpr std::uint32_t UNIT_BYTES = 1024;
// A stretch that took this many records to cross is remembered as a
// shortcut; shorter ones are walked again (each costs little).
constexpr std::uint32_t SHORTCUT_RECORDS = 1024;
// Each shortcut covers 1024 records or more, so a file below 4 GiB needs
// fewer; the table stops growing here all the same (768 KiB).
constexpr std::uint32_t MAX_SHORTCUTS = 65536;
constexpr std::uint32_t FIRST_SHORTCUT_CAPACITY = 64;

std::uint32_t smaller(std::uint32_t a, std::uint32_t b) { return a < b ? a : b; }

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
    return PlayerWork{worker_wakeups_.load(), bytes_held_.load(),     most_bytes_held_.load(),
                      event_changes_.load(),  caller_waits_.load(),    blocks_read_.load(),
                      blocks_decoded_.load(), frames_decoded_.load(),  frames_given_.load(),
                      overworked_.load()};
}

void StreamPlayer::change_event(platform::Handle event, bool set) {
    ++event_changes_;
    if (set) platform::set_event(event);
    else platform::reset_event(event);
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

void StreamPlayer::discard_entry(StreamBlock* first) {
    while (first) {
        StreamBlock* next = first->next_in_entry;
        discard(first);
        first = next;
    }
}

void StreamPlayer::discard_held() {
    discard_entry(held_);
    held_ = held_tail_ = nullptr;
    held_frames_ = 0;
    held_payload_bytes_ = 0;
    held_until_end_ = false;
}

bool StreamPlayer::open(FileObject* source, std::uint32_t queue_capacity) {
    close();
    worker_wakeups_ = 0;
    event_changes_ = 0;
    caller_waits_ = 0;
    blocks_read_ = 0;
    blocks_decoded_ = 0;
    frames_decoded_ = 0;
    frames_given_ = 0;
    overworked_ = false;
    work_debt_ = 0;
    most_bytes_held_ = bytes_held_.load();
    if (!source) return false;
    source_ = source;
    source_bytes_ = source->length();
    if (!reader_.open(source, READ_BUFFER_BYTES)) return false;
    if (!record_file_.open(&reader_)) return false;
    if (!(record_file_.header_flags() & HAVE_SOUND_INFO)) return false;

    decoder_ = create_decoder();
    if (!decoder_) return false;
    info_ = record_file_.sound_info();
    if (decoder_->initialize(&info_) != 0) return false;
    // The decoder accepts only 1 or 2 channels of 8 or 16 bits: 1 to 4 bytes.
    frame_bytes_ = static_cast<std::uint32_t>(frame_bytes(info_));

    decode_context_ = new (std::nothrow) FileDecodeContext(nullptr, DECODE_BUFFER_BYTES);
    if (!decode_context_ || !decode_context_->has_buffer()) return false;

    queue_capacity_ = queue_capacity ? queue_capacity : DEFAULT_QUEUE_CAPACITY;
    // After the first fill the worker keeps one place free: then taking a
    // block never changes the full and room events, and the worker is woken
    // once for every few blocks taken, not for each.
    top_up_level_ = queue_capacity_ > 1 ? queue_capacity_ - 1 : 1;
    refill_level_ = top_up_level_ / 2;
    queue_ = static_cast<StreamBlock**>(
        platform::heap_alloc_zeroed(static_cast<std::size_t>(queue_capacity_) * sizeof(StreamBlock*)));
    if (!queue_) return false;
    queue_count_ = 0;

    queue_full_event_ = platform::create_manual_reset_event(false);
    queue_ready_event_ = platform::create_manual_reset_event(false);
    queue_room_event_ = platform::create_manual_reset_event(true);
    queue_refill_event_ = platform::create_auto_reset_event();
    if (!queue_full_event_ || !queue_ready_event_ || !queue_room_event_ || !queue_refill_event_) return false;

    worker_thread_ = platform::create_library_thread(worker_routine, this, &worker_thread_id_);
    if (!worker_thread_) return false;

    const platform::Handle filled_or_ended[2] = {queue_full_event_, worker_thread_};
    return platform::wait_for_any(filled_or_ended, 2, platform::WAIT_NO_TIMEOUT) == 0;
}

void StreamPlayer::close() {
    if (worker_thread_) {
        // Fails harmlessly when the worker has already ended. A worker
        // that closes its own player (the library unloading as the worker
        // lets go of it) must not wait for itself.
        platform::post_thread_message(worker_thread_id_, MSG_QUIT, 0, 0);
        if (platform::current_thread_id() != worker_thread_id_)
            platform::wait_for_one(worker_thread_, platform::WAIT_NO_TIMEOUT);
        platform::close_handle(worker_thread_);
        worker_thread_ = nullptr;
        worker_thread_id_ = 0;
    }
    for (platform::Handle* event : {&queue_full_event_, &queue_ready_event_, &queue_room_event_, &queue_refill_event_}) {
        platform::close_handle(*event);
        *event = nullptr;
    }

    for (std::uint32_t i = 0; i < queue_count_; ++i) discard_entry(queue_[i]);
    discard_held();
    platform::heap_free(queue_);
    queue_ = nullptr;
    queue_count_ = 0;
    queue_capacity_ = 0;

    platform::heap_free(key_points_);
    key_points_ = nullptr;
    key_point_count_ = 0;
    key_point_capacity_ = 0;
    platform::heap_free(shortcuts_);
    shortcuts_ = nullptr;
    shortcut_count_ = 0;
    shortcut_capacity_ = 0;

    if (decoder_) {
        decoder_->release();
        delete decoder_;
        decoder_ = nullptr;
    }
    delete decode_context_;
    decode_context_ = nullptr;
    record_file_.close();
    reader_.close();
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

void StreamPlayer::start_walk(LeadIn carried) {
    walk_start_ = record_file_.position();
    walk_records_ = 0;
    walk_start_bytes_ = reader_.source_bytes_read();
    walk_start_reads_ = reader_.source_reads();
    walk_effect_ = LeadIn();
    carried_ = carried;
}

std::uint64_t StreamPlayer::stretch_units() const {
    return walk_records_ + (reader_.source_bytes_read() - walk_start_bytes_) / 1024 * STRETCH_UNITS_PER_KIB +
           (reader_.source_reads() - walk_start_reads_) * STRETCH_UNITS_PER_READ;
}

void StreamPlayer::note_key_point(std::uint32_t sample_position, std::uint32_t record_position) {
    // Key blocks of 0 frames come in runs at one position: the list, which
    // only grows, already knows it after the first.
    if (noted_key_point_ && sample_position == last_noted_key_point_) return;
    platform::LockGuard hold(lock_);
    if (!find_key_point(sample_position)) add_key_point(sample_position, record_position);
    noted_key_point_ = true;
    last_noted_key_point_ = sample_position;
}

const StreamPlayer::Shortcut* StreamPlayer::find_shortcut(std::uint32_t from) const {
    std::uint32_t lo = 0, hi = shortcut_count_;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (shortcuts_[mid].from < from) lo = mid + 1;
        else hi = mid;
    }
    return lo < shortcut_count_ && shortcuts_[lo].from == from ? &shortcuts_[lo] : nullptr;
}

void StreamPlayer::add_shortcut(std::uint32_t from, std::uint32_t to, const LeadIn& effect) {
    if (find_shortcut(from) || shortcut_count_ >= MAX_SHORTCUTS) return;
    if (shortcut_count_ == shortcut_capacity_) {
        const std::uint32_t capacity = shortcut_capacity_ ? shortcut_capacity_ * 2 : FIRST_SHORTCUT_CAPACITY;
        auto* grown = static_cast<Shortcut*>(platform::heap_alloc_zeroed(capacity * sizeof(Shortcut)));
        if (!grown) return;  // the stretch is walked again next time
        if (shortcut_count_) std::memcpy(grown, shortcuts_, shortcut_count_ * sizeof(Shortcut));
        platform::heap_free(shortcuts_);
        shortcuts_ = grown;
        shortcut_capacity_ = capacity;
    }
    std::uint32_t at = shortcut_count_;
    while (at > 0 && shortcuts_[at - 1].from > from) --at;
    std::memmove(shortcuts_ + at + 1, shortcuts_ + at, (shortcut_count_ - at) * sizeof(Shortcut));
    shortcuts_[at] = Shortcut{from, to, effect.resets_models, effect.fails};
    ++shortcut_count_;
}

StreamPlayer::Found StreamPlayer::read_next_block(StreamBlock** out, bool may_pause) {
    *out = nullptr;
    for (;;) {
        if (may_pause && work_units_ >= LOOK_EVERY_UNITS) {
            work_units_ = 0;
            platform::ThreadMessage message;
            if (platform::peek_thread_message(&message, platform::PeekMode::KEEP)) return Found::PAUSED;
        }
        if (walk_records_ == 0) {
            if (const Shortcut* s = find_shortcut(walk_start_)) {
                record_file_.seek(s->to == STREAM_END ? record_file_.length() : s->to);
                walk_effect_.add(s->resets_models, s->fails);
                carried_.add(s->resets_models, s->fails);
                walk_records_ = SHORTCUT_RECORDS;  // long, and known
            }
        }

        // A walk that has cost what a stretch may cost has gone too far; no
        // single descent may take it further.
        const std::uint64_t spent = stretch_units();
        if (spent >= MAX_STRETCH_UNITS) return Found::TOO_FAR;
        std::uint32_t allowance = may_pause ? LOOK_EVERY_UNITS - work_units_ : 0xFFFFFFFF;
        allowance = smaller(allowance, static_cast<std::uint32_t>(MAX_STRETCH_UNITS - spent));
        const std::uint32_t allowed = allowance;
        const std::uint64_t fetched = reader_.source_bytes_read();
        const Descent descent = record_file_.descend_within(&SOUND_STREAM_TAG, &allowance);
        const std::uint32_t crossed = allowed - allowance;
        walk_records_ += crossed;
        work_units_ += crossed + static_cast<std::uint32_t>((reader_.source_bytes_read() - fetched) / UNIT_BYTES);
        if (descent == Descent::PAUSED) continue;  // a look at the messages, or the stretch's end
        if (descent == Descent::NONE) return Found::END;
        if (descent == Descent::FAILED) return Found::READ_FAILED;

        const RecordNode* node = record_file_.current();
        const std::uint32_t record_position = node->data_start - RECORD_HEADER_BYTES - node->parent->data_start;
        StreamBlockHeader header = {};
        std::uint32_t record_payload = 0;
        const BlockRead head = read_stream_block_header(record_file_, &header, &record_payload);
        if (head != BlockRead::BLOCK) {
            record_file_.ascend();
            if (head == BlockRead::NO_BLOCK) continue;  // no header, so no block: skip the record
            return Found::READ_FAILED;
        }
        if (header.is_key_block()) note_key_point(next_sample_, record_position);
        const std::uint32_t readable = smaller(record_payload, block_input_bound(info_, header.sample_count));

        if (header.sample_count == 0) {
            // Nothing to play: only its effect on the decoder goes on, with
            // the next block.
            std::uint8_t first[1] = {0};
            const std::uint32_t wanted = smaller(readable, sizeof first);
            const std::uint32_t got = record_file_.read(first, wanted);
            record_file_.ascend();
            if (got < wanted) return Found::READ_FAILED;
            const EmptyBlockOutcome outcome = empty_block_outcome(info_, header, first, got);
            walk_effect_.add(outcome.resets_models, !outcome.decodes);
            carried_.add(outcome.resets_models, !outcome.decodes);
            continue;
        }

        if (walk_records_ >= SHORTCUT_RECORDS) add_shortcut(walk_start_, record_position, walk_effect_);
        // The container cuts every record at the end of the file already;
        // this keeps the allocation honest even if a source lied about its
        // size.
        const std::uint64_t before_payload = reader_.source_bytes_read();
        StreamBlock* block = nullptr;
        const BlockRead payload = read_stream_block_payload(record_file_, header, smaller(readable, source_bytes_), &block);
        record_file_.ascend();
        if (payload == BlockRead::OUT_OF_MEMORY) return Found::OUT_OF_MEMORY;
        if (payload != BlockRead::BLOCK) return Found::READ_FAILED;
        count_bytes_held(block->payload_bytes());
        ++blocks_read_;
        work_units_ += 1 + static_cast<std::uint32_t>((reader_.source_bytes_read() - before_payload) / UNIT_BYTES);
        // A block of 0 frames that empties the models is as good as this
        // block being a key block: its decode starts with the same reset.
        if (carried_.resets_models) block->header.block_flags |= KEY_BLOCK;
        block->after_failed_block = carried_.fails;
        block->start_sample = next_sample_;
        next_sample_ += header.sample_count;
        last_walk_start_ = walk_start_;
        start_walk(LeadIn());
        *out = block;
        return Found::BLOCK;
    }
}

void StreamPlayer::end_stream_at_walk_start() {
    // Nothing of the stretch belongs to the stream: the blocks of 0 frames
    // in it act on no block, and later rounds skip all of it.
    walk_effect_ = LeadIn();
    carried_ = LeadIn();
    walk_records_ = SHORTCUT_RECORDS;
    wrap();
}

void StreamPlayer::wrap() {
    // The end of the stream is recorded like a key block, and the stretch
    // after the last block becomes a shortcut to the end. The entry being
    // filled ends here too: the next round's blocks go to entries of their
    // own, so an entry never holds a block twice.
    if (held_) held_until_end_ = true;
    note_key_point(next_sample_, walk_start_);
    if (walk_records_ >= SHORTCUT_RECORDS) add_shortcut(walk_start_, STREAM_END, walk_effect_);
    next_sample_ = 0;
    record_file_.seek(0);
    // Blocks of 0 frames at the end act on the first block of the next round.
    start_walk(carried_);
}

std::uint32_t StreamPlayer::worker_loop() {
    // A thread gets its message queue when it first looks at it; until then
    // nothing can be posted to it.
    platform::ThreadMessage message;
    platform::peek_thread_message(&message, platform::PeekMode::KEEP);
    next_sample_ = 0;
    work_units_ = 0;
    noted_key_point_ = false;
    start_walk(LeadIn());

    discard_held();
    // The first fill goes to the full capacity (open waits for it).
    bool filled_once = false;
    for (;;) {
        bool message_waits = false;
        if (!held_complete()) {
            StreamBlock* block = nullptr;
            switch (read_next_block(&block, true)) {
            case Found::BLOCK:
                hold(block);
                continue;
            case Found::PAUSED:
                message_waits = true;
                break;
            case Found::OUT_OF_MEMORY:
            case Found::READ_FAILED:
                // Without memory for a block, or without the file's bytes,
                // the stream cannot go on: the caller plays what is queued
                // and then sees the worker's end.
                discard_held();
                return 1;
            case Found::END:
                if (next_sample_ == 0) return 0;  // the stream holds no samples
                wrap();
                continue;
            case Found::TOO_FAR:
                // Before the first block: nothing to play in reach (open
                // fails). After it: the stream ends where the stretch began.
                if (next_sample_ == 0) {
                    discard_held();
                    return 0;
                }
                end_stream_at_walk_start();
                continue;
            }
        } else if (push_block(held_, filled_once ? top_up_level_ : queue_capacity_)) {
            {
                platform::LockGuard hold(lock_);
                filled_once = filled_once || queue_count_ >= queue_capacity_;
            }
            held_ = held_tail_ = nullptr;
            held_frames_ = 0;
            held_payload_bytes_ = 0;
            held_until_end_ = false;
            continue;
        }
        if (!message_waits) {
            // The queue is topped up and the next entry is held: sleep until
            // the queue has drained to the refill level, or a message comes.
            const std::uint32_t woke =
                platform::wait_for_any_or_message(&queue_refill_event_, 1, platform::WAIT_NO_TIMEOUT);
            ++worker_wakeups_;
            // Room again. A message that came meanwhile wakes the next wait,
            // so the queue is not looked at now (a system call each time).
            if (woke == 0) continue;
        }
        // Every waiting message is taken: one that was seen and left would
        // not wake the next wait.
        while (platform::peek_thread_message(&message, platform::PeekMode::REMOVE)) {
            if (message.message == MSG_REQUEST) {
                handle_request(static_cast<std::uint32_t>(message.wparam));
                platform::set_event(reinterpret_cast<platform::Handle>(message.lparam));
            } else if (message.message == MSG_QUIT) {
                discard_held();
                return 0;
            }
        }
        work_units_ = 0;
    }
}

void StreamPlayer::hold(StreamBlock* block) {
    if (!held_) {
        held_ = block;
        held_walk_start_ = last_walk_start_;
    } else {
        held_tail_->next_in_entry = block;
    }
    held_tail_ = block;
    held_frames_ += block->header.sample_count;
    held_payload_bytes_ += block->payload_bytes();
}

bool StreamPlayer::held_complete() const {
    return held_frames_ >= ENTRY_FRAMES || held_payload_bytes_ >= ENTRY_PAYLOAD_BYTES || held_until_end_;
}

// --- queue -----------------------------------------------------------------

bool StreamPlayer::push_block(StreamBlock* block, std::uint32_t limit) {
    platform::LockGuard hold(lock_);
    if (queue_count_ >= limit || queue_count_ >= queue_capacity_) return false;
    queue_[queue_count_++] = block;
    if (queue_count_ == 1) change_event(queue_ready_event_, true);
    if (queue_count_ == queue_capacity_) {
        change_event(queue_room_event_, false);
        change_event(queue_full_event_, true);
    }
    return true;
}

StreamBlock* StreamPlayer::take_head() {
    platform::LockGuard hold(lock_);
    if (queue_count_ == 0) return nullptr;
    StreamBlock* block = queue_[0];
    if (block->next_in_entry) {
        // The entry stays, one block shorter: nothing changes for the events.
        queue_[0] = block->next_in_entry;
        block->next_in_entry = nullptr;
        return block;
    }
    std::memmove(queue_, queue_ + 1, static_cast<std::size_t>(queue_count_ - 1) * sizeof(StreamBlock*));
    const bool was_full = queue_count_ == queue_capacity_;
    queue_[--queue_count_] = nullptr;
    if (queue_count_ == 0) change_event(queue_ready_event_, false);
    if (queue_count_ == refill_level_) change_event(queue_refill_event_, true);
    if (was_full) {
        change_event(queue_room_event_, true);
        change_event(queue_full_event_, false);
    }
    return block;
}

bool StreamPlayer::wait_for_block() {
    if (!worker_thread_) return false;
    {
        platform::LockGuard hold(lock_);
        if (queue_count_ > 0) return true;
    }
    // Never with the lock held: the worker needs it to push.
    ++caller_waits_;
    const platform::Handle ready_or_ended[2] = {queue_ready_event_, worker_thread_};
    if (platform::wait_for_any(ready_or_ended, 2, platform::WAIT_NO_TIMEOUT) == 0) return true;
    // The worker has ended; what it queued is still served.
    platform::LockGuard hold(lock_);
    return queue_count_ > 0;
}

std::uint32_t StreamPlayer::queued_blocks() {
    platform::LockGuard hold(lock_);
    std::uint32_t blocks = 0;
    for (std::uint32_t i = 0; i < queue_count_; ++i)
        for (const StreamBlock* b = queue_[i]; b; b = b->next_in_entry) ++blocks;
    return blocks;
}

std::uint32_t StreamPlayer::queued_start_sample(std::uint32_t i) {
    platform::LockGuard hold(lock_);
    for (std::uint32_t e = 0; e < queue_count_; ++e)
        for (const StreamBlock* b = queue_[e]; b; b = b->next_in_entry)
            if (i-- == 0) return b->start_sample;
    return 0xFFFFFFFF;
}

// --- consumer --------------------------------------------------------------

bool StreamPlayer::reached_end() {
    if (!wait_for_block()) return false;
    platform::LockGuard hold(lock_);
    return queue_count_ > 0 && queue_[0]->start_sample == 0;
}

bool StreamPlayer::afford_decode(const StreamBlockHeader& header) {
    if (overworked_) return false;
    const std::uint64_t work = block_decode_frames(info_, header.sample_count) + BLOCK_WORK_FRAMES;
    const std::uint64_t credit = MAX_WORK_PER_FRAME * header.sample_count;
    if (work > credit) work_debt_ += work - credit;
    else work_debt_ -= work_debt_ < credit - work ? work_debt_ : credit - work;
    if (work_debt_ > MAX_WORK_DEBT) {
        overworked_ = true;
        return false;
    }
    ++blocks_decoded_;
    frames_decoded_ += work - BLOCK_WORK_FRAMES;
    frames_given_ += header.sample_count;
    return true;
}

std::uint8_t* StreamPlayer::decode(StreamBlock* block, std::uint32_t* block_bytes) {
    const std::uint64_t bytes = block_pcm_bytes(info_, block->header.sample_count);
    // A block beyond what the front can stage is damage, not a block: no
    // allocation is made for it, and the stream ends here. So is a block
    // that would make the stream's work run too far ahead of what it plays.
    if (bytes > MAX_BLOCK_PCM_BYTES || !afford_decode(block->header)) {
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
    if (!wait_for_block()) return nullptr;
    StreamBlock* block = nullptr;
    {
        platform::LockGuard hold(lock_);
        if (queue_count_ == 0) return nullptr;
        // The block of 0 frames before the head fails here, as its own
        // decode would have; the head stays for the next call.
        if (queue_[0]->after_failed_block) {
            queue_[0]->after_failed_block = false;
            return nullptr;
        }
        block = take_head();
    }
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
