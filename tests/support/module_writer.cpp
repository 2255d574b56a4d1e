/*
 * Turns songs described by tests into MOD and XM file bytes, held in a std::string. The setters
 * only store values, with cells, samples, patterns and instruments kept in maps. The const bytes()
 * methods then walk those maps and append each part in file order, filling gaps in the numbering
 * with default entries. Since parts are appended one after another, where each one lands depends
 * on the sizes of those before it. Optional count and length overrides change just the header
 * field, so a test can make a header disagree with its data.
 */
#include "module_writer.h"

#include <algorithm>

namespace test_modules {

namespace {

// The 84 periods that MOD trackers write for their notes, highest first: the
// file format's own table, cell note 25 (1712) to cell note 108 (14).
constexpr int AMIGA_PERIODS[84] = {
    1712, 1616, 1525, 1440, 1359, 1283, 1211, 1143, 1078, 1018, 961, 907,
    856,  808,  763,  720,  679,  641,  605,  571,  539,  509,  480, 453,
    428,  404,  381,  360,  340,  321,  303,  286,  270,  254,  240, 227,
    214,  202,  191,  180,  170,  160,  151,  143,  135,  127,  120, 113,
    107,  101,  95,   90,   85,   80,   76,   71,   67,   64,   60,  57,
    53,   50,   48,   45,   42,   40,   38,   36,   34,   32,   30,  28,
    27,   25,   24,   22,   21,   20,   19,   18,   17,   16,   15,  14,
};

// Keeps the low 8 bits, so a negative int cast to unsigned is stored in two's complement: -1
// becomes 0xFF.
void append_u8(std::string& bytes, unsigned v) { bytes.push_back(static_cast<char>(v & 0xFF)); }
void append_u16le(std::string& bytes, unsigned v) {
    append_u8(bytes, v);
    append_u8(bytes, v >> 8);
}
void append_u32le(std::string& bytes, std::uint32_t v) {
    append_u16le(bytes, v & 0xFFFF);
    append_u16le(bytes, v >> 16);
}
// Appends exactly `width` bytes: shorter text is padded with zeros, longer text is cut and then
// has no terminator. The fields after it rely on this fixed width.
void append_text(std::string& bytes, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes.push_back(i < text.size() ? text[i] : '\0');
}

}  // namespace

// Converts a name to the 1-based cell number octave * 12 + semitone + 1: "C-0" is 1, "C-4" is 49,
// "B-7" is 96. Malformed names give -1, which mod_period() turns into period 0.
int note(const std::string& name) {
    if (name == "off" || name == "===") return KEY_OFF;
    if (name.size() != 3) return -1;
    // Indexed by letter from A, while octaves start at C, so A and B hold the highest semitones, 9
    // and 11.
    static const int semitone_of[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
    const char letter = name[0];
    if (letter < 'A' || letter > 'G') return -1;
    int semitone = semitone_of[letter - 'A'];
    // Any letter may take a sharp, so "E#4" equals "F-4" and "B#4" gives 48 + 12 + 1 = 61, the
    // same as "C-5".
    if (name[1] == '#') ++semitone;
    else if (name[1] != '-') return -1;
    if (name[2] < '0' || name[2] > '7') return -1;
    const int n = (name[2] - '0') * 12 + semitone + 1;
    // The upper bound matters for "B#7", which passes the character checks but comes to 97.
    return n >= 1 && n <= 96 ? n : -1;
}

// Looks up the period for cell notes 25 to 108 and returns 0, a MOD cell's "no note", outside that
// range. Note 49 reads index 24, period 428.
int mod_period(int cell_note) {
    if (cell_note < 25 || cell_note > 108) return 0;
    return AMIGA_PERIODS[cell_note - 25];
}

// Overwrites one byte in place. An offset past the end first grows the string with zeros, so a
// patch there lengthens the file instead of failing.
void put_u8(std::string& bytes, std::size_t offset, unsigned value) {
    if (bytes.size() <= offset) bytes.resize(offset + 1, '\0');
    bytes[offset] = static_cast<char>(value & 0xFF);
}
void put_u16le(std::string& bytes, std::size_t offset, unsigned value) {
    put_u8(bytes, offset, value);
    put_u8(bytes, offset + 1, value >> 8);
}
void put_u32le(std::string& bytes, std::size_t offset, std::uint32_t value) {
    put_u16le(bytes, offset, value & 0xFFFF);
    put_u16le(bytes, offset + 2, value >> 16);
}
// High byte first, the order MOD uses for its 16-bit sample fields; XM fields are little-endian.
void put_u16be(std::string& bytes, std::size_t offset, unsigned value) {
    put_u8(bytes, offset, value >> 8);
    put_u8(bytes, offset + 1, value);
}

// ---------------------------------------------------------------- MOD

ModWriter::ModWriter(int channels) : channels_(channels) {
    // The default signature follows the channel count: 4 gives "M.K.", 6 gives "6CHN", 12 gives
    // "12CH".
    if (channels == 4) signature_ = "M.K.";
    else if (channels < 10) signature_ = std::string(1, static_cast<char>('0' + channels)) + "CHN";
    else signature_ = std::to_string(channels) + "CH";
}

// Cuts or space-pads to exactly four bytes, because bytes() appends the signature as it stands. It
// also decides the number of sample slots through sample_slots(), but leaves the channel count
// alone.
ModWriter& ModWriter::signature(const std::string& four_chars) {
    signature_ = four_chars.substr(0, 4);
    signature_.resize(4, ' ');
    return *this;
}

ModWriter& ModWriter::title(const std::string& text) {
    title_ = text;
    return *this;
}

ModWriter& ModWriter::orders(const std::vector<std::uint8_t>& list) {
    orders_ = list;
    return *this;
}

// Replaces only the length byte in the header; the order list itself is still written as set or
// derived.
ModWriter& ModWriter::song_length(unsigned value) {
    song_length_ = value;
    return *this;
}

// Creates the sample on first use. The reference points into a std::map, so it stays valid while
// further samples are added.
ModSample& ModWriter::sample(int number) { return samples_[number]; }

ModSample& ModWriter::sample(int number, std::vector<std::int8_t> data) {
    ModSample& s = samples_[number];
    s.data = std::move(data);
    return s;
}

// A second call for the same position replaces the cell. Using a new highest pattern number also
// lengthens the default order list.
ModWriter& ModWriter::cell(int pattern, int row, int channel, ModCell c) {
    cells_[pattern][{row, channel}] = c;
    return *this;
}

ModWriter& ModWriter::note(int pattern, int row, int channel, const std::string& note_name, unsigned instrument,
                           unsigned effect, unsigned param) {
    // The qualified name is needed because the member note() hides the free function. A name that
    // can't be parsed yields period 0, so the cell is written without a note.
    return cell(pattern, row, channel,
                {static_cast<unsigned>(mod_period(test_modules::note(note_name))), instrument, effect, param});
}

int ModWriter::sample_slots() const { return signature_ == "N.T." || signature_ == "    " ? 15 : 31; }

std::string ModWriter::bytes() const {
    const int slots = sample_slots();
    std::string out;
    append_text(out, title_, 20);
    for (int i = 1; i <= slots; ++i) {
        const auto it = samples_.find(i);
        // The header has a fixed number of slots, so an unused one still gets a full 30-byte
        // entry.
        const ModSample empty{};
        const ModSample& s = it == samples_.end() ? empty : it->second;
        append_text(out, s.name, 22);
        // MOD counts sample lengths in 16-bit words, rounded up: 5 data bytes give 3 words,
        // matching the padding byte appended after odd-sized data below.
        const unsigned words = s.length_words.value_or(static_cast<unsigned>((s.data.size() + 1) / 2));
        append_u8(out, words >> 8);
        append_u8(out, words);
        // Finetune is a signed nibble, so -1 is stored as 0x0F and -8 as 0x08.
        append_u8(out, static_cast<unsigned>(s.finetune) & 0x0F);
        append_u8(out, static_cast<unsigned>(s.volume));
        append_u8(out, s.loop_start_words >> 8);
        append_u8(out, s.loop_start_words);
        append_u8(out, s.loop_length_words >> 8);
        append_u8(out, s.loop_length_words);
    }

    std::vector<std::uint8_t> order_list;
    if (orders_) {
        order_list = *orders_;
    } else {
        // The map is sorted, so its last key is the highest pattern. Cells in patterns 0 and 3
        // alone give the orders 0, 1, 2, 3.
        const int highest = cells_.empty() ? 0 : cells_.rbegin()->first;
        for (int p = 0; p <= highest; ++p) order_list.push_back(static_cast<std::uint8_t>(p));
    }
    // Must be taken before the list is padded to 128 entries, or each song would claim a length of
    // 128.
    append_u8(out, song_length_.value_or(static_cast<unsigned>(order_list.size())));
    append_u8(out, 127);
    order_list.resize(128, 0);
    for (std::uint8_t o : order_list) append_u8(out, o);
    // With 31 slots the signature starts at 20 + 31 * 30 + 2 + 128 = 1080.
    out += signature_;  // 4 bytes skipped by readers of 15-sample files

    // The count comes from the highest of all 128 entries, including those past the song length.
    // Orders {0, 2} therefore write three patterns, while a pattern with cells but numbered above
    // the highest order is left out.
    const int pattern_count = *std::max_element(order_list.begin(), order_list.end()) + 1;
    for (int p = 0; p < pattern_count; ++p) {
        const auto pit = cells_.find(p);
        for (int row = 0; row < 64; ++row) {
            for (int ch = 0; ch < channels_; ++ch) {
                ModCell c{};
                if (pit != cells_.end()) {
                    const auto cit = pit->second.find({row, ch});
                    if (cit != pit->second.end()) c = cit->second;
                }
                // The instrument number is split: its high nibble shares the first byte with the
                // period's top bits, its low nibble the third with the effect. Instrument 0x12,
                // period 428 (0x1AC), effect 0xC and parameter 0x20 become 11 AC 2C 20.
                append_u8(out, (c.instrument & 0xF0) | ((c.period >> 8) & 0x0F));
                append_u8(out, c.period);
                append_u8(out, ((c.instrument & 0x0F) << 4) | (c.effect & 0x0F));
                append_u8(out, c.param);
            }
        }
    }
    if (slots == 15) {
        for (int i = 0; i < 4; ++i) put_u8(out, 1080 + static_cast<std::size_t>(i), static_cast<unsigned char>(signature_[i]));
    }

    // Data follow in slot order with nothing between them, so a reader finds each sample by
    // summing the lengths before it. An overridden length_words does not change what is written
    // here.
    for (int i = 1; i <= slots; ++i) {
        const auto it = samples_.find(i);
        if (it == samples_.end()) continue;
        for (std::int8_t v : it->second.data) out.push_back(static_cast<char>(v));
        if (it->second.data.size() % 2) out.push_back('\0');
    }
    return out;
}

// ---------------------------------------------------------------- XM

std::string pack_xm_cell(const XmCell& c, XmPacking packing) {
    // The order is that of the file and of the mask bits: bit 0 for the note up to bit 4 for the
    // parameter.
    const int fields[5] = {c.note, c.instrument, c.volume, c.effect, c.param};
    std::string out;
    if (packing == XmPacking::never) {
        for (int f : fields) append_u8(out, static_cast<unsigned>(f));
        return out;
    }
    unsigned mask = 0;
    for (int i = 0; i < 5; ++i)
        if (fields[i] != 0) mask |= 1u << i;
    // With all five fields present, the plain form takes 5 bytes instead of 6. A reader tells the
    // forms apart by bit 7 of the first byte, so a note of 0x80 or more has to keep its mask.
    if (packing == XmPacking::usual && mask == 0x1F && c.note < 0x80) return pack_xm_cell(c, XmPacking::never);
    // Zero fields are dropped and read back as zero. Note 49 with instrument 1 becomes 83 31 01,
    // and an empty cell the single byte 80.
    append_u8(out, 0x80 | mask);
    for (int i = 0; i < 5; ++i)
        if (mask & (1u << i)) append_u8(out, static_cast<unsigned>(fields[i]));
    return out;
}

std::string XmSample::stored_data() const {
    if (raw_data) return *raw_data;
    std::string out;
    int previous = 0;
    for (int v : values) {
        // XM stores each value as the difference from the one before, starting from 0. Differences
        // wrap at the sample width: 8-bit values 100, -100 give 100 and -200, stored as 56, and
        // 100 + 56 = 156 wraps back to -100.
        const int delta = v - previous;
        previous = v;
        if (sixteen_bit) append_u16le(out, static_cast<unsigned>(delta) & 0xFFFF);
        else append_u8(out, static_cast<unsigned>(delta) & 0xFF);
    }
    return out;
}

// Counts bytes, not sample values, so 100 sixteen-bit values give 200. The override affects only
// the header field.
std::uint32_t XmSample::stored_length() const {
    return length_bytes.value_or(static_cast<std::uint32_t>(stored_data().size()));
}

XmWriter::XmWriter(int channels) : channels_(channels) {}

XmWriter& XmWriter::name(const std::string& text) {
    name_ = text;
    return *this;
}
XmWriter& XmWriter::tracker(const std::string& text) {
    tracker_ = text;
    return *this;
}
XmWriter& XmWriter::version(int value) {
    version_ = value;
    return *this;
}
// Sets where the patterns begin as well as the field: bytes() pads or cuts the header to this size
// unless it exceeds 0x10000.
XmWriter& XmWriter::header_size(std::uint32_t value) {
    header_size_ = value;
    return *this;
}
XmWriter& XmWriter::flags(int value) {
    flags_ = value;
    return *this;
}
XmWriter& XmWriter::speed(int value) {
    speed_ = value;
    return *this;
}
XmWriter& XmWriter::tempo(int value) {
    tempo_ = value;
    return *this;
}
XmWriter& XmWriter::restart_position(int value) {
    restart_ = value;
    return *this;
}
XmWriter& XmWriter::orders(const std::vector<std::uint8_t>& list) {
    orders_ = list;
    return *this;
}
XmWriter& XmWriter::song_length(int value) {
    song_length_ = value;
    return *this;
}

// `rows` counts only when the pattern is created. A later call with another number returns the
// existing pattern unchanged, so resize it through the returned reference.
XmPattern& XmWriter::pattern(int number, int rows) {
    const auto it = patterns_.find(number);
    if (it != patterns_.end()) return it->second;
    XmPattern& p = patterns_[number];
    p.rows = rows;
    return p;
}

XmInstrument& XmWriter::instrument(int number) { return instruments_[number]; }

static std::string pattern_bytes(const XmPattern& p, int channels) {
    std::string packed;
    if (p.raw_packed) {
        packed = *p.raw_packed;
    } else if (!(p.packing == XmPacking::usual && p.cells.empty())) {
        // Trackers store a pattern without any cell as packed size 0.
        for (int row = 0; row < p.rows; ++row) {
            // Packed cells carry no coordinates, so a blank one must be written for each empty
            // position to keep later cells in place. Cells outside the row or channel range are
            // never looked up.
            for (int ch = 0; ch < channels; ++ch) {
                const auto it = p.cells.find({row, ch});
                packed += pack_xm_cell(it == p.cells.end() ? XmCell{} : it->second, p.packing);
            }
        }
    }
    std::string out;
    append_u32le(out, p.header_length);
    append_u8(out, static_cast<unsigned>(p.packing_type));
    append_u16le(out, static_cast<unsigned>(p.rows));
    // The override changes the field alone; the packed data still follow in full.
    append_u16le(out, p.packed_size.value_or(static_cast<unsigned>(packed.size())));
    return out + packed;
}

// The file reserves room for 12 points of 4 bytes, so each envelope takes 48 bytes and unused
// points are written as zeros.
static std::string envelope_points(const XmEnvelope& e) {
    std::string out;
    for (std::size_t i = 0; i < 12; ++i) {
        const auto point = i < e.points.size() ? e.points[i] : std::pair<int, int>{0, 0};
        append_u16le(out, static_cast<unsigned>(point.first));
        append_u16le(out, static_cast<unsigned>(point.second));
    }
    return out;
}

static std::string instrument_bytes(const XmInstrument& ins) {
    const int count = ins.sample_count.value_or(static_cast<int>(ins.samples.size()));
    std::string h;
    // An instrument without samples ends after its type and count: 4 + 22 + 1 + 2 = 29 bytes. One
    // with samples has the longer 263-byte header, whose unused tail is zero-filled by the resize
    // below.
    append_u32le(h, ins.header_size.value_or(count ? 263 : 29));
    append_text(h, ins.name, 22);
    append_u8(h, static_cast<unsigned>(ins.type));
    append_u16le(h, static_cast<unsigned>(count));
    if (count) {
        append_u32le(h, ins.sample_header_size);
        for (std::uint8_t m : ins.sample_map) append_u8(h, m);
        h += envelope_points(ins.volume_envelope);
        h += envelope_points(ins.panning_envelope);
        append_u8(h, static_cast<unsigned>(
                         ins.volume_envelope.point_count.value_or(static_cast<int>(ins.volume_envelope.points.size()))));
        append_u8(h, static_cast<unsigned>(
                         ins.panning_envelope.point_count.value_or(static_cast<int>(ins.panning_envelope.points.size()))));
        for (const XmEnvelope* e : {&ins.volume_envelope, &ins.panning_envelope}) {
            append_u8(h, static_cast<unsigned>(e->sustain));
            append_u8(h, static_cast<unsigned>(e->loop_start));
            append_u8(h, static_cast<unsigned>(e->loop_end));
        }
        append_u8(h, static_cast<unsigned>(ins.volume_envelope.flags));
        append_u8(h, static_cast<unsigned>(ins.panning_envelope.flags));
        append_u8(h, static_cast<unsigned>(ins.vibrato_type));
        append_u8(h, static_cast<unsigned>(ins.vibrato_sweep));
        append_u8(h, static_cast<unsigned>(ins.vibrato_depth));
        append_u8(h, static_cast<unsigned>(ins.vibrato_rate));
        append_u16le(h, static_cast<unsigned>(ins.fadeout));
        append_u16le(h, static_cast<unsigned>(ins.reserved));
    }
    // Sizes that point far away are only written into the fields.
    const std::uint32_t header_bytes = ins.header_size.value_or(count ? 263 : 29);
    // Makes the bytes agree with the size field, so that the sample headers start where a reader
    // looks for them. A smaller override cuts off fields already appended.
    if (header_bytes <= 0x10000) h.resize(header_bytes, '\0');

    for (const XmSample& s : ins.samples) {
        // The file gives loops in bytes while the spec counts sample values: a start of 100 in a
        // 16-bit sample is written as 200. The byte overrides are used unscaled.
        const unsigned width = s.sixteen_bit ? 2 : 1;
        std::string sh;
        append_u32le(sh, s.stored_length());
        append_u32le(sh, s.loop_start_bytes.value_or(s.loop_start * width));
        append_u32le(sh, s.loop_length_bytes.value_or(s.loop_length * width));
        append_u8(sh, static_cast<unsigned>(s.volume));
        append_u8(sh, static_cast<unsigned>(s.finetune));
        // Bits 0-1 hold the loop type and bit 4 marks 16-bit data, so loop type 2 on a 16-bit
        // sample gives 18.
        append_u8(sh, static_cast<unsigned>(s.type.value_or((s.loop_type & 3) | (s.sixteen_bit ? 16 : 0))));
        append_u8(sh, static_cast<unsigned>(s.panning));
        append_u8(sh, static_cast<unsigned>(s.relative_note));
        append_u8(sh, static_cast<unsigned>(s.reserved));
        append_text(sh, s.name, 22);
        // The fields above fill 40 bytes; another header size pads or cuts each entry so the next
        // one starts where the field says.
        if (ins.sample_header_size <= 0x10000) sh.resize(ins.sample_header_size, '\0');
        h += sh;
    }
    // A separate pass, because XM places all of an instrument's sample headers before the first
    // sample's data.
    for (const XmSample& s : ins.samples) h += s.stored_data();
    return h;
}

std::string XmWriter::bytes() const {
    // Patterns are numbered from 0 and instruments from 1, hence the + 1 here only. Even an empty
    // song gets one of each.
    const int pattern_count = patterns_.empty() ? 1 : patterns_.rbegin()->first + 1;
    const int instrument_count = instruments_.empty() ? 1 : std::max(1, instruments_.rbegin()->first);

    std::string out = "Extended Module: ";
    append_text(out, name_, 20);
    append_u8(out, 0x1A);
    append_text(out, tracker_, 20);
    append_u16le(out, static_cast<unsigned>(version_));
    // This field starts at offset 17 + 20 + 1 + 20 + 2 = 60, and the size counts from the field
    // itself. A complete header takes 4 + 16 + 256 = 276 bytes, putting the first pattern at 336.
    append_u32le(out, header_size_);

    std::vector<std::uint8_t> order_list;
    if (orders_) {
        order_list = *orders_;
    } else {
        for (int p = 0; p < pattern_count; ++p) order_list.push_back(static_cast<std::uint8_t>(p));
    }
    // Read before the list is padded to 256 entries, so the default is the number of orders really
    // given.
    append_u16le(out, static_cast<unsigned>(song_length_.value_or(static_cast<int>(order_list.size()))));
    append_u16le(out, static_cast<unsigned>(restart_));
    append_u16le(out, static_cast<unsigned>(channels_));
    append_u16le(out, static_cast<unsigned>(pattern_count));
    append_u16le(out, static_cast<unsigned>(instrument_count));
    append_u16le(out, static_cast<unsigned>(flags_));
    append_u16le(out, static_cast<unsigned>(speed_));
    append_u16le(out, static_cast<unsigned>(tempo_));
    order_list.resize(256, 0);
    for (std::uint8_t o : order_list) append_u8(out, o);
    // The header size field says where the patterns begin. A size that
    // points far away is only written into the field (no gigabyte files).
    if (header_size_ <= 0x10000) out.resize(60 + static_cast<std::size_t>(header_size_), '\0');

    const XmPattern blank{};
    for (int p = 0; p < pattern_count; ++p) {
        const auto it = patterns_.find(p);
        out += pattern_bytes(it == patterns_.end() ? blank : it->second, channels_);
    }
    const XmInstrument empty{};
    for (int i = 1; i <= instrument_count; ++i) {
        const auto it = instruments_.find(i);
        out += instrument_bytes(it == instruments_.end() ? empty : it->second);
    }
    return out;
}

}  // namespace test_modules
