// Timing, row and order flow, the end of the song and the note trigger.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pitch.h"
#include "trk_playback_support.h"

namespace {

using namespace trk_test;
using Rows = std::vector<std::pair<int, int>>;

// Rows first..last of order position `order`.
Rows span(int order, int first, int last) {
    Rows r;
    for (int row = first; row <= last; ++row) r.emplace_back(order, row);
    return r;
}
Rows operator+(Rows a, const Rows& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An XM of `patterns` patterns of `rows` rows with instrument 1 (a constant
// looped sample); the orders play the patterns in turn unless given.
XmWriter plain_xm(int patterns, int rows, int channels = 4) {
    XmWriter xm(channels);
    constant_instrument(xm, 1, 64);
    for (int p = 0; p < patterns; ++p) xm.pattern(p, rows);
    return xm;
}

TEST(Sequencer, TicksAndChunksAtSpeed6Tempo125) {
    TestPlayer player(plain_xm(1, 64).bytes());
    EXPECT_EQ(player->samples_per_tick, 882);
    std::int32_t written = 0;
    EXPECT_EQ(player.render(11025, nullptr, &written), 1);
    EXPECT_EQ(written, 11025);
    // 12 full ticks and 441 frames of the 13th, which is tick 0 of row 2.
    EXPECT_EQ(player->row, 2);
    EXPECT_EQ(player->tick, 1);
    EXPECT_EQ(player->tick_frames_left, 441);
}

TEST(Sequencer, TheSongEndsWithItsLastTickAndReplaysAfterOneSilentTick) {
    XmWriter xm = plain_xm(1, 2);
    xm.pattern(0).cell(0, 0, {note("C-4"), 1, 0, 0, 0});
    TestPlayer player(xm.bytes());
    std::vector<std::uint32_t> pcm;
    std::int32_t written = 0;
    // Two rows of six ticks: 12 x 882 frames, then the end.
    EXPECT_EQ(player.render(11025, &pcm, &written), 0);
    EXPECT_EQ(written, 12 * 882);
    EXPECT_NE(pcm[100], 0u);
    // The next call restarts: one tick of silence, then the first row; the
    // song now ends 882 frames later.
    EXPECT_EQ(player.render(11025, &pcm, &written), 1);
    EXPECT_EQ(written, 11025);
    for (int i = 0; i < 882; ++i) ASSERT_EQ(pcm[i], 0u) << "frame " << i;
    EXPECT_NE(pcm[882 + 100], 0u);
    EXPECT_EQ(player.render(11025, &pcm, &written), 0);
    EXPECT_EQ(written, 13 * 882 - 11025);
}

TEST(Sequencer, ASongEndingExactlyAtTheChunkEndReportsTheEndWithIt) {
    XmWriter xm = plain_xm(1, 1);
    xm.speed(5).tempo(50);  // 2205 frames per tick, 5 ticks = 11025
    TestPlayer player(xm.bytes());
    std::int32_t written = 0;
    EXPECT_EQ(player.render(11025, nullptr, &written), 0);
    EXPECT_EQ(written, 11025);
}

// A pattern whose packed data ends early holds only the rows it reaches;
// the rows after them play as empty cells do (an empty cell ends the slide
// and vibrato before it), exactly as the same pattern with every empty cell
// written out.
TEST(Sequencer, RowsAfterThePatternDataPlayAsEmptyCells) {
    const XmCell cells[3] = {
        {note("C-4"), 1, 0, 0x4, 0x48},  // vibrato
        {note("E-4"), 1, 0, 0xA, 0x0F},  // volume slide down
        {note("G-4"), 1, 0, 0x1, 0x08},  // portamento up
    };
    XmWriter written_out = plain_xm(1, 64, 4);
    for (int row = 0; row < 3; ++row) written_out.pattern(0).cell(row, row, cells[row]);
    // The same three rows, and no byte for the 61 after them.
    XmWriter cut_short = plain_xm(1, 64, 4);
    std::string packed;
    for (int row = 0; row < 3; ++row)
        for (int channel = 0; channel < 4; ++channel)
            packed += test_modules::pack_xm_cell(channel == row ? cells[row] : XmCell{}, test_modules::XmPacking::usual);
    cut_short.pattern(0).raw_packed = packed;
    TestPlayer with_every_cell(written_out.bytes()), with_short_data(cut_short.bytes());
    EXPECT_LT(with_short_data->module.patterns[0]->stored_rows, 64) << "rows beyond the data were stored";
    std::vector<std::uint32_t> a, b;
    with_every_cell.render(64 * 6 * 882, &a);
    with_short_data.render(64 * 6 * 882, &b);
    EXPECT_TRUE(a == b);
}

struct FlowCase {
    const char* name;
    int patterns, rows;
    std::vector<std::uint8_t> orders;
    std::vector<std::pair<std::pair<int, int>, std::pair<int, XmCell>>> cells;  // (pattern,row) -> (channel, cell)
    Rows expected;  // every row start until the end
};

XmCell effect(int number, int param) { return {0, 0, 0, number, param}; }

TEST(Sequencer, RowAndOrderFlow) {
    const FlowCase cases[] = {
        {"plain", 2, 3, {}, {}, span(0, 0, 2) + span(1, 0, 2)},
        {"jump back to the current position's predecessor is ignored", 4, 2, {0, 1, 2, 3},
         {{{3, 0}, {0, effect(0xB, 0)}}}, span(0, 0, 1) + span(1, 0, 1) + span(2, 0, 1) + span(3, 0, 1)},
        {"forward jump", 4, 2, {0, 1, 2, 3}, {{{0, 1}, {0, effect(0xB, 3)}}}, span(0, 0, 1) + span(3, 0, 1)},
        {"break to a row", 2, 8, {}, {{{0, 2}, {0, effect(0xD, 0x05)}}}, span(0, 0, 2) + span(1, 5, 7)},
        {"break then jump: the later channel decides the order", 3, 8, {},
         {{{0, 1}, {0, effect(0xD, 0x03)}}, {{0, 1}, {1, effect(0xB, 2)}}}, span(0, 0, 1) + span(2, 3, 7)},
        {"jump then break: the break's order + 1 wins, its row stays", 3, 8, {},
         {{{0, 1}, {0, effect(0xB, 2)}}, {{0, 1}, {1, effect(0xD, 0x03)}}},
         span(0, 0, 1) + span(1, 3, 7) + span(2, 0, 7)},
        // Row 99 lies beyond the next pattern, which then ends at once and
        // hands over to the one after it.
        {"break beyond the next pattern's rows", 3, 4, {}, {{{0, 0}, {0, effect(0xD, 0x99)}}},
         span(0, 0, 0) + span(2, 0, 3)},
        {"pattern loop twice, again at the next visit", 1, 12, {0, 0},
         {{{0, 4}, {0, effect(0xE, 0x60)}}, {{0, 8}, {0, effect(0xE, 0x61)}}},
         span(0, 0, 8) + span(0, 4, 8) + span(0, 9, 11) + span(1, 0, 8) + span(1, 4, 8) + span(1, 9, 11)},
        {"order 255 ends the song whatever the song length", 2, 2, {0, 255, 1}, {}, span(0, 0, 1)},
        // The missing pattern's first row plays (no channel), then the end.
        {"an order naming a missing pattern", 1, 2, {0, 7}, {}, span(0, 0, 1) + span(1, 0, 0)},
    };
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        XmWriter xm = plain_xm(c.patterns, c.rows);
        if (!c.orders.empty()) xm.orders(c.orders);
        for (const auto& [where, what] : c.cells) xm.pattern(where.first).cell(where.second, what.first, what.second);
        TestPlayer player(xm.bytes());
        const Rows seen = player.row_sequence(200);
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(player->ended, 1);
    }
}

TEST(Sequencer, JumpToTheCurrentPositionRepeatsItForEverButEveryChunkComes) {
    XmWriter xm = plain_xm(2, 2);
    xm.pattern(0).cell(1, 0, effect(0xB, 0));
    TestPlayer player(xm.bytes());
    EXPECT_EQ(player.row_sequence(6), span(0, 0, 1) + span(0, 0, 1) + span(0, 0, 1));
    for (int chunk = 0; chunk < 200; ++chunk) {
        std::int32_t written = 0;
        ASSERT_EQ(player.render(11025, nullptr, &written), 1);
        ASSERT_EQ(written, 11025);
    }
    EXPECT_EQ(player->order_pos, 0);
}

TEST(Sequencer, ModSongLengthZeroEndsAtTheFirstRowBoundary) {
    ModWriter mod;
    mod.sample(1, std::vector<std::int8_t>(64, 32));
    mod.note(0, 0, 0, "C-4", 1);
    mod.song_length(0);
    TestPlayer player(mod.bytes());
    EXPECT_EQ(player.row_sequence(10), span(0, 0, 0));
}

TEST(Sequencer, RowLengthsWithDelays) {
    struct DelayCase {
        const char* name;
        XmCell cell;
        int ticks;
    };
    const DelayCase cases[] = {
        {"plain row at speed 6", effect(0, 0), 6},
        {"pattern delay EE2: three times the row", effect(0xE, 0xE2), 18},
        {"fine pattern delay X62: two ticks more", effect(33, 0x62), 8},
        {"speed F03", effect(0xF, 0x03), 3},
    };
    for (const DelayCase& c : cases) {
        SCOPED_TRACE(c.name);
        XmWriter xm = plain_xm(1, 4);
        xm.pattern(0).cell(1, 0, c.cell);
        TestPlayer player(xm.bytes());
        player.finish_row();  // row 0
        int ticks = 0;
        while (player->row == 1 && ticks < 1000) {
            player.next_tick();
            ++ticks;
        }
        EXPECT_EQ(ticks, c.ticks);
    }
}

TEST(Sequencer, SpeedAndTempoCommandsByFormat) {
    struct SpeedCase {
        bool mod;
        int param;
        int speed, tempo;
    };
    const SpeedCase cases[] = {
        {true, 0x20, 32, 125}, {false, 0x20, 6, 32}, {false, 0x1F, 31, 125},
        {true, 0x21, 6, 33},   {false, 0x00, 6, 125},
    };
    for (const SpeedCase& c : cases) {
        SCOPED_TRACE((c.mod ? "MOD F" : "XM F") + std::to_string(c.param));
        std::string bytes;
        if (c.mod) {
            ModWriter mod;
            mod.cell(0, 0, 0, {0, 0, 0xF, static_cast<unsigned>(c.param)});
            bytes = mod.bytes();
        } else {
            XmWriter xm = plain_xm(1, 64);
            xm.pattern(0).cell(0, 0, effect(0xF, c.param));
            bytes = xm.bytes();
        }
        TestPlayer player(bytes);
        player.next_tick();
        EXPECT_EQ(player->speed, c.speed);
        EXPECT_EQ(player->tempo, c.tempo);
    }
}

// A header speed or tempo of 0 would divide by zero: the formats' defaults
// stand in.
TEST(Sequencer, ZeroSpeedOrTempoFromTheHeaderPlaysAtTheDefaults) {
    XmWriter xm = plain_xm(1, 2);
    xm.speed(0).tempo(0);
    TestPlayer player(xm.bytes());
    EXPECT_EQ(player->speed, 6);
    EXPECT_EQ(player->tempo, 125);
    std::int32_t written = 0;
    EXPECT_EQ(player.render(11025, nullptr, &written), 0);
    EXPECT_EQ(written, 12 * 882);
}

// However short a tick, every call delivers its frames.
TEST(Sequencer, TicksNeverLastLessThanOneFrame) {
    XmWriter xm = plain_xm(1, 2);
    xm.pattern(0).cell(1, 0, effect(0xB, 0));  // plays for ever
    xm.tempo(255);
    TestPlayer player(xm.bytes());
    trk::set_mix_rate(player.get(), 1);
    trk::restart_playback(player.get());
    EXPECT_EQ(player->samples_per_tick, 1);
    std::int32_t written = 0;
    EXPECT_EQ(player.render(5000, nullptr, &written), 1);
    EXPECT_EQ(written, 5000);
}

TEST(Sequencer, NoteDelayTriggersOnItsTick) {
    XmWriter xm = plain_xm(1, 4);
    xm.pattern(0).cell(0, 0, {note("C-4"), 1, 0, 0xE, 0xD3});
    TestPlayer player(xm.bytes());
    for (int tick = 0; tick < 3; ++tick) {
        player.next_tick();
        EXPECT_EQ(player.channel(0).sample, nullptr) << "tick " << tick;
    }
    player.next_tick();
    ASSERT_NE(player.channel(0).sample, nullptr);
    EXPECT_EQ(player.channel(0).note, 48);
    EXPECT_EQ(player.channel(0).channel_volume, 64 * 4096);
}

class NoteTrigger : public ::testing::Test {
protected:
    // Instrument 1: 8-bit constant, volume 40, finetune 16, relative note 2;
    // instrument 2: volume 20, panning 200; instrument 3: no samples.
    void SetUp() override {
        xm_ = plain_xm(1, 16);
        xm_.instrument(1).samples[0].volume = 40;
        xm_.instrument(1).samples[0].finetune = 16;
        xm_.instrument(1).samples[0].relative_note = 2;
        auto& two = constant_instrument(xm_, 2, -64);
        two.samples[0].volume = 20;
        two.samples[0].panning = 200;
        xm_.instrument(3);
    }
    void cell(int row, XmCell c) { xm_.pattern(0).cell(row, 0, c); }
    void play_rows(int rows) {
        player_ = std::make_unique<TestPlayer>(xm_.bytes());
        for (int r = 0; r < rows; ++r) player_->finish_row();
        player_->next_tick();  // tick 0 of the row after
    }
    trk::Channel& ch() { return player_->channel(0); }
    const trk::Instrument* instrument(int n) { return (*player_)->module.instruments[n - 1]; }

    XmWriter xm_;
    std::unique_ptr<TestPlayer> player_;
};

TEST_F(NoteTrigger, ANoteWithInstrumentSetsEverything) {
    cell(0, {note("C-4"), 1, 0, 0, 0});
    play_rows(0);
    EXPECT_EQ(ch().note, 48);
    EXPECT_EQ(ch().real_note, 50);
    EXPECT_EQ(ch().base_note, 50);
    EXPECT_EQ(ch().finetune, 16);
    const std::int32_t p = trk::note_period(player_->get(), 50, 16);
    EXPECT_EQ(ch().trigger_period, p);
    EXPECT_EQ(ch().period, p);
    EXPECT_EQ(ch().porta_target, p);
    EXPECT_EQ(ch().channel_volume, 40 * 4096);
    EXPECT_EQ(ch().current_instrument, instrument(1));
    EXPECT_EQ(ch().min_period, trk::note_period(player_->get(), 118, 0));
    EXPECT_EQ(ch().max_period, trk::note_period(player_->get(), 0, 0));
}

TEST_F(NoteTrigger, AnInstrumentNumberAboveTheCountActsAsNone) {
    cell(0, {note("C-4"), 1, 0, 0xC, 0x10});
    cell(1, {note("D-4"), 9, 0, 0, 0});
    play_rows(1);
    EXPECT_EQ(ch().instrument_index, -1);
    EXPECT_EQ(ch().channel_volume, 0x10 * 4096);  // not reset to the sample's 40
    EXPECT_EQ(ch().real_note, note("D-4") - 1 + 2);
}

TEST_F(NoteTrigger, KeyOffWithInstrumentOnlyChangesTheNextInstrument) {
    cell(0, {note("C-4"), 1, 0, 0, 0});
    cell(1, {test_modules::KEY_OFF, 2, 0, 0, 0});
    play_rows(1);
    EXPECT_EQ(ch().next_instrument, instrument(2));
    EXPECT_EQ(ch().current_instrument, instrument(1));
    EXPECT_EQ(ch().note, 96);
    EXPECT_EQ(ch().trigger_period, 0);
    EXPECT_EQ(ch().sample, (*player_)->module.samples[0]);
}

TEST_F(NoteTrigger, TonePortamentoWithTheSameInstrumentOnlyMovesTheTarget) {
    cell(0, {note("C-4"), 1, 0, 0, 0});
    cell(1, {note("C-5"), 1, 0, 0x3, 0});  // speed 0: the period stands still
    play_rows(1);
    EXPECT_EQ(ch().base_note, 50);
    EXPECT_EQ(ch().period, trk::note_period(player_->get(), 50, 16));
    EXPECT_EQ(ch().porta_target, trk::note_period(player_->get(), 62, 16));
    EXPECT_EQ(ch().base_period, ch().porta_target);
    EXPECT_GT(ch().position, 0u);  // still playing on, not restarted
}

TEST_F(NoteTrigger, TonePortamentoWithAnotherInstrumentRestarts) {
    cell(0, {note("C-4"), 1, 0, 0, 0});
    cell(1, {note("C-5"), 2, 0xF0, 0, 0});  // tone portamento in the volume column
    play_rows(1);
    EXPECT_EQ(ch().base_note, 60);
    EXPECT_EQ(ch().period, trk::note_period(player_->get(), 60, 0));
    EXPECT_EQ(ch().channel_volume, 20 * 4096);
    EXPECT_EQ(ch().pan, 200 * 4096);
    EXPECT_LT(ch().position, 4096u * 2);  // restarted at 0, one frame mixed
}

TEST_F(NoteTrigger, ANoteMappedToNoSampleSilencesTheChannel) {
    cell(0, {note("C-4"), 1, 0, 0, 0});
    cell(1, {note("C-4"), 3, 0, 0, 0});
    play_rows(1);
    EXPECT_EQ(ch().sample, nullptr);
    EXPECT_EQ(ch().channel_volume, 0);
    EXPECT_EQ(ch().real_note, -1);
}

TEST_F(NoteTrigger, AnInstrumentWithoutNoteResetsVolumeButNotTheSample) {
    cell(0, {note("C-4"), 1, 0, 0xC, 0x05});
    cell(1, {0, 2, 0, 0, 0});
    play_rows(1);
    EXPECT_EQ(ch().next_instrument, instrument(2));
    EXPECT_EQ(ch().sample, (*player_)->module.samples[0]);  // instrument 1's
    EXPECT_EQ(ch().channel_volume, 40 * 4096);              // of the sounding sample
}

}  // namespace
