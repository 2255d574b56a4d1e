// The IT loader and its sample codec: files written by tests/support's IT
// writer (an independent view of the format) load into the model the way
// the format describes, compressed samples decode to what was compressed,
// and broken files are refused.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "it_sample_codec.h"
#include "it_writer.h"
#include "module_writer.h"
#include "trk_module_helpers.h"

using test_modules::compress_it;
using test_modules::it_block;
using test_modules::it_note;
using test_modules::ItBitWriter;
using test_modules::ItCell;
using test_modules::ItSampleCompression;
using test_modules::ItWriter;
using test_modules::put_u16le;
using test_modules::put_u32le;
using test_modules::put_u8;
using trk_test::LoadedModule;
using trk_test::values;

namespace {

// ------------------------------------------------------------ codec

// Decodes a stream of one channel; the vector is empty when it is refused.
std::vector<int> decode(const std::string& stream, std::uint32_t samples, int bits, bool it215) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
    const auto size = static_cast<std::uint32_t>(stream.size());
    const trk::ItCompression kind = it215 ? trk::ItCompression::IT215 : trk::ItCompression::IT214;
    std::vector<int> out;
    if (bits == 8) {
        std::vector<std::int8_t> v(samples);
        // After the size come the start offset, the samples in the stream, the bytes per sample,
        // the kind, the target and the number of samples to keep, which here is all of them. The
        // callers ask for at least one sample, so an empty result means a refusal.
        if (!trk::decode_it_compressed(bytes, size, 0, samples, 1, kind, v.data(), samples)) return out;
        out.assign(v.begin(), v.end());
    } else {
        std::vector<std::int16_t> v(samples);
        if (!trk::decode_it_compressed(bytes, size, 0, samples, 2, kind, v.data(), samples)) return out;
        out.assign(v.begin(), v.end());
    }
    return out;
}

// A fixed linear congruential generator, so that the data never change.
struct Lcg {
    std::uint32_t state;
    // Both ends are included: next(-128, 127) takes the remainder by 256 and adds -128. With high
    // = low - 1 the divisor would be 0, so high must not be below low. The shift leaves 24 bits,
    // enough for the 65,536 values of 16-bit noise.
    int next(int low, int high) {
        state = state * 1664525u + 1013904223u;
        return low + static_cast<int>((state >> 8) % static_cast<std::uint32_t>(high - low + 1));
    }
};

std::vector<int> noise(std::size_t n, int low, int high, std::uint32_t seed) {
    Lcg g{seed};
    std::vector<int> v(n);
    for (int& x : v) x = g.next(low, high);
    return v;
}

// A random walk with steps of at most `step`: narrow codes mostly.
std::vector<int> walk(std::size_t n, int step, int bits, std::uint32_t seed) {
    Lcg g{seed};
    // 127 for 8 bits and 32767 for 16. The walk is held to -high..high, so the lowest value, -128
    // or -32768, does not occur in it; the noise and extremes cases have it in their range.
    const int high = (1 << (bits - 1)) - 1;
    std::vector<int> v(n);
    int x = 0;
    for (int& y : v) {
        x += g.next(-step, step);
        if (x > high) x = high;
        if (x < -high) x = -high;
        y = x;
    }
    return v;
}

TEST(ItSampleCodec, CompressedSamplesDecodeToWhatWasCompressed) {
    struct Case {
        const char* what;
        std::vector<int> values;
        int bits;
    };
    // Several lengths lie around the block size of 0x8000 decoded bytes, which is 32768 samples of
    // 8 bits or 16384 of 16 bits. Exactly one block must not make the decoder look for another,
    // and one sample more must. The extremes test wrapping: from 127 to -128 the difference is
    // -255, which is +1 in 8 bits, and 127 + 1 wraps back to -128.
    const Case cases[] = {
        {"one value", {-77}, 8},
        {"silence", std::vector<int>(1000, 0), 8},
        {"full-range noise", noise(5000, -128, 127, 1), 8},
        {"small steps", walk(5000, 3, 8, 2), 8},
        {"mixed steps", walk(5000, 60, 8, 3), 8},
        {"the extremes in turn", {127, -128, 127, -128, 0, 124, -125, 127, -124, 3}, 8},
        {"exactly one 8-bit block", walk(0x8000, 20, 8, 4), 8},
        {"one 8-bit block and one sample", walk(0x8001, 20, 8, 5), 8},
        {"two 8-bit blocks and a part", noise(0x8000 * 2 + 77, -128, 127, 6), 8},
        {"16-bit one value", {-30000}, 16},
        {"16-bit silence", std::vector<int>(700, 0), 16},
        {"16-bit full-range noise", noise(5000, -32768, 32767, 7), 16},
        {"16-bit small steps", walk(5000, 5, 16, 8), 16},
        {"16-bit mixed steps", walk(5000, 3000, 16, 9), 16},
        {"16-bit extremes", {32767, -32768, 32767, -32768, 32760, -32765, 0, 32767}, 16},
        {"exactly one 16-bit block", walk(0x4000, 500, 16, 10), 16},
        {"one 16-bit block and one sample", walk(0x4001, 500, 16, 11), 16},
        {"three 16-bit blocks and a part", noise(0x4000 * 3 + 5, -32768, 32767, 12), 16},
    };
    for (const Case& c : cases) {
        for (bool it215 : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (it215 ? ", IT215" : ", IT214"));
            const std::string stream = compress_it(c.values, c.bits, it215);
            EXPECT_EQ(trk::it_compressed_end(reinterpret_cast<const std::uint8_t*>(stream.data()),
                                             static_cast<std::uint32_t>(stream.size()), 0,
                                             static_cast<std::uint32_t>(c.values.size()), c.bits / 8),
                      stream.size());
            EXPECT_EQ(decode(stream, static_cast<std::uint32_t>(c.values.size()), c.bits, it215), c.values);
        }
    }
}

// A block starts at width 9 for 8-bit data and 17 for 16-bit data, and the codes are added to a
// running sum. How a width change is spelled depends on the current width: a fixed pattern plus
// extra bits below 7, a band of border codes from 7 up, and the top bit at the widest. The first
// two streams pass through all three forms, so a mistake in one shifts the reading of the bits
// behind it.
TEST(ItSampleCodec, HandMadeStreamsDecodeAsTheFormatSays) {
    // 8-bit: every kind of width change, written bit by bit.
    ItBitWriter b8;
    b8.put(5, 9);            // width 9: +5                      -> 5
    b8.put(0x100 | 2, 9);    // top bit: width = 2 + 1 = 3
    b8.put(6, 3);            // 110 = -2                         -> 3
    b8.put(4, 3);            // 100 at width 3: change, x = 0 + 1 = 1 (below 3)
    // The three bits after the pattern give the new width. A change to the current width would be
    // of no use, so numbers at or above it are moved up by one, and three bits reach the eight
    // other widths among 1 to 9.
    b8.put(0, 3);
    b8.put(0, 1);            // width 1: 0                       -> 3
    b8.put(1, 1);            // 1 at width 1: change, x = 5 + 1 = 6, not below 1: 7
    b8.put(5, 3);
    b8.put(20, 7);           // +20                              -> 23
    b8.put(98, 7);           // 1100010 = -30                    -> -7
    // At width 7 the eight codes 60 to 67, around the sign change, are taken for width changes,
    // and at width 8 the codes 124 to 131. Differences with those codes cannot be written at that
    // width, so a compressor has to use a wider one for them.
    b8.put(59 + 7, 7);       // border 59 + 7: x = 7, not below 7: width 8
    b8.put(100, 8);          // +100                             -> 93
    b8.put(156, 8);          // -100                             -> -7
    b8.put(123 + 2, 8);      // border 123 + 2: width 2
    b8.put(1, 2);            // +1                               -> -6
    b8.put(3, 2);            // 11 = -1                          -> -7
    b8.put(2, 2);            // 10 at width 2: change, x = 7 + 1 = 8, not below 2: 9
    b8.put(7, 3);
    b8.put(0x0FF, 9);        // top bit clear: 0xFF = -1         -> -8
    EXPECT_EQ(decode(it_block(b8.bytes()), 10, 8, false), (std::vector<int>{5, 3, 3, 23, -7, 93, -7, -6, -7, -8}));

    // 16-bit: 4 bits after the pattern 100..0, 16 border patterns, width 17.
    ItBitWriter b16;
    b16.put(1000, 17);           //                                  -> 1000
    b16.put(0x10000 | 4, 17);    // width 5
    b16.put(30, 5);              // 11110 = -2                       -> 998
    b16.put(16, 5);              // 10000: change, x = 14 + 1 = 15, not below 5: 16
    b16.put(14, 4);
    b16.put(45536, 16);          // -20000                           -> -19002
    b16.put(32759 + 16, 16);     // border 32759 + 16: x = 16, not below 16: 17
    b16.put(0x0FFFF, 17);        // -1                               -> -19003
    b16.put(0x10000 | 6, 17);    // width 7
    b16.put(50, 7);              // +50                              -> -18953
    b16.put(55 + 1, 7);          // border 55 + 1: width 1
    b16.put(0, 1);               //                                  -> -18953
    EXPECT_EQ(decode(it_block(b16.bytes()), 6, 16, false),
              (std::vector<int>{1000, 998, -19002, -19003, -18953, -18953}));

    // IT215: the codes are differences of the differences.
    ItBitWriter b215;
    // The first sums are 10, 10 + 0 = 10 and 10 - 10 = 0; summed once more they give 10, 20, 20.
    // Read as IT214 the same codes would give 10, 10, 0.
    b215.put(10, 9);
    b215.put(0, 9);
    b215.put(0xF6, 9);  // -10
    EXPECT_EQ(decode(it_block(b215.bytes()), 3, 8, true), (std::vector<int>{10, 20, 20}));
}

TEST(ItSampleCodec, EveryBlockStartsAfresh) {
    // The first block ends at width 1 with the sum at 7; the second block's
    // code is read at width 9 from a sum of 0.
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const std::uint32_t block = 0x8000 / static_cast<std::uint32_t>(bits / 8);
        ItBitWriter second;
        // A code of 3 at the starting width. If the sum were carried over, the sample would come
        // out as 10; if width 1 were kept, the bits would be cut up wrongly.
        second.put(3, bits + 1);
        const std::string stream = compress_it(std::vector<int>(block, 7), bits, false) + it_block(second.bytes());
        const std::vector<int> v = decode(stream, block + 1, bits, false);
        ASSERT_EQ(v.size(), block + 1);
        EXPECT_EQ(v[block - 1], 7);
        EXPECT_EQ(v[block], 3);
    }
}

TEST(ItSampleCodec, StreamsThatLieAreRefused) {
    struct Case {
        const char* what;
        std::string stream;
        std::uint32_t samples;
        int bits;
    };
    ItBitWriter wide8, wide16, wide256, short_block;
    // At the widest code the new width is the low bits plus one, so 9 asks for 10, one more than
    // 8-bit data allow. The zero bits behind it give the decoder something to read at the new
    // width, so that the stream does not simply end there.
    wide8.put(0x100 | 9, 9);     // width 10
    wide8.put(0, 16);
    wide16.put(0x10000 | 17, 17);  // width 18
    wide16.put(0, 24);
    // 255 + 1 = 256 does not fit in eight bits: kept in a byte, the width would become 0, which a
    // bare test for more than 9 would let through.
    wide256.put(0x1FF, 9);       // width 0xFF + 1
    wide256.put(0, 16);
    short_block.put(1, 8);       // 8 bits: not even one sample at width 9
    // The block count still claims the byte that is cut off, so the block reaches one byte past
    // the data.
    std::string cut = compress_it(noise(3000, -128, 127, 13), 8, false);
    cut.resize(cut.size() - 1);
    // The first two bytes of a block are its byte count, low byte first. It is raised to 101 over
    // 100 bytes of data; 50 samples at width 9 need 450 of the 800 bits, so the count alone is
    // wrong.
    std::string count_beyond = it_block(std::string(100, '\0'));
    put_u16le(count_beyond, 0, 101);
    // A sample takes at least one bit, so two bytes cannot hold 17 samples, whatever the widths. A
    // stream of 0x8000 samples has no second block to supply sample 0x8001, and a lone byte is too
    // short for the two-byte count.
    const Case cases[] = {
        {"width above 9", it_block(wide8.bytes()), 2, 8},
        {"width above 17", it_block(wide16.bytes()), 2, 16},
        {"width 256", it_block(wide256.bytes()), 2, 8},
        {"bits run out inside the block", it_block(short_block.bytes()), 1, 8},
        {"a block with fewer bits than samples", it_block(std::string(2, '\0')), 17, 8},
        {"a block count beyond the data", count_beyond, 50, 8},
        {"the last byte of the stream cut", cut, 3000, 8},
        {"no second block", compress_it(std::vector<int>(0x8000, 1), 8, false), 0x8001, 8},
        {"no block at all", std::string(), 1, 16},
        {"half a block count", std::string(1, '\x10'), 1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(decode(c.stream, c.samples, c.bits, false).empty());
    }
}

TEST(ItSampleCodec, OnlyTheKeptSamplesAreWritten) {
    const std::vector<int> v = walk(0x8000 + 100, 30, 8, 14);
    const std::string stream = compress_it(v, 8, false);
    // 99 marks places that were not written. The buffer is as long as the whole sample, so a
    // decoder that ignored the limit would spoil the mark instead of writing outside the vector.
    std::vector<std::int8_t> out(0x8000 + 100, 99);
    // The keep count, 0x8000 + 10, ends inside the second block, so the limit has to work across a
    // block boundary. The stream itself is still described with its full 0x8000 + 100 samples.
    ASSERT_EQ(trk::decode_it_compressed(reinterpret_cast<const std::uint8_t*>(stream.data()),
                                        static_cast<std::uint32_t>(stream.size()), 0, 0x8000 + 100, 1,
                                        trk::ItCompression::IT214, out.data(), 0x8000 + 10),
              1);
    EXPECT_EQ(out[0x8000 + 9], v[0x8000 + 9]);
    EXPECT_EQ(out[0x8000 + 10], 99);
}

// ------------------------------------------------------------ header and patterns

TEST(ItLoader, HeaderFieldsAndOrderList) {
    ItWriter it;
    // The name takes up all 26 characters of its field, so the copy in the model needs a
    // terminator of its own.
    it.name("twenty-six characters long").speed(3).tempo(140).global_volume(100).mix_volume(80).separation(64);
    // The bits are 1 for stereo, 8 for linear slides, 16 for old effects and 32 for linked
    // portamento. The instrument bit, 4, is left out, so the song loads in sample mode and the
    // instrument count checked below is 0.
    it.flags(1 | 8 | 16 | 32).versions(0x0217, 0x0214);
    it.channel(0, 0, 64).channel(1, 64, 10).channel(2, 100, 64).channel(3, 128 + 16, 64).channel(4, 32, 90);
    it.orders({0, 254, 1, 255, 0, 2});
    it.pattern(0).cell(0, 0, {it_note("C-5")});
    it.pattern(1);
    it.pattern(2);
    it.message("line one\rline two");
    LoadedModule m;
    ASSERT_EQ(m.load_it(it.bytes()), 1);
    EXPECT_EQ(m->kind, trk::MODULE_IT);
    EXPECT_STREQ(m->module_name, "twenty-six characters long");
    EXPECT_EQ(m->initial_speed, 3);
    EXPECT_EQ(m->initial_tempo, 140);
    EXPECT_EQ(m->flags & trk::FLAG_LINEAR_FREQUENCIES, trk::FLAG_LINEAR_FREQUENCIES);
    const trk::ItSong& song = m->it;
    EXPECT_EQ(song.flags, trk::IT_SONG_STEREO | trk::IT_SONG_LINEAR_SLIDES | trk::IT_SONG_OLD_EFFECTS |
                              trk::IT_SONG_LINK_PORTAMENTO);
    EXPECT_EQ(song.created_with, 0x0217);
    EXPECT_EQ(song.compatible_with, 0x0214);
    EXPECT_EQ(song.global_volume, 100);
    EXPECT_EQ(song.mix_volume, 80);
    EXPECT_EQ(song.separation, 64);
    EXPECT_EQ((std::vector<int>{song.channel_pan[0], song.channel_pan[1], song.channel_pan[2], song.channel_pan[3],
                                song.channel_pan[4]}),
              (std::vector<int>{0, 64, trk::IT_PAN_SURROUND, trk::IT_CHANNEL_DISABLED + 16, 32}));
    EXPECT_EQ((std::vector<int>{song.channel_volume[0], song.channel_volume[1], song.channel_volume[4]}),
              (std::vector<int>{64, 10, 64}));  // 90 is beyond the range
    // The order list as read, markers included.
    EXPECT_EQ(m->song_length, 6);
    EXPECT_EQ(std::vector<int>(m->orders, m->orders + 6), (std::vector<int>{0, 254, 1, 255, 0, 2}));
    // The same on the scales the S3M model shares.
    EXPECT_EQ((std::vector<int>{m->channel_settings[0].pan, m->channel_settings[1].pan, m->channel_settings[2].pan,
                                m->channel_settings[3].pan, m->channel_settings[4].pan}),
              (std::vector<int>{0, 255, 128, 64, 128}));
    // On the shared scale a pan of 0 to 64 is multiplied by four and held to 255, so 16 gives 64
    // and 64 gives 255. Surround sits in the middle at 128 and shows in the flags, as the disabled
    // channel does.
    EXPECT_EQ((std::vector<int>{m->channel_settings[1].volume, m->channel_settings[2].flags,
                                m->channel_settings[3].flags, m->channel_settings[4].flags}),
              (std::vector<int>{10, trk::CHANNEL_SURROUND, trk::CHANNEL_MUTED, 0}));
    // Halved from 100, since the global volume of IT runs to 128 and that of S3M to 64.
    EXPECT_EQ(m->initial_global_volume, 50);
    EXPECT_EQ(m->playback_flags, 0);
    ASSERT_NE(song.message, nullptr);
    EXPECT_STREQ(song.message, "line one\rline two");
    EXPECT_EQ(m->instrument_count, 0);
    trk_test::expect_mixable(*m);

    // Replaces the flags set above, the stereo bit included; the same LoadedModule then takes a
    // second file.
    it.flags(8);  // mono
    ASSERT_EQ(m.load_it(it.bytes()), 1);
    EXPECT_EQ(m->playback_flags, trk::PLAY_MONO);
}

TEST(ItLoader, PackedCellsWithTheirMasks) {
    // The same cells packed with remembered masks and values, and with every
    // value written, load alike.
    for (auto packing : {test_modules::ItPacking::reuse, test_modules::ItPacking::explicit_values}) {
        SCOPED_TRACE(packing == test_modules::ItPacking::reuse ? "reuse" : "explicit");
        ItWriter it;
        auto& p = it.pattern(0, 8);
        p.packing = packing;
        // A cell lists note, instrument, volume, command and parameter in this order; -1 or a
        // field left out means nothing is set. Rows 1 and 2 repeat values of the row before, in
        // whole or in part, which is what gives the packer something to reuse.
        p.cell(0, 0, {it_note("C-5"), 1, 64, 1, 6});     // A06
        p.cell(1, 0, {it_note("C-5"), 1, 64, 1, 6});     // all four remembered
        p.cell(2, 0, {it_note("D-5"), 1, -1, 19, 0x91});  // S91, instrument remembered
        p.cell(3, 0, {255});                              // note off
        p.cell(4, 0, {254, -1, 0});                       // note cut, volume 0
        p.cell(5, 0, {200, -1, 212});                     // note fade, vibrato 9
        p.cell(6, 0, {0, 99, 213});                       // C-0; volume byte beyond the commands
        p.cell(7, 0, {119, -1, 128 + 64});                // B-9, panning 64
        p.cell(0, 3, {it_note("G-4"), 2});
        p.cell(7, 3, {-1, -1, -1, 26, 0x55});             // Z55 alone
        it.sample(1, {1, 2, 3});
        LoadedModule m;
        ASSERT_EQ(m.load_it(it.bytes()), 1);
        // The highest channel with a cell is 3, and the empty ones below it count too.
        EXPECT_EQ(m->channel_count, 4);
        struct Expected {
            int row, channel, note, instrument, volume, effect, param;
        };
        // The model stores a note and a volume one higher than the file, because 0 means none
        // there: C-0 is 0 in the file and 1 here, volume 64 becomes 65 and volume 0 becomes 1. The
        // volume byte 213 is dropped to 0, while instrument 99 is kept although the file has no
        // such sample. The last two entries check cells that were not written.
        const Expected expected[] = {
            {0, 0, 61, 1, 65, 1, 6},     {1, 0, 61, 1, 65, 1, 6},     {2, 0, 63, 1, 0, 19, 0x91},
            {3, 0, trk::IT_CELL_NOTE_OFF, 0, 0, 0, 0},                {4, 0, trk::IT_CELL_NOTE_CUT, 0, 1, 0, 0},
            {5, 0, trk::IT_CELL_NOTE_FADE, 0, 213, 0, 0},             {6, 0, 1, 99, 0, 0, 0},
            {7, 0, 120, 0, 193, 0, 0},   {0, 3, 56, 2, 0, 0, 0},      {7, 3, 0, 0, 0, 26, 0x55},
            {0, 1, 0, 0, 0, 0, 0},       {7, 2, 0, 0, 0, 0, 0},
        };
        for (const Expected& e : expected) {
            SCOPED_TRACE("row " + std::to_string(e.row) + " channel " + std::to_string(e.channel));
            const trk::PatternCell& c = m.cell(0, e.row, e.channel);
            EXPECT_EQ((std::vector<int>{c.note, c.instrument, c.volume, c.effect, c.param}),
                      (std::vector<int>{e.note, e.instrument, e.volume, e.effect, e.param}));
        }
    }
}

TEST(ItLoader, RawPackedDataEdgeCases) {
    struct Case {
        const char* what;
        std::string packed;
        int rows;
        int channels;  // the module's channel count
        int row, channel, note;  // one cell to check
    };
    // In a channel byte, 0 ends the row, bit 7 announces a mask byte, and the rest minus one,
    // modulo 64, is the channel. Mask bit 1 brings a note and bit 8 a command with its parameter.
    // In the remembered mask, 0x83 0x01 0x10 puts note 0x10 in channel 2, and 0x03 0x20 in row 1
    // reuses mask 0x01, so 0x20 loads as 0x21. The entry cut off has mask 0x09, but its data end
    // after the note.
    const Case cases[] = {
        // Channel byte 65 + 0x80 is channel 0 ((65 - 1) & 63).
        {"channel numbers wrap at 64", std::string("\xC1\x01\x30\x00", 4), 1, 1, 0, 0, 0x31},
        // The mask of channel 2 is remembered from row 0.
        {"a remembered mask", std::string("\x83\x01\x10\x00\x03\x20\x00", 7), 2, 3, 1, 2, 0x21},
        // Data for more rows than the pattern has are ignored.
        {"rows beyond the pattern", std::string("\x81\x01\x10\x00\x81\x01\x20\x00\x81\x01\x30\x00", 12), 2, 1, 1, 0, 0x21},
        // An entry cut off by the end of the data is dropped.
        {"an entry cut off", std::string("\x81\x01\x10\x00\x82\x09\x05", 7), 2, 1, 1, 0, 0},
        // A mask that sets nothing does not count as a used channel.
        {"an empty mask", std::string("\x81\x01\x10\x00\x8A\x00\x00", 7), 2, 1, 0, 0, 0x11},
        // Data that end before the last row leave the rest empty.
        {"data end early", std::string("\x81\x01\x10", 3), 64, 1, 63, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ItWriter it;
        it.pattern(0, c.rows).raw_packed = c.packed;
        LoadedModule m;
        ASSERT_EQ(m.load_it(it.bytes()), 1);
        EXPECT_EQ(m->channel_count, c.channels);
        EXPECT_EQ(m->patterns[0]->rows, c.rows);
        EXPECT_EQ(m.cell(0, c.row, c.channel).note, c.note);
        trk_test::expect_mixable(*m);
    }
}

TEST(ItLoader, PatternsWithoutDataAreEmptyPatternsOf64Rows) {
    // Pattern 1 has offset 0; the order list names 5, which the file does
    // not have; 254 and 255 name no pattern.
    ItWriter it;
    it.pattern(0, 32).cell(31, 1, {it_note("A-4")});
    it.pattern(2, 100);
    it.orders({0, 1, 2, 5, 254, 255});
    LoadedModule m;
    ASSERT_EQ(m.load_it(it.bytes()), 1);
    // One more than the highest pattern named, 5, although the file goes no further than pattern
    // 2. Slots 3 and 4, which neither the file nor the order list mentions, get empty patterns
    // too, so an index below the count finds a pattern.
    EXPECT_EQ(m->pattern_count, 6);
    EXPECT_EQ(m->channel_count, 2);
    EXPECT_EQ(m->patterns[0]->rows, 32);
    EXPECT_EQ(m.cell(0, 31, 1).note, it_note("A-4") + 1);
    for (int p : {1, 3, 4, 5}) EXPECT_EQ(m->patterns[p]->rows, 64) << p;
    EXPECT_EQ(m->patterns[2]->rows, 100);
    EXPECT_EQ(m->patterns[6], nullptr);
    trk_test::expect_mixable(*m);
}

// ------------------------------------------------------------ samples

std::vector<int> sine(std::size_t n, int amplitude, int period) {
    std::vector<int> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // x is the phase, from 0 up to but not including 1. With amplitude 100 and period 50 the
        // value starts at -100, reaches 100 at i = 25 and falls again.
        const double x = static_cast<double>(i % static_cast<std::size_t>(period)) / period;
        v[i] = static_cast<int>(amplitude * (x < 0.5 ? 4 * x - 1 : 3 - 4 * x));  // a triangle
    }
    return v;
}

TEST(ItLoader, SampleDataInEveryStoredForm) {
    struct Case {
        const char* what;
        bool sixteen_bit, is_signed, delta, big_endian;
        ItSampleCompression compression;
        std::size_t length;
        bool stereo;
    };
    const ItSampleCompression none = ItSampleCompression::none, it214 = ItSampleCompression::it214,
                              it215 = ItSampleCompression::it215;
    // Apart from the one with 3000 samples, the compressed cases pass a block boundary: 0x4000 * 2
    // + 1 leaves a single sample to a third block, and 0x8000 + 3 makes both channels of a stereo
    // sample run into a second block.
    const Case cases[] = {
        {"8-bit signed", false, true, false, false, none, 300, false},
        {"8-bit unsigned", false, false, false, false, none, 300, false},
        {"8-bit differences", false, true, true, false, none, 300, false},
        {"8-bit unsigned differences", false, false, true, false, none, 300, false},
        {"16-bit signed", true, true, false, false, none, 300, false},
        {"16-bit unsigned", true, false, false, false, none, 300, false},
        {"16-bit high byte first", true, true, false, true, none, 300, false},
        {"16-bit differences", true, true, true, false, none, 300, false},
        {"8-bit IT214", false, true, false, false, it214, 0x8000 + 500, false},
        {"8-bit IT215", false, true, false, false, it215, 0x8000 + 500, false},
        {"8-bit IT214 unsigned", false, false, false, false, it214, 3000, false},
        {"16-bit IT214", true, true, false, false, it214, 0x4000 * 2 + 1, false},
        {"16-bit IT215", true, true, false, false, it215, 0x4000 * 2 + 1, false},
        {"8-bit stereo", false, true, false, false, none, 300, true},
        {"16-bit stereo", true, true, false, false, none, 300, true},
        {"8-bit IT214 stereo", false, true, false, false, it214, 0x8000 + 3, true},
        {"16-bit IT215 stereo", true, true, false, false, it215, 0x4000 + 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Close to the limits of 127 and 32767, so that a wrong sign, byte order or sum of
        // differences gives values far from the expected ones.
        const int amplitude = c.sixteen_bit ? 30000 : 120;
        ItWriter it;
        auto& s = it.sample(1, sine(c.length, amplitude, 77));
        s.sixteen_bit = c.sixteen_bit;
        s.is_signed = c.is_signed;
        s.delta = c.delta;
        s.big_endian = c.big_endian;
        s.compression = c.compression;
        // The right channel has half the height and another period, so one channel taken alone, or
        // read from the wrong place, does not match the mean of both.
        if (c.stereo) s.right = sine(c.length, amplitude / 2, 31);
        LoadedModule m;
        ASSERT_EQ(m.load_it(it.bytes()), 1);
        const trk::Sample* loaded = m.it_sample(1);
        ASSERT_NE(loaded->data, nullptr);
        EXPECT_EQ(loaded->it.file_length, static_cast<int>(c.length));
        EXPECT_EQ(loaded->length, static_cast<int>(c.length) + 255);  // the fade tail
        EXPECT_EQ((loaded->play_flags & trk::SAMPLE_16BIT) != 0, c.sixteen_bit);
        EXPECT_EQ((loaded->it.flags & trk::IT_SAMPLE_STEREO) != 0, c.stereo);
        std::vector<int> expected = s.values;
        // Stereo is mixed down to the mean of the channels. The shift rounds towards minus
        // infinity, so a sum of -3 gives -2, where a division by 2 would give -1.
        if (c.stereo)
            for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = (expected[i] + s.right[i]) >> 1;
        EXPECT_EQ(values(loaded, 0, static_cast<int>(c.length)), expected);
        trk_test::expect_mixable(*m);
    }
}

TEST(ItLoader, LoopsAreLaidOutForTheMixer) {
    const std::vector<int> ramp = {10, 20, 30, 40, 50, 60, 70, 80};
    struct Case {
        const char* what;
        std::optional<test_modules::ItLoop> loop;
        int flags, loop_start, loop_length, length;
        std::vector<int> played;  // the samples 0..length (one past the end)
    };
    using test_modules::ItLoop;
    // A loop end is exclusive: 2..5 covers 30, 40 and 50. Forward, that is a loop length of 3 and
    // a length of 5. Ping-pong unrolls it into 30 40 50 50 40, which is 2 * 3 - 1 = 5 samples, and
    // the length becomes 7. The value one past the end repeats the loop start, so reading one
    // sample ahead finds the right neighbour. An end beyond the sample is moved back to 8, and a
    // loop whose start is not before its end is dropped together with its flag.
    const Case cases[] = {
        {"forward", ItLoop{2, 5, false}, trk::IT_SAMPLE_LOOP, 2, 3, 5, {10, 20, 30, 40, 50, 30}},
        // The turn at the end repeats the last sample, the turn at the start
        // does not repeat the first.
        {"ping-pong", ItLoop{2, 5, true}, trk::IT_SAMPLE_LOOP | trk::IT_SAMPLE_PING_PONG, 2, 5, 7,
         {10, 20, 30, 40, 50, 50, 40, 30}},
        {"ping-pong of one sample", ItLoop{4, 5, true}, trk::IT_SAMPLE_LOOP | trk::IT_SAMPLE_PING_PONG, 4, 1, 5,
         {10, 20, 30, 40, 50, 50}},
        {"end beyond the sample", ItLoop{6, 100, false}, trk::IT_SAMPLE_LOOP, 6, 2, 8, {10, 20, 30, 40, 50, 60, 70, 80, 70}},
        {"start at the end", ItLoop{5, 5, false}, 0, 0, 0, 8 + 255, {10, 20, 30, 40, 50, 60, 70, 80, 80}},
        {"start beyond the end", ItLoop{7, 3, false}, 0, 0, 0, 8 + 255, {10, 20, 30, 40, 50, 60, 70, 80, 80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ItWriter it;
        it.sample(1, ramp).loop_points = c.loop;
        LoadedModule m;
        ASSERT_EQ(m.load_it(it.bytes()), 1);
        const trk::Sample* s = m.it_sample(1);
        EXPECT_EQ(s->it.flags, c.flags);
        EXPECT_EQ(s->loop_start, c.loop_start);
        EXPECT_EQ(s->loop_length, c.loop_length);
        EXPECT_EQ(s->length, c.length);
        EXPECT_EQ((s->play_flags & trk::SAMPLE_LOOPED) != 0, c.loop_length > 0);
        EXPECT_EQ(s->it.sustain, nullptr);
        EXPECT_EQ(values(s, 0, static_cast<int>(c.played.size())), c.played);
        trk_test::expect_mixable(*m);
    }
}

TEST(ItLoader, ASustainLoopGetsALayoutOfItsOwn) {
    // Sustain loop 1..3 (ping-pong) and loop 4..8: while the key is held the
    // sustain layout plays, afterwards the sample's own, which still holds
    // every sample up to its loop end.
    ItWriter it;
    it.sample(1, {10, 20, 30, 40, 50, 60, 70, 80}).loop(4, 8).sustain(1, 3, true);
    LoadedModule m;
    ASSERT_EQ(m.load_it(it.bytes()), 1);
    const trk::Sample* s = m.it_sample(1);
    EXPECT_EQ(s->it.flags, trk::IT_SAMPLE_LOOP | trk::IT_SAMPLE_SUSTAIN_LOOP | trk::IT_SAMPLE_SUSTAIN_PING_PONG);
    EXPECT_EQ((std::vector<int>{s->it.loop_start, s->it.loop_end, s->it.sustain_start, s->it.sustain_end}),
              (std::vector<int>{4, 8, 1, 3}));
    EXPECT_EQ(s->loop_start, 4);
    EXPECT_EQ(s->loop_length, 4);
    // The ninth value, 50, is sample 4 again, the loop start. The sustain loop leaves no trace in
    // this layout.
    EXPECT_EQ(values(s, 0, 9), (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 50}));
    const trk::Sample* held = s->it.sustain;
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->loop_start, 1);
    // The two samples 20 and 30 unroll to 20 30 30, so the loop length is 2 * 2 - 1 = 3 and the
    // layout ends at 1 + 3 = 4. The samples from 40 on are not needed while the key is held.
    EXPECT_EQ(held->loop_length, 3);
    EXPECT_EQ(held->length, 4);
    EXPECT_EQ(values(held, 0, 5), (std::vector<int>{10, 20, 30, 30, 20}));
    trk_test::expect_mixable(*m);

    // A sustain loop alone: the sample's own layout has the fade tail.
    ItWriter alone;
    alone.sample(1, {1, 2, 3, 4}).sustain(0, 2);
    alone.sample(1).sixteen_bit = true;
    ASSERT_EQ(m.load_it(alone.bytes()), 1);
    EXPECT_EQ(m.it_sample(1)->length, 4 + 255);
    ASSERT_NE(m.it_sample(1)->it.sustain, nullptr);
    EXPECT_EQ(values(m.it_sample(1)->it.sustain, 0, 3), (std::vector<int>{1, 2, 1}));
    trk_test::expect_mixable(*m);
}

TEST(ItLoader, SampleHeaderFields) {
    ItWriter it;
    auto& s = it.sample(2, {1, 2, 3});
    s.name = "sample names: 26 chars ok";
    s.global_volume = 40;
    s.volume = 50;
    s.default_pan = 20;
    s.c5_speed = 22050;
    s.vibrato_speed = 10;
    s.vibrato_depth = 20;
    s.vibrato_rate = 30;
    s.vibrato_type = 2;
    // Sample 3 carries values out of range: both volumes are cut to 64, and vibrato type 7 falls
    // back to 0. It sets no default pan, which loads as -1.
    auto& loud = it.sample(3, {4});
    loud.volume = 200;
    loud.global_volume = 99;
    loud.vibrato_type = 7;
    it.sample(4, {5, 6}).has_data = false;
    LoadedModule m;
    ASSERT_EQ(m.load_it(it.bytes()), 1);
    // The count is the highest number used, so the gap at 1 is included; it_sample takes these
    // numbers, starting from 1.
    EXPECT_EQ(m->it.sample_count, 4);
    // Sample 1 has offset 0: a sample without data.
    EXPECT_EQ(m.it_sample(1)->data, nullptr);
    EXPECT_EQ(m.it_sample(1)->it.default_pan, -1);
    const trk::Sample* two = m.it_sample(2);
    EXPECT_STREQ(two->name, "sample names: 26 chars ok");
    EXPECT_EQ((std::vector<int>{two->it.global_volume, two->volume, two->it.default_pan, two->middle_c_hz,
                                two->it.vibrato_speed, two->it.vibrato_depth, two->it.vibrato_rate,
                                two->it.vibrato_type}),
              (std::vector<int>{40, 50, 20, 22050, 10, 20, 30, 2}));
    const trk::Sample* three = m.it_sample(3);
    EXPECT_EQ((std::vector<int>{three->volume, three->it.global_volume, three->it.vibrato_type, three->it.default_pan}),
              (std::vector<int>{64, 64, 0, -1}));
    EXPECT_EQ(m.it_sample(4)->data, nullptr);
    EXPECT_EQ(m.it_sample(4)->play_flags, 0);
    trk_test::expect_mixable(*m);
}

// ------------------------------------------------------------ instruments

TEST(ItLoader, InstrumentFieldsKeysAndEnvelopes) {
    using test_modules::ItEnvelopeSpec;
    ItWriter it;
    it.use_instruments();
    it.sample(1, {1, 2, 3});
    it.sample(2, {4, 5, 6});
    auto& ins = it.instrument(1);
    ins.name = "instrument names: 26 chars";
    ins.new_note_action = 3;
    ins.duplicate_check_type = 2;
    ins.duplicate_check_action = 1;
    ins.fadeout = 256;
    ins.pitch_pan_separation = -20;
    ins.pitch_pan_center = 48;
    ins.global_volume = 100;
    ins.default_pan = 10;
    ins.random_volume = 25;
    ins.random_pan = 30;
    // Bit 7 says that the value is in use. The model holds the low seven bits, here 100 and 5, or
    // -1 where the filter is not set.
    ins.filter_cutoff = 0x80 | 100;
    ins.filter_resonance = 0x80 | 5;
    // Has to come before the single keys, which it would overwrite. The note 130 given to key 61
    // makes the loader discard that entry as a whole: the key gets its own note, 61, and sample 0.
    ins.all_keys(1);
    ins.keys[60] = {72, 2};   // C-5 plays C-6 of sample 2
    ins.keys[61] = {130, 2};  // a note outside the 120: nothing
    ins.volume_envelope = ItEnvelopeSpec({{0, 64}, {10, 32}, {20, 0}}, test_modules::IT_ENVELOPE_ON_BIT |
                                                                              test_modules::IT_ENVELOPE_LOOP_BIT |
                                                                              test_modules::IT_ENVELOPE_SUSTAIN_BIT,
                                         0, 2, 1, 1);
    // The ticks 0, 5, 3, 9 load as 0, 5, 5, 9, so time does not run backwards along the envelope,
    // and the values 100 and -100 load as 32 and -32.
    ins.panning_envelope = ItEnvelopeSpec({{0, -32}, {5, 32}, {3, 100}, {9, -100}},
                                          test_modules::IT_ENVELOPE_ON_BIT | test_modules::IT_ENVELOPE_FILTER_BIT);
    ins.pitch_envelope = ItEnvelopeSpec({{0, 0}, {50, -24}}, test_modules::IT_ENVELOPE_ON_BIT |
                                                                 test_modules::IT_ENVELOPE_FILTER_BIT |
                                                                 test_modules::IT_ENVELOPE_LOOP_BIT,
                                        1, 2);  // loop end beyond the nodes: no loop
    auto& odd = it.instrument(3);
    // Action and check codes past the last known one fall back to cut or off, while amounts are
    // cut to their limits: the global volume of 200 to 128 and the random volume of 150 to 100.
    odd.new_note_action = 7;
    odd.duplicate_check_type = 4;
    odd.duplicate_check_action = 3;
    odd.global_volume = 200;
    odd.random_volume = 150;
    odd.volume_envelope = ItEnvelopeSpec({}, test_modules::IT_ENVELOPE_ON_BIT);  // on, without nodes
    // The node count can be set apart from the nodes given. A count of 0 makes the loader clear
    // the on flag, and the 40 below is held to IT_ENVELOPE_NODES.
    odd.volume_envelope.node_count = 0;
    odd.panning_envelope.node_count = 40;
    LoadedModule m;
    ASSERT_EQ(m.load_it(it.bytes()), 1);
    ASSERT_EQ(m->instrument_count, 3);
    // This array is indexed from 0, so instrument 1 is at 0, while the sample numbers in the key
    // table start at 1 and 0 there means no sample.
    const trk::Instrument* one = m->instruments[0];
    EXPECT_STREQ(one->name, "instrument names: 26 chars");
    const trk::ItInstrument& i1 = one->it;
    EXPECT_EQ((std::vector<int>{i1.new_note_action, i1.duplicate_check_type, i1.duplicate_check_action, i1.fadeout,
                                i1.pitch_pan_separation, i1.pitch_pan_center, i1.global_volume, i1.default_pan,
                                i1.random_volume, i1.random_pan, i1.filter_cutoff, i1.filter_resonance}),
              (std::vector<int>{trk::IT_NNA_FADE, trk::IT_DCT_SAMPLE, trk::IT_DCA_NOTE_OFF, 256, -20, 48, 100, 10, 25,
                                30, 100, 5}));
    EXPECT_EQ((std::vector<int>{i1.keys[0].note, i1.keys[0].sample, i1.keys[60].note, i1.keys[60].sample,
                                i1.keys[61].note, i1.keys[61].sample, i1.keys[119].note, i1.keys[119].sample}),
              (std::vector<int>{0, 1, 72, 2, 61, 0, 119, 1}));

    const trk::ItEnvelope& v = i1.volume_envelope;
    EXPECT_EQ(v.flags, trk::ENVELOPE_ON | trk::ENVELOPE_LOOP | trk::ENVELOPE_SUSTAIN);
    EXPECT_EQ((std::vector<int>{v.node_count, v.loop_start, v.loop_end, v.sustain_start, v.sustain_end}),
              (std::vector<int>{3, 0, 2, 1, 1}));
    EXPECT_EQ((std::vector<int>{v.nodes[0].tick, v.nodes[0].value, v.nodes[1].tick, v.nodes[1].value, v.nodes[2].tick,
                                v.nodes[2].value}),
              (std::vector<int>{0, 64, 10, 32, 20, 0}));
    // Panning: values kept to -32..32, a tick that steps back raised, and
    // the filter bit belongs to the pitch envelope only.
    const trk::ItEnvelope& pan = i1.panning_envelope;
    EXPECT_EQ(pan.flags, trk::ENVELOPE_ON);
    EXPECT_EQ((std::vector<int>{pan.nodes[0].value, pan.nodes[1].value, pan.nodes[2].value, pan.nodes[3].value}),
              (std::vector<int>{-32, 32, 32, -32}));
    EXPECT_EQ((std::vector<int>{pan.nodes[1].tick, pan.nodes[2].tick, pan.nodes[3].tick}), (std::vector<int>{5, 5, 9}));
    const trk::ItEnvelope& pitch = i1.pitch_envelope;
    EXPECT_EQ(pitch.flags, trk::ENVELOPE_ON | trk::ENVELOPE_FILTER);
    EXPECT_EQ(pitch.nodes[1].value, -24);

    // Instrument 2 has offset 0: no keys play anything.
    const trk::ItInstrument& i2 = m->instruments[1]->it;
    EXPECT_EQ((std::vector<int>{i2.keys[5].note, i2.keys[5].sample, i2.default_pan, i2.filter_cutoff}),
              (std::vector<int>{5, 0, -1, -1}));
    // Out-of-range values come back in range.
    const trk::ItInstrument& i3 = m->instruments[2]->it;
    EXPECT_EQ((std::vector<int>{i3.new_note_action, i3.duplicate_check_type, i3.duplicate_check_action,
                                i3.global_volume, i3.random_volume, i3.default_pan, i3.filter_cutoff}),
              (std::vector<int>{trk::IT_NNA_CUT, trk::IT_DCT_OFF, trk::IT_DCA_CUT, 128, 100, -1, -1}));
    EXPECT_EQ(i3.volume_envelope.flags, 0);
    EXPECT_EQ(i3.panning_envelope.node_count, trk::IT_ENVELOPE_NODES);
    trk_test::expect_mixable(*m);
}

TEST(ItLoader, InstrumentsOnlyInInstrumentMode) {
    // Without the header flag the instruments are not used; old-format
    // instruments (files compatible with trackers before 2.0) are refused in
    // instrument mode and do not matter in sample mode.
    ItWriter it;
    it.instrument(1).all_keys(1);
    it.sample(1, {1, 2});
    LoadedModule m;
    ASSERT_EQ(m.load_it(it.bytes()), 1);
    EXPECT_EQ(m->instrument_count, 0);
    EXPECT_EQ(m->instruments[0], nullptr);
    EXPECT_EQ(m->it.flags & trk::IT_SONG_INSTRUMENTS, 0);

    // The second number is the version the file is compatible with, which tells the old instrument
    // format from the new. 0x0100 is refused once the instrument flag is set, and 0x0200 below is
    // the lowest value that must be accepted.
    it.versions(0x0100, 0x0100);
    EXPECT_EQ(m.load_it(it.bytes()), 1);
    it.use_instruments();
    EXPECT_EQ(m.load_it(it.bytes()), 0);
    it.versions(0x0214, 0x0200);
    ASSERT_EQ(m.load_it(it.bytes()), 1);
    EXPECT_EQ(m->instrument_count, 1);
    EXPECT_EQ(m->it.flags & trk::IT_SONG_INSTRUMENTS, trk::IT_SONG_INSTRUMENTS);

    // The flag without instruments is sample mode.
    ItWriter none;
    none.use_instruments().sample(1, {1});
    ASSERT_EQ(m.load_it(none.bytes()), 1);
    EXPECT_EQ(m->it.flags & trk::IT_SONG_INSTRUMENTS, 0);
}

// ------------------------------------------------------------ refusals

TEST(ItLoader, BrokenFilesAreRefused) {
    ItWriter base;
    base.use_instruments();
    base.instrument(1).all_keys(1);
    // Sample 1 is compressed and sample 2 is plain, so both ways of storing data can be broken.
    // The data of sample 2 end the file, which is why dropping the last byte hits that sample.
    base.sample(1, sine(5000, 100, 50)).compression = ItSampleCompression::it214;
    base.sample(2, sine(100, 100, 50));
    base.pattern(0).cell(0, 0, {it_note("C-5"), 1});
    const test_modules::ItLayout l = base.layout();
    const std::string good = base.bytes();
    // What the file is, its bytes, and the reason the loader gives a tool
    // that asks (none where the file is not taken for an IT file at all).
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    auto patched = [&good](auto patch) {
        std::string b = good;
        patch(b);
        return b;
    };
    // The byte counts in the reasons follow from a file of 4229 bytes. An instrument takes 550
    // bytes: placed 100 before the end it runs 450 over, and at 0xFFFFFF00 it ends at
    // 4,294,967,590, which is 4,294,963,361 too far. A 32-bit sum would wrap that end to 294,
    // inside the file. A pattern header takes 8 bytes: 0x7FFFFFFF + 8 - 4229 = 2,147,479,426. In
    // the stream that lies, the two 0xFF bytes after the count read as a change to width 256.
    const Case cases[] = {
        {"no IMPM", patched([](std::string& b) { b[3] = 'X'; }),
         ""},
        {"shorter than the header", good.substr(0, 0xBF),
         ""},
        {"no orders", patched([](std::string& b) { put_u16le(b, 0x20, 0); }),
         "the song has no orders"},
        {"offset tables beyond the file", good.substr(0, l.pattern_table + 3),
         "the order list and the offset tables end 1 byte past the end of the file"},
        {"an instrument without IMPI", patched([&l](std::string& b) { b[l.instruments[0]] = 'X'; }),
         "instrument 1 has no instrument signature"},
        {"a sample header without IMPS", patched([&l](std::string& b) { b[l.samples[1] + 3] = 'X'; }),
         "sample 2 has no sample signature"},
        {"an instrument beyond the file", patched([&l](std::string& b) { put_u32le(b, l.instrument_table, 0xFFFFFF00u); }),
         "instrument 1 ends 4,294,963,361 bytes past the end of the file"},
        {"an instrument cut off", patched([&l](std::string& b) { put_u32le(b, l.instrument_table, static_cast<std::uint32_t>(l.size - 100)); }),
         "instrument 1 ends 450 bytes past the end of the file"},
        {"a sample header cut off", patched([&l](std::string& b) { put_u32le(b, l.sample_table, static_cast<std::uint32_t>(l.size - 79)); }),
         "the header of sample 1 ends 1 byte past the end of the file"},
        {"a pattern beyond the file", patched([&l](std::string& b) { put_u32le(b, l.pattern_table, 0x7FFFFFFFu); }),
         "the header of pattern 0 ends 2,147,479,426 bytes past the end of the file"},
        {"a pattern of 0 rows", patched([&l](std::string& b) { put_u16le(b, l.patterns[0] + 2, 0); }),
         "pattern 0 has no rows"},
        {"packed data beyond the file", patched([&l](std::string& b) { put_u16le(b, l.patterns[0], 0xFFFF); }),
         "pattern 0 ends 62,238 bytes past the end of the file"},
        {"sample data beyond the file", good.substr(0, good.size() - 1),
         "the data of sample 2 do not fit in the file"},
        {"compressed data beyond the file", patched([&l](std::string& b) { put_u16le(b, l.sample_data[0], 0xFFFF); }),
         "the data of sample 1 do not fit in the file"},
        {"a compressed stream that lies", patched([&l](std::string& b) { put_u8(b, l.sample_data[0] + 3, 0xFF); put_u8(b, l.sample_data[0] + 2, 0xFF); }),
         "the data of sample 1 cannot be decoded"},
        {"a data offset beyond the file", patched([&l](std::string& b) { put_u32le(b, l.samples[1] + 0x48, 0xFFFFFFF0u); }),
         "the data of sample 2 do not fit in the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedModule m;
        trk::LoadRefusal refusal{};
        // Set before the load, since the loader hands the reason back through it.
        m->refusal = &refusal;
        EXPECT_EQ(m.load_it(c.bytes), 0);
        EXPECT_STREQ(refusal.reason, c.reason);
        // After a refusal nothing half loaded may stay behind: the kind is none, and the first
        // slots of the tables and the message are null.
        EXPECT_EQ(m->kind, trk::MODULE_NONE);
        EXPECT_EQ(m->patterns[0], nullptr);
        EXPECT_EQ(m->samples[0], nullptr);
        EXPECT_EQ(m->instruments[0], nullptr);
        EXPECT_EQ(m->it.message, nullptr);
    }
    LoadedModule m;
    // The untouched file loads, so the refusals above come from the patches and cuts and not from
    // the base file.
    EXPECT_EQ(m.load_it(good), 1);
}

}  // namespace
