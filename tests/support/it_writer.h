// Builds IT files in memory for tests, and compresses sample data the way
// IT files store it (IT214, IT215), so that a test states its point in a few
// lines:
//
//     test_modules::ItWriter it;                             // sample mode
//     it.sample(1, {0, 10, 20, 30}).loop(1, 3);              // samples 1..3 loop
//     it.sample(2, wave).compression = test_modules::ItSampleCompression::it214;
//     it.pattern(0, 32).cell(0, 2, {test_modules::it_note("C-5"), 1});
//     const std::string bytes = it.bytes();
//
//     it.use_instruments();                                  // instrument mode
//     auto& ins = it.instrument(1);
//     ins.all_keys(2);                                       // every key plays sample 2
//     ins.volume_envelope = {{{0, 64}, {10, 0}}, test_modules::IT_ENVELOPE_ON_BIT};
//
// The writer produces well-formed files by default (header, order list,
// offset tables, then the message, instruments, sample headers, patterns and
// sample data in that order); every field that a hostile-input test wants to
// get wrong has an override, and the bytes are a plain std::string that a
// test may cut or patch further (put_u32le etc. of module_writer.h; the
// offsets of every part are in ItLayout). Nothing here depends on the module
// library: the files are written from the format's own description, so that
// loader tests compare two independent views.
#ifndef QX_TESTS_IT_WRITER_H
#define QX_TESTS_IT_WRITER_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_modules {

// ---------------------------------------------------------------- compression

// Writes a bit string as IT's compressed blocks store it: each value's
// lowest bit first, bytes filled from their lowest bit up.
class ItBitWriter {
public:
    void put(std::uint32_t value, int width);
    int bits() const { return bits_; }
    // The bytes so far, the last one padded with zero bits.
    std::string bytes() const { return bytes_; }

private:
    std::string bytes_;
    int bits_ = 0;
};

// A block as the file holds it: the 16-bit byte count, then the bytes.
std::string it_block(const std::string& bit_string);

// The compressed form of one channel of sample values (signed, in the range
// of `bits`, 8 or 16): blocks of 0x8000 bytes of decoded data, each coded
// afresh. IT215 codes the differences of the differences. The coder picks
// for every value the narrowest width that holds it, widening at once and
// narrowing only when that saves two bits or more, so that its streams mix
// every kind of width change with values coded wider than they need.
std::string compress_it(const std::vector<int>& values, int bits, bool it215);

// The narrowest width (1..bits + 1) in which a difference can be coded.
int it_code_width(int difference, int bits);

// ---------------------------------------------------------------- samples

enum class ItSampleCompression { none, it214, it215 };

struct ItLoop {
    std::uint32_t start = 0, end = 0;
    bool ping_pong = false;
};

struct ItSampleSpec {
    std::string name;
    std::vector<int> values;  // the sample; the left channel of a stereo one
    std::vector<int> right;   // a stereo sample's right channel (same length)
    bool sixteen_bit = false;
    bool is_signed = true;     // stored signed (conversion bit 0); else unsigned
    bool delta = false;        // stored as differences (uncompressed data only)
    bool big_endian = false;   // 16-bit words stored high byte first
    ItSampleCompression compression = ItSampleCompression::none;
    int global_volume = 64, volume = 64;
    int default_pan = -1;      // 0..64, or -1 for none
    std::uint32_t c5_speed = 8363;
    std::optional<ItLoop> loop_points, sustain_points;
    int vibrato_speed = 0, vibrato_depth = 0, vibrato_rate = 0, vibrato_type = 0;
    bool has_data = true;  // flag bit 0

    // Overrides of header fields (hostile tests); the data written stay the
    // ones the fields above give, unless raw_data replaces them.
    std::optional<int> flags, convert;
    std::optional<std::uint32_t> length_field, data_offset;
    std::optional<std::string> raw_data;
    std::optional<std::string> signature;

    ItSampleSpec& loop(std::uint32_t start, std::uint32_t end, bool ping_pong = false) {
        loop_points = ItLoop{start, end, ping_pong};
        return *this;
    }
    ItSampleSpec& sustain(std::uint32_t start, std::uint32_t end, bool ping_pong = false) {
        sustain_points = ItLoop{start, end, ping_pong};
        return *this;
    }
    // The header's flag and conversion bytes, and the data as stored.
    int flag_byte() const;
    int convert_byte() const;
    std::string stored_data() const;
};

// ---------------------------------------------------------------- instruments

inline constexpr int IT_ENVELOPE_ON_BIT = 1;
inline constexpr int IT_ENVELOPE_LOOP_BIT = 2;
inline constexpr int IT_ENVELOPE_SUSTAIN_BIT = 4;
inline constexpr int IT_ENVELOPE_FILTER_BIT = 128;

struct ItEnvelopeSpec {
    ItEnvelopeSpec() = default;
    ItEnvelopeSpec(std::vector<std::pair<int, int>> nodes_, int flags_ = 0, int loop_start_ = 0, int loop_end_ = 0,
                   int sustain_start_ = 0, int sustain_end_ = 0)
        : nodes(std::move(nodes_)), flags(flags_), loop_start(loop_start_), loop_end(loop_end_),
          sustain_start(sustain_start_), sustain_end(sustain_end_) {}

    std::vector<std::pair<int, int>> nodes;  // (tick, value), at most 25 written
    int flags = 0;                            // the file's bits: on, loop, sustain loop, filter
    int loop_start = 0, loop_end = 0, sustain_start = 0, sustain_end = 0;
    std::optional<int> node_count;  // overrides nodes.size()
};

struct ItInstrumentSpec {
    std::string name;
    int new_note_action = 0, duplicate_check_type = 0, duplicate_check_action = 0;
    int fadeout = 0;
    int pitch_pan_separation = 0, pitch_pan_center = 60;
    int global_volume = 128;
    int default_pan = -1;  // 0..64, or -1: written with bit 7 (not used)
    int random_volume = 0, random_pan = 0;
    int filter_cutoff = 0, filter_resonance = 0;  // the bytes as written (bit 7: set)
    std::array<std::pair<int, int>, 120> keys{};  // (note, sample) per key; default key k plays note k, no sample
    ItEnvelopeSpec volume_envelope, panning_envelope, pitch_envelope;
    std::optional<std::string> signature;

    ItInstrumentSpec();
    // Every key plays its own note with `sample`.
    ItInstrumentSpec& all_keys(int sample);
};

// ---------------------------------------------------------------- patterns

// A cell as the file describes it; -1 leaves a field out.
struct ItCell {
    int note = -1;  // 0..119, 254 cut, 255 off, 120..253 fade
    int instrument = -1;
    int volume = -1;  // the volume-column byte
    int command = -1;
    int param = 0;  // written with the command
};

// How a pattern's cells are packed.
enum class ItPacking {
    // As trackers write: a channel's mask is repeated (bit 7 of the channel
    // byte clear) when it equals the last one, and a value equal to the
    // channel's last one is given by mask bits 4-7 instead of being written.
    reuse,
    // Every entry with its mask, every value written.
    explicit_values,
};

struct ItPatternSpec {
    int rows = 64;
    std::map<std::pair<int, int>, ItCell> cells;  // (row, channel 0..63)
    ItPacking packing = ItPacking::reuse;
    std::optional<std::string> raw_packed;        // replaces the packed data
    std::optional<unsigned> length_field;         // overrides the packed length (data stay)

    ItPatternSpec& cell(int row, int channel, ItCell c) {
        cells[{row, channel}] = c;
        return *this;
    }
};

// The packed form of a pattern's cells.
std::string pack_it_pattern(const ItPatternSpec& pattern);

// ---------------------------------------------------------------- file

// Where bytes() puts each part, for patching.
struct ItLayout {
    std::size_t instrument_table, sample_table, pattern_table;  // the offset tables
    std::size_t message;
    std::vector<std::size_t> instruments, samples, patterns, sample_data;
    std::size_t size;
};

// IT's note numbers: "C-5" = 60 (C-0 = 0, octaves 0..9, sharps as "C#5").
int it_note(const std::string& name);

class ItWriter {
public:
    // Sample mode, stereo, linear slides, created with 2.14, compatible with
    // 2.00 (instrument mode needs at least that), speed 6, tempo 125.
    ItWriter();

    ItWriter& name(const std::string& text);
    ItWriter& use_instruments();  // instrument mode (header flag bit 2)
    ItWriter& flags(int value);   // the whole flag word
    ItWriter& versions(int created_with, int compatible_with);
    ItWriter& speed(int value);
    ItWriter& tempo(int value);
    ItWriter& global_volume(int value);
    ItWriter& mix_volume(int value);
    ItWriter& separation(int value);
    ItWriter& channel(int channel, int pan, int volume);
    // Order list; default: 0, 1, ... over the patterns written, then 255.
    ItWriter& orders(const std::vector<std::uint8_t>& list);
    // The song message (special bit 0 set); lines end in CR as trackers write.
    ItWriter& message(const std::string& text);

    // Sample / instrument n (1-based), pattern n (0-based), created on first
    // use; those between are written as offset 0 (empty).
    ItSampleSpec& sample(int number);
    ItSampleSpec& sample(int number, std::vector<int> values);
    ItInstrumentSpec& instrument(int number);
    ItPatternSpec& pattern(int number, int rows = 64);

    // Overrides (hostile tests): the header's counts, and single offset
    // table entries.
    std::optional<unsigned> order_count_field, instrument_count_field, sample_count_field, pattern_count_field;
    std::optional<std::uint32_t> message_length_field, message_offset_field;
    std::map<int, std::uint32_t> instrument_offset, sample_offset, pattern_offset;  // 0-based entries

    ItLayout layout() const;
    std::string bytes() const;

private:
    std::string name_;
    int flags_ = 1 | 8;  // stereo, linear slides
    int created_with_ = 0x0214, compatible_with_ = 0x0200;
    int speed_ = 6, tempo_ = 125, global_volume_ = 128, mix_volume_ = 48, separation_ = 128;
    std::array<std::uint8_t, 64> pan_{}, volume_{};
    std::optional<std::vector<std::uint8_t>> orders_;
    std::optional<std::string> message_;
    std::map<int, ItSampleSpec> samples_;
    std::map<int, ItInstrumentSpec> instruments_;
    std::map<int, ItPatternSpec> patterns_;
};

}  // namespace test_modules

#endif
