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
    // The file asks so much work per frame that a player may end the stream
    // as damaged before the end: what plays is then a start of pcm.
    bool may_end_early = false;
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

// Lossy shapes, 16-bit stereo coded by auqenc's lossy encoder (channels one
// by one). Each block is a whole transform of 2^degree frames, coded and
// then cut short in its header: a block of sample_count n decodes the same
// transform and plays its first n frames, so every frame played costs a
// whole transform.

// One key block of degree 12 cut to a single frame, its payload padded with
// filler to the most a decode of such a block can read: the stream is that
// one frame, and every round of the worker reads the same record again.
HostileFile short_lossy_block_repeated();

// `blocks` key blocks of degree `degree`, each the same transform cut to
// `frames` frames. Quiet blocks code a near-silence (a few dozen bytes of
// payload each), noisy ones noise at full scale (about 2 bytes per
// coefficient), which costs the most to decode.
HostileFile tiny_lossy_blocks(std::uint32_t degree, std::uint32_t blocks, bool noisy, std::uint32_t frames = 1);

// As tiny_lossy_blocks, but every payload padded to the most its decode can
// read (about 96 KB at degree 12): many blocks of one frame, each large.
HostileFile padded_lossy_blocks(std::uint32_t blocks);

// A lossy file as auqenc writes it: `blocks` blocks of whole transforms of
// degree `degree`, then one short last block of `last_frames` frames.
HostileFile lossy_with_short_last_block(std::uint32_t degree, std::uint32_t blocks, std::uint32_t last_frames);

// Long files that are mostly zeros: `head`, then zeros up to `length` bytes
// (written to disk as sparse files, held in memory as the head alone).
struct LongFile {
    std::string name;
    std::string extension;  // "auq", "mod", "xm"
    std::string head;
    std::uint64_t length;
    std::string pcm;  // what plays (empty: not known here)
};

// One real block in a "Stream  " record that reaches the end of the file,
// then zeros: to the container they are records of 16 zero bytes, the
// stream's only block followed by a walk that never finds another.
LongFile block_then_zeros(std::uint64_t length);

// The same without the block: the stream is nothing but zeros.
LongFile stream_of_zeros(std::uint64_t length);

// The container header, then zeros: no "Header  " record in reach.
LongFile zeros_after_the_file_header(std::uint64_t length);

// Writes head and then zeros up to length bytes (a sparse file where the
// file system has them). False when it cannot.
bool write_long_file(const std::string& path, const std::string& head, std::uint64_t length);

// One row of the benchmark's table and the tests' shape list.
struct NamedFile {
    std::string name;
    HostileFile file;
};

// Every shape above at the sizes a benchmark runs them at (up to about 64 MB
// of junk); scale divides the sizes (1 = full size) for quicker runs. The
// long files are apart (long_auq_files): they are written to disk.
std::vector<NamedFile> hostile_auq_files(std::uint32_t scale = 1);

std::vector<LongFile> long_auq_files();

}  // namespace hostile_auq

#endif
