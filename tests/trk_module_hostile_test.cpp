// Crafted files: each either loads into a model the mixer can play without
// reading outside a buffer, or is refused, without allocating more than the
// file can justify.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "it_writer.h"
#include "it_writer.h"
#include "module_writer.h"
#include "s3m_writer.h"
#include "trk_module_helpers.h"

using test_modules::note;
using test_modules::put_u16le;
using test_modules::put_u32le;
using test_modules::put_u8;
using test_modules::XmSample;
using test_modules::XmWriter;
using trk_test::LoadedModule;
using trk_test::values;

namespace {

TEST(HostileModules, PackedCellsBeyondThePatternAreIgnored) {
    // Two rows of one channel, but the block describes five notes; the next
    // pattern is still found right after the block.
    XmWriter xm(1);
    std::string packed;
    for (int n = 1; n <= 5; ++n) packed += std::string("\x81", 1) + static_cast<char>(n);
    xm.pattern(0, 2).raw_packed = packed;
    xm.pattern(1, 1).cell(0, 0, {note("E-3"), 0, 0, 0, 0});
    xm.instrument(1);
    LoadedModule m;
    ASSERT_EQ(m.load(xm.bytes()), 1);
    EXPECT_EQ(m.cell(0, 0, 0).note, 1);
    EXPECT_EQ(m.cell(0, 1, 0).note, 2);
    EXPECT_EQ(m.cell(1, 0, 0).note, note("E-3"));
    trk_test::expect_mixable(*m);
}

TEST(HostileModules, ACellCutOffByTheEndOfItsBlockIsDropped) {
    struct Case {
        const char* what;
        std::string tail;  // after one complete cell
    };
    const Case cases[] = {
        {"flag byte naming two fields, one present", std::string("\x83\x31", 2)},
        {"flag byte alone", std::string("\x9F", 1)},
        {"unpacked cell of three bytes", std::string("\x31\x01\x02", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XmWriter xm(2);
        xm.pattern(0, 2).raw_packed = std::string("\x81\x20", 2) + c.tail;
        xm.pattern(1, 1).cell(0, 1, {note("G-2"), 0, 0, 0, 0});
        xm.instrument(1);
        LoadedModule m;
        ASSERT_EQ(m.load(xm.bytes()), 1);
        EXPECT_EQ(m.cell(0, 0, 0).note, 0x20);
        const trk::PatternCell& cut = m.cell(0, 0, 1);
        EXPECT_EQ((std::vector<int>{cut.note, cut.instrument, cut.volume, cut.effect, cut.param}),
                  (std::vector<int>{0, 0, 0, 0, 0}));
        EXPECT_EQ(m.cell(1, 0, 1).note, note("G-2"));
    }
}

TEST(HostileModules, PatternCellsOfAllPatternsAreBounded) {
    // 256 empty patterns of 65535 rows x 64 channels take 2.3 KiB of file
    // and would need 5 GiB of cells.
    XmWriter xm(64);
    for (int p = 0; p < 256; ++p) xm.pattern(p, 65535);
    xm.instrument(1);
    LoadedModule m;
    EXPECT_EQ(m.load(xm.bytes()), 0);
    EXPECT_EQ(m->patterns[0], nullptr);

    // The largest single pattern the format allows still loads, and so do
    // 256 patterns of 256 rows of 64 channels.
    XmWriter one(64);
    one.pattern(0, 65535).raw_packed = std::string("\x81\x31", 2);
    one.instrument(1);
    ASSERT_EQ(m.load(one.bytes()), 1);
    EXPECT_EQ(m.cell(0, 0, 0).note, 0x31);
    EXPECT_EQ(m.cell(0, 65534, 63).note, 0);

    XmWriter many(64);
    for (int p = 0; p < 256; ++p) many.pattern(p, 256);
    many.instrument(1);
    EXPECT_EQ(m.load(many.bytes()), 1);
    trk_test::expect_mixable(*m);
}

// What a module holds of its patterns is bounded by its file: 256 patterns
// that declare 256 rows of 64 channels each take 2.3 KiB of file (empty
// ones, and ones holding a single cell), and hold a row's worth each, not
// the 20 MiB that they declare.
TEST(HostileModules, PatternCellsHeldAreBoundedByTheFile) {
    for (const bool one_cell : {false, true}) {
        SCOPED_TRACE(one_cell ? "one cell each" : "empty");
        XmWriter xm(64);
        for (int p = 0; p < 256; ++p) {
            xm.pattern(p, 256);
            if (one_cell) xm.pattern(p).raw_packed = std::string("\x81\x31", 2);
        }
        xm.instrument(1);
        const std::string bytes = xm.bytes();
        LoadedModule m;
        ASSERT_EQ(m.load(bytes), 1);
        std::uint64_t held = 0;
        for (int p = 0; p < 256; ++p) {
            const trk::Pattern* pattern = m->patterns[p];
            ASSERT_NE(pattern, nullptr);
            EXPECT_EQ(pattern->rows, 256);
            held += std::uint64_t{static_cast<std::uint32_t>(pattern->stored_rows)} * 64 * sizeof(trk::PatternCell);
        }
        EXPECT_LE(held, 256u * 64 * sizeof(trk::PatternCell)) << "cells held for " << bytes.size() << " bytes of file";
        EXPECT_EQ(m.cell(0, 0, 0).note, one_cell ? 0x31 : 0);
        EXPECT_EQ(m.cell(255, 255, 63).note, 0);
        trk_test::expect_mixable(*m);
    }
}

// The same for IT, whose rows end in a byte each: 200 patterns of 200 rows
// that set one note in their first row hold that row alone.
TEST(HostileModules, ItPatternCellsHeldAreBoundedByTheFile) {
    test_modules::ItWriter it;
    for (int p = 0; p < 200; ++p) it.pattern(p, 200).cell(0, 63, {test_modules::it_note("C-5")});
    it.sample(1, std::vector<int>(64, 40));
    LoadedModule m;
    ASSERT_EQ(m.load_it(it.bytes()), 1);
    ASSERT_EQ(m->channel_count, 64);
    std::uint64_t held = 0;
    for (int p = 0; p < 200; ++p) {
        ASSERT_NE(m->patterns[p], nullptr);
        EXPECT_EQ(m->patterns[p]->rows, 200);
        held += std::uint64_t{static_cast<std::uint32_t>(m->patterns[p]->stored_rows)} * 64 * sizeof(trk::PatternCell);
    }
    EXPECT_LE(held, 200u * 64 * sizeof(trk::PatternCell));
    EXPECT_NE(m.cell(7, 0, 63).note, 0);
    EXPECT_EQ(m.cell(7, 199, 63).note, 0);
    trk_test::expect_mixable(*m);
}

TEST(HostileModules, SizeFieldsCannotWrapTheReadPosition) {
    struct Case {
        const char* what;
        std::uint32_t value;
    };
    // Sizes that would land just before the field when added in 32 bits.
    for (const Case& c : {Case{"header size", 0xFFFFFFC4u}, Case{"header size to the end", 0xFFFFFFFFu}}) {
        SCOPED_TRACE(c.what);
        std::string bytes = XmWriter(1).bytes();
        put_u32le(bytes, 60, c.value);
        LoadedModule m;
        EXPECT_EQ(m.load(bytes), 0);
    }
    for (std::uint32_t size : {0xFFFFFFFFu, 0xFFFFFF00u, 0x80000000u}) {
        SCOPED_TRACE(size);
        XmWriter xm(1);
        xm.instrument(1).header_size = size;
        xm.instrument(2);
        LoadedModule m;
        EXPECT_EQ(m.load(xm.bytes()), 0);
        XmWriter with_samples(1);
        with_samples.instrument(1).add_sample(XmSample::pcm8({1, 2}));
        with_samples.instrument(1).sample_header_size = size;
        EXPECT_EQ(m.load(with_samples.bytes()), 0);
    }
}

TEST(HostileModules, SmallHeaderSizesOnlyReReadBytes) {
    // The instrument follows the 336-byte header and a 9-byte empty pattern.
    constexpr std::size_t instrument = 336 + 9;
    // A sample header size of 0 reads every header of the instrument at the
    // same place, and the data then start there too.
    XmWriter xm(1);
    auto& ins = xm.instrument(1);
    ins.add_sample(XmSample::pcm8({1, 2, 3, 4}));
    ins.add_sample(XmSample::pcm8({5, 6, 7, 8}));
    std::string bytes = xm.bytes();
    put_u32le(bytes, instrument + 29, 0);
    LoadedModule m;
    ASSERT_EQ(m.load(bytes), 1);
    EXPECT_EQ(m.sample(1, 0)->length, 4 + 255);
    EXPECT_EQ(values(m.sample(1, 0), 0, 1)[0], 4);  // the first length byte, as data
    EXPECT_EQ(m.sample(1, 1)->length, 4 + 255);
    trk_test::expect_mixable(*m);

    // An instrument header size of 0 without samples reads every further
    // instrument from the same 29 bytes.
    bytes = XmWriter(1).bytes();
    put_u32le(bytes, instrument, 0);
    put_u16le(bytes, 72, 128);
    ASSERT_EQ(m.load(bytes), 1);
    EXPECT_NE(m->instruments[127], nullptr);
    EXPECT_EQ(m->instruments[127]->sample_count, 0);
}

TEST(HostileModules, LengthsWhoseSumsWrapIn32BitsAreRefused) {
    struct Case {
        const char* what;
        std::uint32_t length, loop_start, loop_length;
        int type;
    };
    const Case cases[] = {
        {"loop start + length wraps to 1", 16, 0xFFFFFFFFu, 2, 1},
        {"loop length + start wraps to 0", 16, 0x10, 0xFFFFFFF0u, 1},
        {"ping-pong loop of 4 GiB", 16, 0, 0xFFFFFFFFu, 2},
        {"length of 4 GiB", 0xFFFFFFFFu, 0, 0, 0},
        {"16-bit length of 4 GiB", 0xFFFFFFFEu, 0, 0, 16},
        {"length one more than the file holds", 17, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XmWriter xm(1);
        XmSample s = XmSample::pcm8(std::vector<int>(16, 3));
        s.length_bytes = c.length;
        s.loop_start_bytes = c.loop_start;
        s.loop_length_bytes = c.loop_length;
        s.type = c.type;
        xm.instrument(1).add_sample(s);
        LoadedModule m;
        EXPECT_EQ(m.load(xm.bytes()), 0);
    }
    // Two samples whose lengths each fit in the file but together do not.
    XmWriter xm(1);
    XmSample big = XmSample::pcm8(std::vector<int>(16, 3));
    big.length_bytes = 24;
    xm.instrument(1).add_sample(big);
    xm.instrument(1).add_sample(big);
    LoadedModule m;
    EXPECT_EQ(m.load(xm.bytes()), 0);
}

TEST(HostileModules, SamplesLongerThanPositionsCanAddressAreCut) {
    // 2^20 + 1000 samples: positions are 20.12, so at most MAX_SAMPLE_DATA
    // of them are kept and the fade tail follows.
    const int n = trk::MAX_SAMPLE_LENGTH + 1000;
    std::vector<int> ramp(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) ramp[static_cast<std::size_t>(i)] = (i % 200) - 100;
    XmWriter xm(1);
    auto& ins = xm.instrument(1);
    ins.add_sample(XmSample::pcm8(ramp));
    ins.add_sample(XmSample::pcm8(ramp)).loop(1, 100, static_cast<unsigned>(n - 100));  // loop past the cut
    ins.add_sample(XmSample::pcm8(ramp)).loop(1, trk::MAX_SAMPLE_DATA + 10, 500);      // loop beyond it
    ins.add_sample(XmSample::pcm16(std::vector<int>(ramp.begin(), ramp.begin() + 600000))).loop(2, 0, 600000);
    LoadedModule m;
    ASSERT_EQ(m.load(xm.bytes()), 1);

    const trk::Sample* plain = m.sample(1, 0);
    EXPECT_EQ(plain->length, trk::MAX_SAMPLE_DATA + 255);
    const int last = ramp[static_cast<std::size_t>(trk::MAX_SAMPLE_DATA - 1)];
    EXPECT_EQ(values(plain, trk::MAX_SAMPLE_DATA - 1, 3), (std::vector<int>{last, last, (last * 4096 - ((last * 4096) >> 6)) >> 12}));

    const trk::Sample* long_loop = m.sample(1, 1);
    EXPECT_EQ(long_loop->play_flags & trk::SAMPLE_LOOPED, trk::SAMPLE_LOOPED);
    EXPECT_EQ(long_loop->loop_start, 100);
    EXPECT_EQ(long_loop->length, trk::MAX_SAMPLE_DATA);
    EXPECT_EQ(values(long_loop, trk::MAX_SAMPLE_DATA, 1)[0], ramp[100]);

    const trk::Sample* late_loop = m.sample(1, 2);
    EXPECT_EQ(late_loop->play_flags & trk::SAMPLE_LOOPED, 0);
    EXPECT_EQ(late_loop->length, trk::MAX_SAMPLE_DATA + 255);

    // A 16-bit ping-pong loop of 600000 samples unrolls to 1200000.
    const trk::Sample* unrolled = m.sample(1, 3);
    EXPECT_EQ(unrolled->loop_length, trk::MAX_SAMPLE_DATA);
    EXPECT_EQ(values(unrolled, 600000, 1)[0], ramp[599999]);
    trk_test::expect_mixable(*m);
}

TEST(HostileModules, OneByteSixteenBitSampleFadesFromZero) {
    XmWriter xm(1);
    XmSample s;
    s.sixteen_bit = true;
    s.raw_data = std::string("\x7F", 1);
    xm.instrument(1).add_sample(s);
    LoadedModule m;
    ASSERT_EQ(m.load(xm.bytes()), 1);
    const trk::Sample* one = m.sample(1);
    EXPECT_EQ(one->length, 255);
    EXPECT_EQ(values(one, 0, 3), (std::vector<int>{0, 0, 0}));
    trk_test::expect_mixable(*m);
}

TEST(HostileModules, ModPatternCountBeyondTheFileIsRefusedBeforeAllocating) {
    test_modules::ModWriter mod;
    std::vector<std::uint8_t> orders(128, 0);
    orders[127] = 255;  // 256 patterns: 256 KiB of pattern data
    mod.orders(orders);
    std::string bytes = mod.bytes();
    bytes.resize(1084 + 1024);
    LoadedModule m;
    EXPECT_EQ(m.load(bytes), 0);
    EXPECT_EQ(m->patterns[0], nullptr);
}

TEST(HostileModules, OddSixteenBitLoopFieldsStayInsideTheSample) {
    // Odd byte offsets for 16-bit loops: the loop lands on whole samples and
    // its end, and the copy after it, stay inside the allocation.
    struct Case {
        std::uint32_t length, loop_start, loop_length;
        int type;
    };
    const Case cases[] = {
        {9, 1, 8, 17}, {9, 3, 5, 17}, {9, 8, 1, 17}, {9, 1, 8, 18}, {9, 3, 5, 18}, {9, 8, 1, 18}, {3, 2, 1, 18}, {2, 1, 1, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " " + std::to_string(c.loop_start) + " " + std::to_string(c.loop_length) +
                     " type " + std::to_string(c.type));
        XmWriter xm(1);
        XmSample s;
        s.raw_data = std::string(c.length, '\x11');
        s.loop_start_bytes = c.loop_start;
        s.loop_length_bytes = c.loop_length;
        s.type = c.type;
        xm.instrument(1).add_sample(s);
        LoadedModule m;
        ASSERT_EQ(m.load(xm.bytes()), 1);
        trk_test::expect_mixable(*m);
    }
}

TEST(HostileModules, S3mSampleDataIsNeverCopiedBeyondTheFile) {
    // 99 instruments whose parapointers all name one sample's data: each
    // would copy it, so a file of 40 KiB would hold 4 MiB of samples.
    test_modules::S3mWriter s3m(4);
    for (int i = 1; i <= 99; ++i) s3m.sample(i).data.assign(i == 1 ? 40000 : 1, 5);
    std::string bytes = s3m.bytes();
    const std::size_t pointers = 0x60 + 1;
    const auto word = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    const std::size_t first_header = word(pointers) * 16u;
    for (int i = 1; i < 99; ++i) {
        const std::size_t header = word(pointers + 2 * static_cast<std::size_t>(i)) * 16u;
        for (std::size_t k = 0x0D; k < 0x14; ++k) bytes[header + k] = bytes[first_header + k];  // pointer, length
    }
    LoadedModule m;
    EXPECT_EQ(m.load(bytes), 0);
    // Each instrument its own data: loads.
    EXPECT_EQ(m.load(s3m.bytes()), 1);
    trk_test::expect_mixable(*m);
}

// ------------------------------------------------------------ IT

// An IT file with one 8-bit sample of `n` values, compressed or not, and a
// note that plays it.
test_modules::ItWriter it_with_sample(std::size_t n, test_modules::ItSampleCompression compression) {
    test_modules::ItWriter it;
    std::vector<int> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<int>(i % 200) - 100;
    it.sample(1, v).compression = compression;
    it.pattern(0).cell(0, 0, {test_modules::it_note("C-5"), 1});
    return it;
}

TEST(HostileModules, ItCountsBeyondTheFileAreRefusedBeforeAllocating) {
    // Each count makes an offset table (or the order list) run past the end
    // of a file of a few hundred bytes.
    struct Case {
        const char* what;
        std::size_t field;
    };
    for (const Case& c : {Case{"orders", 0x20}, Case{"instruments", 0x22}, Case{"samples", 0x24}, Case{"patterns", 0x26}}) {
        SCOPED_TRACE(c.what);
        test_modules::ItWriter it = it_with_sample(10, test_modules::ItSampleCompression::none);
        it.use_instruments().instrument(1).all_keys(1);
        std::string bytes = it.bytes();
        put_u16le(bytes, c.field, 0xFFFF);
        LoadedModule m;
        EXPECT_EQ(m.load_it(bytes), 0);
        EXPECT_EQ(m->patterns[0], nullptr);
        EXPECT_EQ(m->samples[0], nullptr);
    }
    // Counts the file does hold, beyond what notes can reach: the samples
    // and instruments past those are left out.
    test_modules::ItWriter many = it_with_sample(10, test_modules::ItSampleCompression::none);
    many.use_instruments().instrument(1).all_keys(1);
    many.sample(300).has_data = false;
    many.instrument(200);
    LoadedModule m;
    ASSERT_EQ(m.load_it(many.bytes()), 1);
    EXPECT_EQ(m->it.sample_count, trk::MAX_IT_SAMPLES);
    EXPECT_EQ(m->instrument_count, trk::MAX_INSTRUMENTS);
    EXPECT_NE(m->samples[0]->data, nullptr);
    trk_test::expect_mixable(*m);
}

TEST(HostileModules, ItOffsetsOutsideTheFile) {
    const test_modules::ItWriter base = [] {
        test_modules::ItWriter it = it_with_sample(100, test_modules::ItSampleCompression::it214);
        it.use_instruments().instrument(1).all_keys(1);
        it.message("a message");
        return it;
    }();
    const test_modules::ItLayout l = base.layout();
    const std::uint32_t size = static_cast<std::uint32_t>(l.size);
    struct Case {
        const char* what;
        std::size_t field;  // where the offset is
        std::uint32_t value;
        int loads;
    };
    const Case cases[] = {
        {"instrument at the last byte", l.instrument_table, size - 1, 0},
        {"instrument at 4 GiB - 1", l.instrument_table, 0xFFFFFFFFu, 0},
        {"sample header past the end", l.sample_table, size, 0},
        {"sample header wrapping", l.sample_table, 0xFFFFFFF0u, 0},
        {"pattern header cut", l.pattern_table, size - 7, 0},
        {"pattern at 4 GiB - 8", l.pattern_table, 0xFFFFFFF8u, 0},
        {"sample data past the end", l.samples[0] + 0x48, size, 0},
        {"sample data wrapping", l.samples[0] + 0x48, 0xFFFFFFFEu, 0},
        // The message is not needed to play: one that starts outside the
        // file is left out, one that runs past its end is cut.
        {"message past the end", 0x38, size + 10, 1},
        {"message running past the end", 0x36, 0xFFFF, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = base.bytes();
        if (c.field == 0x36)
            put_u16le(bytes, c.field, c.value);
        else
            put_u32le(bytes, c.field, c.value);
        LoadedModule m;
        ASSERT_EQ(m.load_it(bytes), c.loads);
        if (c.loads) trk_test::expect_mixable(*m);
    }
    std::string bytes = base.bytes();
    put_u32le(bytes, 0x38, size + 10);
    LoadedModule m;
    ASSERT_EQ(m.load_it(bytes), 1);
    EXPECT_EQ(m->it.message, nullptr);
    put_u32le(bytes, 0x38, size - 3);
    put_u16le(bytes, 0x36, 0xFFFF);
    ASSERT_EQ(m.load_it(bytes), 1);
    ASSERT_NE(m->it.message, nullptr);
    EXPECT_EQ(std::string(m->it.message), bytes.substr(size - 3, 3));
}

TEST(HostileModules, ItSampleSizesThatWrapOrLieAreRefused) {
    using test_modules::ItSampleCompression;
    struct Case {
        const char* what;
        ItSampleCompression compression;
        std::uint32_t length;
        int flags;  // -1: as written
    };
    const Case cases[] = {
        {"length of 4 Gi samples", ItSampleCompression::none, 0xFFFFFFFFu, -1},
        {"16-bit length of 2 Gi samples", ItSampleCompression::none, 0x80000000u, 0x03},
        {"stereo doubling past the end", ItSampleCompression::none, 100, 0x05},
        {"one more than the file holds", ItSampleCompression::none, 101, -1},
        {"compressed, 4 Gi samples", ItSampleCompression::it214, 0xFFFFFFFFu, -1},
        {"compressed, one block more than written", ItSampleCompression::it214, 0x8001, -1},
        {"compressed stereo, no second channel", ItSampleCompression::it214, 100, 0x0D},
        {"compressed 16-bit, blocks too short", ItSampleCompression::it214, 100, 0x0B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_modules::ItWriter it = it_with_sample(100, c.compression);
        it.sample(1).length_field = c.length;
        if (c.flags >= 0) it.sample(1).flags = c.flags;
        LoadedModule m;
        EXPECT_EQ(m.load_it(it.bytes()), 0);
        EXPECT_EQ(m->samples[0], nullptr);
    }
}

TEST(HostileModules, ItCompressedStreamsThatLieAreRefused) {
    // The first block's bit string is patched: its first code asks for
    // width 256 (9 bits 1); or the block's byte count is cut to what holds
    // one bit per sample, so that its codes run out.
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        test_modules::ItWriter it = it_with_sample(3000, test_modules::ItSampleCompression::it214);
        it.sample(1).sixteen_bit = bits == 16;
        const test_modules::ItLayout l = it.layout();
        const std::size_t block = l.sample_data[0];
        std::string wide = it.bytes();
        put_u8(wide, block + 2, 0xFF);
        put_u8(wide, block + 3, bits == 8 ? 0x01 : 0xFF);
        put_u8(wide, block + 4, bits == 8 ? 0 : 0x01);
        LoadedModule m;
        EXPECT_EQ(m.load_it(wide), 0);
        std::string short_block = it.bytes();
        put_u16le(short_block, block, 3000 / 8 + 1);
        EXPECT_EQ(m.load_it(short_block), 0);
        EXPECT_EQ(m->samples[0], nullptr);
    }
}

TEST(HostileModules, ItPatternCellsAreBounded) {
    // 256 patterns of 65535 rows: a few kilobytes of file, 5 GiB of cells.
    test_modules::ItWriter it;
    for (int p = 0; p < 256; ++p) it.pattern(p, 65535).raw_packed = std::string("\x80\x01\x00", 3);
    it.pattern(0).raw_packed = std::string("\xC0\x01\x10", 3);  // channel 64
    LoadedModule m;
    EXPECT_EQ(m.load_it(it.bytes()), 0);
    EXPECT_EQ(m->patterns[0], nullptr);

    // An order list that names every pattern the file lacks, with a cell in
    // channel 64: 254 empty patterns of 64 rows of 64 channels.
    test_modules::ItWriter orders;
    std::vector<std::uint8_t> list;
    for (int p = 0; p < 254; ++p) list.push_back(static_cast<std::uint8_t>(p));
    orders.orders(list);
    orders.pattern(0).cell(0, 63, {test_modules::it_note("C-5")});
    ASSERT_EQ(m.load_it(orders.bytes()), 1);
    EXPECT_EQ(m->pattern_count, 254);
    EXPECT_EQ(m->channel_count, 64);
    trk_test::expect_mixable(*m);
}

TEST(HostileModules, ItSamplesLongerThanPositionsCanAddressAreCut) {
    using test_modules::ItSampleCompression;
    const std::size_t n = static_cast<std::size_t>(trk::MAX_SAMPLE_LENGTH) + 1000;
    for (ItSampleCompression compression : {ItSampleCompression::none, ItSampleCompression::it214}) {
        SCOPED_TRACE(compression == ItSampleCompression::none ? "plain" : "compressed");
        test_modules::ItWriter it = it_with_sample(n, compression);
        it.sample(1).loop(100, static_cast<std::uint32_t>(n), true).sustain(0xFFFFFFF0u, 0xFFFFFFFFu);
        LoadedModule m;
        ASSERT_EQ(m.load_it(it.bytes()), 1);
        const trk::Sample* s = m.it_sample(1);
        EXPECT_EQ(s->it.file_length, trk::MAX_SAMPLE_DATA);
        EXPECT_EQ(s->it.loop_end, trk::MAX_SAMPLE_DATA);
        EXPECT_EQ(s->it.flags, trk::IT_SAMPLE_LOOP | trk::IT_SAMPLE_PING_PONG);  // the sustain loop lies beyond
        EXPECT_EQ(s->loop_start + s->loop_length, trk::MAX_SAMPLE_DATA);
        const int last = static_cast<int>((trk::MAX_SAMPLE_DATA - 1) % 200) - 100;
        EXPECT_EQ(values(s, trk::MAX_SAMPLE_DATA - 1, 1)[0], last);
        trk_test::expect_mixable(*m);
    }
}

TEST(HostileModules, ItSamplesSharingTheirDataAreBoundedByTheFile) {
    // A million samples of silence compress to one bit each, 128 KiB; 255
    // sample headers could point at them and ask for 255 million samples.
    // One of them loads; the file cannot hold two.
    const std::size_t n = static_cast<std::size_t>(trk::MAX_SAMPLE_DATA);
    test_modules::ItWriter it;
    it.sample(1, std::vector<int>(n, 0)).compression = test_modules::ItSampleCompression::it214;
    LoadedModule m;
    ASSERT_EQ(m.load_it(it.bytes()), 1);
    EXPECT_EQ(m.it_sample(1)->it.file_length, trk::MAX_SAMPLE_DATA);

    for (int k = 2; k <= 255; ++k) it.sample(k).has_data = false;
    const test_modules::ItLayout l = it.layout();
    std::string shared = it.bytes();
    for (int k = 1; k < 255; ++k) {
        const std::size_t header = l.samples[static_cast<std::size_t>(k)];
        shared.replace(header, 0x50, shared.substr(l.samples[0], 0x50));
    }
    EXPECT_EQ(m.load_it(shared), 0);
    EXPECT_EQ(m->samples[0], nullptr);
}

}  // namespace
