// The six exports of i_trk: one process-wide module player that loads a whole
// MOD, XM, S3M or IT file and renders 44100 Hz 16-bit stereo in chunks of 11025 frames.
#include <cstring>

#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/processor.h"
#include "plugin_api.h"
#include "player.h"

namespace {

constexpr std::int32_t CHUNK_FRAMES = 11025;  // a quarter of a second at 44100 Hz
constexpr std::uint32_t BYTES_PER_FRAME = 4;
constexpr std::uint32_t CHUNK_BYTES = CHUNK_FRAMES * BYTES_PER_FRAME;  // 44100

trk::ModulePlayer* current_player = nullptr;

// 1 when a player was released, 0 when there was none.
int release_current_player() {
    trk::free_module_data(current_player ? &current_player->module : nullptr);
    const int released = trk::destroy_player(current_player);
    current_player = nullptr;
    return released;
}

// The host closes only files that opened, so the player of a failed open
// would outlive the library; release whatever is left when it unloads.
struct ReleaseAtUnload {
    ~ReleaseAtUnload() { release_current_player(); }
} release_at_unload;

// The mixer's inner loops follow the processor that plays; asked once per
// open rather than in the mixer, which runs on every block.
std::uint32_t mix_features() {
    return (platform::processor_has_sse2() ? trk::MIX_FEATURE_SSE2 : 0) |
           (platform::processor_has_avx2() ? trk::MIX_FEATURE_AVX2 : 0);
}

void copy_text(void* destination, const char* text) {
    std::memcpy(destination, text, std::strlen(text) + 1);
}

// The format is constant: the player always renders 44100 Hz, two channels,
// 16 bits, in chunks of CHUNK_BYTES.
void write_format_record(void* p) {
    HostFormatRecord record;
    std::memset(&record, 0, sizeof record);
    record.channels = 2;
    record.bits_per_sample = 16;
    record.sample_rate = trk::DEFAULT_MIX_RATE;
    record.reserved_12 = 0;
    record.chunk_bytes = CHUNK_BYTES;
    std::memcpy(p, &record, sizeof record);
}

// The messages whose answer is written through p.
bool writes_through_p(std::int32_t code) {
    switch (code) {
    case PLUGIN_MSG_INFO_TEXT:
    case PLUGIN_MSG_INFO_TEXT_1:
    case PLUGIN_MSG_INFO_TEXT_2:
    case PLUGIN_MSG_GET_FORMAT:
    case PLUGIN_MSG_GET_INTERFACE_ID:
    case PLUGIN_MSG_GET_EXTENSIONS:
    case PLUGIN_MSG_GET_DESCRIPTION:
        return true;
    default:
        return false;
    }
}

}  // namespace

// Reads the whole file, builds a player from it and leaves it playing from
// the start. 0 when the file cannot be read or is no module that a loader takes.
extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_open(const char* path) {
    const platform::FileHandle file =
        platform::open_file_for_reading(path, platform::FileSharing::SHARE_READ);
    if (file == platform::INVALID_FILE_HANDLE) return 0;
    // A file longer than any module the loaders take is refused before a
    // byte of it is read (or a buffer made for it).
    const std::uint64_t file_bytes = platform::file_size_64(file);
    if (file_bytes > trk::MAX_MODULE_FILE_BYTES) {
        platform::close_file(file);
        return 0;
    }
    const std::uint32_t size = static_cast<std::uint32_t>(file_bytes);
    auto* bytes = static_cast<std::uint8_t*>(platform::heap_alloc_zeroed(size));
    if (!bytes) {
        platform::close_file(file);
        return 0;
    }
    // A short read leaves the rest of the buffer zero.
    platform::read_file(file, bytes, size);
    platform::close_file(file);

    // A player left by an open that failed, or by a second open without a
    // close, is released here rather than leaked.
    release_current_player();
    current_player = trk::create_player();
    if (!trk::load_module(current_player, bytes, size)) {
        platform::heap_free(bytes);
        return 0;
    }
    trk::set_mix_rate(current_player, trk::DEFAULT_MIX_RATE);
    trk::set_loop_mode(current_player, 0);
    trk::set_auto_gain(current_player, 1);
    trk::set_mix_features(current_player, mix_features());
    platform::heap_free(bytes);
    trk::restart_playback(current_player);
    return 1;
}

// 1 when a player was released, 0 when there was none.
extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_close(void) { return release_current_player(); }

// Every seek restarts the module; the position is not interpreted.
extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_seek(std::int32_t) {
    return trk::restart_playback(current_player);
}

// 0 with a full chunk of 44100 bytes; 1 with the last frames of the song, or
// with nothing when no module is loaded. A null buffer or byte count: 1, the
// end, with nothing in the buffer (and 0 bytes, where there is a count).
extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_get_wave_image(void* buffer, std::uint32_t* bytes) {
    // Rendering a chunk that cannot be delivered would lose it: the song
    // stays where it is.
    if (!buffer || !bytes) {
        if (bytes) *bytes = 0;
        return WAVE_LAST_CHUNK;
    }
    std::int32_t frames = CHUNK_FRAMES;
    const int more = trk::render(current_player, buffer, &frames);
    *bytes = static_cast<std::uint32_t>(frames) * BYTES_PER_FRAME;
    return more ? WAVE_MORE_FOLLOWS : WAVE_LAST_CHUNK;
}

// A message that writes through p is answered 0 with nothing written when p
// is null: a host outside the contract gets a refusal, not a crash.
extern "C" QX_EXPORT std::int32_t QX_CALL qx_plugin_message(void* p, void* q, std::int32_t code) {
    if (!p && writes_through_p(code)) return 0;
    switch (code) {
    case PLUGIN_MSG_STARTUP:
    case PLUGIN_MSG_SHUTDOWN:
        return 1;
    case PLUGIN_MSG_CONFIGURE:
        // Misspelt on purpose: it is the text the system has always shown,
        // and hosts and users may look for it as it is.
        platform::show_message_box("No configuratin.", "Config");
        return 1;
    case PLUGIN_MSG_INFO_TEXT:
    case PLUGIN_MSG_INFO_TEXT_1:
    case PLUGIN_MSG_INFO_TEXT_2:
        static_cast<char*>(p)[0] = 0;
        return 1;
    case PLUGIN_MSG_GET_FORMAT:
        write_format_record(p);
        return 1;
    case PLUGIN_MSG_GET_INTERFACE_ID: {
        const std::uint32_t id = PLUGIN_INTERFACE_ID;
        std::memcpy(p, &id, sizeof id);
        return 1;
    }
    case PLUGIN_MSG_GET_EXTENSIONS:
        copy_text(p, "mod:xm:s3m:it");
        return 1;
    case PLUGIN_MSG_GET_DESCRIPTION:
        copy_text(p, "Module");
        return 1;
    default:
        (void)q;
        return 0;
    }
}

extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_access_title(void*, void*) { return 0; }
