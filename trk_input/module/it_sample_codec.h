// The compressed sample data of IT files (IT214, and IT215 with its second
// running sum): the sample is cut into blocks of IT_BLOCK_BYTES decoded
// bytes, each stored as a 16-bit little-endian byte count and a bit string
// read from the lowest bit of each byte up. Every block starts afresh: bit
// width 9 (8-bit data) or 17 (16-bit), running sums 0.
//
// A value of the current width either is a sample difference (sign-extended
// from the width) or, for a few reserved bit patterns, changes the width:
//   width 1..6:  the pattern 100..0, then 3 bits (4 for 16-bit data) x;
//   width 7..8 (7..16): the 8 (16) patterns just around the sign boundary,
//                whose distance x from below it ranges 1..8 (1..16);
//   width 9 (17): the top bit set, and the new width is the low 8 bits + 1.
// In the first two forms the new width is x (+1 for the first form) when it
// is below the current width and one more otherwise, so that a change always
// changes the width. Differences add up, modulo 2^8 (2^16), to the sample;
// in IT215 a second running sum over the first gives the sample.
#ifndef QX_TRK_IT_SAMPLE_CODEC_H
#define QX_TRK_IT_SAMPLE_CODEC_H

#include <cstdint>

namespace trk {

inline constexpr std::uint32_t IT_BLOCK_BYTES = 0x8000;  // decoded bytes per block

enum class ItCompression { IT214, IT215 };

// Where the compressed data of one channel of `samples` samples of
// `bytes_per_sample` (1 or 2) bytes would end, counted from `start` in a
// buffer of `size` bytes, without decoding: every block's count must lie in
// the buffer, and every block must hold at least one bit per sample it
// decodes to (the least a valid stream can spend). 0 when that fails, or for
// no samples; so a stream accepted here decodes to at most 8 samples per
// byte of the buffer.
std::uint64_t it_compressed_end(const std::uint8_t* bytes, std::uint32_t size, std::uint64_t start,
                                std::uint32_t samples, int bytes_per_sample);

// Decodes the blocks of one channel from bytes[start..], checked by
// it_compressed_end, into out (std::int8_t for 1 byte per sample,
// std::int16_t for 2), keeping the first `keep` samples (at most `samples`)
// and skipping the blocks after them. 1 on success; 0 when a block runs out
// of bits before its last sample or asks for a width above 9 (17); out then
// holds what was decoded up to there.
int decode_it_compressed(const std::uint8_t* bytes, std::uint32_t size, std::uint64_t start, std::uint32_t samples,
                         int bytes_per_sample, ItCompression kind, void* out, std::uint32_t keep);

}  // namespace trk

#endif
