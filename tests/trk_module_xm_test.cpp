// The XM loader: header checks, packed patterns, instruments with their
// envelopes and note maps, delta-coded samples and their layout.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "module_writer.h"
#include "trk_module_helpers.h"

using test_modules::ENVELOPE_LOOP_BIT;
using test_modules::ENVELOPE_ON_BIT;
using test_modules::ENVELOPE_SUSTAIN_BIT;
using test_modules::note;
using test_modules::put_u16le;
using test_modules::put_u32le;
using test_modules::put_u8;
using test_modules::XmCell;
using test_modules::XmPacking;
using test_modules::XmSample;
using test_modules::XmWriter;
using trk_test::LoadedModule;
using trk_test::values;

namespace {

// One pattern with a note and one instrument with one 8-bit sample.
XmWriter small_xm() {
    // The argument is the channel count, so a row of this module has four cells.
    XmWriter xm(4);
    // Cells are addressed by row, then channel, and their fields run note, instrument, volume,
    // effect, parameter. Tests that look for C-4 in row 0, channel 0 rely on this cell.
    xm.pattern(0, 16).cell(0, 0, {note("C-4"), 1, 0x40, 0xA, 0x04});
    // The writer numbers instruments from 1, while the loaded model keeps them from index 0, so
    // this one arrives as instruments[0].
    xm.instrument(1).add_sample(XmSample::pcm8({0, 10, 20, 30}));
    return xm;
}

// Each case patches one field of an otherwise good file at its fixed little-endian offset, so a
// refusal can only come from that field. Limits are tried on both sides where it matters: song
// length 256 fills the order list and loads, 257 does not.
TEST(XmLoader, HeaderAcceptAndRefuseTable) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> change;
        int result;
    };
    // The header size counts from offset 60, so the usual 276 puts the first pattern at 336. That
    // is why a file cut to exactly 336 bytes is refused too: its header is whole but the promised
    // pattern is gone. The wrapping case adds 60 to 0xFFFFFFF0, which in 32 bits gives 44, an
    // offset that would look as if it lay inside the file.
    const Case cases[] = {
        {"unchanged", [](std::string&) {}, 1},
        {"version 0x0103", [](std::string& b) { put_u16le(b, 58, 0x0103); }, 1},
        {"version 0x0102", [](std::string& b) { put_u16le(b, 58, 0x0102); }, 0},
        {"id text", [](std::string& b) { b[9] = 'm'; }, 0},
        {"byte 16 of the id text is free", [](std::string& b) { b[16] = 'x'; }, 1},
        {"marker", [](std::string& b) { put_u8(b, 37, 0x1B); }, 0},
        {"song length 0", [](std::string& b) { put_u16le(b, 64, 0); }, 0},
        {"song length 256", [](std::string& b) { put_u16le(b, 64, 256); }, 1},
        {"song length 257", [](std::string& b) { put_u16le(b, 64, 257); }, 0},
        {"channels 0", [](std::string& b) { put_u16le(b, 68, 0); }, 0},
        {"channels 65", [](std::string& b) { put_u16le(b, 68, 65); }, 0},
        {"patterns 0", [](std::string& b) { put_u16le(b, 70, 0); }, 0},
        {"patterns 257", [](std::string& b) { put_u16le(b, 70, 257); }, 0},
        {"instruments 0", [](std::string& b) { put_u16le(b, 72, 0); }, 0},
        {"instruments 129", [](std::string& b) { put_u16le(b, 72, 129); }, 0},
        {"header size past the end", [](std::string& b) { put_u32le(b, 60, static_cast<std::uint32_t>(b.size())); }, 0},
        {"header size wraps 32 bits", [](std::string& b) { put_u32le(b, 60, 0xFFFFFFF0u); }, 0},
        {"cut to 336 bytes", [](std::string& b) { b.resize(336); }, 0},
        {"cut to 335 bytes", [](std::string& b) { b.resize(335); }, 0},
        {"cut to 59 bytes", [](std::string& b) { b.resize(59); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes are built afresh for each case, so one case's change can't leak into the next.
        std::string bytes = small_xm().bytes();
        c.change(bytes);
        LoadedModule m;
        EXPECT_EQ(m.load(bytes), c.result);
        EXPECT_EQ(m->kind, c.result ? trk::MODULE_XM : trk::MODULE_NONE);
        // A refusal must also leave the model empty, without a half-built pattern or instrument.
        if (!c.result) {
            EXPECT_EQ(m->patterns[0], nullptr);
            EXPECT_EQ(m->instruments[0], nullptr);
        }
    }
}

TEST(XmLoader, CopiesTheDescription) {
    XmWriter xm = small_xm();
    // Each setting gets its own value, so a field read from a neighbour's offset would show up
    // below.
    xm.name("song name").tracker("some tracker").version(0x0104).flags(0).speed(3).tempo(140);
    // Three orders make position 2 the last valid restart position, so it is kept as given.
    xm.orders({0, 0, 0}).restart_position(2);
    LoadedModule m;
    ASSERT_EQ(m.load(xm.bytes()), 1);
    // The length is given explicitly because the text is compared as 17 characters, without
    // counting on a terminating zero after them.
    EXPECT_EQ(std::string(m->id_text, 17), "Extended Module: ");
    EXPECT_STREQ(m->module_name, "song name");
    EXPECT_STREQ(m->tracker_name, "some tracker");
    EXPECT_EQ(m->id_byte, 0x1A);
    EXPECT_EQ(m->version, 0x0104);
    // 276 is 20 bytes of fields from offset 60 to 80, plus the 256-byte order list.
    EXPECT_EQ(m->header_size, 276);
    EXPECT_EQ(m->song_length, 3);
    EXPECT_EQ(m->restart_position, 2);
    EXPECT_EQ(m->channel_count, 4);
    EXPECT_EQ(m->pattern_count, 1);
    EXPECT_EQ(m->instrument_count, 1);
    EXPECT_EQ(m->flags, 0);
    EXPECT_EQ(m->initial_speed, 3);
    EXPECT_EQ(m->initial_tempo, 140);
    EXPECT_EQ(m->orders[2], 0);

    // Speed and tempo 0 are taken as read (playback chooses what to do).
    xm.speed(0).tempo(0).flags(1);
    // Loading again into the same object replaces the first model, so these values come from the
    // second file.
    ASSERT_EQ(m.load(xm.bytes()), 1);
    EXPECT_EQ(m->initial_speed, 0);
    EXPECT_EQ(m->initial_tempo, 0);
    EXPECT_EQ(m->flags, 1);
}

TEST(XmLoader, PatternsStartWhereTheHeaderSizeSays) {
    XmWriter xm = small_xm();
    // The first pattern now starts at 60 + 300 = 360. A loader that always went to 336 would take
    // the extra bytes for a pattern header.
    xm.header_size(300);  // 24 bytes of something after the order list
    LoadedModule m;
    ASSERT_EQ(m.load(xm.bytes()), 1);
    EXPECT_EQ(m.cell(0, 0, 0).note, note("C-4"));
}

TEST(XmLoader, UnpacksEveryCellForm) {
    // 0x80 is an empty cell; 0x83 0x31 0x02 gives note and instrument only;
    // a byte below 0x80 is a note followed by four more fields.
    const std::string packed = std::string("\x80", 1) + "\x83\x31\x02" + "\x30\x01\x10\x0F\x06" + "\x98\x0C\x40" +
                               std::string("\x94\xFF\x00", 3) + std::string("\x00\x00\x00\x00\x00", 5);
    XmWriter xm = small_xm();
    // The raw bytes take the place of the cells set by small_xm, so its C-4 is gone and the first
    // cell reads as empty. In a flag byte the low five bits announce note, instrument, volume,
    // effect and parameter, lowest bit first: 0x98 has bits 8 and 16, so effect 0x0C and parameter
    // 0x40 follow. 0x94 has bits 4 and 16, so volume 0xFF and parameter 0 follow.
    xm.pattern(0).raw_packed = packed;
    LoadedModule m;
    ASSERT_EQ(m.load(xm.bytes()), 1);
    // This helper takes channel before row, the reverse of m.cell, which takes pattern, row,
    // channel.
    auto expect_cell = [&](int channel, int row, std::vector<int> fields) {
        const trk::PatternCell& c = m.cell(0, row, channel);
        EXPECT_EQ((std::vector<int>{c.note, c.instrument, c.volume, c.effect, c.param}), fields)
            << "row " << row << " channel " << channel;
    };
    // Cells fill a row channel by channel. With four channels the fifth packed cell, the one with
    // volume 0xFF, is therefore row 1, channel 0.
    expect_cell(0, 0, {0, 0, 0, 0, 0});
    expect_cell(1, 0, {0x31, 2, 0, 0, 0});
    expect_cell(2, 0, {0x30, 1, 0x10, 0x0F, 0x06});
    expect_cell(3, 0, {0, 0, 0, 0x0C, 0x40});
    expect_cell(0, 1, {0, 0, 0xFF, 0, 0});
    expect_cell(1, 1, {0, 0, 0, 0, 0});
    // The six cells take 1 + 3 + 5 + 3 + 3 + 5 = 20 bytes. The pattern has 16 rows of four cells,
    // so the data ends long before the pattern does, and the load still succeeds.
    EXPECT_EQ(m->patterns[0]->packed_size, static_cast<int>(packed.size()));
}

// The three packings differ in bytes but must decode to the same fields, so each model is
// flattened to a list of five numbers per cell and the lists are compared.
TEST(XmLoader, EveryPackingOfTheSameCellsGivesTheSameModel) {
    std::vector<std::vector<int>> seen;
    for (XmPacking packing : {XmPacking::usual, XmPacking::always_flagged, XmPacking::never}) {
        XmWriter xm(3);
        auto& p = xm.pattern(0, 5);
        p.packing = packing;
        // The last cell holds instrument 127 and volume and parameter 0xFF. Field bytes with the
        // top bit set must be taken as values, not as the flag byte of a new cell.
        p.cell(0, 0, {note("C-4"), 1, 0x40, 0xA, 0x04})
            .cell(1, 2, {test_modules::KEY_OFF, 0, 0, 0, 0})
            .cell(4, 1, {0, 0, 0, 0x0F, 0x7D})
            .cell(4, 2, {note("B-7"), 0x80 - 1, 0xFF, 35, 0xFF});
        xm.instrument(1);
        LoadedModule m;
        ASSERT_EQ(m.load(xm.bytes()), 1);
        std::vector<int> all;
        // The index runs row by row with three channels: cell 14 is row 4, channel 2.
        for (int i = 0; i < 5 * 3; ++i) {
            const trk::PatternCell& c = m.cell(0, i / 3, i % 3);
            all.insert(all.end(), {c.note, c.instrument, c.volume, c.effect, c.param});
        }
        seen.push_back(all);
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);
    // Equal lists alone would also pass if each packing decoded to nothing, so two notes are
    // checked by number. Index (4 * 3 + 2) * 5 = 70 is the note of row 4, channel 2, where B-7 is
    // 96.
    EXPECT_EQ(seen[0][(4 * 3 + 2) * 5], 96);
    // Index (1 * 3 + 2) * 5 = 25 is the note of row 1, channel 2, where key-off is stored as 97,
    // one above the highest note.
    EXPECT_EQ(seen[0][(1 * 3 + 2) * 5], 97);
}

// The length field is stored in the model as read, but the packed data is looked for right after
// the nine header bytes whatever it says. Using it as a distance would lose the cells for 5, 20
// and 0xFFFFFFFF.
TEST(XmLoader, PatternHeaderLengthDoesNotMoveThePackedData) {
    for (std::uint32_t length : {5u, 9u, 20u, 0xFFFFFFFFu}) {
        XmWriter xm = small_xm();
        xm.pattern(0).header_length = length;
        // A second pattern shows that the position after the first one is right as well. Its cell
        // is in the last row and last channel, so the cell layout is tested to its end.
        xm.pattern(1, 2).cell(1, 3, {note("D-5"), 0, 0, 0, 0});
        LoadedModule m;
        ASSERT_EQ(m.load(xm.bytes()), 1) << length;
        EXPECT_EQ(m->patterns[0]->header_length, length);
        EXPECT_EQ(m.cell(0, 0, 0).note, note("C-4"));
        EXPECT_EQ(m.cell(1, 1, 3).note, note("D-5"));
    }
}

TEST(XmLoader, EmptyPatternsAndPatternsThatRefuse) {
    XmWriter xm(6);
    // 300 rows don't fit in a byte, so the row count must be read as a 16-bit number.
    xm.pattern(0, 300);  // no cells: packed size 0
    xm.instrument(1);
    LoadedModule m;
    ASSERT_EQ(m.load(xm.bytes()), 1);
    EXPECT_EQ(m->patterns[0]->rows, 300);
    EXPECT_EQ(m->patterns[0]->packed_size, 0);
    // A packed size of 0 still gives a full grid of 300 * 6 = 1800 cells, so code that reads a
    // cell needs no special case for an empty pattern.
    for (int i = 0; i < 300 * 6; ++i) ASSERT_EQ(m.cell(0, i / 6, i % 6).note, 0);
    // Slots from the pattern count upwards stay null.
    EXPECT_EQ(m->patterns[1], nullptr);
    trk_test::expect_mixable(*m);

    XmWriter zero_rows = small_xm();
    // No rows at all is an error, unlike no packed data.
    zero_rows.pattern(0).rows = 0;
    EXPECT_EQ(m.load(zero_rows.bytes()), 0);

    // The packed size says more than the file holds.
    XmWriter long_block = small_xm();
    // Without the sample, little more than a bare instrument header follows the pattern, far less
    // than the 1000 bytes promised next.
    long_block.instrument(1).samples.clear();
    long_block.pattern(0).packed_size = 1000;
    EXPECT_EQ(m.load(long_block.bytes()), 0);
    // A pattern header cut short: 336 bytes of header, 9 of pattern, 29 of instrument.
    const std::string plain = XmWriter(1).bytes();
    // The sizes are checked first because the cuts below are counted from them: 336 + 9 + 29 =
    // 374.
    ASSERT_EQ(plain.size(), 336u + 9u + 29u);
    EXPECT_EQ(m.load(plain), 1);
    EXPECT_EQ(m.load(plain.substr(0, 336 + 8)), 0);
    EXPECT_EQ(m.load(plain.substr(0, 336 + 9 + 28)), 0);
}

// An order entry may name a pattern that doesn't exist. The loader keeps the number, so whoever
// follows the order list must expect a null pattern.
TEST(XmLoader, OrderEntriesBeyondThePatternsFindNoPattern) {
    XmWriter xm = small_xm();
    xm.orders({0, 200, 0});
    LoadedModule m;
    ASSERT_EQ(m.load(xm.bytes()), 1);
    EXPECT_EQ(m->orders[1], 200);
    EXPECT_EQ(m->patterns[200], nullptr);
    // A restart position beyond the song would name no order position.
    xm.restart_position(3);
    // Three orders have positions 0 to 2, so 3 is out of range and becomes 0 instead of failing
    // the load.
    ASSERT_EQ(m.load(xm.bytes()), 1);
    EXPECT_EQ(m->restart_position, 0);
}

// The fields get differing values so that two swapped reads can't cancel out. 0x1234 and 0x5678
// also show the byte order.
TEST(XmLoader, ReadsInstrumentAndSampleHeaders) {
    XmWriter xm(2);
    auto& ins = xm.instrument(1);
    ins.name = "lead";
    ins.type = 7;
    ins.vibrato_type = 2;
    ins.vibrato_sweep = 3;
    ins.vibrato_depth = 4;
    ins.vibrato_rate = 5;
    ins.fadeout = 0x1234;
    ins.reserved = 0x5678;
    XmSample s = XmSample::pcm8({1, 2, 3});
    s.volume = 48;
    // Finetune and relative note are negative and must be read as signed bytes, while panning 200
    // must be read as unsigned, or it would come out as -56.
    s.finetune = -100;
    s.panning = 200;
    s.relative_note = -12;
    s.reserved = 9;
    s.name = "twenty-two characters";
    ins.add_sample(s);
    LoadedModule m;
    ASSERT_EQ(m.load(xm.bytes()), 1);
    const trk::Instrument* i = m->instruments[0];
    EXPECT_EQ(i->header_size, 263);
    EXPECT_STREQ(i->name, "lead");
    EXPECT_EQ(i->type, 7);
    EXPECT_EQ(i->sample_count, 1);
    EXPECT_EQ(i->sample_header_size, 40);
    EXPECT_EQ(i->vibrato_type, 2);
    EXPECT_EQ(i->vibrato_sweep, 3);
    EXPECT_EQ(i->vibrato_depth, 4);
    EXPECT_EQ(i->vibrato_rate, 5);
    EXPECT_EQ(i->fadeout, 0x1234);
    EXPECT_EQ(i->reserved, 0x5678);
    // Called with the instrument number alone, the helper gives that instrument's first sample.
    const trk::Sample* smp = m.sample(1);
    EXPECT_EQ(smp->volume, 48);
    EXPECT_EQ(smp->finetune, -100);
    EXPECT_EQ(smp->panning, 200);
    EXPECT_EQ(smp->relative_note, -12);
    EXPECT_EQ(smp->reserved, 9);
    // Type 0 means 8-bit data without a loop.
    EXPECT_EQ(smp->type, 0);
    EXPECT_STREQ(smp->name, "twenty-two characters");
}

TEST(XmLoader, InstrumentsWithoutSamplesOccupyOnlyTheirHeaderSize) {
    XmWriter xm(2);
    xm.instrument(1).name = "empty";
    xm.instrument(1).header_size = 40;  // 11 bytes after the 29 that are read
    // This instrument is found only if the loader moves on by the declared 40 bytes. Moving on by
    // the 29 it read would start the next header inside the leftover bytes.
    xm.instrument(2).add_sample(XmSample::pcm8({7, 8}));
    // With the whole map at 0, each note plays the first sample, so even the last note, 95, must
    // point to it below.
    xm.instrument(2).sample_map.fill(0);
    LoadedModule m;
    ASSERT_EQ(m.load(xm.bytes()), 1);
    const trk::Instrument* empty = m->instruments[0];
    EXPECT_STREQ(empty->name, "empty");
    EXPECT_EQ(empty->sample_count, 0);
    // Without samples the note table must be null throughout, not left unset.
    for (int k = 0; k < trk::NOTE_COUNT; ++k) ASSERT_EQ(empty->note_samples[k], nullptr);
    EXPECT_EQ(m.sample(1), nullptr);
    EXPECT_EQ(values(m.sample(2), 0, 2), (std::vector<int>{7, 8}));
    EXPECT_EQ(m->instruments[1]->note_samples[95], m.sample(2));
}

TEST(XmLoader, RefusesBadInstrumentHeaders) {
    struct Case {
        const char* what;
        std::function<void(XmWriter&)> change;
    };
    // An instrument has at most 16 samples, so 17 is the first count to refuse. The sizes of
    // 0x7FFFFFFF would carry the read position far past the file if they were added unchecked.
    const Case cases[] = {
        {"17 samples", [](XmWriter& xm) { xm.instrument(1).sample_count = 17; }},
        {"instrument header past the end", [](XmWriter& xm) { xm.instrument(1).header_size = 0x7FFFFFFF; }},
        {"sample header size past the end", [](XmWriter& xm) { xm.instrument(1).sample_header_size = 0x7FFFFFFF; }},
        {"header cut after 28 bytes",
         [](XmWriter& xm) {
             // With no samples only the short 29-byte header is needed, so a declared size of 28
             // is one byte too few.
             xm.instrument(1).samples.clear();
             xm.instrument(1).header_size = 28;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XmWriter xm = small_xm();
        c.change(xm);
        LoadedModule m;
        EXPECT_EQ(m.load(xm.bytes()), 0);
    }
    // A full header (243 bytes) must be there when the instrument has samples.
    XmWriter xm(1);
    // An empty sample adds a 40-byte header and no data, so the file can end right after that
    // header.
    xm.instrument(1).add_sample(XmSample::pcm8({}));
    xm.instrument(1).header_size = 243;
    std::string bytes = xm.bytes();
    // 336 header, 9-byte empty pattern, then the instrument: keep 242 of it.
    bytes.resize(336 + 9 + 242);
    LoadedModule m;
    EXPECT_EQ(m.load(bytes), 0);
    bytes = xm.bytes();
    // This keeps the full instrument header and the sample header, 628 bytes in all. The sample's
    // length is 0, so no data is missing and the load succeeds.
    bytes.resize(336 + 9 + 243 + 40);
    EXPECT_EQ(m.load(bytes), 1);
}

// The loader interpolates between envelope points once, at load time, and stores one value per
// tick.
TEST(XmLoader, ExpandsEnvelopesIntoTickTables) {
    XmWriter xm(1);
    auto& ins = xm.instrument(1);
    ins.add_sample(XmSample::pcm8({1}));
    ins.volume_envelope = {{{0, 64}, {10, 0}}, ENVELOPE_ON_BIT};
    // After the points come flags, sustain point, loop start and loop end, the last three as point
    // numbers.
    ins.panning_envelope = {{{0, 0}, {4, 64}, {8, 32}}, ENVELOPE_ON_BIT | ENVELOPE_SUSTAIN_BIT, 1, 0, 2};
    LoadedModule m;
    ASSERT_EQ(m.load(xm.bytes()), 1);
    const trk::Instrument* i = m->instruments[0];
    const std::vector<int> down(i->volume_table, i->volume_table + 11);
    // The change from a segment's first point is rounded towards zero. At tick 3 that is -64 * 3 /
    // 10 = -19.2, taken as -19, so the value is 64 - 19 = 45.
    EXPECT_EQ(down, (std::vector<int>{64, 58, 52, 45, 39, 32, 26, 20, 13, 7, 0}));
    // After the last point its value is held to the end of the table.
    for (int t = 10; t < trk::ENVELOPE_TICKS; ++t) ASSERT_EQ(i->volume_table[t], 0) << t;
    const std::vector<int> pan(i->panning_table, i->panning_table + 9);
    // The first segment rises by 64 / 4 = 16 a tick and the second falls by 32 / 4 = 8 a tick.
    EXPECT_EQ(pan, (std::vector<int>{0, 16, 32, 48, 64, 56, 48, 40, 32}));
    EXPECT_EQ(i->panning_table[324], 32);
    EXPECT_EQ(i->volume_point_count, 2);
    EXPECT_EQ(i->panning_point_count, 3);
    // Point numbers became ticks: sustain point 1 is tick 4, loop 0..2 is 0..8.
    EXPECT_EQ(i->panning_sustain, 4);
    // The loop ends are turned into ticks even though the loop bit is off here.
    EXPECT_EQ(i->panning_loop_start, 0);
    EXPECT_EQ(i->panning_loop_end, 8);
    EXPECT_EQ(i->panning_flags, ENVELOPE_ON_BIT | ENVELOPE_SUSTAIN_BIT);
}

TEST(XmLoader, EnvelopeEdgeCases) {
    XmWriter xm(1);
    // One point only: that point's value on every tick (trackers play such
    // an instrument at the point's level).
    auto& single = xm.instrument(1);
    single.add_sample(XmSample::pcm8({1}));
    single.volume_envelope = {{{0, 48}}, ENVELOPE_ON_BIT};
    // The point lies at tick 7, yet ticks 0 to 6 must have its value as well.
    single.panning_envelope = {{{7, 12}}, ENVELOPE_ON_BIT};
    // Loop start and end on two points with the same tick lose the loop
    // bit; points past tick 324 or value 255 are clamped; counts above 12
    // and point numbers above 11 are clamped.
    auto& odd = xm.instrument(2);
    odd.add_sample(XmSample::pcm8({1}));
    // Loop points 1 and 2 both sit on tick 5, so the loop would have no length. The last point,
    // tick 400 with value 300, becomes tick 324 with value 255.
    odd.volume_envelope = {{{0, 10}, {5, 20}, {5, 30}, {400, 300}}, ENVELOPE_ON_BIT | ENVELOPE_LOOP_BIT, 0, 1, 2};
    odd.panning_envelope.points.assign(12, {0, 0});
    // Point k sits at tick k * 10 with value k, so the last one, point 11, is tick 110 with value
    // 11.
    for (int k = 0; k < 12; ++k) odd.panning_envelope.points[k] = {k * 10, k};
    // The count 20 is cut to 12 and the sustain point 15 to 11, which then converts to tick 110.
    // The clamping has to come before the lookup, or point 15 would be read from beyond the list.
    odd.panning_envelope.point_count = 20;
    odd.panning_envelope.sustain = 15;
    odd.panning_envelope.flags = ENVELOPE_ON_BIT;
    // Envelope off: no table, point numbers stay numbers.
    auto& off = xm.instrument(3);
    off.add_sample(XmSample::pcm8({1}));
    // Converted, sustain point 1 would have become tick 10. The checks below expect it to stay 1.
    off.volume_envelope = {{{0, 64}, {10, 0}}, 0, 1, 0, 1};
    LoadedModule m;
    ASSERT_EQ(m.load(xm.bytes()), 1);

    const trk::Instrument* a = m->instruments[0];
    for (int t = 0; t < trk::ENVELOPE_TICKS; ++t) {
        ASSERT_EQ(a->volume_table[t], 48) << t;
        ASSERT_EQ(a->panning_table[t], 12) << t;
    }

    const trk::Instrument* b = m->instruments[1];
    // Only the loop bit is dropped; the envelope stays on.
    EXPECT_EQ(b->volume_flags, ENVELOPE_ON_BIT);
    EXPECT_EQ(b->volume_loop_start, 5);
    EXPECT_EQ(b->volume_loop_end, 5);
    EXPECT_EQ(b->volume_points[3].tick, 324);
    EXPECT_EQ(b->volume_points[3].value, 255);
    EXPECT_EQ(b->volume_table[0], 10);
    EXPECT_EQ(b->volume_table[5], 30);    // the zero-length segment 5..5 is skipped
    EXPECT_EQ(b->volume_table[324], 255);
    // The segment from tick 5 to 324 is 319 ticks long and rises by 225. Tick 5 + 159 = 164
    // therefore has 30 + 35775 / 319 = 30 + 112 = 142.
    EXPECT_EQ(b->volume_table[5 + 319 / 2], 30 + (159 * 225) / 319);
    EXPECT_EQ(b->panning_point_count, 12);
    EXPECT_EQ(b->panning_sustain, 110);  // point 11
    EXPECT_EQ(b->panning_table[110], 11);
    EXPECT_EQ(b->panning_table[324], 11);

    const trk::Instrument* c = m->instruments[2];
    for (int t = 0; t < trk::ENVELOPE_TICKS; ++t) ASSERT_EQ(c->volume_table[t], 0) << t;
    EXPECT_EQ(c->volume_sustain, 1);
    EXPECT_EQ(c->volume_loop_end, 1);
}

// Each stored value is the difference from the one before, so decoding is a running sum that wraps
// at the sample's own width, 8 or 16 bits.
TEST(XmLoader, DecodesDeltaCodedSamples) {
    XmWriter xm(1);
    auto& ins = xm.instrument(1);
    XmSample words;
    words.sixteen_bit = true;
    // The words are little-endian: E8 03 is 0x03E8 = 1000, and 30 F8 is 0xF830, which is -2000 as
    // a signed word. The sums are 1000, 1500 and -500.
    words.raw_data = std::string("\xE8\x03\xF4\x01\x30\xF8", 6);  // deltas 1000, 500, -2000
    ins.add_sample(words);
    XmSample bytes8;
    bytes8.raw_data = std::string("\x7F\x02\x80\xFF", 4);  // 127, +2 wraps to -127, -128 wraps, -1
    ins.add_sample(bytes8);
    XmSample odd = XmSample::pcm16({300, -300, 7});
    odd.raw_data = odd.stored_data() + "\x55";  // 7 bytes: the last one is ignored
    ins.add_sample(odd);
    // The step from -32768 to 32767 is 65535, which doesn't fit in a signed word and is stored as
    // -1. Only a wrapping sum brings the original back.
    ins.add_sample(XmSample::pcm16({-32768, 32767, 0, 12345}));
    LoadedModule m;
    ASSERT_EQ(m.load(xm.bytes()), 1);
    const trk::Sample* a = m.sample(1, 0);
    EXPECT_EQ(a->play_flags, trk::SAMPLE_READY | trk::SAMPLE_16BIT);
    EXPECT_EQ(values(a, 0, 3), (std::vector<int>{1000, 1500, -500}));
    // Length is counted in samples, not bytes. A sample without a loop gets 255 more values after
    // its own, so three samples become 258.
    EXPECT_EQ(a->length, 3 + 255);
    EXPECT_EQ(values(m.sample(1, 1), 0, 4), (std::vector<int>{127, -127, 1, 0}));
    const trk::Sample* c = m.sample(1, 2);
    EXPECT_EQ(c->length, 3 + 255);
    EXPECT_EQ(values(c, 0, 4), (std::vector<int>{300, -300, 7, 7}));  // tail starts from 7
    EXPECT_EQ(values(m.sample(1, 3), 0, 4), (std::vector<int>{-32768, 32767, 0, 12345}));
    trk_test::expect_mixable(*m);
}

// The loader stores a ping-pong loop as a forward loop twice as long, with the reversed half
// written out after the first. A looped sample ends where its loop ends, and the value just past
// that end repeats the loop's first value.
TEST(XmLoader, LaysOutLoopsAndUnrollsPingPong) {
    XmWriter xm(1);
    auto& ins = xm.instrument(1);
    // The arguments of loop are type, start and length, in samples. The values 99 and 98 lie after
    // the loop and are dropped.
    ins.add_sample(XmSample::pcm8({5, 10, 20, 30, 99, 98})).loop(2, 1, 3);   // ping-pong over 10, 20, 30
    ins.add_sample(XmSample::pcm16({5, 1000, 2000, 3000})).loop(2, 1, 3);    // the same, 16-bit
    ins.add_sample(XmSample::pcm8({1, 2, 3, 4, 5, 6})).loop(1, 2, 3);        // forward over 3, 4, 5
    ins.add_sample(XmSample::pcm16({1, 2, 3, 4, 5, 6})).loop(1, 0, 6);       // forward to the end
    ins.add_sample(XmSample::pcm8({1, 2, 3, 4})).loop(1, 2, 0);              // no loop length: none
    ins.add_sample(XmSample::pcm8({1, 2, 3, 4})).loop(3, 0, 4);              // type 3 is ping-pong too
    XmSample one_byte_loop = XmSample::pcm16({1, 2, 3, 4});
    one_byte_loop.loop(1, 0, 0);
    // The file gives loop lengths in bytes. For 16-bit data 1 / 2 rounds down to 0, so the sample
    // counts as unlooped, though its type asks for a loop.
    one_byte_loop.loop_length_bytes = 1;  // half a sample: no loop after halving
    ins.add_sample(one_byte_loop);
    ins.add_sample(XmSample::pcm8({}));  // length 0: no data
    LoadedModule m;
    ASSERT_EQ(m.load(xm.bytes()), 1);

    const trk::Sample* pp8 = m.sample(1, 0);
    EXPECT_EQ(pp8->play_flags, trk::SAMPLE_READY | trk::SAMPLE_LOOPED);
    EXPECT_EQ(pp8->loop_start, 1);
    EXPECT_EQ(pp8->loop_length, 6);
    // One value before the loop plus the unrolled 2 * 3 makes 7. The eighth value read below is
    // the repeated loop start, 10.
    EXPECT_EQ(pp8->length, 7);
    EXPECT_EQ(values(pp8, 0, 8), (std::vector<int>{5, 10, 20, 30, 30, 20, 10, 10}));
    const trk::Sample* pp16 = m.sample(1, 1);
    EXPECT_EQ(pp16->play_flags, trk::SAMPLE_READY | trk::SAMPLE_LOOPED | trk::SAMPLE_16BIT);
    EXPECT_EQ(pp16->loop_start, 1);
    // The loop counts in samples here too: the three looped words become 6, the same as in the
    // 8-bit case.
    EXPECT_EQ(pp16->loop_length, 6);
    EXPECT_EQ(values(pp16, 0, 8), (std::vector<int>{5, 1000, 2000, 3000, 3000, 2000, 1000, 1000}));

    const trk::Sample* fwd = m.sample(1, 2);
    EXPECT_EQ(fwd->length, 5);
    // The loop covers 3, 4, 5, so the sixth value is 3 again and the original 6 is gone.
    EXPECT_EQ(values(fwd, 0, 6), (std::vector<int>{1, 2, 3, 4, 5, 3}));
    const trk::Sample* whole = m.sample(1, 3);
    EXPECT_EQ(whole->length, 6);
    EXPECT_EQ(whole->loop_length, 6);
    EXPECT_EQ(values(whole, 6, 1)[0], 1);

    const trk::Sample* none = m.sample(1, 4);
    EXPECT_EQ(none->play_flags, trk::SAMPLE_READY);
    // The loop bits of the type are cleared as well, so type and play flags agree that there is no
    // loop.
    EXPECT_EQ(none->type & 3, 0);
    EXPECT_EQ(none->length, 4 + 255);
    // The loop covers the whole sample, so its four values unroll to 8.
    EXPECT_EQ(m.sample(1, 5)->loop_length, 8);
    EXPECT_EQ(values(m.sample(1, 5), 0, 9), (std::vector<int>{1, 2, 3, 4, 4, 3, 2, 1, 1}));
    const trk::Sample* half = m.sample(1, 6);
    EXPECT_EQ(half->play_flags, trk::SAMPLE_READY | trk::SAMPLE_16BIT);
    EXPECT_EQ(half->length, 4 + 255);
    const trk::Sample* empty = m.sample(1, 7);
    // An empty sample has a record but no data and no ready flag, so code must check one of these
    // before reading values.
    EXPECT_EQ(empty->data, nullptr);
    EXPECT_EQ(empty->play_flags, 0);
    trk_test::expect_mixable(*m);
}

TEST(XmLoader, RefusesLoopsPastTheEndAndMissingData) {
    {
        XmWriter xm(1);
        // Start 2 plus length 3 is 5, one past the four samples. The file is refused, not trimmed
        // to fit.
        xm.instrument(1).add_sample(XmSample::pcm8({1, 2, 3, 4})).loop(1, 2, 3);
        LoadedModule m;
        EXPECT_EQ(m.load(xm.bytes()), 0);
    }
    {
        XmWriter xm(1);
        xm.instrument(1).add_sample(XmSample::pcm8({1, 2, 3, 4}));
        // The second sample is the last thing in the file, so dropping one byte below leaves
        // exactly its data one byte short.
        xm.instrument(1).add_sample(XmSample::pcm8({1, 2, 3, 4}));
        const std::string bytes = xm.bytes();
        LoadedModule m;
        EXPECT_EQ(m.load(bytes.substr(0, bytes.size() - 1)), 0);
        // The same object loads the whole file after a refusal, so a failed load must not spoil
        // the next one.
        EXPECT_EQ(m.load(bytes), 1);
        // Bytes after the last instrument are ignored.
        EXPECT_EQ(m.load(bytes + "trailing bytes"), 1);
    }
}

TEST(XmLoader, NoteMapPointsIntoTheSampleTable) {
    XmWriter xm(1);
    // Only instrument 2 is filled in. Instrument 1 is then written as an empty one, which the last
    // check of this test confirms.
    auto& ins = xm.instrument(2);
    for (int k = 0; k < 3; ++k) ins.add_sample(XmSample::pcm8({k + 1}));
    // The map cycles through 0, 1, 2 and 3, but there are only three samples, so each fourth note
    // names one that doesn't exist and must get a null pointer.
    for (int n = 0; n < 96; ++n) ins.sample_map[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(n % 4);
    ins.sample_map[90] = 15;  // no such sample
    ins.sample_map[91] = 16;  // not a sample number
    ins.sample_map[92] = 255;
    LoadedModule m;
    ASSERT_EQ(m.load(xm.bytes()), 1);
    const trk::Instrument* i = m->instruments[1];
    EXPECT_EQ(i->note_samples[0], m.sample(2, 0));
    EXPECT_EQ(i->note_samples[1], m.sample(2, 1));
    EXPECT_EQ(i->note_samples[2], m.sample(2, 2));
    EXPECT_EQ(i->note_samples[3], nullptr);  // sample 3 of 3
    EXPECT_EQ(i->note_samples[90], nullptr);
    EXPECT_EQ(i->note_samples[91], nullptr);
    EXPECT_EQ(i->note_samples[92], nullptr);
    // The raw map keeps the number from the file. Only the pointer table is cleared, so playback
    // should go by the pointers.
    EXPECT_EQ(i->sample_map[92], 255);
    EXPECT_EQ(m->instruments[0]->sample_count, 0);
}

// The first module is made larger than the second in patterns, instruments and samples per
// instrument, so anything not released would still be visible in slots the second load doesn't
// fill.
TEST(XmLoader, ASecondLoadReleasesTheFirstModule) {
    XmWriter xm(1);
    for (int p = 0; p < 5; ++p) xm.pattern(p, 4);
    // Forty instruments go past the 31 of the MOD that follows, so slot 31 must turn null.
    for (int i = 1; i <= 40; ++i) xm.instrument(i).add_sample(XmSample::pcm8({1}));
    xm.instrument(40).add_sample(XmSample::pcm8({2}));
    LoadedModule m;
    ASSERT_EQ(m.load(xm.bytes()), 1);
    // This makes sure the slot was filled in the first place; otherwise finding it null later
    // would prove nothing.
    ASSERT_NE(m.sample(40, 1), nullptr);
    test_modules::ModWriter mod;
    ASSERT_EQ(m.load(mod.bytes()), 1);
    EXPECT_EQ(m->kind, trk::MODULE_MOD);
    EXPECT_EQ(m->patterns[1], nullptr);
    EXPECT_EQ(m->instruments[31], nullptr);
    EXPECT_EQ(m.sample(40, 0), nullptr);
    EXPECT_EQ(m.sample(40, 1), nullptr);
    EXPECT_EQ(m.sample(1, 1), nullptr);
    // And a failed load leaves nothing at all.
    EXPECT_EQ(m.load("nothing"), 0);
    EXPECT_EQ(m->kind, trk::MODULE_NONE);
    // The whole sample table is checked, not just the slots that either module used.
    for (const trk::Sample* s : m->samples) ASSERT_EQ(s, nullptr);
    EXPECT_EQ(m->patterns[0], nullptr);
    EXPECT_EQ(m->instruments[0], nullptr);
}

}  // namespace
