// Builds MOD and XM files in memory for tests, so that a test case states its
// point in a few lines:
//
//     test_modules::ModWriter mod;                        // 4 channels, "M.K."
//     mod.sample(1, {0, 10, 20, 30, 40, 50, 60, 70}).volume = 48;
//     mod.sample(2, loop_data).loop(2, 4);                // loop in words
//     mod.note(0, 3, 1, "C-4", 1, 0xA, 0x04);             // pattern, row, channel
//     const std::string bytes = mod.bytes();
//
//     test_modules::XmWriter xm(8);                       // 8 channels, linear
//     auto& ins = xm.instrument(1);
//     ins.add_sample(test_modules::XmSample::pcm16({1000, 1500, -500}));
//     ins.volume_envelope = {{{0, 64}, {10, 0}}, ENVELOPE_ON_BIT};
//     xm.pattern(0, 32).cell(3, 1, {test_modules::note("C-4"), 1, 0, 0xA, 0x04});
//     const std::string bytes = xm.bytes();
//
// The writers produce well-formed files by default; every field that a
// hostile-input test wants to get wrong has an override, and the bytes are a
// plain std::string that a test may cut or patch further (put_u16le etc.).
// Nothing here depends on the module library: the files are written from the
// format's own layout, so that loader tests compare two independent views.
#ifndef QX_TESTS_MODULE_WRITER_H
#define QX_TESTS_MODULE_WRITER_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_modules {

// Cell note numbers as the files and the model count them: 1 = C-0, 12 notes
// per octave ("C-4" = 49), 97 = key off. Accepts "C-4" and "C#4" (sharps
// only, octaves 0..7), and "off" or "===" for key off; -1 for anything else.
int note(const std::string& name);
inline constexpr int KEY_OFF = 97;

// The Amiga period that a MOD file stores for cell note n (25..108: "C-2" of
// the old trackers = 1712 .. "B-8" = 14, i.e. cell notes 25 = C-2 .. 108).
// 0 outside that range.
int mod_period(int cell_note);

// Little-endian and big-endian stores into a byte string (grown as needed).
void put_u8(std::string& bytes, std::size_t offset, unsigned value);
void put_u16le(std::string& bytes, std::size_t offset, unsigned value);
void put_u32le(std::string& bytes, std::size_t offset, std::uint32_t value);
void put_u16be(std::string& bytes, std::size_t offset, unsigned value);

// ---------------------------------------------------------------- MOD

struct ModSample {
    std::string name;
    std::vector<std::int8_t> data;  // written as stored; padded to whole words
    int finetune = 0;               // -8..7, stored as a nibble
    int volume = 64;                // stored as a byte, not clamped
    unsigned loop_start_words = 0;
    unsigned loop_length_words = 1;  // 1 word = no loop, as trackers write it
    // Override for the header's length field (words); the data written stay
    // `data`, so a larger value makes the file short.
    std::optional<unsigned> length_words;

    ModSample& loop(unsigned start_words, unsigned length_words_) {
        loop_start_words = start_words;
        loop_length_words = length_words_;
        return *this;
    }
};

struct ModCell {
    unsigned period = 0;      // 12 bits
    unsigned instrument = 0;  // 8 bits (upper nibble in byte 0, lower in byte 2)
    unsigned effect = 0;      // 4 bits
    unsigned param = 0;
};

class ModWriter {
public:
    // Signature "M.K." for 4 channels, "6CHN".."9CHN" and "10CH".."32CH"
    // otherwise (the signature decides the channel count of the file).
    explicit ModWriter(int channels = 4);

    // Any four characters; "N.T." and four spaces give a 15-sample file.
    // A 15-sample file has 4 bytes (the signature too) after its order list,
    // and the signature again at offset 1080, inside pattern 0 (row 29,
    // channel 3 for 4 channels): that cell is overwritten.
    ModWriter& signature(const std::string& four_chars);
    ModWriter& title(const std::string& text);
    // Order list; song length = its size unless set. Without a call, the
    // orders are 0, 1, ... up to the highest pattern that holds a cell.
    ModWriter& orders(const std::vector<std::uint8_t>& list);
    ModWriter& song_length(unsigned value);

    // Sample n (1-based), created empty on first use.
    ModSample& sample(int number);
    ModSample& sample(int number, std::vector<std::int8_t> data);

    // A cell with an explicit period, or with a note name / cell note number
    // converted through mod_period.
    ModWriter& cell(int pattern, int row, int channel, ModCell cell);
    ModWriter& note(int pattern, int row, int channel, const std::string& note_name,
                    unsigned instrument = 0, unsigned effect = 0, unsigned param = 0);

    int channels() const { return channels_; }
    int sample_slots() const;  // 31, or 15 for "N.T." and four spaces

    // Offsets in the written file, for patching.
    std::size_t sample_header_offset(int number) const { return 20 + 30 * static_cast<std::size_t>(number - 1); }
    std::size_t pattern_data_offset() const { return 154 + 30 * static_cast<std::size_t>(sample_slots()); }

    std::string bytes() const;

private:
    int channels_;
    std::string signature_;
    std::string title_;
    std::optional<std::vector<std::uint8_t>> orders_;
    std::optional<unsigned> song_length_;
    std::map<int, ModSample> samples_;
    std::map<int, std::map<std::pair<int, int>, ModCell>> cells_;  // pattern -> (row, channel)
};

// ---------------------------------------------------------------- XM

struct XmCell {
    int note = 0;
    int instrument = 0;
    int volume = 0;
    int effect = 0;
    int param = 0;
};

enum class XmPacking {
    // The usual form: a flag byte naming the fields present, except that a
    // cell with all five fields is stored unpacked (five bytes).
    usual,
    // Every cell with a flag byte, also full ones (0x9F + 5 bytes).
    always_flagged,
    // Every cell as five bytes, the note byte first (needs note < 0x80).
    never,
};

struct XmPattern {
    int rows = 64;
    std::map<std::pair<int, int>, XmCell> cells;  // (row, channel)
    XmPacking packing = XmPacking::usual;
    std::uint32_t header_length = 9;  // as written; loaders must not rely on it
    int packing_type = 0;
    // Replaces the packed data that the cells would give (hostile tests).
    std::optional<std::string> raw_packed;
    // Overrides the packed-size field only (the data written stay the same).
    std::optional<unsigned> packed_size;

    XmPattern& cell(int row, int channel, XmCell c) {
        cells[{row, channel}] = c;
        return *this;
    }
};

struct XmEnvelope {
    XmEnvelope() = default;
    XmEnvelope(std::vector<std::pair<int, int>> points_, int flags_ = 0, int sustain_ = 0, int loop_start_ = 0,
               int loop_end_ = 0)
        : points(std::move(points_)), flags(flags_), sustain(sustain_), loop_start(loop_start_), loop_end(loop_end_) {}

    std::vector<std::pair<int, int>> points;  // (tick, value), at most 12 written
    int flags = 0;                            // bit 0 on, bit 1 sustain, bit 2 loop
    int sustain = 0, loop_start = 0, loop_end = 0;  // point numbers
    std::optional<int> point_count;                 // overrides points.size()
};
inline constexpr int ENVELOPE_ON_BIT = 1;
inline constexpr int ENVELOPE_SUSTAIN_BIT = 2;
inline constexpr int ENVELOPE_LOOP_BIT = 4;

struct XmSample {
    std::vector<int> values;  // the sample values; written delta-coded
    bool sixteen_bit = false;
    int loop_type = 0;               // 0 none, 1 forward, 2 ping-pong (type bits 0-1)
    unsigned loop_start = 0;         // in samples
    unsigned loop_length = 0;        // in samples
    int volume = 64;
    int finetune = 0;       // signed byte
    int panning = 128;
    int relative_note = 0;  // signed byte
    int reserved = 0;
    std::string name;
    std::optional<int> type;  // overrides the whole type byte
    // Overrides of the header's byte counts; the data written stay the same.
    std::optional<std::uint32_t> length_bytes, loop_start_bytes, loop_length_bytes;
    // Replaces the stored data bytes (already delta-coded, written as is).
    std::optional<std::string> raw_data;

    static XmSample pcm8(std::vector<int> v) {
        XmSample s;
        s.values = std::move(v);
        return s;
    }
    static XmSample pcm16(std::vector<int> v) {
        XmSample s;
        s.values = std::move(v);
        s.sixteen_bit = true;
        return s;
    }
    XmSample& loop(int kind, unsigned start, unsigned length) {
        loop_type = kind;
        loop_start = start;
        loop_length = length;
        return *this;
    }
    // The data bytes as the file stores them (delta-coded), and the header's
    // length fields in bytes.
    std::string stored_data() const;
    std::uint32_t stored_length() const;
};

struct XmInstrument {
    std::string name;
    int type = 0;
    std::vector<XmSample> samples;
    std::array<std::uint8_t, 96> sample_map{};  // all notes -> sample 0
    XmEnvelope volume_envelope, panning_envelope;
    int vibrato_type = 0, vibrato_sweep = 0, vibrato_depth = 0, vibrato_rate = 0;
    int fadeout = 0;
    int reserved = 0;
    // Size field of the instrument header; default 263 with samples (the
    // 243 bytes read plus 20 reserved, as trackers write), 29 without. The
    // bytes written follow the field, padded with zeros or cut (values
    // above 65536 are only written into the field).
    std::optional<std::uint32_t> header_size;
    // Each sample header slot is this long (cut or padded; values above
    // 65536 only go into the field).
    std::uint32_t sample_header_size = 40;
    std::optional<int> sample_count;        // overrides samples.size()

    XmSample& add_sample(XmSample s) {
        samples.push_back(std::move(s));
        return samples.back();
    }
};

class XmWriter {
public:
    // Linear frequencies, version 0x0104, speed 6, tempo 125.
    explicit XmWriter(int channels = 4);

    XmWriter& name(const std::string& text);
    XmWriter& tracker(const std::string& text);
    XmWriter& version(int value);
    // Default 276 (60 + 276 = 336). The patterns follow at 60 + value
    // (cutting into the order list when smaller); values above 65536 are
    // only written into the field.
    XmWriter& header_size(std::uint32_t value);
    XmWriter& flags(int value);                  // bit 0 linear frequencies
    XmWriter& speed(int value);
    XmWriter& tempo(int value);
    XmWriter& restart_position(int value);
    // Order list; song length = its size unless set. Default: 0, 1, ... over
    // the patterns written.
    XmWriter& orders(const std::vector<std::uint8_t>& list);
    XmWriter& song_length(int value);

    // Pattern n (0-based), created with `rows` rows on first use (later calls
    // ignore rows). Patterns between are written with 64 empty rows.
    XmPattern& pattern(int number, int rows = 64);
    // Instrument n (1-based), created on first use; instruments between are
    // written empty (no samples). At least one instrument is always written.
    XmInstrument& instrument(int number);

    int channels() const { return channels_; }

    std::string bytes() const;

private:
    int channels_;
    std::string name_, tracker_ = "test writer";
    int version_ = 0x0104;
    std::uint32_t header_size_ = 276;
    int flags_ = 1, speed_ = 6, tempo_ = 125, restart_ = 0;
    std::optional<std::vector<std::uint8_t>> orders_;
    std::optional<int> song_length_;
    std::map<int, XmPattern> patterns_;
    std::map<int, XmInstrument> instruments_;
};

// The packed form of one cell, as XmPacking says.
std::string pack_xm_cell(const XmCell& cell, XmPacking packing);

}  // namespace test_modules

#endif
