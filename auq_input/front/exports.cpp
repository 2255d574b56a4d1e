// The six exports of i_auq.
#include <cstdio>
#include <cstring>

#include "platform/dialogs.h"
#include "plugin_api.h"

namespace {

constexpr std::uint32_t CHUNK_BYTES = 0x8000;  // 32768

// The open file's sound information; all zero while nothing is open.
struct OpenSound {
    std::uint32_t channel_count;
    std::uint32_t sample_rate;
    std::uint32_t bits_per_sample;
    std::uint32_t total_samples;
};
OpenSound open_sound = {};

void copy_text(void* destination, const char* text) {
    std::memcpy(destination, text, std::strlen(text) + 1);
}

}  // namespace

// FIXME: the container, decoder and streaming player are not written yet, so
// no file can be opened.
extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_open(const char*) { return 0; }

// Non-zero: nothing was open.
extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_close(void) { return 1; }

extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_seek(std::int32_t) { return 0; }

// With no file open the stream is over: the last chunk, empty.
extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_get_wave_image(void*, std::uint32_t* bytes) {
    if (bytes) *bytes = 0;
    return WAVE_LAST_CHUNK;
}

extern "C" QX_EXPORT std::int32_t QX_CALL qx_plugin_message(void* p, void* q, std::int32_t code) {
    switch (code) {
    case PLUGIN_MSG_STARTUP:
    case PLUGIN_MSG_SHUTDOWN:
        return 1;
    case PLUGIN_MSG_CONFIGURE:
        platform::show_message_box("AUQ files play as they are: there is nothing to set.", "Config");
        return 1;
    case PLUGIN_MSG_INFO_TEXT:
        std::snprintf(static_cast<char*>(p), 57, "frequency = %d [Hz]\nchannels = %d [ch]",
                      static_cast<int>(open_sound.sample_rate),
                      static_cast<int>(open_sound.channel_count));
        return 1;
    case PLUGIN_MSG_INFO_TEXT_1:
    case PLUGIN_MSG_INFO_TEXT_2:
        static_cast<char*>(p)[0] = 0;
        return 1;
    case PLUGIN_MSG_GET_FORMAT: {
        HostFormatRecord record;
        std::memset(&record, 0, sizeof record);
        record.channels = static_cast<std::uint16_t>(open_sound.channel_count);
        record.bits_per_sample = static_cast<std::uint16_t>(open_sound.bits_per_sample);
        record.sample_rate = open_sound.sample_rate;
        // A rate of 0 cannot tell the playing time.
        record.length_seconds =
            open_sound.sample_rate ? open_sound.total_samples / open_sound.sample_rate : 0;
        record.chunk_bytes = CHUNK_BYTES;
        std::memcpy(p, &record, sizeof record);
        return 1;
    }
    case PLUGIN_MSG_GET_INTERFACE_ID: {
        const std::uint32_t id = PLUGIN_INTERFACE_ID;
        std::memcpy(p, &id, sizeof id);
        return 1;
    }
    case PLUGIN_MSG_GET_EXTENSIONS: {
        copy_text(p, "auq");
        const std::uint32_t value = 0x01020304;
        std::memcpy(q, &value, sizeof value);
        return 1;
    }
    case PLUGIN_MSG_GET_DESCRIPTION:
        copy_text(p, "AUQ (KORVA)");
        return 1;
    default:
        return 0;
    }
}

extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_access_title(void*, void*) { return 0; }
