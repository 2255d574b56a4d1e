// Small modules shaped to make a player work as hard as it can per second of
// sound: every channel of the format busy on every tick, ticks one output
// frame long, every modulator and slide running at once. The tests and the
// benchmarks use this one list, so that what the tests bound is what the
// benchmarks time.
#ifndef QX_TESTS_HOSTILE_MODULES_H
#define QX_TESTS_HOSTILE_MODULES_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace test_modules {

struct HostileFile {
    std::string name;       // short and file-name safe: "xm64_frame_ticks_amiga_glissando"
    std::string extension;  // "xm", "mod" or "s3m"
    std::string what;       // one line: what makes it expensive
    std::vector<std::uint8_t> bytes;
};

// The hostile shapes, each a complete module of a few kilobytes that the
// MOD, XM or S3M loader accepts. The XM shapes play for ever (their one
// pattern ends by jumping back to its start); the MOD and the S3M play about
// 80 seconds.
std::vector<HostileFile> hostile_modules();

// Modules that are small to play but large to hold or to read.

// An XM of about 3 KB whose 256 patterns declare 256 rows of 64 channels
// each (the most the loader takes: 20 MiB of cells) and hold one note each.
HostileFile xm_declaring_every_cell();

// A small MOD (about 2 KB) followed by zeros up to `length` bytes, which the
// MOD loader reads past: the long files are written to disk as sparse files.
struct LongModule {
    std::string name;
    std::string extension;
    std::vector<std::uint8_t> head;
    std::uint64_t length;
};
LongModule mod_then_zeros(std::uint64_t length);

// The long modules of the benchmark: up to the most a module player reads
// (`cap`), one byte more, 1 GiB and 1.5 GiB.
std::vector<LongModule> long_modules(std::uint64_t cap);

// Names a parameterised test's case by the file.
inline void PrintTo(const HostileFile& file, std::ostream* out) { *out << file.name; }

}  // namespace test_modules

#endif
