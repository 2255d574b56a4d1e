// Scream Tracker's rules where they differ from MOD and XM, each seen on one
// channel's state after a given number of ticks (speed 6) or on every tick
// of a few rows, and the song end and order markers on the rows that play.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "effects.h"
#include "pitch.h"
#include "s3m_writer.h"
#include "trk_playback_support.h"

namespace {

using test_modules::s3m_note;
using test_modules::S3mCell;
using test_modules::S3mWriter;
using trk_test::TestPlayer;

// The player keeps volumes, pans and periods with 12 fraction bits, so an expected value is a
// whole number times V. Dividing by V gets the whole units back and drops any fraction.
constexpr std::int32_t V = 4096;  // one unit of volume, panning or period

// A count of ticks, not a tick number: at speed 6, count 1 is the first tick of row 0, 6 its last,
// 7 the first tick of row 1 and 9 that row's tick 2. Counts within a case must rise, because the
// player is moved forward by the difference from the checkpoint before.
struct Checkpoint {
    int ticks;  // ticks processed since the start
    std::function<void(TestPlayer&, trk::Channel&)> check;
};

// The cells are written first and setup runs after them, so setup can change the header, replace
// what song() put in sample 1 or add a second sample. A case without setup plays the plain song.
struct S3mCase {
    const char* name;
    std::vector<std::pair<int, S3mCell>> cells;  // (row, cell) on channel 0 of pattern 0
    std::vector<Checkpoint> checkpoints;
    std::function<void(S3mWriter&)> setup = nullptr;
};

// The player numbers this note 48, and at 8363 Hz its period is 1712, the number that most
// expected periods below start from.
const int C4 = s3m_note("C-4");

// Sample 1: 64 values of 64, looped, volume 32, 8363 Hz.
S3mWriter song() {
    S3mWriter s3m(4);
    auto& s = s3m.sample(1);
    s.data.assign(64, 64);
    // Without the loop, 64 values at 8363 Hz would be over in about 8 ms, inside the first 20 ms
    // tick at tempo 125, and later rows would find no sounding note.
    s.looped = true;
    s.loop_end = 64;
    // Half of the full volume 64, which leaves room for slides both ways. Cells without a volume
    // of their own start from this 32.
    s.volume = 32;
    return s3m;
}

// Builds the song, loads it from its bytes and walks one player through the checkpoints. The song
// must be complete before bytes() is called, since the player is created from that result. The
// state carries on from one checkpoint to the next, so a later check also depends on all the rows
// before it.
void run(const S3mCase& c) {
    SCOPED_TRACE(c.name);
    S3mWriter s3m = song();
    for (const auto& [row, cell] : c.cells) s3m.cell(0, row, 0, cell);
    if (c.setup) c.setup(s3m);
    TestPlayer player(s3m.bytes());
    int done = 0;
    for (const Checkpoint& point : c.checkpoints) {
        player.ticks(point.ticks - done);
        done = point.ticks;
        SCOPED_TRACE("after " + std::to_string(done) + " ticks");
        point.check(player, player.channel(0));
    }
}

// A volume of -1 means that the cell has none, and the note then takes the sample's 32. Command 0
// means no command.
S3mCell note_with(int volume, int command, int info) { return {C4, 1, volume, command, info}; }
// A row with no note, instrument or volume, so that whatever changes on it comes from the command
// or from what the channel remembers.
S3mCell command(int letter, int info) { return {test_modules::S3M_NO_NOTE, 0, -1, letter, info}; }

TEST(S3mEffects, VolumeSlidesAndTheSharedMemory) {
    // At speed 6 an ordinary slide moves on five ticks of a row. E05 leaves 05 in memory, so D00
    // takes the volume from 32 to 32 - 5 x 5 = 7. DF0 from 10 would reach 85 and stops at 64; D0F
    // would then reach -11 and stops at 0; DFF adds 15 once, 10 + 15 = 25. For the global volume,
    // 64 x 48/64 = 48, scaled by master volume 48/128 gives 18; V20 makes it 32 x 48/128 = 12.
    const S3mCase cases[] = {
        {"D00 after E05 slides the volume down by 5: D and E share one memory",
         {{0, note_with(-1, 'E', 0x05)}, {1, command('D', 0x00)}},
         {{6, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 32 * V); }},
          {12, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 32 * V - 5 * 5 * V); }}}},
        {"D3F slides up 3 once, DF2 down 2 once",
         {{0, note_with(-1, 'D', 0x3F)}, {1, command('D', 0xF2)}},
         {{1, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 35 * V); }},
          {6, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 35 * V); }},
          {12, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 33 * V); }}}},
        {"D0F and DF0 are ordinary slides by 15; DFF is a fine slide up",
         {{0, note_with(10, 'D', 0xF0)}, {1, command('D', 0x0F)}, {2, note_with(10, 'D', 0xFF)}},
         {{6, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 64 * V); }},  // 10 + 5 x 15, kept to 64
          {12, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 0); }},
          {18, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 25 * V); }}}},
        {"J00 after D47 arpeggiates by 4 and 7",
         {{0, note_with(-1, 'D', 0x47)}, {1, command('J', 0x00)}},
         {{7, [](TestPlayer& p, trk::Channel& ch) {
              // Tick count 7 is the first tick of row 1: by then J00 must already have taken over
              // the 47 that D left in the shared memory.
              EXPECT_EQ(ch.effect_code, trk::FX_ARPEGGIO);
              EXPECT_EQ(ch.effect_param, 0x47);
              // Under Scream Tracker's rules the last argument is the sample's middle-C rate in
              // Hz, where MOD and XM pass a finetune. The 7 is the low digit of the parameter.
              EXPECT_EQ(ch.arpeggio_period_low, trk::note_period(p.get(), ch.base_note + 7, 8363));
          }}}},
        {"V20 halves the output; the header's global volume is where the song starts (at master volume 48)",
         {{0, note_with(64, 0, 0)}, {1, command('V', 0x20)}},
         {{1, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.final_volume, 48 * V * 48 / 128); }},
          {7, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.final_volume, 32 * V * 48 / 128); }}},
         [](S3mWriter& s) { s.global_volume = 48; }},
        {"SC0 does nothing; SC2 cuts on tick 2",
         {{0, note_with(-1, 'S', 0xC0)}, {1, command('S', 0xC2)}},
         {{6, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 32 * V); }},
          {8, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 32 * V); }},
          {9, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 0); }}}},
    };
    for (const S3mCase& c : cases) run(c);
}

// One value of channel 0 after every tick, from the song's first.
struct TickCase {
    // Unlike an S3mCase, which looks at chosen moments, this pins every tick, so a slide that
    // moves one tick early or late fails even if the row ends on the right value.
    const char* name;
    std::vector<std::pair<int, S3mCell>> cells;  // (row, cell) on channel 0 of pattern 0
    // Packs what matters of the channel into one int. Where two things matter, they share the
    // number in separate decimal places.
    std::function<int(const trk::Channel&)> value;
    std::vector<int> expected;  // after ticks 0, 1, 2, ...
    std::function<void(S3mWriter&)> setup = nullptr;
};

void run(const TickCase& c) {
    SCOPED_TRACE(c.name);
    S3mWriter s3m = song();
    for (const auto& [row, cell] : c.cells) s3m.cell(0, row, 0, cell);
    if (c.setup) c.setup(s3m);
    TestPlayer player(s3m.bytes());
    std::vector<int> seen;
    // The length of the expected list decides how long the song plays: 12 values at speed 6 cover
    // two rows.
    for (std::size_t t = 0; t < c.expected.size(); ++t) {
        player.ticks(1);
        seen.push_back(c.value(player.channel(0)));
    }
    // Comparing the whole lists shows the full course of the value when a case fails, not just the
    // first wrong tick.
    EXPECT_EQ(seen, c.expected);
}

int volume(const trk::Channel& ch) { return ch.channel_volume / V; }
int period(const trk::Channel& ch) { return ch.period / V; }
// Vibrato is seen here and not in the period itself, so the difference between the two is the wave
// alone.
int output_period(const trk::Channel& ch) { return ch.output_period / V; }

// Volume x 1000 + the whole samples played: with slow_sample, 10 samples a
// tick that never reach its end, so that the position shows where a
// retrigger restarts the note.
int volume_and_position(const trk::Channel& ch) {
    // The position has 12 fraction bits. 32010 reads as volume 32 and 10 samples played; the two
    // parts stay apart as long as fewer than 1000 samples have gone by.
    return ch.channel_volume / V * 1000 + static_cast<int>(ch.position >> 12);
}

// At 500 Hz a tick of 20 ms plays 10 samples, and 4000 of them last 8 seconds. The loop is turned
// off because wrapping at 64 would look like a retrigger.
void slow_sample(S3mWriter& s) {
    s.sample(1).data.assign(4000, 64);
    s.sample(1).looped = false;
    s.sample(1).middle_c_hz = 500;
}

// Volume x 10 + 1 while sample 1 (volume 32) sounds.
int volume_and_sample(const trk::Channel& ch) {
    // The sample is recognised by its own volume field, so the other sample must not have 32. 321
    // is sample 1 at volume 32, 201 is sample 1 still sounding at the volume of 20 taken from
    // sample 2, and 320 is volume 32 with no sample 1 sounding.
    return ch.channel_volume / V * 10 + (ch.sample && ch.sample->volume == 32 ? 1 : 0);
}

void second_sample(S3mWriter& s) {
    s.sample(2).data.assign(64, 32);
    s.sample(2).volume = 20;
}

// Slides and modulators move on the ticks after a row's first, by their
// whole amount, as Scream Tracker moves them (MOD and XM spread them over
// every tick of the row).
TEST(S3mEffects, TickByTick) {
    // Two lists need tracing. For H84 the wave is read before it moves: tick 1 gives entry 0, tick
    // 2 entry 8 (90), tick 3 entry 16 (127). After tick 5 it stands at entry 40, which the next
    // row's first tick reads without moving it and tick 1 reads again, hence -90 twice. For Q13
    // the count of three runs on across the row boundary, and the volume drops with each
    // retrigger, at ticks 3, 6 and 9.
    const TickCase cases[] = {
        {"D04 slides down 4 on ticks 1-5, D00 goes on",
         {{0, note_with(-1, 'D', 0x04)}, {1, command('D', 0x00)}},
         volume,
         {32, 28, 24, 20, 16, 12, 12, 8, 4, 0, 0, 0}},
        {"with the fast-slides flag D04 slides on every tick",
         {{0, note_with(-1, 'D', 0x04)}},
         volume,
         {28, 24, 20, 16, 12, 8, 8},
         [](S3mWriter& s) { s.flags = 64; }},
        {"F08 slides up 4 x 8 units on ticks 1-5; FF1 up 4 once",
         {{0, note_with(-1, 'F', 0x08)}, {1, command('F', 0xF1)}},
         period,
         {1712, 1680, 1648, 1616, 1584, 1552, 1548, 1548, 1548, 1548, 1548, 1548}},
        {"G04 slides towards C-5 by 16 units on ticks 1-5",
         {{0, note_with(-1, 0, 0)}, {1, {s3m_note("C-5"), 0, -1, 'G', 0x04}}},
         period,
         {1712, 1712, 1712, 1712, 1712, 1712, 1712, 1696, 1680, 1664, 1648, 1632}},
        {"H84: the wave moves by 8 on ticks 1-5 and holds on the next row's first",
         {{0, note_with(-1, 'H', 0x84)}, {1, command('H', 0x00)}},
         [](const trk::Channel& ch) { return (ch.output_period - ch.period) / (256 * 4); },
         {0, 0, 90, 127, 90, 0, -90, -90, -127, -90, 0, 90}},
        {"J47 plays the note, then 4 semitones up, then 7, and J00 again",
         {{0, note_with(-1, 'J', 0x47)}, {1, command('J', 0x00)}},
         output_period,
         {1712, 1356, 1140, 1712, 1356, 1140, 1712, 1356, 1140, 1712, 1356, 1140}},
        {"Q13 retriggers every 3 ticks, one volume step down each time",
         {{0, note_with(-1, 'Q', 0x13)}, {1, command('Q', 0x00)}},
         volume,
         {32, 32, 32, 31, 31, 31, 30, 30, 30, 29, 29, 29}},
        {"Q03 retriggers without changing the volume",
         {{0, note_with(-1, 'Q', 0x03)}},
         volume_and_position,
         {32000, 32010, 32020, 32000, 32010, 32020},
         slow_sample},
        {"an instrument alone sets its own volume (20); the sounding sample plays on",
         {{0, note_with(-1, 0, 0)}, {1, {test_modules::S3M_NO_NOTE, 2, -1, 0, 0}}},
         volume_and_sample,
         {321, 321, 321, 321, 321, 321, 201, 201, 201, 201, 201, 201},
         second_sample},
        {"^^ then an instrument alone: the volume is set, the note stays stopped",
         {{0, note_with(-1, 0, 0)}, {1, {s3m_note("^^"), 0, -1, 0, 0}}, {2, {test_modules::S3M_NO_NOTE, 1, -1, 0, 0}}},
         volume_and_sample,
         {321, 321, 321, 321, 321, 321, 0, 0, 0, 0, 0, 0, 320, 320, 320, 320, 320, 320}},
        {"in a file saved by Impulse Tracker the instrument starts the cut note again",
         {{0, note_with(-1, 0, 0)}, {1, {s3m_note("^^"), 0, -1, 0, 0}}, {2, {test_modules::S3M_NO_NOTE, 1, -1, 0, 0}}},
         volume_and_sample,
         {321, 321, 321, 321, 321, 321, 0, 0, 0, 0, 0, 0, 321, 321, 321, 321, 321, 321},
         [](S3mWriter& s) { s.version = 0x3214; }},
        {"Q80 retriggers on every tick",
         {{0, note_with(-1, 'Q', 0x80)}, {1, note_with(-1, 0, 0)}},
         volume_and_position,
         {32000, 32000, 32000, 32000, 32000, 32000, 32000, 32010, 32020},
         slow_sample},
    };
    for (const TickCase& c : cases) run(c);
}

TEST(S3mEffects, PeriodsAndSlides) {
    // A larger period is a lower pitch, so E adds and F subtracts. Ordinary and F-fine slides
    // count in fours, E-fine ones in single units: 1712 + 2 x 4 = 1720, + 2 = 1722, - 1 x 4 =
    // 1718. With Amiga limits, C-7 would have 1712 / 8 = 214 and is held at 4 x 113 = 452.
    const S3mCase cases[] = {
        {"C-4 at 8363 Hz has Scream Tracker's period 1712, C-5 856; 16726 Hz halves them",
         {{0, note_with(-1, 0, 0)}, {1, {s3m_note("C-5"), 0, -1, 0, 0}}, {2, {C4, 2, -1, 0, 0}}},
         {{1, [](TestPlayer& p, trk::Channel& ch) {
              EXPECT_EQ(ch.period, 1712 * V);
              EXPECT_EQ(ch.step, 776u);  // 14317056 / 1712 = 8363 Hz
              // Note 59 is 11 semitones above C-4. At 8363 Hz the whole table value comes out
              // unscaled.
              EXPECT_EQ(trk::note_period(p.get(), 59, 8363), 907 * V);  // B-4
          }},
          {7, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.period, 856 * V); }},
          {13, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.period, 856 * V); }}},
         [](S3mWriter& s) {
             // Eight samples are enough here, because the checks read the period that the note
             // sets and not its sound.
             s.sample(2).data.assign(8, 1);
             // Twice the rate halves the period: 1712 x 8363 / 16726 = 856, the same as C-5 on
             // sample 1.
             s.sample(2).middle_c_hz = 16726;
         }},
        {"G-4 at a middle-C rate of 52442 Hz has Scream Tracker's whole period 181 (of 181.8)",
         {{0, {s3m_note("G-4"), 2, -1, 0, 0}}},
         {{1, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.period, 181 * V); }}},
         [](S3mWriter& s) {
             s.sample(2).data.assign(8, 1);
             // G-4 has period 1140 at 8363 Hz, and 1140 x 8363 / 52442 = 181.8. The fraction is
             // dropped, not rounded, which makes 181.
             s.sample(2).middle_c_hz = 52442;
         }},
        {"in a file saved by Impulse Tracker, notes are equal-tempered: G-4 at 52442 x 2^(7/12) Hz",
         {{0, {s3m_note("G-4"), 2, -1, 0, 0}}, {1, note_with(-1, 0, 0)}},
         {{1, [](TestPlayer&, trk::Channel& ch) {
              // This comes to about 182.2 periods, where Scream Tracker's table gives a whole 181,
              // so the two models cannot be confused. The tolerance of 1.0 is 1/4096 of a period,
              // as both sides are multiplied by V.
              EXPECT_NEAR(ch.period, 14317056.0 * V / (52442 * std::pow(2.0, 7 / 12.0)), 1.0);
          }},
          {7, [](TestPlayer&, trk::Channel& ch) { EXPECT_NEAR(ch.period, 14317056.0 * V / 8363, 1.0); }}},
         [](S3mWriter& s) {
             // The version word in the header is what selects these rules; the notes and effects
             // in the cells stay the same.
             s.version = 0x3214;
             s.sample(2).data.assign(8, 1);
             s.sample(2).middle_c_hz = 52442;
         }},
        {"F03 slides up by 4 x 3 units per tick; E03 down",
         {{0, note_with(-1, 'F', 0x03)}, {1, command('E', 0x03)}},
         {{6, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.period, 1712 * V - 5 * 12 * V); }},
          {12, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.period, 1712 * V); }}}},
        {"EF2 slides down by 8 units once, EE2 by 2; FF1 up by 4",
         {{0, note_with(-1, 'E', 0xF2)}, {1, command('E', 0xE2)}, {2, command('F', 0xF1)}},
         {{6, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.period, 1720 * V); }},
          {12, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.period, 1722 * V); }},
          {18, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.period, 1718 * V); }}}},
        {"with Amiga limits a note above the Amiga's range plays at its highest pitch",
         {{0, {s3m_note("C-7"), 1, -1, 0, 0}}},
         {{1, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.period, 4 * 113 * V); }}},
         [](S3mWriter& s) { s.flags = 16; }},
        {"S2F plays the note at finetune F (8757 Hz)",
         {{0, note_with(-1, 'S', 0x2F)}},
         {{1, [](TestPlayer& p, trk::Channel& ch) {
              // For this format the finetune field holds a rate in Hz, so S2F replaces the
              // sample's 8363 by 8757. C-4 then has 1712 x 8363 / 8757 = 1634.97, cut to 1634.
              EXPECT_EQ(ch.finetune, 8757);
              EXPECT_EQ(ch.period, trk::note_period(p.get(), 48, 8757));
          }}}},
        {"U44 is a quarter as deep as H44",
         {{0, note_with(-1, 'H', 0x44)}, {1, note_with(-1, 'U', 0x44)}},
         {{3, [](TestPlayer&, trk::Channel& ch) {
              // Guards the next check, which would also pass with no vibrato at all if the table
              // entry were 0.
              EXPECT_NE(ch.output_period, ch.period);
              EXPECT_EQ(ch.output_period - ch.period, 256 * 4 * trk::WAVE_TABLES[0][4]);
          }},
          {9, [](TestPlayer&, trk::Channel& ch) {
              // Count 9 is tick 2 of row 1. The entry is 4 again because the new note starts the
              // wave afresh; running on from row 0 it would be at entry 24. The depth factor is 64
              // here against 256 for H.
              EXPECT_EQ(ch.output_period - ch.period, 64 * 4 * trk::WAVE_TABLES[0][4]);
          }}}},
    };
    for (const S3mCase& c : cases) run(c);
}

TEST(S3mEffects, NotesSpeedTempoAndPanning) {
    // Pans run from 0 to 255 in units of V. X80 is the right end, so one step of X is 255 x 4096 /
    // 128 = 0x1FE0 and X40 gives 127.5. S8 has 16 places 17 apart: 15 x 17 = 255.
    const S3mCase cases[] = {
        {"^^ stops the note; an instrument alone leaves it stopped; a note plays again",
         {{0, note_with(-1, 0, 0)}, {1, {s3m_note("^^"), 0, -1, 0, 0}}, {2, {test_modules::S3M_NO_NOTE, 1, -1, 0, 0}},
          {3, {C4, 0, -1, 0, 0}}},
         {{7, [](TestPlayer&, trk::Channel& ch) {
              // The cut drops the sample as well as the volume. That is why an instrument alone
              // cannot bring the note back, while the C-4 on row 3, with no instrument number,
              // sounds again with the one the channel remembers.
              EXPECT_EQ(ch.sample, nullptr);
              EXPECT_EQ(ch.channel_volume, 0);
          }},
          {13, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.sample, nullptr); }},
          {19, [](TestPlayer&, trk::Channel& ch) { EXPECT_NE(ch.sample, nullptr); }}}},
        {"A03 sets speed 3, A00 nothing; T1F nothing, T80 tempo 128",
         {{0, note_with(-1, 'A', 0x03)}, {1, command('A', 0x00)}, {2, command('T', 0x1F)}, {3, command('T', 0x80)}},
         {{1, [](TestPlayer& p, trk::Channel&) { EXPECT_EQ(p->speed, 3); }},
          {7, [](TestPlayer& p, trk::Channel&) {
              // With A03 in force a row lasts three ticks, so count 7 is the first tick of row 2
              // and count 10 that of row 3. At speed 6 it would still be row 1, so the later tempo
              // check depends on the speed too.
              EXPECT_EQ(p->speed, 3);
              EXPECT_EQ(p->tempo, 125);
          }},
          {10, [](TestPlayer& p, trk::Channel&) { EXPECT_EQ(p->tempo, 128); }}}},
        {"channels start at the header's pan; X00..X80 pan over 0..255, XA4 is surround; S8F pans right",
         {{0, note_with(-1, 0, 0)}, {1, command('X', 0x40)}, {2, command('X', 0xA4)}, {3, command('S', 0x8F)}},
         {{1, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.pan, 51 * V); }},
          {7, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.pan, 0x40 * 0x1FE0); }},
          {13, [](TestPlayer&, trk::Channel& ch) {
              EXPECT_EQ(ch.surround, 1);
              // Surround plays the left side with its sign turned, so its volume is negative.
              EXPECT_LT(ch.left_volume, 0);
          }},
          {19, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.pan, 255 * V); }}}},
        {"a mono song keeps every channel centred",
         {{0, note_with(-1, 0, 0)}, {1, command('X', 0x00)}, {2, command('S', 0x80)}},
         {{18, [](TestPlayer&, trk::Channel& ch) {
              // Count 18 is the end of row 2, after X00 and S80 have both asked for the far left.
              // The master byte 0x30 lacks the top bit, which marks a stereo song, so neither may
              // move the channel.
              EXPECT_EQ(ch.pan, 128 * V);
              EXPECT_EQ(ch.left_volume, ch.right_volume);
          }}},
         [](S3mWriter& s) { s.master = 0x30; }},
    };
    for (const S3mCase& c : cases) run(c);
}

TEST(S3mMixer, NotesPlayAtTheirRateToAFractionOfTheStep) {
    // C-4 at 8363 Hz: 14317056 / 1712 = 8362.77 Hz, a step of 776.73 at
    // 44100 Hz, which 20.12 alone would play as 776 (0.1 % flat). After a
    // second the position is where the full step takes it.
    S3mWriter s3m = song();
    // At 8363 Hz these last 1.2 seconds, longer than the second rendered. With no loop and no end
    // reached, the position is the plain sum of the steps.
    s3m.sample(1).data.assign(10000, 64);
    s3m.sample(1).looped = false;
    s3m.cell(0, 0, 0, note_with(-1, 0, 0));
    TestPlayer player(s3m.bytes());
    player.render(44100);
    const trk::Channel& ch = player.channel(0);
    EXPECT_EQ(ch.step, 776u);
    EXPECT_EQ(ch.voice.step_fraction, 47986u);  // 0.7322 x 65536
    // The fraction is in 65536ths of a step unit. 44100 x 47986 = 2116182600 still fits in 32
    // unsigned bits and adds 32290 units, nearly 8 samples over the second.
    EXPECT_EQ(ch.position, 44100u * 776u + (44100u * 47986u >> 16));
}

// The RMS of both sides of a render, in dB of full scale.
double rms_db(const std::vector<std::uint32_t>& frames) {
    double sum = 0;
    for (const std::uint32_t f : frames) {
        // A frame holds the left side in its low 16 bits and the right in its high 16. The casts
        // to int16 bring back the signs, without which quiet negative samples would count as loud
        // ones.
        const double left = static_cast<std::int16_t>(f & 0xFFFF), right = static_cast<std::int16_t>(f >> 16);
        sum += left * left + right * right;
    }
    // Each frame has two samples, hence the 2. The frames must be neither empty nor all silent:
    // the first divides zero by zero, the second gives minus infinity.
    return 10 * std::log10(sum / (2.0 * static_cast<double>(frames.size()))) - 20 * std::log10(32768.0);
}

// A left and a right channel hold one note of a looped sine at full volume,
// in a song whose header byte 0x33 is `master`.
S3mWriter sine_song(std::uint8_t master) {
    S3mWriter s3m(2);
    auto& s = s3m.sample(1);
    const double pi = 3.14159265358979323846;
    // The 64 values are exactly one cycle, so the loop joins without a jump and the sound stays a
    // pure tone.
    for (int i = 0; i < 64; ++i) s.data.push_back(static_cast<int>(std::lround(100 * std::sin(i * pi / 32))));
    s.looped = true;
    s.loop_end = 64;
    s.volume = 64;
    s3m.cell(0, 0, 0, {C4, 1, -1, 0, 0});
    // The same note on both channels gives each side of a stereo song its own voice; in a mono
    // song the two are both centred.
    s3m.cell(0, 0, 1, {C4, 1, -1, 0, 0});
    s3m.master = master;
    return s3m;
}

// Half a second of the song after its first tenth.
std::vector<std::uint32_t> sine_render(TestPlayer& player) {
    player.render(4410);
    std::vector<std::uint32_t> pcm;
    // At 131 Hz this is about 65 cycles, not a whole number. Renders that are compared cover the
    // same stretch, so the odd part of a cycle cancels out.
    player.render(22050, &pcm);
    return pcm;
}

TEST(S3mMixer, TheSongPlaysAtTheLevelOfItsMasterVolume) {
    struct Case {
        const char* what;
        // The low seven bits are the master volume and the top bit marks stereo: 0xC0 is stereo at
        // 64, 0xA0 stereo at 32, 0x30 mono at 48.
        std::uint8_t master, reference;
        double db;  // the level of master's render against reference's
    };
    const Case cases[] = {
        {"twice the master volume plays 6 dB louder", 0xC0, 0xA0, 20 * std::log10(2.0)},
        {"127 against 64", 0xFF, 0xC0, 20 * std::log10(127.0 / 64)},
        {"a mono song plays at 8/11 of the stereo level", 0x30, 0xB0, 20 * std::log10(8.0 / 11)},
        {"below 16 plays as 16", 0x85, 0x90, 0},
        {"0 plays as the default, 48", 0x80, 0xB0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestPlayer player(sine_song(c.master).bytes()), reference(sine_song(c.reference).bytes());
        // Taking the difference of two renders removes the sine's own level, so the ratio between
        // the songs remains. 0.02 dB allows about 0.2 % of amplitude.
        EXPECT_NEAR(rms_db(sine_render(player)) - rms_db(sine_render(reference)), c.db, 0.02);
    }
    // A full-volume channel of a stereo song sounds at master volume / 128
    // of the mixer's unity, after a restart (a seek) as after the load.
    for (const std::uint8_t master : {0xB0, 0xC0, 0xFF}) {
        SCOPED_TRACE(master);
        TestPlayer player(sine_song(master).bytes());
        const std::vector<std::uint32_t> first = sine_render(player);
        // For 0xB0 this is 64 x 48 / 128 = 24 units.
        EXPECT_EQ(player.channel(0).final_volume, 64 * V * (master & 0x7F) / 128);
        trk::restart_playback(player.get());
        // The frames must match bit for bit, so a restart may leave nothing behind from the first
        // run, neither in the song's volumes nor in the voices.
        EXPECT_EQ(sine_render(player), first);
    }
}

// (order position, row) of the rows that play, until the song ends.
std::vector<std::pair<int, int>> rows_played(S3mWriter& s3m) {
    TestPlayer player(s3m.bytes());
    return player.row_sequence(1000);
}

TEST(S3mSong, EndsWhereARowWouldPlayAgain) {
    struct Case {
        const char* name;
        std::function<void(S3mWriter&)> setup;
        std::vector<std::pair<int, int>> expected;
    };
    // Appends the rows from..to, both included, of one order position. It takes the list by value
    // and returns it, so calls nest with the innermost playing first.
    auto rows = [](std::vector<std::pair<int, int>> head, int order, int from, int to) {
        for (int r = from; r <= to; ++r) head.emplace_back(order, r);
        return head;
    };
    // The expected order numbers are positions in the order list, and skipped markers still count:
    // in {254, 0, 254, 254, 1, 255, 0} the two patterns play at positions 1 and 4, and the 0 after
    // 255 is never reached.
    const Case cases[] = {
        {"B00 jumps back to the start, which ends the song",
         [](S3mWriter& s) {
             s.orders = {0, 1};
             s.cell(1, 2, 0, {test_modules::S3M_NO_NOTE, 0, -1, 'B', 0});
         },
         rows(rows({}, 0, 0, 63), 1, 0, 2)},
        {"a jump back to rows not played yet is taken",
         [](S3mWriter& s) {
             // The path is order 0 row 1 to order 2, back to order 1, which has not played yet,
             // and on to order 2 again. Its row 0 has played by then, so the song ends after four
             // rows. Going backwards is not what ends it.
             s.orders = {0, 1, 2};
             s.cell(0, 1, 0, {test_modules::S3M_NO_NOTE, 0, -1, 'B', 2});
             s.cell(2, 0, 0, {test_modules::S3M_NO_NOTE, 0, -1, 'B', 1});
             s.cell(1, 0, 0, {test_modules::S3M_NO_NOTE, 0, -1, 'B', 2});
         },
         {{0, 0}, {0, 1}, {2, 0}, {1, 0}}},
        {"order markers (254) are stepped over; 255 ends the song",
         [](S3mWriter& s) { s.orders = {254, 0, 254, 254, 1, 255, 0}; },
         rows(rows({}, 1, 0, 63), 4, 0, 63)},
        {"a pattern loop plays its rows again without ending the song",
         [](S3mWriter& s) {
             s.orders = {0};
             // SB0 marks row 60 as the loop's start and SB1 on row 61 goes back once, so rows 60
             // and 61 play twice. Replaying them must not count as the song coming round.
             s.cell(0, 60, 0, {test_modules::S3M_NO_NOTE, 0, -1, 'S', 0xB0});
             s.cell(0, 61, 0, {test_modules::S3M_NO_NOTE, 0, -1, 'S', 0xB1});
         },
         rows(rows(rows({}, 0, 0, 61), 0, 60, 61), 0, 62, 63)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        S3mWriter s3m = song();
        c.setup(s3m);
        // The list must match in full, so a song that ends a row early fails just as one that runs
        // on.
        EXPECT_EQ(rows_played(s3m), c.expected);
    }
}

}  // namespace
