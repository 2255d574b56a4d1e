// Builds S3M files in memory for tests, from the format's own layout (nothing
// here uses the module library):
//
//     test_modules::S3mWriter s3m(4);                   // 4 channels: L R L R
//     s3m.sample(1).data = {0, 10, 20, 30};             // 8-bit, written unsigned
//     s3m.cell(0, 3, 1, {test_modules::s3m_note("C-4"), 1, 32, 'D', 0x04});
//     const std::string bytes = s3m.bytes();
//
// Defaults are well-formed; every field a hostile-input test wants to get
// wrong can be set, and the result is a plain string to cut or patch.
#ifndef QX_TESTS_S3M_WRITER_H
#define QX_TESTS_S3M_WRITER_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test_modules {

// The S3M note byte of "C-4" (octave in the upper nibble, key in the lower);
// 254 for "^^" (note cut), 255 for anything else.
int s3m_note(const std::string& name);
inline constexpr int S3M_NO_NOTE = 255;
inline constexpr int S3M_NOTE_CUT = 254;

struct S3mSample {
    std::uint8_t type = 1;                // 1 sample, 2.. AdLib, 0 empty
    std::vector<int> data;                // signed values (8- or 16-bit range)
    std::vector<int> right;               // the right channel of a stereo sample
    bool sixteen_bit = false;
    bool looped = false;
    std::uint32_t loop_start = 0, loop_end = 0;
    int volume = 64;
    std::uint32_t middle_c_hz = 8363;
    std::uint8_t packing = 0;
    std::optional<std::uint32_t> length;  // the header's length, when not data.size()
    std::optional<std::uint32_t> data_pointer;  // the paragraph of the data, when not where it is written
};

struct S3mCell {
    int note = S3M_NO_NOTE;  // s3m_note(); with instrument written when either is set
    int instrument = 0;
    int volume = -1;         // -1: none
    int command = 0;         // 'A'..'Z' or the letter number 1..26; 0: none
    int info = 0;
};

class S3mWriter {
public:
    explicit S3mWriter(int channels = 4);

    std::string title = "test";
    std::uint16_t flags = 0;
    std::uint16_t version = 0x1320;
    std::uint16_t sample_format = 2;   // 1 signed, 2 unsigned
    std::uint8_t global_volume = 64;
    std::uint8_t speed = 6;
    std::uint8_t tempo = 125;
    std::uint8_t master = 0xB0;        // stereo, master volume 48
    std::array<std::uint8_t, 32> channel_settings{};  // 255 unused
    std::optional<std::array<std::uint8_t, 32>> pan_table;  // written with default-pan byte 252
    std::vector<std::uint8_t> orders = {0};
    int pattern_count = -1;            // -1: one more than the highest pattern given a cell
    std::map<int, std::uint16_t> pattern_pointer;  // overrides, e.g. 0 for an empty pattern
    std::map<int, std::string> raw_pattern;        // packed bytes written as they stand (after the length word)
    std::map<int, std::uint16_t> pattern_length;   // length words, when not what the packed bytes take

    S3mSample& sample(int number);  // 1-based
    void cell(int pattern, int row, int channel, const S3mCell& c);
    std::string bytes() const;

private:
    std::map<int, S3mSample> samples_;
    std::map<int, std::map<int, std::map<int, S3mCell>>> cells_;  // pattern, row, channel
};

}  // namespace test_modules

#endif
