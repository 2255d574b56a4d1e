/*
 * Builds a complete Impulse Tracker module in memory from specs the caller fills in. ItWriter's
 * setters store song settings and hand out sample, instrument and pattern specs to edit; bytes()
 * then serialises them. It first calls layout(), which adds up the size of every part to learn the
 * offsets the tables need, and then appends the same parts in the same order, so the two functions
 * must change together. Optional override fields replace single stored values without moving the
 * data, which allows files whose headers disagree with their contents. Sample data may be
 * compressed, and pattern packing may reuse a channel's earlier values.
 */
#include "it_writer.h"

#include <algorithm>
#include <set>

namespace test_modules {

namespace {

// These sizes are what layout() adds up, so each must equal what the matching code appends. The
// header, for example, is 64 bytes of fields, then 64 pannings and 64 volumes: 192, or 0xC0.
constexpr std::size_t HEADER_BYTES = 0xC0;
constexpr std::size_t INSTRUMENT_BYTES = 554;
constexpr std::size_t SAMPLE_HEADER_BYTES = 0x50;
constexpr std::size_t PATTERN_HEADER_BYTES = 8;
constexpr std::size_t ENVELOPE_NODES = 25;
// Size of a full compression block measured before compression: 32768 samples of 8 bits or 16384
// of 16 bits.
constexpr std::uint32_t BLOCK_BYTES = 0x8000;

void append_u8(std::string& b, unsigned v) { b.push_back(static_cast<char>(v & 0xFF)); }
void append_u16(std::string& b, unsigned v) {
    append_u8(b, v);
    append_u8(b, v >> 8);
}
void append_u32(std::string& b, std::uint32_t v) {
    append_u16(b, v & 0xFFFF);
    append_u16(b, v >> 16);
}
// Fills exactly width bytes: longer text is cut, shorter text is padded with zeros. Text that
// fills the field gets no terminator.
void append_text(std::string& b, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) b.push_back(i < text.size() ? text[i] : '\0');
}

// A difference wrapped into the signed range of `bits`.
int wrap(int value, int bits) {
    // With 8 bits, 200 becomes 200 - 256 = -56. Keeping only the low bits loses nothing, because a
    // decoder adds the differences up modulo the same span.
    const int span = 1 << bits, half = span >> 1;
    int v = value & (span - 1);
    return v >= half ? v - span : v;
}

// Tells whether code d can be written in width bits without being mistaken for a width change.
// Each width up to bits gives up some bit patterns as change markers; width bits + 1 has a flag
// bit for that, so there every code fits.
bool encodable(int d, int width, int bits) {
    if (width == bits + 1) return true;
    const int low = -(1 << (width - 1)), high = (1 << (width - 1)) - 1;
    if (d < low || d > high) return false;
    const std::uint32_t u = static_cast<std::uint32_t>(d) & ((1u << width) - 1);
    // Below 7 bits only the lowest negative value is reserved: width 3 holds -3 to 3, since the
    // pattern 100 is the marker. Width 1 can therefore hold only 0.
    if (width < 7) return u != (1u << (width - 1));
    // From 7 bits up, a run of `bits` patterns around the middle is reserved, one for each
    // possible new width. For 8-bit samples at width 7 the border is 63 - 4 = 59, so 60 to 67 are
    // taken and the codes left are -60 to 59.
    const std::uint32_t border = ((1u << (width - 1)) - 1) - static_cast<std::uint32_t>(bits / 2);
    return !(u > border && u <= border + static_cast<std::uint32_t>(bits));
}

// Writes the marker that switches the code width. The current width is left out of the numbering,
// so widths above it shift down by one and `to` must differ from `from`. The three forms have to
// match the patterns that encodable() refuses.
void put_width_change(ItBitWriter& w, int from, int to, int bits) {
    if (from < 7) {
        w.put(1u << (from - 1), from);
        // Skipping the current width leaves 8 choices for 8-bit samples and 16 for 16-bit ones,
        // which just fit in 3 or 4 bits. Going from 1 to 9 writes the marker 1, then 9 - 2 = 7.
        w.put(static_cast<std::uint32_t>(to < from ? to - 1 : to - 2), bits == 8 ? 3 : 4);
    } else if (from <= bits) {
        const std::uint32_t border = ((1u << (from - 1)) - 1) - static_cast<std::uint32_t>(bits / 2);
        // Lands on border + 1 to border + bits, the reserved run. For 8-bit samples, going from 8
        // to 5 writes 123 + 5 = 128.
        w.put(border + static_cast<std::uint32_t>(to < from ? to : to - 1), from);
    } else {
        // The top bit marks a change and the low bits hold the new width less one: going from 9 to
        // 1 writes 0x100.
        w.put((1u << bits) | static_cast<std::uint32_t>(to - 1), from);
    }
}

// Codes one block on its own: the width starts at bits + 1 and both predictors at 0, as a decoder
// resets them for each block. With it215 the difference of the differences is stored, so 10, 20,
// 30 gives the codes 10, 0, 0 instead of 10, 10, 10.
std::string compress_block(const int* values, std::size_t count, int bits, bool it215) {
    ItBitWriter w;
    int width = bits + 1;
    int previous = 0, previous_difference = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const int difference = wrap(values[i] - previous, bits);
        previous = values[i];
        const int code = it215 ? wrap(difference - previous_difference, bits) : difference;
        previous_difference = difference;
        const int needed = it_code_width(code, bits);
        // Widens as soon as a code does not fit, but narrows only when at least two bits are saved
        // per code, since the marker itself costs bits. In both cases needed differs from width,
        // as put_width_change() requires.
        if (!encodable(code, width, bits) || needed < width - 1) {
            put_width_change(w, width, needed, bits);
            width = needed;
        }
        // At the widest width the top bit must stay clear, or a negative code would be read as a
        // width change.
        const std::uint32_t mask = width > bits ? (1u << bits) - 1 : (1u << width) - 1;
        w.put(static_cast<std::uint32_t>(code) & mask, width);
    }
    return it_block(w.bytes());
}

// Always 82 bytes: 6 of settings, 25 nodes of 3 bytes and a closing zero. Unused nodes are zeros
// and nodes past the 25th are dropped; a node_count override changes only the count byte.
void append_envelope(std::string& b, const ItEnvelopeSpec& e) {
    append_u8(b, static_cast<unsigned>(e.flags));
    append_u8(b, static_cast<unsigned>(e.node_count.value_or(static_cast<int>(std::min(e.nodes.size(), ENVELOPE_NODES)))));
    append_u8(b, static_cast<unsigned>(e.loop_start));
    append_u8(b, static_cast<unsigned>(e.loop_end));
    append_u8(b, static_cast<unsigned>(e.sustain_start));
    append_u8(b, static_cast<unsigned>(e.sustain_end));
    for (std::size_t k = 0; k < ENVELOPE_NODES; ++k) {
        const std::pair<int, int> node = k < e.nodes.size() ? e.nodes[k] : std::pair<int, int>{0, 0};
        // A node is a (tick, value) pair, but the file stores the value first, in one byte, and
        // then the tick in two.
        append_u8(b, static_cast<unsigned>(node.second));
        append_u16(b, static_cast<unsigned>(node.first));
    }
    append_u8(b, 0);
}

std::string instrument_bytes(const ItInstrumentSpec& ins) {
    std::string b = ins.signature.value_or("IMPI");
    // An override signature of another length is cut or zero-padded to 4 bytes, so that the fields
    // after it keep their places.
    b.resize(4);
    append_text(b, "", 12);
    append_u8(b, 0);
    append_u8(b, static_cast<unsigned>(ins.new_note_action));
    append_u8(b, static_cast<unsigned>(ins.duplicate_check_type));
    append_u8(b, static_cast<unsigned>(ins.duplicate_check_action));
    append_u16(b, static_cast<unsigned>(ins.fadeout));
    append_u8(b, static_cast<unsigned>(ins.pitch_pan_separation));
    append_u8(b, static_cast<unsigned>(ins.pitch_pan_center));
    append_u8(b, static_cast<unsigned>(ins.global_volume));
    // Bit 7 set means that the instrument's pan is not used, the opposite of the same bit in a
    // sample header.
    append_u8(b, ins.default_pan < 0 ? 0x80 | 32 : static_cast<unsigned>(ins.default_pan));
    append_u8(b, static_cast<unsigned>(ins.random_volume));
    append_u8(b, static_cast<unsigned>(ins.random_pan));
    append_u16(b, 0x0214);
    // The header stores how many different samples the key table uses; sample 0 means none and is
    // not counted.
    std::set<int> samples;
    for (const auto& key : ins.keys)
        if (key.second) samples.insert(key.second);
    append_u8(b, static_cast<unsigned>(samples.size()));
    append_u8(b, 0);
    append_text(b, ins.name, 26);
    append_u8(b, static_cast<unsigned>(ins.filter_cutoff));
    append_u8(b, static_cast<unsigned>(ins.filter_resonance));
    append_u8(b, 0);
    append_u8(b, 0);
    append_u16(b, 0);
    for (const auto& key : ins.keys) {
        append_u8(b, static_cast<unsigned>(key.first));
        append_u8(b, static_cast<unsigned>(key.second));
    }
    append_envelope(b, ins.volume_envelope);
    append_envelope(b, ins.panning_envelope);
    append_envelope(b, ins.pitch_envelope);
    // The fields above come to 550 bytes; the padding brings the record to the size that layout()
    // reserves.
    b.resize(INSTRUMENT_BYTES, '\0');
    return b;
}

// Produces the 80-byte sample header. data_offset is where layout() placed the data; the spec's
// own data_offset, when set, replaces only the stored field and leaves the data where it is.
std::string sample_header_bytes(const ItSampleSpec& s, std::uint32_t data_offset) {
    std::string b = s.signature.value_or("IMPS");
    b.resize(4);
    append_text(b, "", 12);
    append_u8(b, 0);
    append_u8(b, static_cast<unsigned>(s.global_volume));
    append_u8(b, static_cast<unsigned>(s.flag_byte()));
    append_u8(b, static_cast<unsigned>(s.volume));
    append_text(b, s.name, 26);
    append_u8(b, static_cast<unsigned>(s.convert_byte()));
    // Here bit 7 set means that the pan is used, so a negative default_pan leaves it clear.
    append_u8(b, s.default_pan < 0 ? 32 : 0x80 | static_cast<unsigned>(s.default_pan));
    // Counted in samples of one channel, not in bytes, and unaffected by compression or by a right
    // channel.
    append_u32(b, s.length_field.value_or(static_cast<std::uint32_t>(s.values.size())));
    const ItLoop loop = s.loop_points.value_or(ItLoop{});
    const ItLoop sustain = s.sustain_points.value_or(ItLoop{});
    append_u32(b, loop.start);
    append_u32(b, loop.end);
    append_u32(b, s.c5_speed);
    append_u32(b, sustain.start);
    append_u32(b, sustain.end);
    append_u32(b, s.data_offset.value_or(data_offset));
    append_u8(b, static_cast<unsigned>(s.vibrato_speed));
    append_u8(b, static_cast<unsigned>(s.vibrato_depth));
    append_u8(b, static_cast<unsigned>(s.vibrato_rate));
    append_u8(b, static_cast<unsigned>(s.vibrato_type));
    return b;
}

// One channel of a sample as stored: uncompressed with its conversions, or
// compressed (the sign is flipped before, as the loader flips it after).
std::string channel_bytes(const ItSampleSpec& s, const std::vector<int>& values) {
    const int bits = s.sixteen_bit ? 16 : 8;
    const int sign = 1 << (bits - 1);
    std::vector<int> stored(values.size());
    // Flipping the top bit turns signed values into unsigned ones: for 8 bits, 0 is stored as byte
    // 0x80 and -128 as 0x00.
    for (std::size_t i = 0; i < values.size(); ++i) stored[i] = s.is_signed ? values[i] : wrap(values[i] ^ sign, bits);
    // Compressed data leaves here, so the delta and big_endian settings shape only uncompressed
    // data.
    if (s.compression != ItSampleCompression::none)
        return compress_it(stored, bits, s.compression == ItSampleCompression::it215);
    std::string b;
    int previous = 0;
    for (int v : stored) {
        int word = v;
        if (s.delta) {
            word = wrap(v - previous, bits);
            previous = v;
        }
        if (bits == 8) {
            append_u8(b, static_cast<unsigned>(word));
        } else if (s.big_endian) {
            append_u8(b, static_cast<unsigned>(word) >> 8);
            append_u8(b, static_cast<unsigned>(word));
        } else {
            append_u16(b, static_cast<unsigned>(word));
        }
    }
    return b;
}

// Only the low four mask bits put bytes in the stream. Their counterparts 16 to 128 tell the
// reader to repeat the channel's last value, so nothing follows for them.
void put_cell_fields(std::string& b, const ItCell& c, int mask) {
    if (mask & 1) append_u8(b, static_cast<unsigned>(c.note));
    if (mask & 2) append_u8(b, static_cast<unsigned>(c.instrument));
    if (mask & 4) append_u8(b, static_cast<unsigned>(c.volume));
    if (mask & 8) {
        append_u8(b, static_cast<unsigned>(c.command));
        append_u8(b, static_cast<unsigned>(c.param));
    }
}

}  // namespace

// Packs bits from the lowest up, across byte borders: put(1, 1) then put(5, 3) gives the byte
// 0x0B. Unused bits of the last byte stay zero.
void ItBitWriter::put(std::uint32_t value, int width) {
    for (int k = 0; k < width; ++k) {
        if (bits_ % 8 == 0) bytes_.push_back('\0');
        if ((value >> k) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (1 << (bits_ % 8)));
        ++bits_;
    }
}

// Prefixes the data with its byte count, of which only the low 16 bits are stored.
std::string it_block(const std::string& bit_string) {
    std::string b;
    append_u16(b, static_cast<unsigned>(bit_string.size()));
    return b + bit_string;
}

// Gives the smallest width that can carry the code. The search starts at 1, and bits + 1 is the
// answer when every narrower width refuses, as for -128 with 8-bit samples.
int it_code_width(int difference, int bits) {
    for (int w = 1; w <= bits; ++w)
        if (encodable(difference, w, bits)) return w;
    return bits + 1;
}

// Splits the values into full blocks and a shorter last one, each compressed independently. No
// values give an empty string.
std::string compress_it(const std::vector<int>& values, int bits, bool it215) {
    const std::size_t block_samples = BLOCK_BYTES / static_cast<std::uint32_t>(bits / 8);
    std::string out;
    for (std::size_t start = 0; start < values.size(); start += block_samples)
        out += compress_block(values.data() + start, std::min(block_samples, values.size() - start), bits, it215);
    return out;
}

int ItSampleSpec::flag_byte() const {
    // An explicit flags value replaces the whole byte; otherwise each bit follows from the spec, a
    // non-empty right channel making the sample stereo.
    if (flags) return *flags;
    int f = has_data ? 1 : 0;
    if (sixteen_bit) f |= 2;
    if (!right.empty()) f |= 4;
    if (compression != ItSampleCompression::none) f |= 8;
    if (loop_points) f |= 16 | (loop_points->ping_pong ? 64 : 0);
    if (sustain_points) f |= 32 | (sustain_points->ping_pong ? 128 : 0);
    return f;
}

int ItSampleSpec::convert_byte() const {
    if (convert) return *convert;
    int c = is_signed ? 1 : 0;
    if (big_endian) c |= 2;
    // The delta bit has a second meaning: on a compressed sample it marks the IT 2.15 scheme, so
    // the reader undoes two rounds of differences.
    if (delta || compression == ItSampleCompression::it215) c |= 4;
    return c;
}

// raw_data wins over everything, even has_data being false. Otherwise the whole left channel comes
// first and then the right, each coded separately. layout() takes the size of this string, so its
// result must depend on the spec alone.
std::string ItSampleSpec::stored_data() const {
    if (raw_data) return *raw_data;
    if (!has_data) return std::string();
    std::string b = channel_bytes(*this, values);
    if (!right.empty()) b += channel_bytes(*this, right);
    return b;
}

// Each of the 120 keys starts out playing its own note with sample 0, that is, no sample.
ItInstrumentSpec::ItInstrumentSpec() {
    for (int k = 0; k < 120; ++k) keys[static_cast<std::size_t>(k)] = {k, 0};
}

ItInstrumentSpec& ItInstrumentSpec::all_keys(int sample) {
    for (int k = 0; k < 120; ++k) keys[static_cast<std::size_t>(k)] = {k, sample};
    return *this;
}

// Packs the cells row by row, remembering for each channel the last mask and values written.
// Negative fields are absent, cells outside the row range are skipped, and channels must be 0 to
// 63. With reuse, the same note 60 and instrument 1 three times on channel 0 give 81 03 3C 01,
// then 81 30, then just 01.
std::string pack_it_pattern(const ItPatternSpec& pattern) {
    if (pattern.raw_packed) return *pattern.raw_packed;
    const bool reuse = pattern.packing == ItPacking::reuse;
    int last_mask[64], last[64][4], last_param[64];
    bool seen[64] = {};
    for (int ch = 0; ch < 64; ++ch) {
        last_mask[ch] = last_param[ch] = -1;
        for (int& v : last[ch]) v = -1;
    }
    std::string b;
    for (int row = 0; row < pattern.rows; ++row) {
        for (const auto& entry : pattern.cells) {
            if (entry.first.first != row) continue;
            const int ch = entry.first.second;
            const ItCell& c = entry.second;
            const int values[4] = {c.note, c.instrument, c.volume, c.command};
            int mask = 0;
            for (int k = 0; k < 4; ++k) {
                if (values[k] < 0) continue;
                // Command and parameter are stored as a pair, so the command can be reused only if
                // the parameter matches too.
                const bool same = values[k] == last[ch][k] && (k < 3 || c.param == last_param[ch]);
                mask |= (reuse && same) ? (16 << k) : (1 << k);
            }
            if (mask == 0) continue;
            const bool new_mask = !reuse || !seen[ch] || mask != last_mask[ch];
            // Channels are stored from 1, which keeps 0 free as the end-of-row mark. Bit 7
            // announces a mask byte; without it the reader applies the channel's previous mask.
            append_u8(b, static_cast<unsigned>(ch + 1) | (new_mask ? 0x80u : 0u));
            if (new_mask) append_u8(b, static_cast<unsigned>(mask));
            put_cell_fields(b, c, mask);
            seen[ch] = true;
            last_mask[ch] = mask;
            for (int k = 0; k < 4; ++k)
                if (mask & (1 << k)) last[ch][k] = values[k];
            if (mask & 8) last_param[ch] = c.param;
        }
        // Written for empty rows too, since the reader counts rows by these zeros.
        append_u8(b, 0);
    }
    return b;
}

// Turns a name such as "C-5" into 5 * 12 + 0 = 60. Malformed names and notes past 119, such as
// "B#9", give -1, which pattern packing treats as no note.
int it_note(const std::string& name) {
    if (name.size() != 3) return -1;
    static const int semitone_of[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
    const char letter = name[0];
    if (letter < 'A' || letter > 'G') return -1;
    int semitone = semitone_of[letter - 'A'];
    if (name[1] == '#') ++semitone;
    else if (name[1] != '-') return -1;
    if (name[2] < '0' || name[2] > '9') return -1;
    const int n = (name[2] - '0') * 12 + semitone;
    return n < 120 ? n : -1;
}

ItWriter::ItWriter() {
    pan_.fill(32);
    volume_.fill(64);
}

ItWriter& ItWriter::name(const std::string& text) {
    name_ = text;
    return *this;
}
// Adds one bit to the flags, whereas flags() replaces them all, so a later flags() call can switch
// instruments off again.
ItWriter& ItWriter::use_instruments() {
    flags_ |= 4;
    return *this;
}
ItWriter& ItWriter::flags(int value) {
    flags_ = value;
    return *this;
}
ItWriter& ItWriter::versions(int created_with, int compatible_with) {
    created_with_ = created_with;
    compatible_with_ = compatible_with;
    return *this;
}
ItWriter& ItWriter::speed(int value) {
    speed_ = value;
    return *this;
}
ItWriter& ItWriter::tempo(int value) {
    tempo_ = value;
    return *this;
}
ItWriter& ItWriter::global_volume(int value) {
    global_volume_ = value;
    return *this;
}
ItWriter& ItWriter::mix_volume(int value) {
    mix_volume_ = value;
    return *this;
}
ItWriter& ItWriter::separation(int value) {
    separation_ = value;
    return *this;
}
ItWriter& ItWriter::channel(int channel, int pan, int volume) {
    pan_[static_cast<std::size_t>(channel)] = static_cast<std::uint8_t>(pan);
    volume_[static_cast<std::size_t>(channel)] = static_cast<std::uint8_t>(volume);
    return *this;
}
ItWriter& ItWriter::orders(const std::vector<std::uint8_t>& list) {
    orders_ = list;
    return *this;
}
ItWriter& ItWriter::message(const std::string& text) {
    message_ = text;
    return *this;
}

// Creates the sample on first use and returns the stored spec for editing. Samples and instruments
// are numbered from 1, patterns from 0.
ItSampleSpec& ItWriter::sample(int number) { return samples_[number]; }
ItSampleSpec& ItWriter::sample(int number, std::vector<int> values) {
    ItSampleSpec& s = samples_[number];
    s.values = std::move(values);
    return s;
}
ItInstrumentSpec& ItWriter::instrument(int number) { return instruments_[number]; }
// rows counts only when the pattern is created; later calls return the existing pattern with its
// length unchanged.
ItPatternSpec& ItWriter::pattern(int number, int rows) {
    auto it = patterns_.find(number);
    if (it != patterns_.end()) return it->second;
    ItPatternSpec& p = patterns_[number];
    p.rows = rows;
    return p;
}

namespace {

// Relies on the map's ascending key order. The tables run up to this number, so numbers left out
// in between still get an entry.
template <typename Map>
int highest_number(const Map& m) {
    return m.empty() ? 0 : m.rbegin()->first;
}

}  // namespace

// Computes where each part of the file will start, by walking them in the order bytes() writes
// them. Numbers that were not defined get offset 0 and take no space. With nothing added there is
// still one default pattern and two orders, so the tables start at 192 + 2 = 194 and the pattern
// at 198.
ItLayout ItWriter::layout() const {
    const int instrument_count = highest_number(instruments_);
    const int sample_count = highest_number(samples_);
    const int pattern_count = patterns_.empty() ? 1 : highest_number(patterns_) + 1;
    // One more than the patterns, for the end mark 255 that bytes() adds to the default order
    // list.
    std::size_t order_count = orders_ ? orders_->size() : static_cast<std::size_t>(pattern_count) + 1;
    ItLayout l;
    l.instrument_table = HEADER_BYTES + order_count;
    l.sample_table = l.instrument_table + 4 * static_cast<std::size_t>(instrument_count);
    l.pattern_table = l.sample_table + 4 * static_cast<std::size_t>(sample_count);
    std::size_t pos = l.pattern_table + 4 * static_cast<std::size_t>(pattern_count);
    l.message = pos;
    if (message_) pos += message_->size() + 1;
    for (int i = 1; i <= instrument_count; ++i) {
        l.instruments.push_back(instruments_.count(i) ? pos : 0);
        if (instruments_.count(i)) pos += INSTRUMENT_BYTES;
    }
    for (int s = 1; s <= sample_count; ++s) {
        l.samples.push_back(samples_.count(s) ? pos : 0);
        if (samples_.count(s)) pos += SAMPLE_HEADER_BYTES;
    }
    for (int p = 0; p < pattern_count; ++p) {
        const bool written = patterns_.count(p) || patterns_.empty();
        l.patterns.push_back(written ? pos : 0);
        if (written) pos += PATTERN_HEADER_BYTES + pack_it_pattern(patterns_.empty() ? ItPatternSpec{} : patterns_.at(p)).size();
    }
    for (int s = 1; s <= sample_count; ++s) {
        l.sample_data.push_back(samples_.count(s) ? pos : 0);
        if (samples_.count(s)) pos += samples_.at(s).stored_data().size();
    }
    l.size = pos;
    return l;
}

std::string ItWriter::bytes() const {
    const ItLayout l = layout();
    const int pattern_count = static_cast<int>(l.patterns.size());
    std::vector<std::uint8_t> orders;
    if (orders_) {
        orders = *orders_;
    } else {
        for (int p = 0; p < pattern_count; ++p) orders.push_back(static_cast<std::uint8_t>(p));
        orders.push_back(255);
    }

    std::string b = "IMPM";
    append_text(b, name_, 26);
    append_u8(b, 4);
    append_u8(b, 16);
    // The count overrides change only these header fields; the order list and the tables below
    // keep their real lengths.
    append_u16(b, order_count_field.value_or(static_cast<unsigned>(orders.size())));
    append_u16(b, instrument_count_field.value_or(static_cast<unsigned>(l.instruments.size())));
    append_u16(b, sample_count_field.value_or(static_cast<unsigned>(l.samples.size())));
    append_u16(b, pattern_count_field.value_or(static_cast<unsigned>(pattern_count)));
    append_u16(b, static_cast<unsigned>(created_with_));
    append_u16(b, static_cast<unsigned>(compatible_with_));
    append_u16(b, static_cast<unsigned>(flags_));
    append_u16(b, message_ ? 1 : 0);
    append_u8(b, static_cast<unsigned>(global_volume_));
    append_u8(b, static_cast<unsigned>(mix_volume_));
    append_u8(b, static_cast<unsigned>(speed_));
    append_u8(b, static_cast<unsigned>(tempo_));
    append_u8(b, static_cast<unsigned>(separation_));
    append_u8(b, 0);
    append_u16(b, message_length_field.value_or(message_ ? static_cast<unsigned>(message_->size() + 1) : 0));
    append_u32(b, message_offset_field.value_or(message_ ? static_cast<std::uint32_t>(l.message) : 0));
    append_u32(b, 0);
    for (std::uint8_t p : pan_) append_u8(b, p);
    for (std::uint8_t v : volume_) append_u8(b, v);
    for (std::uint8_t o : orders) append_u8(b, o);

    // Overrides are keyed by position in the table, from 0, so instrument 1 or sample 1 is key 0.
    // They redirect the entry without moving the record.
    auto table = [&b](const std::vector<std::size_t>& offsets, const std::map<int, std::uint32_t>& overrides) {
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            auto o = overrides.find(static_cast<int>(i));
            append_u32(b, o != overrides.end() ? o->second : static_cast<std::uint32_t>(offsets[i]));
        }
    };
    table(l.instruments, instrument_offset);
    table(l.samples, sample_offset);
    table(l.patterns, pattern_offset);
    if (message_) {
        b += *message_;
        b.push_back('\0');
    }
    for (const auto& ins : instruments_) b += instrument_bytes(ins.second);
    for (const auto& s : samples_)
        b += sample_header_bytes(s.second, static_cast<std::uint32_t>(l.sample_data[static_cast<std::size_t>(s.first - 1)]));
    for (int p = 0; p < pattern_count; ++p) {
        // Offset 0 marks a number with no pattern, for which at() would throw.
        if (!l.patterns[static_cast<std::size_t>(p)]) continue;
        const ItPatternSpec pattern = patterns_.empty() ? ItPatternSpec{} : patterns_.at(p);
        const std::string packed = pack_it_pattern(pattern);
        // A length override leaves the packed bytes whole, so everything after them stays at the
        // offsets already written.
        append_u16(b, pattern.length_field.value_or(static_cast<unsigned>(packed.size())));
        append_u16(b, static_cast<unsigned>(pattern.rows));
        append_u32(b, 0);
        b += packed;
    }
    for (const auto& s : samples_) b += s.second.stored_data();
    return b;
}

}  // namespace test_modules
