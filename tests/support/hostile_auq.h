// Small AUQ files that are legal enough to open but shaped to make a
// player do too much: walk a stream again and again, wake its threads for
// nothing, or hold payloads that no decode can read. Every file carries
// real lossless blocks (noise through auqenc's encoder), so what it plays is
// known: the expected PCM comes with it.
#ifndef QX_TESTS_HOSTILE_AUQ_H
#define QX_TESTS_HOSTILE_AUQ_H

#include <cstdint>
#include <string>
#include <vector>

namespace hostile_auq {

// 16-bit stereo at 44100 Hz, the layout of every file made here.
inline constexpr std::uint32_t RATE = 44100;
inline constexpr std::uint32_t FRAME_BYTES = 4;
// Frames of the one real block of the files that have one.
inline constexpr std::uint32_t REAL_BLOCK_FRAMES = 4096;
// Size of the smallest record: a 16-byte header and no data.
inline constexpr std::uint32_t EMPTY_RECORD_BYTES = 16;

struct HostileFile {
    std::string bytes;  // the whole file
    std::string pcm;    // what playing it once, from its start to its end, gives
};

// Records of another tag ("Padding ", 16 bytes each, no data) inside
// "Stream  " filling about junk_bytes, then the stream's only sound block.
HostileFile junk_before_only_block(std::uint64_t junk_bytes);

// The stream's only sound block, then junk records as above.
HostileFile junk_after_only_block(std::uint64_t junk_bytes);

// zero_blocks key blocks of 0 frames (empty payloads), then one real key
// block.
HostileFile zero_blocks_before_real(std::uint32_t zero_blocks);

// One real key block, then zero_blocks non-key blocks of 0 frames.
HostileFile real_then_zero_blocks(std::uint32_t zero_blocks);

// One real key block whose record carries extra_bytes of filler after the
// payload that its decode reads.
HostileFile oversized_payload(std::uint32_t extra_bytes);

// total_frames of noise in blocks of block_frames frames, a key block every
// key_interval blocks.
HostileFile small_blocks(std::uint32_t block_frames, std::uint32_t total_frames, std::uint32_t key_interval = 16);

// Every stretch at once, each of `records` records: key blocks of 0
// frames, then three real blocks of REAL_BLOCK_FRAMES frames coded as one
// key group (only the first is a key block) with junk records between the
// first and the second, then non-key blocks of 0 frames.
HostileFile mixed_stretches(std::uint32_t records);

// One row of the benchmark's table and the tests' shape list.
struct NamedFile {
    std::string name;
    HostileFile file;
};

// Every shape above at the sizes a benchmark runs them at (up to about 64 MB
// of junk); scale divides the sizes (1 = full size) for quicker runs.
std::vector<NamedFile> hostile_auq_files(std::uint32_t scale = 1);

}  // namespace hostile_auq

#endif
