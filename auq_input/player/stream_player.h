// The streaming player of an AUQ file: a worker thread reads the "SoundStm"
// blocks ahead into a bounded queue; the caller's thread takes them from the
// head and decodes them. At the end of the stream the worker starts again
// with the first block, so a block whose start_sample is 0 at the head of the
// queue marks the end for the caller.
//
// Two threads meet here. The caller's thread runs open, close and the
// consumer operations and decodes during playback; the worker does every
// read after open, keeps the key points and decodes while it serves a
// reposition request (the caller then waits for it). One re-entrant lock
// guards the queue and the key-point list.
//
// Whatever the file, the work stays bounded. The worker walks the stream
// once: a long stretch without a block to play (records of other tags,
// blocks of 0 frames) is remembered as a shortcut and crossed at once on
// later rounds, and one longer than MAX_STRETCH_UNITS of reading ends the
// stream where it began (before the first block: the file has nothing to
// play); blocks of 0 frames never reach the queue (their effect on the
// decoder travels with the next block); a payload is read only as far as
// its decode can reach; and the worker looks for messages between records.
// The queue hands blocks over in batches: consecutive small blocks share one
// queue entry (up to ENTRY_FRAMES frames or ENTRY_PAYLOAD_BYTES of payload,
// and never across the end of the stream, so that a stream of one short
// block does not fill an entry with copies of itself), the worker is woken
// when the queue has drained to half, not for every block taken, and it
// keeps one place free after the first fill so that taking a block does not
// flip the full and room events every time (each a system call). Decoding
// costs at most a bounded multiple of what it gives: a stream whose blocks
// keep asking for more (lossy blocks of a frame or two, each a whole
// transform) ends as damaged once its debt of work reaches MAX_WORK_DEBT.
#ifndef QX_AUQ_PLAYER_STREAM_PLAYER_H
#define QX_AUQ_PLAYER_STREAM_PLAYER_H

#include <atomic>
#include <cstdint>

#include "container/buffered_file.h"
#include "container/file_object.h"
#include "container/record_file.h"
#include "container/sound_info.h"
#include "platform/threads.h"

namespace auq {

class FileDecodeContext;
class SoundDecoder;

inline constexpr std::uint32_t DEFAULT_QUEUE_CAPACITY = 8;
inline constexpr std::uint32_t READ_BUFFER_BYTES = 0x10000;   // the worker's read-ahead of the file

// Consecutive blocks share one queue entry until it holds ENTRY_FRAMES
// frames or ENTRY_PAYLOAD_BYTES of payload: a stream of tiny blocks costs a
// hand-off for every 512 frames or so, not for every block, while blocks of
// a useful size travel one to an entry, and no entry holds much more than
// one large block.
inline constexpr std::uint64_t ENTRY_FRAMES = 512;
inline constexpr std::uint64_t ENTRY_PAYLOAD_BYTES = 0x10000;

// The walk from one block to the next may cost this many units: a record
// crossed is one, a KiB read from the file four, a read of the file (a
// system call) 32; about 10 ms natively, whatever the file holds. A longer
// stretch without a block ends the stream where it began.
inline constexpr std::uint32_t MAX_STRETCH_UNITS = 1u << 17;
inline constexpr std::uint32_t STRETCH_UNITS_PER_KIB = 4;
inline constexpr std::uint32_t STRETCH_UNITS_PER_READ = 32;

// The work of decoding a block, in frames: the frames it synthesises (whole
// transform blocks for the lossy codes) and BLOCK_WORK_FRAMES for handing
// it over and setting its decode up (what a block costs beyond its frames,
// measured: about 8 frames' worth natively, 11 under Wine). A stream is
// credited MAX_WORK_PER_FRAME for every frame it plays; what the work
// exceeds that by adds to a debt, which what it falls short by pays back
// (never below 0). A stream whose debt passes MAX_WORK_DEBT asks for much
// more work than it gives, for longer than a real stream's one short last
// block (at most a transform, 4096 frames), and ends there as damaged, with
// what played kept.
inline constexpr std::uint64_t BLOCK_WORK_FRAMES = 16;
inline constexpr std::uint64_t MAX_WORK_PER_FRAME = 6;
inline constexpr std::uint64_t MAX_WORK_DEBT = 1u << 15;

// Thread messages to the worker. MSG_REQUEST: wparam = the sample position,
// lparam = an event that the worker sets when it has served the request.
inline constexpr std::uint32_t MSG_REQUEST = 0x400;  // WM_USER
inline constexpr std::uint32_t MSG_QUIT = 0x401;     // WM_USER + 1

// A key block (or the end of the stream) that the worker has read.
struct KeyPoint {
    // First frame of the key block; for the end entry, the stream's length.
    std::uint32_t sample_position;
    // Offset inside the "Stream  " record's data of the block's record
    // header; for the end entry, where the search for another block began.
    std::uint32_t record_position;
};

// What a player has done since its last open, for tests and benchmarks.
struct PlayerWork {
    std::uint64_t worker_wakeups;   // returns of the worker's waits for room or a message
    std::uint64_t bytes_held;       // payload bytes of the blocks that exist now
    std::uint64_t most_bytes_held;  // the most payload bytes that existed at once
    std::uint64_t event_changes;    // queue events set or reset (system calls on Windows)
    std::uint64_t caller_waits;     // waits of the caller's thread for a block
    std::uint64_t blocks_read;      // blocks the worker loaded from the file
    std::uint64_t blocks_decoded;   // blocks handed to decode_block
    std::uint64_t frames_decoded;   // frames that decode_block synthesised (whole transform blocks)
    std::uint64_t frames_given;     // frames of the blocks decoded
    bool overworked;                // the stream ended for asking too much work
};

class StreamPlayer {
public:
    StreamPlayer();
    // Stops a worker that still runs and releases everything. Not virtual:
    // the one player of the plug-in has static storage.
    ~StreamPlayer();
    StreamPlayer(const StreamPlayer&) = delete;
    StreamPlayer& operator=(const StreamPlayer&) = delete;

    // Closes what an earlier open left, then opens the sound stream of
    // source (not owned; it must stay open until close) with a queue of
    // queue_capacity blocks (0 = DEFAULT_QUEUE_CAPACITY). True once the
    // worker has filled the queue for the first time; false when the file
    // is not a playable AUQ file, a thread or event cannot be made, or the
    // worker ends first (a stream without samples). A failed open leaves
    // its remains for close.
    bool open(FileObject* source, std::uint32_t queue_capacity);
    // Stops the worker and releases everything open created. The source
    // file stays open.
    void close();

    // The decoded block that holds sample position, its length in bytes and
    // the byte offset of the position inside it. Null when nothing plays,
    // when the block does not decode, or when the position cannot be served
    // (at or beyond the end, or before the first key point): then the block
    // that the worker queued next stays for fetch_next.
    virtual std::uint8_t* fetch_at(std::uint32_t position, std::uint32_t* block_bytes,
                                   std::uint32_t* offset_bytes);
    // True when the next queued block is the stream's first block again.
    // Waits for the worker when the queue is empty.
    virtual bool reached_end();
    // The next queued block, decoded, and its length in bytes (stored before
    // decoding). Null when nothing plays, the worker has ended with an
    // empty queue, the block claims more than MAX_BLOCK_PCM_BYTES, or it
    // does not decode; also, once, for a block of 0 frames before it that
    // does not decode; and for every block once the stream has run its
    // debt of decoding work past MAX_WORK_DEBT.
    virtual std::uint8_t* fetch_next(std::uint32_t* block_bytes);
    // The buffers of fetch_at and fetch_next belong to the caller, who
    // releases them here. Zero-filled, from the process heap.
    virtual std::uint8_t* allocate_pcm(std::uint32_t byte_count);
    virtual void free_pcm(std::uint8_t* buffer);
    // A new decoder, or null when memory runs out.
    virtual SoundDecoder* create_decoder();

    // From the open file's sound information; 0 before the first open.
    std::uint32_t channel_count() const { return record_file_.sound_info().channel_count; }
    std::uint32_t sample_rate() const { return record_file_.sound_info().sample_rate; }
    std::uint32_t bits_per_sample() const { return record_file_.sound_info().bits_per_sample; }
    std::uint32_t total_samples() const { return record_file_.sound_info().total_samples; }

    // Whether a worker was started by the last open (it may have ended).
    bool has_worker() const { return worker_thread_ != nullptr; }

    // The key-point list, under the lock. The entry for target itself, or
    // the greatest one below it provided one lies above it; else null.
    const KeyPoint* find_key_point(std::uint32_t target);
    // Appends (sample_position, record_position). The list stays sorted:
    // a position that is not above the last entry is not appended, which
    // only a stream whose positions wrap past 2^32 can ask for. The list
    // stops growing at MAX_KEY_POINTS; requests beyond its last entry then
    // scan forward from there.
    void add_key_point(std::uint32_t sample_position, std::uint32_t record_position);
    std::uint32_t key_point_count() const { return key_point_count_; }
    std::uint32_t key_point_capacity() const { return key_point_capacity_; }
    static constexpr std::uint32_t MAX_KEY_POINTS = 1u << 20;  // 8 MiB

    // A snapshot of the work counters; callable from any thread.
    PlayerWork work() const;

    // Blocks in the queue now (a snapshot, under the lock).
    std::uint32_t queued_blocks();
    // Sample position of queued block i, or 0xFFFFFFFF when there is none.
    std::uint32_t queued_start_sample(std::uint32_t i);

private:
    // A stretch of the stream without a block to play, as a walk found it:
    // from the record position `from` to the next block's record header at
    // `to`, or to the end of the stream. Blocks of 0 frames in it count as
    // their effect on the next block.
    struct Shortcut {
        std::uint32_t from;
        std::uint32_t to;  // STREAM_END: nothing to play up to the end
        bool resets_models;
        bool fails;
    };
    static constexpr std::uint32_t STREAM_END = 0xFFFFFFFF;
    // What blocks of 0 frames passed on the way do to the next block.
    struct LeadIn {
        bool resets_models = false;
        bool fails = false;
        void add(bool resets, bool fail) {
            resets_models = resets_models || resets;
            fails = fails || fail;
        }
    };
    enum class Found { BLOCK, END, PAUSED, TOO_FAR, OUT_OF_MEMORY, READ_FAILED };

    static std::uint32_t worker_routine(void* argument);
    std::uint32_t worker_loop();
    // Walks from where the reader stands to the next block that holds
    // samples and loads it as far as its decode can read: BLOCK with *out
    // (next_sample_ moves past it). END at the end of the stream. PAUSED,
    // between two records, when a message waits (only if may_pause); a
    // later call goes on from there. TOO_FAR when the walk has cost
    // MAX_STRETCH_UNITS without finding a block. OUT_OF_MEMORY when the
    // payload cannot be allocated, READ_FAILED when the source gives fewer
    // of the file's bytes than it holds.
    Found read_next_block(StreamBlock** out, bool may_pause);
    // At the end of the stream: notes the end, and goes back to the start.
    void wrap();
    // A stretch too long to walk: the stream ends where it began, and later
    // rounds go from there straight to the end.
    void end_stream_at_walk_start();
    // What the stretch being walked has cost, in MAX_STRETCH_UNITS' units.
    std::uint64_t stretch_units() const;
    // A new stretch starts where the reader stands.
    void start_walk(LeadIn carried);
    void note_key_point(std::uint32_t sample_position, std::uint32_t record_position);
    const Shortcut* find_shortcut(std::uint32_t from) const;
    void add_shortcut(std::uint32_t from, std::uint32_t to, const LeadIn& effect);

    // Serves a reposition request on the worker thread.
    void handle_request(std::uint32_t position);
    // The key point part of a request (the queue could not serve it).
    void reposition(std::uint32_t position);
    // Decodes a block into a scratch buffer and drops the output (to bring
    // the decoder's models up to the block after it); deletes the block.
    void decode_and_drop(StreamBlock* block);
    // Decodes block and deletes it. Null on failure, and for every block
    // once the stream has asked too much work.
    std::uint8_t* decode(StreamBlock* block, std::uint32_t* block_bytes);
    // Counts a block's decoding against what it gives; false once the debt
    // of work has passed MAX_WORK_DEBT.
    bool afford_decode(const StreamBlockHeader& header);

    // Deletes a block that the player made, keeping the count of bytes held.
    void discard(StreamBlock* block);
    // Deletes the blocks of a queue entry, from its first.
    void discard_entry(StreamBlock* first);
    // Adds a block read to the entry the worker holds for the queue; the
    // entry is complete once it holds ENTRY_FRAMES frames or
    // ENTRY_PAYLOAD_BYTES of payload, or the stream ended after it.
    void hold(StreamBlock* block);
    bool held_complete() const;
    void discard_held();
    void count_bytes_held(std::uint32_t payload_bytes);

    // Appends an entry (first, chained) unless the queue holds limit
    // entries (or is full).
    bool push_block(StreamBlock* first, std::uint32_t limit);
    // Takes the first block of the queue without waiting; null when empty.
    // An entry leaves the queue with its last block.
    StreamBlock* take_head();
    // Waits until the queue holds a block or the worker has ended; false
    // when the worker has ended with an empty queue. Does not wait while
    // the queue holds a block.
    bool wait_for_block();

    RecordFile record_file_;
    BufferedFile reader_;  // the source, as record_file_ reads it
    FileObject* source_ = nullptr;
    SoundInfoRecord info_ = {};
    FileDecodeContext* decode_context_ = nullptr;
    SoundDecoder* decoder_ = nullptr;
    platform::Handle worker_thread_ = nullptr;
    std::uint32_t worker_thread_id_ = 0;
    // Entries, in stream order: each a block, or a few consecutive small
    // ones chained by next_in_entry. The first block of entry 0 is the head.
    StreamBlock** queue_ = nullptr;
    std::uint32_t queue_count_ = 0;     // entries
    std::uint32_t queue_capacity_ = 0;  // entries
    // The queue events change only when the state they mirror does.
    platform::Handle queue_full_event_ = nullptr;   // set while queue_count_ >= queue_capacity_
    platform::Handle queue_ready_event_ = nullptr;  // set while queue_count_ > 0
    platform::Handle queue_room_event_ = nullptr;   // set while queue_count_ < queue_capacity_
    // What the worker sleeps on (auto-reset): set when taking a block
    // leaves refill_level_ blocks. After the first fill the worker tops the
    // queue up to top_up_level_.
    platform::Handle queue_refill_event_ = nullptr;
    std::uint32_t refill_level_ = 0;
    std::uint32_t top_up_level_ = 0;
    KeyPoint* key_points_ = nullptr;
    std::uint32_t key_point_count_ = 0;
    std::uint32_t key_point_capacity_ = 0;
    platform::RecursiveLock lock_;

    // Worker state. The stream position of the next block to read.
    std::uint32_t next_sample_ = 0;
    // The stretch being walked: where it started, the records crossed in
    // it and the effect of its blocks of 0 frames; what waits for the next
    // block (the stretch's effect and what came before it).
    std::uint32_t walk_start_ = 0;
    std::uint32_t walk_records_ = 0;
    // The reader's counts when the stretch began (for stretch_units).
    std::uint64_t walk_start_bytes_ = 0;
    std::uint64_t walk_start_reads_ = 0;
    LeadIn walk_effect_;
    LeadIn carried_;
    // The entry the worker has read and not yet queued (held_ to
    // held_tail_, held_frames_ frames). A reposition that drops it reads it
    // again from where the walk to its first block began. last_walk_start_:
    // where the walk to the block read last began.
    StreamBlock* held_ = nullptr;
    StreamBlock* held_tail_ = nullptr;
    std::uint64_t held_frames_ = 0;
    std::uint64_t held_payload_bytes_ = 0;
    bool held_until_end_ = false;  // the stream ended after the entry's last block
    std::uint32_t held_walk_start_ = 0;
    std::uint32_t last_walk_start_ = 0;
    // Work since the worker last looked for messages.
    std::uint32_t work_units_ = 0;
    // The key point noted last (the list knows it).
    bool noted_key_point_ = false;
    std::uint32_t last_noted_key_point_ = 0;
    Shortcut* shortcuts_ = nullptr;  // sorted by from
    std::uint32_t shortcut_count_ = 0;
    std::uint32_t shortcut_capacity_ = 0;
    // Bytes of one sample frame, fixed at open.
    std::uint32_t frame_bytes_ = 0;
    // The debt of decoding work (afford_decode), on whichever thread decodes
    // (never both at once).
    std::uint64_t work_debt_ = 0;
    // Real size of the source, fixed at open: no block payload is larger.
    std::uint32_t source_bytes_ = 0;

    // Sets or resets an event of the queue, counting it.
    void change_event(platform::Handle event, bool set);

    std::atomic<std::uint64_t> worker_wakeups_{0};
    std::atomic<std::uint64_t> event_changes_{0};
    std::atomic<std::uint64_t> caller_waits_{0};
    std::atomic<std::uint64_t> bytes_held_{0};
    std::atomic<std::uint64_t> most_bytes_held_{0};
    std::atomic<std::uint64_t> blocks_read_{0};
    std::atomic<std::uint64_t> blocks_decoded_{0};
    std::atomic<std::uint64_t> frames_decoded_{0};
    std::atomic<std::uint64_t> frames_given_{0};
    std::atomic<bool> overworked_{false};
};

}  // namespace auq

#endif
