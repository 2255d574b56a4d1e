// IT playback: the input gets the mark that makes a file an IT ("IMPM" at 0)
// before it is played as any module is (trk_play_input.h), so that the
// fuzzer spends its time inside the IT loader and IT's playback (commands,
// voices and new-note actions, envelopes, the filter) rather than on
// finding the signature.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "trk_play_input.h"

namespace {
constexpr std::size_t IT_HEADER_BYTES = 0xC0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    if (bytes.size() >= IT_HEADER_BYTES) std::memcpy(bytes.data(), "IMPM", 4);
    trk_fuzz::play_input(bytes.data(), bytes.size());
    return 0;
}
