/*
 * Lays out an S3M file in one string, front to back, from the settings, samples and cells
 * collected beforehand. Since the pointer tables come before the things they point to, bytes()
 * reserves them as zeros and patches each entry once the position is known. Sample headers go
 * first, then packed patterns, then sample data, whose position and length are filled back into
 * the headers.
 */
#include "s3m_writer.h"

#include <algorithm>
#include <cstring>

#include "module_writer.h"

namespace test_modules {
namespace {

constexpr std::size_t HEADER_BYTES = 0x60;
constexpr std::size_t INSTRUMENT_BYTES = 0x50;

// Pointers in the file count 16-byte units, so whatever one refers to must start on such a
// boundary.
void align16(std::string& bytes) {
    while (bytes.size() % 16) bytes.push_back('\0');
}

// The offset must already be aligned, as a remainder is dropped, and below 1 MiB to fit 16 bits:
// 0x120 gives 0x12.
std::uint16_t paragraph(std::size_t offset) { return static_cast<std::uint16_t>(offset / 16); }

// 'D' becomes 4; numbers 1 to 26 lie below 'A' and pass through unchanged.
int letter_number(int command) { return command >= 'A' && command <= 'Z' ? command - 'A' + 1 : command; }

// The sample's stored bytes: both channels, unsigned when the file says so.
std::string stored_data(const S3mSample& s, bool is_unsigned) {
    std::string out;
    auto put = [&](int v) {
        if (s.sixteen_bit) {
            // Unsigned storage shifts the zero line: 1000 becomes 33768 = 0x83E8, stored as E8 83.
            const unsigned w = static_cast<unsigned>(is_unsigned ? v + 32768 : v) & 0xFFFF;
            out.push_back(static_cast<char>(w & 0xFF));
            out.push_back(static_cast<char>(w >> 8));
        } else {
            out.push_back(static_cast<char>(static_cast<unsigned>(is_unsigned ? v + 128 : v) & 0xFF));
        }
    };
    // The channels are stored one after the other, not interleaved.
    for (int v : s.data) put(v);
    for (int v : s.right) put(v);
    return out;
}

}  // namespace

int s3m_note(const std::string& name) {
    if (name == "^^") return S3M_NOTE_CUT;
    const int n = note(name);  // 1 = C-0
    if (n < 1 || n > 96) return S3M_NO_NOTE;
    // "C-4" is note 49, so 48 / 12 = 4 and 48 % 12 = 0 give 0x40; "C#4" gives 0x41.
    return ((n - 1) / 12) << 4 | ((n - 1) % 12);
}

S3mWriter::S3mWriter(int channels) {
    channel_settings.fill(255);
    // Even channels get 0 to 7 and odd ones 8 to 15: channels 0, 1, 2, 3 give 0, 8, 1, 9. From
    // channel 16 on the values repeat.
    for (int c = 0; c < channels && c < 32; ++c)
        channel_settings[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>((c % 2) * 8 + c / 2 % 8);
}

// Asking for a sample creates it, and the reference stays valid while others are added.
S3mSample& S3mWriter::sample(int number) { return samples_[number]; }

void S3mWriter::cell(int pattern, int row, int channel, const S3mCell& c) { cells_[pattern][row][channel] = c; }

std::string S3mWriter::bytes() const {
    // The highest number counts, not how many exist; unused numbers between keep a zero pointer.
    const int instruments = samples_.empty() ? 0 : samples_.rbegin()->first;
    int patterns = pattern_count;
    if (patterns < 0) {
        patterns = 0;
        for (const auto& [p, rows] : cells_) patterns = std::max(patterns, p + 1);
        for (const auto& [p, raw] : raw_pattern) patterns = std::max(patterns, p + 1);
        // Order values 254 and 255 are markers, not patterns. The others count, so an order naming
        // a pattern without cells still gets an empty one.
        for (std::uint8_t o : orders)
            if (o < 254) patterns = std::max(patterns, o + 1);
    }
    std::string b(HEADER_BYTES, '\0');
    // At most 27 characters, which leaves a zero before offset 0x1C.
    std::memcpy(&b[0], title.data(), std::min<std::size_t>(title.size(), 27));
    put_u8(b, 0x1C, 0x1A);
    put_u8(b, 0x1D, 16);
    put_u16le(b, 0x20, static_cast<unsigned>(orders.size()));
    put_u16le(b, 0x22, static_cast<unsigned>(instruments));
    put_u16le(b, 0x24, static_cast<unsigned>(patterns));
    put_u16le(b, 0x26, flags);
    put_u16le(b, 0x28, version);
    put_u16le(b, 0x2A, sample_format);
    std::memcpy(&b[0x2C], "SCRM", 4);
    put_u8(b, 0x30, global_volume);
    put_u8(b, 0x31, speed);
    put_u8(b, 0x32, tempo);
    put_u8(b, 0x33, master);
    put_u8(b, 0x35, pan_table ? 252 : 0);
    for (int c = 0; c < 32; ++c) put_u8(b, 0x40 + static_cast<std::size_t>(c), channel_settings[static_cast<std::size_t>(c)]);
    for (std::uint8_t o : orders) b.push_back(static_cast<char>(o));
    const std::size_t instrument_pointers = b.size();
    b.append(2 * static_cast<std::size_t>(instruments), '\0');
    const std::size_t pattern_pointers = b.size();
    b.append(2 * static_cast<std::size_t>(patterns), '\0');
    if (pan_table)
        for (std::uint8_t p : *pan_table) b.push_back(static_cast<char>(p));

    // Remembers where each header starts, for the last loop to fill in.
    std::map<int, std::size_t> header_at;
    for (const auto& [n, s] : samples_) {
        align16(b);
        header_at[n] = b.size();
        put_u16le(b, instrument_pointers + 2 * static_cast<std::size_t>(n - 1), paragraph(b.size()));
        b.append(INSTRUMENT_BYTES, '\0');
    }
    for (int p = 0; p < patterns; ++p) {
        align16(b);
        const std::size_t start = b.size();
        std::string packed;
        if (raw_pattern.count(p)) {
            packed = raw_pattern.at(p);
        } else {
            const auto found = cells_.find(p);
            for (int row = 0; row < 64; ++row) {
                if (found != cells_.end() && found->second.count(row)) {
                    for (const auto& [channel, c] : found->second.at(row)) {
                        // The low five bits hold the channel, the high three say which fields
                        // follow. Note 0x40, instrument 1, volume 32 and command 'D' with info 4
                        // on channel 1 give E1 40 01 20 04 04.
                        int what = channel & 31;
                        if (c.note != S3M_NO_NOTE || c.instrument != 0) what |= 32;
                        if (c.volume >= 0) what |= 64;
                        if (c.command != 0) what |= 128;
                        packed.push_back(static_cast<char>(what));
                        if (what & 32) {
                            packed.push_back(static_cast<char>(c.note));
                            packed.push_back(static_cast<char>(c.instrument));
                        }
                        if (what & 64) packed.push_back(static_cast<char>(c.volume));
                        if (what & 128) {
                            packed.push_back(static_cast<char>(letter_number(c.command)));
                            packed.push_back(static_cast<char>(c.info));
                        }
                    }
                }
                // Ends the row, also one without cells, so an empty pattern packs to 64 zero
                // bytes.
                packed.push_back('\0');
            }
        }
        const auto length = pattern_length.find(p);
        // The length counts its own two bytes, 66 for an empty pattern. Storing it grows the
        // string, so it must come before the packed bytes are appended.
        put_u16le(b, start, length != pattern_length.end() ? length->second : static_cast<unsigned>(packed.size() + 2));
        b += packed;
        const auto pointer = pattern_pointer.find(p);
        put_u16le(b, pattern_pointers + 2 * static_cast<std::size_t>(p),
                  pointer != pattern_pointer.end() ? pointer->second : paragraph(start));
    }
    for (const auto& [n, s] : samples_) {
        align16(b);
        const std::size_t h = header_at[n];
        const std::size_t data_at = b.size();
        b += stored_data(s, sample_format != 1);
        // An override changes only the header's pointer; the data stay where they were written.
        const std::uint32_t pointer = s.data_pointer ? *s.data_pointer : paragraph(data_at);
        put_u8(b, h, s.type);
        put_u8(b, h + 0x0D, (pointer >> 16) & 0xFF);
        put_u16le(b, h + 0x0E, pointer & 0xFFFF);
        // Counts samples of one channel, not bytes: four 16-bit stereo frames give 4.
        put_u32le(b, h + 0x10, s.length ? *s.length : static_cast<std::uint32_t>(s.data.size()));
        put_u32le(b, h + 0x14, s.loop_start);
        put_u32le(b, h + 0x18, s.loop_end);
        put_u8(b, h + 0x1C, static_cast<unsigned>(s.volume));
        put_u8(b, h + 0x1E, s.packing);
        // A looped 16-bit stereo sample gives 1 + 2 + 4 = 7.
        put_u8(b, h + 0x1F, (s.looped ? 1 : 0) | (s.right.empty() ? 0 : 2) | (s.sixteen_bit ? 4 : 0));
        put_u32le(b, h + 0x20, s.middle_c_hz);
        std::memcpy(&b[h + 0x4C], "SCRS", 4);
    }
    return b;
}

}  // namespace test_modules
