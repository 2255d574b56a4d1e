// The MOD loader: signatures, header and cell fields, periods to notes, the
// volume-column rewrite, sample layout and the files it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module_writer.h"
#include "trk_module_helpers.h"

using test_modules::ModCell;
using test_modules::ModWriter;
using trk_test::LoadedModule;
using trk_test::values;

namespace {

// One row of the signature table. The channel count fixes the size of a pattern row and the sample
// count fixes how many headers come before the order list, so a wrong value in either moves
// everything read after it.
struct SignatureCase {
    std::string text;
    int channels;
    int samples;
};

// Builds the table partly by loops, because the numbered families differ only in their digits:
// TDZ1 to TDZ9, 1CHN to 9CHN and 10CH to 32CH. Four spaces stand for a file without a usable
// signature, which is taken as 4 channels and 15 samples.
std::vector<SignatureCase> all_signatures() {
    std::vector<SignatureCase> list = {{"M.K.", 4, 31}, {"M!K!", 4, 31}, {"M&K!", 4, 31}, {"FLT4", 4, 31},
                                       {"FLT8", 4, 31}, {"N.T.", 4, 15}, {"CD81", 8, 31}, {"OKTA", 8, 31}};
    for (int n = 1; n <= 9; ++n) list.push_back({"TDZ" + std::to_string(n), n, 31});
    for (int n = 1; n <= 9; ++n) list.push_back({std::to_string(n) + "CHN", n, 31});
    for (int n = 10; n <= 32; ++n) list.push_back({std::to_string(n) + "CH", n, 31});
    list.push_back({"16CN", 16, 31});
    list.push_back({"32CN", 32, 31});
    list.push_back({"    ", 4, 15});
    return list;
}

TEST(ModLoader, AcceptsEverySignatureWithItsChannelAndSampleCount) {
    const auto list = all_signatures();
    // 8 fixed entries, 9 TDZ, 9 CHN, 23 CH and 3 added at the end make 52. A changed loop bound is
    // caught here instead of quietly dropping cases.
    ASSERT_EQ(list.size(), 52u);
    for (const SignatureCase& c : list) {
        SCOPED_TRACE("signature '" + c.text + "'");
        ModWriter mod(c.channels);
        mod.signature(c.text);
        mod.sample(1, {5, 6, 7, 8});
        // The first and the last cell of the pattern: the stride of a row is
        // the signature's channel count, and the data start after 15 or 31
        // sample headers.
        mod.cell(0, 0, 0, {428, 1, 0xC, 0x20});
        mod.cell(0, 63, c.channels - 1, {214, 1, 0xF, 0x03});
        LoadedModule m;
        ASSERT_EQ(m.load(mod.bytes()), 1);
        EXPECT_EQ(m->kind, trk::MODULE_MOD);
        EXPECT_EQ(m->channel_count, c.channels);
        EXPECT_EQ(m->instrument_count, c.samples);
        // Instruments are counted from 0, so the last one is at samples - 1 and the slot after it
        // must stay null. Only sample 1 was given data, which shows that empty samples get an
        // instrument too.
        EXPECT_NE(m->instruments[c.samples - 1], nullptr);
        EXPECT_EQ(m->instruments[c.samples], nullptr);
        EXPECT_NE(m.sample(c.samples), nullptr);
        // Halving a period raises the note by an octave: 428 gives 49 and 214 gives 61, twelve
        // higher.
        EXPECT_EQ(m.cell(0, 0, 0).note, 49);
        EXPECT_EQ(m.cell(0, 0, 0).effect, 0xC);
        EXPECT_EQ(m.cell(0, 63, c.channels - 1).note, 61);
        EXPECT_EQ(m.cell(0, 63, c.channels - 1).param, 0x03);
        EXPECT_EQ(values(m.sample(1), 0, 4), (std::vector<int>{5, 6, 7, 8}));
        trk_test::expect_mixable(*m);
    }
}

TEST(ModLoader, RefusesUnknownSignaturesAndShortFiles) {
    // Near misses on each side of the accepted set: wrong case, a changed last character, no match
    // at all, 33 channels where 32 is the limit, zero channels, and an FLT digit other than 4 or
    // 8.
    for (const char* text : {"m.k.", "M.K ", "XXXX", "33CH", "0CHN", "TDZ0", "FLT9"}) {
        SCOPED_TRACE(text);
        LoadedModule m;
        EXPECT_EQ(m.load(ModWriter().signature(text).bytes()), 0);
        EXPECT_EQ(m->kind, trk::MODULE_NONE);
    }
    LoadedModule m;
    EXPECT_EQ(m.load(""), 0);
    // 1084 bytes with "M.K." and all orders 0 still lack pattern 0.
    std::string bytes = ModWriter().bytes();
    // One pattern is 64 rows of 4 channels at 4 bytes a cell, 1024 bytes, and follows the 1084
    // bytes before it. The two cuts below remove the whole pattern and then just its last byte.
    // The same module object is reused, so a refused load must not spoil the next one.
    ASSERT_EQ(bytes.size(), 1084u + 1024u);
    EXPECT_EQ(m.load(bytes.substr(0, 1084)), 0);
    EXPECT_EQ(m.load(bytes.substr(0, bytes.size() - 1)), 0);
    EXPECT_EQ(m.load(bytes), 1);
}

TEST(ModLoader, FifteenSampleFilesStartTheirPatternsAfterTheOrderList) {
    ModWriter mod;
    mod.signature("N.T.");
    mod.cell(0, 0, 0, {856, 3, 0, 0});
    std::string bytes = mod.bytes();
    // 604 is 480 less than the 1084 of a 31-sample file: sixteen fewer headers of 30 bytes each.
    ASSERT_EQ(mod.pattern_data_offset(), 604u);
    // Checks the writer before the loader is asked. The second byte of a cell holds the low eight
    // bits of the period, so a mismatch here means the test file is wrong, not the reader.
    ASSERT_EQ(static_cast<unsigned char>(bytes[604 + 1]), 856 & 0xFF);
    LoadedModule m;
    ASSERT_EQ(m.load(bytes), 1);
    EXPECT_EQ(m.cell(0, 0, 0).note, 37);
    EXPECT_EQ(m.cell(0, 0, 0).instrument, 3);
}

TEST(ModLoader, PeriodsBecomeNotesByTheHalfwayRule) {
    struct Case {
        unsigned period;
        int note;
    };
    // The pairs sit on both sides of a boundary. Notes 25 and 26 have periods 1712 and 1616, with
    // 1664 halfway: 1664 still gives 25 and 1663 gives 26, so a tie goes to the lower note. Period
    // 0 means no note, anything above 1712 stays at 25, and 13 or less drops to 24.
    const Case cases[] = {
        {0, 0},     {4095, 25}, {1712, 25}, {1664, 25}, {1663, 26}, {856, 37}, {833, 37}, {832, 37},
        {831, 38},  {428, 49},  {214, 61},  {113, 72},  {57, 84},   {28, 96},  {27, 96},  {26, 97},
        {25, 98},   {24, 98},   {15, 106},  {14, 107},  {13, 24},   {1, 24},
    };
    for (const Case& c : cases) EXPECT_EQ(trk::mod_period_to_note(c.period), c.note) << "period " << c.period;
    // Every period that trackers write for the notes that play (up to 96)
    // comes back as its own note; below period 28 neighbours one apart
    // share a halfway point and fall one note low.
    for (int n = 25; n <= 96; ++n)
        EXPECT_EQ(trk::mod_period_to_note(static_cast<unsigned>(test_modules::mod_period(n))), n) << "note " << n;
}

// An instrument number that names a sample of the file also fills the volume column with 0x10 plus
// that sample's header volume. Zero in that column means no command, so the offset keeps "set
// volume 0" (0x10) distinct from it.
TEST(ModLoader, DecodesCellFieldsAndRewritesInstrumentsAsVolumeCommands) {
    ModWriter mod;
    mod.sample(1, {1, 2}).volume = 64;
    mod.sample(2, {1, 2}).volume = 0;
    mod.sample(0x1F, {}).volume = 250;  // an empty sample still has a header
    mod.cell(0, 0, 0, {1712, 1, 0xA, 0x04});
    mod.cell(0, 0, 1, {0, 2, 0x0, 0x00});
    mod.cell(0, 0, 2, {0, 0x1F, 0x3, 0x10});
    // Period and instrument are both split across the bytes of a cell, so values with their high
    // bits set show that the halves are joined correctly. Instrument 0xF5 is kept in the cell
    // although it matches no sample, and gets no volume command.
    mod.cell(0, 0, 3, {0xABC, 0xF5, 0xE, 0x61});  // instrument above 128
    mod.cell(0, 1, 0, {0, 0x20, 0, 0});           // 32: no such sample
    LoadedModule m;
    ASSERT_EQ(m.load(mod.bytes()), 1);
    const trk::PatternCell& a = m.cell(0, 0, 0);
    EXPECT_EQ(a.note, 25);
    EXPECT_EQ(a.instrument, 1);
    // 64 + 0x10 is 80, or 0x50.
    EXPECT_EQ(a.volume, 0x50);
    EXPECT_EQ(a.effect, 0xA);
    EXPECT_EQ(a.param, 0x04);
    EXPECT_EQ(m.cell(0, 0, 1).volume, 0x10);
    EXPECT_EQ(m.cell(0, 0, 1).note, 0);
    EXPECT_EQ(m.cell(0, 0, 2).instrument, 0x1F);
    // The sum is kept in one byte: 16 + 250 is 266, which wraps to 10.
    EXPECT_EQ(m.cell(0, 0, 2).volume, (0x10 + 250) & 0xFF);
    EXPECT_EQ(m.cell(0, 0, 3).instrument, 0xF5);
    EXPECT_EQ(m.cell(0, 0, 3).volume, 0);
    EXPECT_EQ(m.cell(0, 0, 3).note, trk::mod_period_to_note(0xABC));
    EXPECT_EQ(m.cell(0, 0, 3).effect, 0xE);
    EXPECT_EQ(m.cell(0, 1, 0).instrument, 0x20);
    EXPECT_EQ(m.cell(0, 1, 0).volume, 0);
    EXPECT_EQ(m.cell(0, 2, 0).volume, 0);  // no instrument, no command
}

TEST(ModLoader, InstrumentOfAMissingSampleInAFifteenSampleFileGetsNoVolume) {
    ModWriter mod;
    mod.signature("    ");
    mod.sample(15, {1, 2}).volume = 40;
    mod.cell(0, 0, 0, {428, 15, 0, 0});
    // Instrument 31 would be valid in a 31-sample file. Here the limit has to come from the
    // signature's 15 samples, so the volume column stays 0.
    mod.cell(0, 0, 1, {428, 0x1F, 0, 0});
    LoadedModule m;
    ASSERT_EQ(m.load(mod.bytes()), 1);
    EXPECT_EQ(m.cell(0, 0, 0).volume, 0x10 + 40);
    EXPECT_EQ(m.cell(0, 0, 1).volume, 0);
}

TEST(ModLoader, ReadsSampleHeaders) {
    ModWriter mod;
    for (int i = 0; i < 16; ++i) mod.sample(i + 1, {1, 2}).finetune = i;  // nibbles 0..15
    mod.sample(1).name = "kick";
    mod.sample(1).volume = 70;  // kept as read
    LoadedModule m;
    ASSERT_EQ(m.load(mod.bytes()), 1);
    // The nibble is a signed four-bit number scaled by 16: 7 becomes 112, 8 becomes -128 and 15
    // becomes -16.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.sample(i + 1)->finetune, (i < 8 ? i : i - 16) * 16) << "nibble " << i;
    const trk::Sample* s = m.sample(1);
    EXPECT_STREQ(s->name, "kick");
    EXPECT_EQ(s->volume, 70);
    EXPECT_EQ(s->panning, 128);
    EXPECT_EQ(s->relative_note, 0);
    EXPECT_EQ(s->type, 0);
    const trk::Instrument* ins = m->instruments[0];
    EXPECT_EQ(ins->sample_count, 1);
    // A MOD instrument has exactly one sample, so every key must point to that same object, and a
    // second sample slot stays null.
    for (int k = 0; k < trk::NOTE_COUNT; ++k) ASSERT_EQ(ins->note_samples[k], s);
    for (int t = 0; t < trk::ENVELOPE_TICKS; ++t) ASSERT_EQ(ins->volume_table[t], 0);
    EXPECT_EQ(m.sample(1, 1), nullptr);
}

TEST(ModLoader, LaysOutSamplesWithFadeTailOrLoopCopy) {
    std::vector<std::int8_t> ramp;
    for (int i = 0; i < 40; ++i) ramp.push_back(static_cast<std::int8_t>(i * 3 - 50));
    ModWriter mod;
    // Samples 1 and 2 end on loud values of opposite sign, so the fade is tested from above and
    // from below zero, where rounding differs.
    mod.sample(1, {10, 20, 30, 100});
    mod.sample(2, {10, 20, 30, -100});
    // Loop start and length are given in words of two bytes: 5 and 10 become byte 10 and 20 bytes,
    // which ends the loop at byte 30.
    mod.sample(3, ramp).loop(5, 10);   // bytes 10..29
    mod.sample(4, ramp).loop(0, 1);    // one word: no loop
    mod.sample(5, ramp).loop(10, 10);  // ends exactly at the end
    LoadedModule m;
    ASSERT_EQ(m.load(mod.bytes()), 1);

    const trk::Sample* up = m.sample(1);
    EXPECT_EQ(up->play_flags, trk::SAMPLE_READY);
    // 256 fade samples follow the 4 real ones but the length counts only 255 of them, so one valid
    // sample remains readable at index length.
    EXPECT_EQ(up->length, 4 + 255);
    EXPECT_EQ(values(up, 3, 9), (std::vector<int>{100, 100, 98, 96, 95, 93, 92, 90, 89}));
    EXPECT_EQ(values(m.sample(2), 4, 8), (std::vector<int>{-100, -99, -97, -96, -94, -93, -91, -90}));
    // All 256 extra samples: v = L * 4096, then sample = floor(v / 4096) and
    // v -= floor(v / 64), with floor rounding towards minus infinity.
    for (int last : {100, -100}) {
        const trk::Sample* s = m.sample(last > 0 ? 1 : 2);
        long v = last * 4096L;
        // C++ division truncates towards zero, so negative values need their own branch. After
        // -100, v goes from -409600 to -403200, and -403200 / 4096 is about -98.4, which must give
        // -99 and not -98.
        auto floor_div = [](long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
        for (int k = 0; k < 256; ++k) {
            ASSERT_EQ(values(s, 4 + k, 1)[0], floor_div(v, 4096)) << "extra sample " << k << " after " << last;
            v -= floor_div(v, 64);
        }
    }

    const trk::Sample* looped = m.sample(3);
    EXPECT_EQ(looped->play_flags, trk::SAMPLE_READY | trk::SAMPLE_LOOPED);
    EXPECT_EQ(looped->type & 3, 1);
    EXPECT_EQ(looped->loop_start, 10);
    EXPECT_EQ(looped->loop_length, 20);
    // A looped sample is cut at its loop end, 10 + 20, so the last 10 bytes of the ramp are not
    // part of its length.
    EXPECT_EQ(looped->length, 30);
    // The sample just past the end repeats the first one of the loop, so a read one beyond the end
    // continues as the loop does.
    EXPECT_EQ(values(looped, 30, 1)[0], ramp[10]);

    EXPECT_EQ(m.sample(4)->play_flags, trk::SAMPLE_READY);
    EXPECT_EQ(m.sample(4)->loop_length, 0);
    // A loop of one word counts as none, so this sample keeps all 40 bytes and gets the fade tail.
    EXPECT_EQ(m.sample(4)->length, 40 + 255);
    EXPECT_EQ(m.sample(5)->length, 40);
    EXPECT_EQ(values(m.sample(5), 40, 1)[0], ramp[20]);

    const trk::Sample* empty = m.sample(6);
    // An empty sample still has its Sample object, so callers must check data or play_flags and
    // not only the pointer.
    EXPECT_EQ(empty->data, nullptr);
    EXPECT_EQ(empty->play_flags, 0);
    trk_test::expect_mixable(*m);
}

TEST(ModLoader, RefusesLoopsPastTheEndAndTruncatedSampleData) {
    {
        ModWriter mod;
        mod.sample(1, std::vector<std::int8_t>(40, 1)).loop(10, 20);  // 20..60 of 40 bytes
        LoadedModule m;
        EXPECT_EQ(m.load(mod.bytes()), 0);
        // A refused load leaves no samples or patterns behind, even though the pattern data comes
        // before the sample that fails.
        EXPECT_EQ(m->samples[0], nullptr);
        EXPECT_EQ(m->patterns[0], nullptr);
    }
    {
        ModWriter mod;
        mod.sample(1, std::vector<std::int8_t>(40, 1));
        mod.sample(2, std::vector<std::int8_t>(40, 1));
        const std::string bytes = mod.bytes();
        LoadedModule m;
        EXPECT_EQ(m.load(bytes.substr(0, bytes.size() - 1)), 0);  // the last sample is one byte short
        EXPECT_EQ(m.load(bytes), 1);
    }
}

TEST(ModLoader, OrderListSongLengthAndPatternCount) {
    ModWriter mod;
    std::vector<std::uint8_t> orders(128, 0);
    orders[0] = 1;
    orders[1] = 0;
    orders[100] = 3;  // beyond the song length, still counted
    mod.orders(orders).song_length(2).title("the title is twenty!");
    LoadedModule m;
    ASSERT_EQ(m.load(mod.bytes()), 1);
    EXPECT_EQ(m->song_length, 2);
    // The count is the highest entry among all 128 orders plus one, here 3 + 1. Sample data starts
    // after the last stored pattern, so counting only the two played orders would place it too
    // early.
    EXPECT_EQ(m->pattern_count, 4);
    EXPECT_EQ(m->orders[100], 3);
    EXPECT_EQ(m->orders[128], 0);
    // The title fills its 20-byte field completely, leaving no terminator in the file, so the
    // loader has to supply one.
    EXPECT_STREQ(m->module_name, "the title is twenty!");
    // The file format has no fields for starting speed and tempo, so these are the usual MOD
    // defaults.
    EXPECT_EQ(m->initial_speed, 6);
    EXPECT_EQ(m->initial_tempo, 125);
    EXPECT_EQ(m->flags, 0);
    EXPECT_EQ(m->restart_position, 0);
    trk_test::expect_mixable(*m);

    LoadedModule zero;
    // The length byte is stored as read, without clamping: 0 is accepted, and 200 is kept although
    // the file lists only 128 orders.
    ASSERT_EQ(zero.load(ModWriter().song_length(0).bytes()), 1);
    EXPECT_EQ(zero->song_length, 0);
    LoadedModule over;
    ASSERT_EQ(over.load(ModWriter().song_length(200).bytes()), 1);
    EXPECT_EQ(over->song_length, 200);
}

TEST(ModLoader, FileThatFailsTheXmTestButIsAModLoadsAsMod) {
    ModWriter mod;
    mod.title("Extended Module: abc");  // byte 37 is in sample 1's name, not 0x1A
    mod.sample(1).name = "xxxxxxxxxxxxxxxxxxxxxx";
    LoadedModule m;
    ASSERT_EQ(m.load(mod.bytes()), 1);
    EXPECT_EQ(m->kind, trk::MODULE_MOD);
    // The fields that only XM headers fill must remain empty, with nothing left over from the
    // failed XM test.
    EXPECT_EQ(m->id_text[0], '\0');
    EXPECT_EQ(m->tracker_name[0], '\0');
    EXPECT_EQ(m->version, 0);
}

}  // namespace
