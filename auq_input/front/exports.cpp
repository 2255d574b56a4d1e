// The six exports of i_auq: one process-wide player and disk file, and a
// 512 KiB staging buffer that cuts the decoded blocks, whatever their size,
// into chunks of exactly 32768 bytes for the host.
#include <cstdio>
#include <cstring>

#include "codec/sound_decoder.h"
#include "container/file_object.h"
#include "kernels/startup.h"
#include "platform/dialogs.h"
#include "player/stream_player.h"
#include "plugin_api.h"

namespace {

constexpr std::uint32_t CHUNK_BYTES = 0x8000;        // 32768
constexpr std::uint32_t PCM_BUFFER_BYTES = 0x80000;  // 16 chunks
// The largest block the decoder gives lands behind a chunk's worth of
// bytes that are still staged.
static_assert(auq::MAX_BLOCK_PCM_BYTES + CHUNK_BYTES <= PCM_BUFFER_BYTES, "a largest block fits behind a staged chunk");

// Constructed when the library loads, the player first, and destroyed in
// the reverse order. The worker thread holds the library loaded while it
// runs (platform::create_library_thread), so the destructors only ever
// meet a player whose worker has ended (after qx_in_close or
// PLUGIN_MSG_SHUTDOWN), one whose worker is the thread letting go of the
// library (a host unloaded without either, and the worker ended by itself:
// the player does not wait for its own thread), or process exit, where the
// system has already stopped every other thread. Waiting for a running
// worker in the unload itself would deadlock on Windows' loader lock.
auq::StreamPlayer player;
auq::DiskFile disk_file;

// Decoded PCM not yet delivered: pcm_count bytes from pcm_offset. Between
// calls pcm_offset + pcm_count <= PCM_BUFFER_BYTES.
std::uint8_t pcm_buffer[PCM_BUFFER_BYTES];
std::uint32_t pcm_offset = 0;
std::int32_t pcm_count = 0;

enum class StreamState {
    CLOSED,   // no file: a chunk call answers "last chunk, 0 bytes"
    PLAYING,  // the player delivers blocks
    BROKEN,   // the player failed on a block: what is staged is the end
};
StreamState stream_state = StreamState::CLOSED;

void copy_text(void* destination, const char* text) {
    std::memcpy(destination, text, std::strlen(text) + 1);
}

void close_file() {
    player.close();
    stream_state = StreamState::CLOSED;
}

// Copies the pending bytes as the last chunk. The counters stay: a repeated
// call answers the same.
std::int32_t deliver_last(void* buffer, std::uint32_t* bytes) {
    std::memcpy(buffer, pcm_buffer + pcm_offset, static_cast<std::uint32_t>(pcm_count));
    *bytes = static_cast<std::uint32_t>(pcm_count);
    return WAVE_LAST_CHUNK;
}

std::int32_t deliver_chunk(void* buffer, std::uint32_t* bytes) {
    std::memcpy(buffer, pcm_buffer + pcm_offset, CHUNK_BYTES);
    pcm_offset += CHUNK_BYTES;
    pcm_count -= static_cast<std::int32_t>(CHUNK_BYTES);
    *bytes = CHUNK_BYTES;
    return WAVE_MORE_FOLLOWS;
}

}  // namespace

// Opens path and stages the first decoded block. 1 = ready; 0 = the file
// cannot be played, and nothing of it stays open.
extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_open(const char* path) {
    // A file still open is released as qx_in_close would: player first.
    close_file();
    disk_file.close();
    if (!path || !disk_file.open(path)) return 0;
    std::uint32_t block_bytes = 0;
    std::uint32_t offset_bytes = 0;
    std::uint8_t* block = nullptr;
    if (player.open(&disk_file, 0)) block = player.fetch_at(0, &block_bytes, &offset_bytes);
    // The player never answers a block larger than the staging buffer or
    // an offset outside its block; checked here all the same, since an
    // overrun of the static buffer is the one thing that must not happen.
    if (!block || block_bytes > PCM_BUFFER_BYTES || offset_bytes > block_bytes) {
        if (block) player.free_pcm(block);
        close_file();
        disk_file.close();
        return 0;
    }
    pcm_offset = 0;
    pcm_count = static_cast<std::int32_t>(block_bytes - offset_bytes);
    std::memcpy(pcm_buffer, block + offset_bytes, block_bytes - offset_bytes);
    player.free_pcm(block);
    stream_state = StreamState::PLAYING;
    return 1;
}

// Stops the player, then closes the file: the result of closing the handle
// (non-zero on success), or non-zero when no file was open. The staging
// counters are left for the next open to set.
extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_close(void) {
    close_file();
    return disk_file.close();
}

extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_seek(std::int32_t) { return 0; }

// Writes the next 32768 bytes into buffer: 0 while more follows; 1 with the
// remaining 0 to 32767 bytes at the end of the stream. Without a file, 1
// with 0 bytes. A block that does not decode ends the stream with what was
// staged before it. A null buffer or byte count: 1, the end, with nothing
// in the buffer (and 0 bytes, where there is a count to hold them).
extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_get_wave_image(void* buffer, std::uint32_t* bytes) {
    // Without somewhere to put the chunk and its length there is no chunk.
    // "More follows" would have a host that loops on it ask for ever; the
    // end stops it. The stream itself stays where it is.
    if (!buffer || !bytes) {
        if (bytes) *bytes = 0;
        return WAVE_LAST_CHUNK;
    }
    if (stream_state == StreamState::CLOSED) {
        *bytes = 0;
        return WAVE_LAST_CHUNK;
    }
    if (pcm_count >= static_cast<std::int32_t>(CHUNK_BYTES)) return deliver_chunk(buffer, bytes);
    std::memmove(pcm_buffer, pcm_buffer + pcm_offset, static_cast<std::uint32_t>(pcm_count));
    pcm_offset = 0;
    while (pcm_count < static_cast<std::int32_t>(CHUNK_BYTES)) {
        if (stream_state == StreamState::BROKEN || player.reached_end()) return deliver_last(buffer, bytes);
        std::uint32_t block_bytes = 0;
        std::uint8_t* block = player.fetch_next(&block_bytes);
        const std::uint32_t room = PCM_BUFFER_BYTES - static_cast<std::uint32_t>(pcm_count);
        if (!block || block_bytes > room) {
            if (block) player.free_pcm(block);
            stream_state = StreamState::BROKEN;
            continue;
        }
        std::memcpy(pcm_buffer + pcm_count, block, block_bytes);
        pcm_count += static_cast<std::int32_t>(block_bytes);
        player.free_pcm(block);
    }
    return deliver_chunk(buffer, bytes);
}

extern "C" QX_EXPORT std::int32_t QX_CALL qx_plugin_message(void* p, void* q, std::int32_t code) {
    switch (code) {
    case PLUGIN_MSG_STARTUP:
        auq::library_startup();
        pcm_count = 0;
        pcm_offset = 0;
        return 1;
    case PLUGIN_MSG_SHUTDOWN:
        // A host that leaves without closing the file still gets it back:
        // the worker stops now, while waiting for it is safe, rather than
        // holding the library and the file until the process ends.
        close_file();
        disk_file.close();
        auq::library_shutdown();
        return 1;
    case PLUGIN_MSG_CONFIGURE:
        platform::show_message_box("AUQ files play as they are: there is nothing to set.", "Config");
        return 1;
    // Every answer that writes needs its buffers: a null one is refused
    // with 0 and nothing is written.
    case PLUGIN_MSG_INFO_TEXT:
        if (!p) return 0;
        // 57 bytes hold the text with two 32-bit numbers of any sign.
        std::snprintf(static_cast<char*>(p), 57, "frequency = %d [Hz]\nchannels = %d [ch]",
                      static_cast<int>(player.sample_rate()), static_cast<int>(player.channel_count()));
        return 1;
    case PLUGIN_MSG_INFO_TEXT_1:
    case PLUGIN_MSG_INFO_TEXT_2:
        if (!p) return 0;
        static_cast<char*>(p)[0] = 0;
        return 1;
    case PLUGIN_MSG_GET_FORMAT: {
        if (!p) return 0;
        HostFormatRecord record;
        std::memset(&record, 0, sizeof record);
        record.channels = static_cast<std::uint16_t>(player.channel_count());
        record.bits_per_sample = static_cast<std::uint16_t>(player.bits_per_sample());
        record.sample_rate = player.sample_rate();
        // A rate of 0 (no file, or a damaged one) cannot tell the playing time.
        record.length_seconds = player.sample_rate() ? player.total_samples() / player.sample_rate() : 0;
        record.chunk_bytes = CHUNK_BYTES;
        std::memcpy(p, &record, sizeof record);
        return 1;
    }
    case PLUGIN_MSG_GET_INTERFACE_ID: {
        if (!p) return 0;
        const std::uint32_t id = PLUGIN_INTERFACE_ID;
        std::memcpy(p, &id, sizeof id);
        return 1;
    }
    case PLUGIN_MSG_GET_EXTENSIONS: {
        if (!p || !q) return 0;
        copy_text(p, "auq");
        const std::uint32_t value = 0x01020304;
        std::memcpy(q, &value, sizeof value);
        return 1;
    }
    case PLUGIN_MSG_GET_DESCRIPTION:
        if (!p) return 0;
        copy_text(p, "AUQ (KORVA)");
        return 1;
    default:
        return 0;
    }
}

extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_access_title(void*, void*) { return 0; }
