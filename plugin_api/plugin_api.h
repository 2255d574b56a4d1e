// The host contract shared by both input plug-ins: the six exports, the
// message codes of qx_plugin_message and the 40-byte format record.
//
// The host is a 32-bit Windows program that looks the exports up by their
// undecorated names and calls them with the stdcall convention. On Linux the
// same declarations build ELF shared objects for development and testing;
// there the convention macro is empty and pointers are 64 bits wide.
#ifndef QX_PLUGIN_API_H
#define QX_PLUGIN_API_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define QX_CALL __stdcall
#define QX_EXPORT __declspec(dllexport)
#else
#define QX_CALL
#define QX_EXPORT __attribute__((visibility("default")))
#endif

// Answer of PLUGIN_MSG_GET_INTERFACE_ID.
inline constexpr std::uint32_t PLUGIN_INTERFACE_ID = 2324;  // 0x914

// Message codes of qx_plugin_message(p, q, code).
enum PluginMessage : std::int32_t {
    PLUGIN_MSG_STARTUP = 0x101,
    PLUGIN_MSG_SHUTDOWN = 0x102,
    PLUGIN_MSG_CONFIGURE = 0x150,
    PLUGIN_MSG_INFO_TEXT = 0x1100,  // line 0; lines 1 and 2 are 0x1101 and 0x1102
    PLUGIN_MSG_INFO_TEXT_1 = 0x1101,
    PLUGIN_MSG_INFO_TEXT_2 = 0x1102,
    PLUGIN_MSG_GET_FORMAT = 0x1111,
    PLUGIN_MSG_GET_INTERFACE_ID = 0x1201,
    PLUGIN_MSG_GET_EXTENSIONS = 0x1202,
    PLUGIN_MSG_GET_DESCRIPTION = 0x1203,
};

// Filled by PLUGIN_MSG_GET_FORMAT; little-endian, all reserved bytes zero.
struct HostFormatRecord {
    std::uint16_t channels;
    std::uint16_t bits_per_sample;
    std::uint32_t sample_rate;
    std::uint32_t reserved_8;
    std::uint32_t reserved_12;
    std::uint32_t length_seconds;  // whole seconds, rounded down; 0 = unknown
    std::uint32_t chunk_bytes;     // size of one full chunk of qx_in_get_wave_image
    std::uint8_t reserved_24[16];
};

static_assert(sizeof(HostFormatRecord) == 40, "HostFormatRecord is 40 bytes");
static_assert(offsetof(HostFormatRecord, channels) == 0, "layout");
static_assert(offsetof(HostFormatRecord, bits_per_sample) == 2, "layout");
static_assert(offsetof(HostFormatRecord, sample_rate) == 4, "layout");
static_assert(offsetof(HostFormatRecord, reserved_8) == 8, "layout");
static_assert(offsetof(HostFormatRecord, reserved_12) == 12, "layout");
static_assert(offsetof(HostFormatRecord, length_seconds) == 16, "layout");
static_assert(offsetof(HostFormatRecord, chunk_bytes) == 20, "layout");
static_assert(offsetof(HostFormatRecord, reserved_24) == 24, "layout");

// Results of qx_in_get_wave_image.
inline constexpr std::int32_t WAVE_MORE_FOLLOWS = 0;
inline constexpr std::int32_t WAVE_LAST_CHUNK = 1;

extern "C" {

// Opens the file at path; 1 = ready to deliver PCM, 0 = cannot be played.
QX_EXPORT std::int32_t QX_CALL qx_in_open(const char* path);
// Closes the open file and releases what the open created.
QX_EXPORT std::int32_t QX_CALL qx_in_close(void);
// The argument is not interpreted by either plug-in.
QX_EXPORT std::int32_t QX_CALL qx_in_seek(std::int32_t position);
// Writes the next chunk into buffer (at least chunk_bytes bytes) and its
// length into *bytes; 0 = a full chunk and more follows, 1 = the last chunk.
QX_EXPORT std::int32_t QX_CALL qx_in_get_wave_image(void* buffer, std::uint32_t* bytes);
// 1 when code is a listed message, else 0 with p and q untouched.
QX_EXPORT std::int32_t QX_CALL qx_plugin_message(void* p, void* q, std::int32_t code);
// Always 0; neither argument is touched.
QX_EXPORT std::int32_t QX_CALL qx_in_access_title(void* a, void* b);
}

// Pointer types a host uses after looking the exports up by name.
using QxInOpenFn = std::int32_t(QX_CALL*)(const char*);
using QxInCloseFn = std::int32_t(QX_CALL*)(void);
using QxInSeekFn = std::int32_t(QX_CALL*)(std::int32_t);
using QxInGetWaveImageFn = std::int32_t(QX_CALL*)(void*, std::uint32_t*);
using QxPluginMessageFn = std::int32_t(QX_CALL*)(void*, void*, std::int32_t);
using QxInAccessTitleFn = std::int32_t(QX_CALL*)(void*, void*);

#endif
