// Whole-file decoding through the streaming player on arbitrary bytes: the
// input as a file, the position 0 asked for as the front does, then the
// blocks in order until the stream wraps (at most MAX_BLOCKS), and one
// reposition request to a position taken from the input, which sends the
// worker through the key-point search and the forward scan.
#include <cstdint>
#include <cstring>

#include "container/file_object.h"
#include "player/stream_player.h"

namespace {

constexpr int MAX_BLOCKS = 48;

// Touches every byte, so that a buffer too short or left uninitialised shows.
std::uint32_t consume(auq::StreamPlayer& player, std::uint8_t* pcm, std::uint32_t bytes) {
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < bytes; ++i) sum += pcm[i];
    player.free_pcm(pcm);
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFF) return 0;
    auq::MemoryFile file(data, static_cast<std::uint32_t>(size));
    auq::StreamPlayer player;
    // A small queue, so that the worker wraps and holds blocks often.
    if (!player.open(&file, 1 + (size % 4))) {
        player.close();
        return 0;
    }
    volatile std::uint32_t sink = 0;
    std::uint32_t bytes = 0;
    std::uint32_t offset = 0;
    std::uint8_t* pcm = player.fetch_at(0, &bytes, &offset);
    if (pcm) {
        if (offset > bytes) __builtin_trap();
        sink = sink + consume(player, pcm, bytes);
        for (int blocks = 0; blocks < MAX_BLOCKS && !player.reached_end(); ++blocks) {
            pcm = player.fetch_next(&bytes);
            if (!pcm) break;
            sink = sink + consume(player, pcm, bytes);
        }
    }
    std::uint32_t position = 0;
    if (size >= 4) std::memcpy(&position, data + size - 4, 4);
    const std::uint64_t span = static_cast<std::uint64_t>(player.total_samples()) + 1;
    pcm = player.fetch_at(static_cast<std::uint32_t>(position % span), &bytes, &offset);
    if (pcm) {
        if (offset >= bytes) __builtin_trap();
        sink = sink + consume(player, pcm, bytes);
    }
    player.close();
    return 0;
}
