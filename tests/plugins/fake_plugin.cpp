// A plug-in for testing hosts: it plays ".fake" files whose first word says
// how it should behave, and logs the calls it receives, so that a test can
// check the host's calling order.
//
//   tone N [S]   N full chunks of 1000 bytes, then a last chunk of 100 bytes;
//                the format record announces S seconds (default 0: unknown)
//   forever      full chunks without end, no length announced
//   overcount    reports more bytes than a chunk holds
//   overrun      writes past the end of its chunk
//   badformat    a format record with a chunk size of 0
//   refuse       the open fails
//   dirtydf N    as tone, but every chunk call returns with the direction
//                flag set (32-bit x86; a calling convention the host checks)
//   dirtyx87 N   as tone, but every chunk call leaves a value on the x87 stack
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin_api.h"

namespace {

constexpr std::uint32_t CHUNK = 1000;

std::string mode;
int chunks_left = 0;
int announced_seconds = 0;
std::uint32_t produced = 0;
// Every call is appended to the file that FAKE_PLUGIN_LOG names, if set.
void log_call(const char* what) {
    const char* log_path = std::getenv("FAKE_PLUGIN_LOG");
    if (!log_path || !*log_path) return;
    if (std::FILE* f = std::fopen(log_path, "ab")) {
        std::fprintf(f, "%s\n", what);
        std::fclose(f);
    }
}

}  // namespace

extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_open(const char* path) {
    log_call("open");
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    char word[32] = {};
    int count = 0;
    int seconds = 0;
    const int got = std::fscanf(f, "%31s %d %d", word, &count, &seconds);
    std::fclose(f);
    if (got < 1) return 0;
    mode = word;
    chunks_left = mode == "forever" ? -1 : count;
    announced_seconds = got >= 3 ? seconds : 0;
    produced = 0;
    return mode == "refuse" ? 0 : 1;
}

extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_close(void) {
    log_call("close");
    return 1;
}

extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_seek(std::int32_t) { return 0; }

extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_get_wave_image(void* buffer, std::uint32_t* bytes) {
    log_call("chunk");
    auto* out = static_cast<unsigned char*>(buffer);
    if (mode == "overcount") {
        *bytes = CHUNK + 4;
        return 0;
    }
    if (mode == "overrun") {
        std::memset(out, 1, CHUNK + 16);
        *bytes = CHUNK;
        return 0;
    }
    const std::uint32_t n = chunks_left != 0 ? CHUNK : 100;
    for (std::uint32_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>((produced + i) * 7);
    produced += n;
    *bytes = n;
    // forever (chunks_left < 0) never ends.
    const std::int32_t result = chunks_left != 0 ? 0 : 1;
    if (chunks_left > 0) --chunks_left;
#if defined(__i386__)
    // Last, so that no code of this function runs in the broken state.
    const bool set_direction_flag = mode == "dirtydf";
    const bool push_x87 = mode == "dirtyx87";
    if (set_direction_flag) asm volatile("std");
    if (push_x87) asm volatile("fld1");
#endif
    return result;
}

extern "C" QX_EXPORT std::int32_t QX_CALL qx_plugin_message(void* p, void* q, std::int32_t code) {
    switch (code) {
    case PLUGIN_MSG_STARTUP: log_call("startup"); return 1;
    case PLUGIN_MSG_SHUTDOWN: log_call("shutdown"); return 1;
    case PLUGIN_MSG_GET_EXTENSIONS: std::strcpy(static_cast<char*>(p), "fake:FAKE2"); return 1;
    case PLUGIN_MSG_GET_DESCRIPTION: std::strcpy(static_cast<char*>(p), "Fake"); return 1;
    case PLUGIN_MSG_INFO_TEXT: log_call("info0"); std::strcpy(static_cast<char*>(p), "line zero"); return 1;
    case PLUGIN_MSG_INFO_TEXT_1: log_call("info1"); static_cast<char*>(p)[0] = 0; return 1;
    case PLUGIN_MSG_INFO_TEXT_2: log_call("info2"); static_cast<char*>(p)[0] = 0; return 1;
    case PLUGIN_MSG_GET_FORMAT: {
        log_call("format");
        HostFormatRecord r;
        std::memset(&r, 0, sizeof r);
        r.channels = 2;
        r.bits_per_sample = 16;
        r.sample_rate = 8000;
        r.length_seconds = static_cast<std::uint32_t>(announced_seconds);
        r.chunk_bytes = mode == "badformat" ? 0 : CHUNK;
        std::memcpy(p, &r, sizeof r);
        return 1;
    }
    default: (void)q; return 0;
    }
}

#if !defined(FAKE_WITHOUT_ACCESS_TITLE)
extern "C" QX_EXPORT std::int32_t QX_CALL qx_in_access_title(void*, void*) { return 0; }
#endif
