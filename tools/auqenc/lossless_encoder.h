// The lossless coding method: per block and channel, sample differences
// (8-bit) or second differences split into a high and a low byte plane
// (16-bit), all through the zero-run byte stream.
#ifndef QX_AUQENC_LOSSLESS_ENCODER_H
#define QX_AUQENC_LOSSLESS_ENCODER_H

#include <cstdint>
#include <vector>

#include "sound_encoder.h"

namespace auqenc {

// The decoded byte layout of one block of frames frames starting at frame
// first: what the decoder's decode_huffman_bytes must deliver.
std::vector<std::uint8_t> lossless_planes(const FrameWindow& window, std::uint64_t first, std::uint32_t frames);
std::vector<std::uint8_t> lossless_planes(const WavAudio& audio, std::uint32_t first, std::uint32_t frames);

}  // namespace auqenc

#endif
