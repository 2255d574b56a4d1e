// Impulse Tracker's commands where they differ from MOD, XM and S3M, seen
// on channel 0's state after every tick of a few rows (speed 6): the volume,
// channel and global volume slides, the pitch slides in linear and Amiga
// units, tone portamento and its memories, IT's vibrato and the old-effects
// flag, the volume column, tremor, arpeggio, retrigger, sample offsets, the
// S commands and the tempo slides. Each expected row of numbers follows from
// the technical document's arithmetic; the comments show it where it is not
// plain.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "it_writer.h"
#include "pitch.h"
#include "player.h"
#include "trk_playback_support.h"

namespace {

using test_modules::ItCell;
using test_modules::ItWriter;
using test_modules::it_note;
using trk_test::TestPlayer;

constexpr int V = 4096;  // one unit of volume, panning or period (12 fractional bits)
constexpr int NONE = -1;
const int C5 = it_note("C-5");

constexpr int letter(char c) { return c - 'A' + 1; }

// The header's flags: stereo and linear slides as the writer's default;
// old effects and G linked with E/F added where a case needs them.
constexpr int STEREO = 1, LINEAR_SLIDES = 8, OLD_EFFECTS = 16, LINK_G_WITH_EF = 32;

// Volume-column bytes as the file stores them.
constexpr int VOL_FINE_UP = 65, VOL_FINE_DOWN = 75, VOL_SLIDE_UP = 85, VOL_SLIDE_DOWN = 95;
constexpr int VOL_PITCH_DOWN = 105, VOL_PITCH_UP = 115, VOL_PAN = 128, VOL_PORTA = 193, VOL_VIBRATO = 203;

// Sample 1: 64 values of 64, looped, default volume 32, C-5 speed 8363.
ItWriter song() {
    ItWriter it;
    auto& s = it.sample(1, std::vector<int>(64, 64));
    s.loop(0, 64);
    s.volume = 32;
    return it;
}

// Sample 1 as 4000 samples, not looped, at a C-5 speed of 500 Hz: about 11
// samples a tick, so the position shows where a note starts or restarts.
void slow_sample(ItWriter& it) {
    auto& s = it.sample(1);
    s.values.assign(4000, 64);
    s.loop_points.reset();
    s.c5_speed = 500;
}

// One value of channel 0 after every tick, from the song's first.
struct TickCase {
    const char* name;
    std::vector<std::pair<int, ItCell>> cells;  // (row, cell) on channel 0 of pattern 0
    std::function<int(const TestPlayer&, const trk::Channel&)> value;
    std::vector<int> expected;  // after ticks 0, 1, 2, ...
    std::function<void(ItWriter&)> setup = nullptr;
};

void run(const TickCase& c) {
    SCOPED_TRACE(c.name);
    ItWriter it = song();
    auto& pattern = it.pattern(0, 16);
    for (const auto& [row, cell] : c.cells) pattern.cell(row, 0, cell);
    if (c.setup) c.setup(it);
    TestPlayer player(it.bytes());
    std::vector<int> seen;
    for (std::size_t t = 0; t < c.expected.size(); ++t) {
        player.ticks(1);
        seen.push_back(c.value(player, player.channel(0)));
    }
    EXPECT_EQ(seen, c.expected);
}

void run_all(const std::vector<TickCase>& cases) {
    for (const TickCase& c : cases) run(c);
}

ItCell note_with(int volume, char command, int param) {
    return {C5, 1, volume, command != 0 ? letter(command) : NONE, param};
}
ItCell note_at(const char* name, char command, int param) {
    return {it_note(name), NONE, NONE, command != 0 ? letter(command) : NONE, param};
}
ItCell command(char c, int param) { return {NONE, NONE, NONE, letter(c), param}; }
ItCell volume_column(int byte) { return {NONE, NONE, byte, NONE, 0}; }

int volume(const TestPlayer&, const trk::Channel& ch) { return ch.channel_volume / V; }
int channel_volume(const TestPlayer&, const trk::Channel& ch) { return ch.it.channel_volume / V; }
// The global volume on IT's scale of 0..128.
int global_volume(const TestPlayer& p, const trk::Channel&) { return p->global_volume * 2 / V; }
int pan(const TestPlayer&, const trk::Channel& ch) { return ch.pan / V; }
int tempo(const TestPlayer& p, const trk::Channel&) { return p->tempo; }
// The period's distance from C-5's at 8363 Hz, in slide units (with linear
// slides 1/768 octave); below 0 is higher.
int period_from_c5(const TestPlayer& p, const trk::Channel& ch) {
    return (ch.period - trk::note_period(p.get(), C5, 8363)) / V;
}
// The vibrato's offset of the period, scaled so that Hx4 shows the wave's
// value (-64..64) itself: the depth field is 4 y = 16, the offset wave x 16
// / 64 units, so 1024 (with 12 fractional bits) per step of the wave;
// raising the pitch shows as the wave negated.
int vibrato_wave(const TestPlayer&, const trk::Channel& ch) { return (ch.output_period - ch.period) / 1024; }
int arpeggio_offset(const TestPlayer&, const trk::Channel& ch) { return (ch.output_period - ch.period) / V; }
// Volume x 1000 + the whole samples played (with slow_sample).
int volume_and_position(const TestPlayer&, const trk::Channel& ch) {
    return ch.channel_volume / V * 1000 + static_cast<int>(ch.position >> 12);
}
int sounds(const TestPlayer&, const trk::Channel& ch) { return ch.sample != nullptr && ch.final_volume > 0 ? 1 : 0; }

// Dxy: Dx0 up by x and D0y down by y on every tick but the row's first,
// DxF up by x and DFy down by y once on the first; D00 repeats the last Dxy
// (D's own memory, which K and L share: ITTECH, IT manual).
TEST(ItEffects, VolumeSlides) {
    run_all({
        {"D04 slides down 4 on ticks 1-5; D00 goes on",
         {{0, note_with(NONE, 'D', 0x04)}, {1, command('D', 0x00)}},
         volume,
         {32, 28, 24, 20, 16, 12, 12, 8, 4, 0, 0, 0}},
        {"D30 slides up 3 on ticks 1-5, kept to 64",
         {{0, note_with(50, 'D', 0x30)}},
         volume,
         {50, 53, 56, 59, 62, 64, 64}},
        {"D3F up 3 once, DF2 down 2 once, D00 repeats DF2",
         {{0, note_with(NONE, 'D', 0x3F)}, {1, command('D', 0xF2)}, {2, command('D', 0x00)}},
         volume,
         {35, 35, 35, 35, 35, 35, 33, 33, 33, 33, 33, 33, 31, 31, 31, 31, 31, 31}},
        // D0F and DF0 are ordinary slides by 15 that also move on the first
        // tick (libopenmpt plays them so; the manual lists only DxF / DFx
        // with x above 0 as fine).
        {"D0F slides down 15 on every tick, the first included",
         {{0, note_with(64, 'D', 0x0F)}},
         volume,
         {49, 34, 19, 4, 0, 0}},
        {"DF0 slides up 15 on every tick, the first included",
         {{0, note_with(4, 'D', 0xF0)}},
         volume,
         {19, 34, 49, 64, 64, 64}},
        {"DFF is a fine slide up by 15",
         {{0, note_with(10, 'D', 0xFF)}},
         volume,
         {25, 25, 25, 25, 25, 25}},
        {"K00 and L00 take D's memory",
         {{0, note_with(NONE, 'D', 0x02)}, {1, command('K', 0x00)}, {2, command('L', 0x00)}},
         volume,
         {32, 30, 28, 26, 24, 22, 22, 20, 18, 16, 14, 12, 12, 10, 8, 6, 4, 2}},
    });
}

// Mxx sets the channel volume (0..64; above 64 does nothing), Nxy slides
// it as Dxy slides the note's, with a memory of its own.
TEST(ItEffects, ChannelVolume) {
    run_all({
        {"M20 sets 32; N02 slides it down 2 a tick; N00 goes on; N3F up 3 once; M41 is ignored",
         {{0, note_with(NONE, 'M', 0x20)},
          {1, command('N', 0x02)},
          {2, command('N', 0x00)},
          {3, command('N', 0x3F)},
          {4, command('M', 0x41)}},
         channel_volume,
         {32, 32, 32, 32, 32, 32, 32, 30, 28, 26, 24, 22, 22, 20, 18, 16, 14, 12, 15, 15, 15, 15, 15, 15, 15}},
        {"N00 does not take D's memory",
         {{0, note_with(NONE, 'D', 0x04)}, {1, command('N', 0x00)}},
         channel_volume,
         {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64}},
        {"the header's channel volume is where the channel starts",
         {{0, note_with(NONE, 0, 0)}},
         channel_volume,
         {40},
         [](ItWriter& it) { it.channel(0, 32, 40); }},
    });
}

// Vxx sets the global volume (0..128), Wxy slides it as Dxy does.
TEST(ItEffects, GlobalVolume) {
    run_all({
        {"V40 sets 64; W02 down 2 a tick; WF1 down 1 once; W00 repeats WF1; W30 up 3 a tick",
         {{0, note_with(NONE, 'V', 0x40)},
          {1, command('W', 0x02)},
          {2, command('W', 0xF1)},
          {3, command('W', 0x00)},
          {4, command('W', 0x30)}},
         global_volume,
         {64, 64, 64, 64, 64, 64, 64, 62, 60, 58, 56, 54, 53, 53, 53, 53, 53, 53, 52, 52, 52, 52, 52, 52,
          52, 55, 58, 61, 64, 67}},
        {"the header's global volume is where the song starts; V81 is ignored",
         {{0, note_with(NONE, 'V', 0x81)}},
         global_volume,
         {100},
         [](ItWriter& it) { it.global_volume(100); }},
    });
}

// Exx / Fxx slide by 4 xx units a tick after the first, EFx / FFx by 4 x and
// EEx / FEx by x once; E and F share one memory, and G joins it when the
// header links them. In linear mode a unit is 1/768 octave (ITTECH: Exx is
// a SlideValue of -4 xx).
TEST(ItEffects, PitchSlides) {
    run_all({
        {"F02 up 8 units a tick; E00 takes F's memory and slides back down",
         {{0, note_with(NONE, 'F', 0x02)}, {1, command('E', 0x00)}},
         period_from_c5,
         {0, -8, -16, -24, -32, -40, -40, -32, -24, -16, -8, 0}},
        {"EF1 down 4 once, EE1 down 1 once, FF2 up 8 once, F00 repeats FF2",
         {{0, note_with(NONE, 'E', 0xF1)}, {1, command('E', 0xE1)}, {2, command('F', 0xF2)}, {3, command('F', 0)}},
         period_from_c5,
         {4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, -3, -3, -3, -3, -3, -3, -11, -11, -11, -11, -11, -11}},
        {"G04 slides towards D-5 (128 units up) by 16 a tick and stops there; G00 goes on",
         {{0, note_with(NONE, 0, 0)}, {1, note_at("D-5", 'G', 0x04)}, {2, command('G', 0x00)}},
         period_from_c5,
         {0, 0, 0, 0, 0, 0, 0, -16, -32, -48, -64, -80, -80, -96, -112, -128, -128, -128}},
        {"without the link, G00 after F01 has no speed of its own",
         {{0, note_with(NONE, 'F', 0x01)}, {1, note_at("D-5", 'G', 0x00)}},
         period_from_c5,
         {0, -4, -8, -12, -16, -20, -20, -20, -20, -20, -20, -20}},
        {"with the link, G00 after F01 slides at F's speed",
         {{0, note_with(NONE, 'F', 0x01)}, {1, note_at("D-5", 'G', 0x00)}},
         period_from_c5,
         {0, -4, -8, -12, -16, -20, -20, -24, -28, -32, -36, -40},
         [](ItWriter& it) { it.flags(STEREO | LINEAR_SLIDES | LINK_G_WITH_EF); }},
        {"with the link, F00 after G02 slides at G's speed",
         {{0, note_with(NONE, 0, 0)}, {1, note_at("D-5", 'G', 0x02)}, {2, command('F', 0x00)}},
         period_from_c5,
         {0, 0, 0, 0, 0, 0, 0, -8, -16, -24, -32, -40, -40, -48, -56, -64, -72, -80},
         [](ItWriter& it) { it.flags(STEREO | LINEAR_SLIDES | LINK_G_WITH_EF); }},
    });
}

// Linear slides change the frequency by 2^(units / 768), Amiga slides the
// period, which plays at 14317056 / period Hz (ITTECH; the Amiga periods are
// Scream Tracker's).
TEST(ItEffects, LinearAndAmigaSlidesGiveTheirFrequencies) {
    struct Case {
        const char* name;
        int flags;
        double hz;  // after five ticks of F02: 40 units up
    };
    const double c5_period = 14317056.0 / 8363;
    for (const Case& c : {Case{"linear", STEREO | LINEAR_SLIDES, 8363 * std::pow(2.0, 40 / 768.0)},
                          Case{"amiga", STEREO, 14317056.0 / (c5_period - 40)}}) {
        SCOPED_TRACE(c.name);
        ItWriter it = song();
        it.flags(c.flags);
        it.pattern(0, 16).cell(0, 0, note_with(NONE, 'F', 0x02));
        TestPlayer p(it.bytes());
        p.ticks(6);
        const double step = p.channel(0).step + p.channel(0).voice.step_fraction / 65536.0;
        EXPECT_NEAR(step, c.hz * 4096 / 44100, 0.01);
    }
}

// The volume column: a/b fine volume slides and c/d volume slides share one
// memory of their own; e/f slide the pitch as Exx/Fxx of four times their
// value and use E/F's memory; g is tone portamento at the speeds 1, 4, 8,
// 16, 32, 64, 96, 128, 255 and uses G's memory; h sets the vibrato's depth
// and uses H's; 128..192 pan 0..64 (ITTECH).
TEST(ItEffects, VolumeColumn) {
    run_all({
        {"d2 down 2 a tick; d0 goes on; a5 up 5 once; b0 down 5 once (their shared memory)",
         {{0, {C5, 1, VOL_SLIDE_DOWN + 2, NONE, 0}},
          {1, volume_column(VOL_SLIDE_DOWN)},
          {2, volume_column(VOL_FINE_UP + 5)},
          {3, volume_column(VOL_FINE_DOWN)}},
         volume,
         {32, 30, 28, 26, 24, 22, 22, 20, 18, 16, 14, 12, 17, 17, 17, 17, 17, 17, 12, 12, 12, 12, 12, 12}},
        {"c3 up 3 a tick; D00 does not take the column's memory",
         {{0, {C5, 1, VOL_SLIDE_UP + 3, letter('D'), 0}}},
         volume,
         {32, 35, 38, 41, 44, 47}},
        {"f2 up as F08 (32 units a tick); E00 takes its memory (8) and slides back down",
         {{0, {C5, 1, VOL_PITCH_UP + 2, NONE, 0}}, {1, command('E', 0)}},
         period_from_c5,
         {0, -32, -64, -96, -128, -160, -160, -128, -96, -64, -32, 0}},
        {"e1 down as E04 (16 units a tick); e0 repeats it",
         {{0, {C5, 1, VOL_PITCH_DOWN + 1, NONE, 0}}, {1, volume_column(VOL_PITCH_DOWN)}},
         period_from_c5,
         {0, 16, 32, 48, 64, 80, 80, 96, 112, 128, 144, 160}},
        {"g1 slides at G01 (4 units a tick); G00 takes its memory",
         {{0, note_with(NONE, 0, 0)}, {1, {it_note("D-5"), NONE, VOL_PORTA + 1, NONE, 0}}, {2, command('G', 0)}},
         period_from_c5,
         {0, 0, 0, 0, 0, 0, 0, -4, -8, -12, -16, -20, -20, -24, -28, -32, -36, -40}},
        {"g2 slides at G04",
         {{0, note_with(NONE, 0, 0)}, {1, {it_note("D-5"), NONE, VOL_PORTA + 2, NONE, 0}}},
         period_from_c5,
         {0, 0, 0, 0, 0, 0, 0, -16, -32, -48, -64, -80}},
        {"h8 after H84 sets the depth to 8 at H's speed",
         {{0, note_with(NONE, 'H', 0x84)}, {1, volume_column(VOL_VIBRATO + 8)}},
         vibrato_wave,
         // Positions 224, 0, 32, 64, 96, 128 of the sine, twice as deep.
         {-45, -64, -45, 0, 45, 64, 90, 0, -90, -128, -90, 0}},
        {"128..192 pan 0..64 (x 4 of 255): 160 is 32, the centre",
         {{0, {C5, 1, VOL_PAN + 32, NONE, 0}}, {1, volume_column(VOL_PAN + 64)}, {2, volume_column(VOL_PAN)}},
         pan,
         {128, 128, 128, 128, 128, 128, 255, 255, 255, 255, 255, 255, 0}},
    });
}

// Hxy: IT's vibrato steps its wave (256 steps a cycle) by 4 x before reading
// it, on every tick, the depth field 4 y, and the pitch moves up by wave x
// depth / 64 units. With the old effects the wave steps on the ticks after
// the first and the depth is twice as deep (ITTECH: H/U; the sign as both
// peers play it). Uxy is a quarter as deep; S3x picks the wave.
TEST(ItEffects, Vibrato) {
    run_all({
        {"H84: positions 32, 64, ... of the sine, on every tick, raising the pitch",
         {{0, note_with(NONE, 'H', 0x84)}, {1, command('H', 0x00)}},
         vibrato_wave,
         {-45, -64, -45, 0, 45, 64, 45, 0, -45, -64, -45, 0}},
        {"with the old effects H84 steps after the first tick and is twice as deep",
         {{0, note_with(NONE, 'H', 0x84)}, {1, command('H', 0x00)}},
         vibrato_wave,
         {0, 90, 128, 90, 0, -90, -90, -128, -90, 0, 90, 128},
         [](ItWriter& it) { it.flags(STEREO | LINEAR_SLIDES | OLD_EFFECTS); }},
        {"U84 is a quarter as deep as H84",
         {{0, note_with(NONE, 'U', 0x84)}},
         [](const TestPlayer&, const trk::Channel& ch) { return (ch.output_period - ch.period) / 256; },
         {-45, -64, -45, 0, 45, 64}},
        {"S31 ramp down: 48, 32, 16, 0, -16, -32 at positions 32..192",
         {{0, note_with(NONE, 'S', 0x31)}, {1, command('H', 0x84)}},
         vibrato_wave,
         {0, 0, 0, 0, 0, 0, -48, -32, -16, 0, 16, 32}},
        {"S32 square: 64 for the first half of the cycle, 0 for the second",
         {{0, note_with(NONE, 'S', 0x32)}, {1, command('H', 0x84)}},
         vibrato_wave,
         {0, 0, 0, 0, 0, 0, -64, -64, -64, 0, 0, 0}},
    });
}

// Rxy: IT's tremolo reads its wave (256 steps a cycle) at 4 x steps a
// tick, on every tick, then steps; the note volume moves by wave x y / 32
// (so R84 swings 8 either way: ITTECH gives no tremolo arithmetic, this is
// how libopenmpt plays R84 on a constant sample). S4x picks the wave.
TEST(ItEffects, Tremolo) {
    auto heard = [](const TestPlayer&, const trk::Channel& ch) { return ch.final_volume / V; };
    auto full_mix = [](ItWriter& it) { it.mix_volume(128); };
    run_all({
        {"R84 at volume 32: positions 0, 32, 64, ... of the sine; R00 goes on",
         {{0, note_with(NONE, 'R', 0x84)}, {1, command('R', 0x00)}},
         heard,
         // 32 + 45 / 8, 32 + 64 / 8, ... rounded down
         {32, 37, 40, 37, 32, 26, 24, 26, 32, 37, 40, 37},
         full_mix},
        {"S42 square: up by 8 for the first half of the cycle, then as it was",
         {{0, note_with(NONE, 'S', 0x42)}, {1, command('R', 0x84)}},
         heard,
         {32, 32, 32, 32, 32, 32, 40, 40, 40, 40, 32, 32},
         full_mix},
    });
}

// Ixy: the note sounds x ticks and is silent y ticks, counted on from row
// to row; with the old effects one tick more each (IT manual, ITTECH's old
// effects). Jxy: the note, the note x semitones up, y up, on successive
// ticks (64 linear units a semitone).
TEST(ItEffects, TremorAndArpeggio) {
    run_all({
        {"I21: two ticks on, one off; I00 goes on counting",
         {{0, note_with(NONE, 'I', 0x21)}, {1, command('I', 0x00)}},
         sounds,
         {1, 1, 0, 1, 1, 0, 1, 1, 0, 1, 1, 0}},
        {"with the old effects I21 is three ticks on, two off",
         {{0, note_with(NONE, 'I', 0x21)}, {1, command('I', 0x00)}},
         sounds,
         {1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1},
         [](ItWriter& it) { it.flags(STEREO | LINEAR_SLIDES | OLD_EFFECTS); }},
        {"J47 plays the note, 4 semitones up, 7 up; J00 again",
         {{0, note_with(NONE, 'J', 0x47)}, {1, command('J', 0x00)}},
         arpeggio_offset,
         {0, -256, -448, 0, -256, -448, 0, -256, -448, 0, -256, -448}},
    });
}

// Qxy retriggers the note every y ticks counted from the note, changing the
// volume by x: -1 -2 -4 -8 -16, x 2/3, x 1/2, none, +1 +2 +4 +8 +16, x 3/2,
// x 2 (IT manual).
TEST(ItEffects, Retrigger) {
    run_all({
        {"Q13 every 3 ticks, one volume step down each time; Q00 goes on",
         {{0, note_with(NONE, 'Q', 0x13)}, {1, command('Q', 0x00)}},
         volume,
         {32, 32, 32, 31, 31, 31, 30, 30, 30, 29, 29, 29}},
        {"Q63: x 2/3 (32 -> 21 -> 14); Q00 goes on counting",
         {{0, note_with(NONE, 'Q', 0x63)}, {1, command('Q', 0x00)}},
         volume,
         {32, 32, 32, 21, 21, 21, 14}},
        {"QF2: x 2, kept to 64",
         {{0, note_with(NONE, 'Q', 0xF2)}},
         volume,
         {32, 32, 64, 64, 64, 64, 64}},
        {"Q03 restarts the sample every 3 ticks without changing the volume",
         {{0, note_with(NONE, 'Q', 0x03)}},
         volume_and_position,
         // 500 Hz at 44100 Hz, 882 frames a tick: 10 samples a tick; the
         // next row has no Q and the sample plays on.
         {32000, 32010, 32020, 32000, 32010, 32020, 32030},
         slow_sample},
    });
}

// Oxx starts the note xx00h samples in, SAy adds y0000h; an offset past the
// sample's end is ignored, or with the old effects plays from the end
// (ITTECH).
TEST(ItEffects, SampleOffset) {
    auto position = [](const TestPlayer&, const trk::Channel& ch) { return static_cast<int>(ch.position >> 12); };
    auto long_sample = [](ItWriter& it) {
        slow_sample(it);
        it.sample(1).values.assign(0x12000, 64);
    };
    run_all({
        {"O0F starts at 0F00h",
         {{0, note_with(NONE, 'O', 0x0F)}},
         position,
         {0xF00, 0xF00 + 10},
         slow_sample},
        {"O20 (2000h) lies past the end of 4000 samples: ignored",
         {{0, note_with(NONE, 'O', 0x20)}},
         position,
         {0, 10},
         slow_sample},
        {"with the old effects O20 plays from the end",
         {{0, note_with(NONE, 'O', 0x20)}},
         position,
         {3999},
         [](ItWriter& it) {
             slow_sample(it);
             it.flags(STEREO | LINEAR_SLIDES | OLD_EFFECTS);
         }},
        {"SA1 then O01 on the next note starts at 10100h; O00 repeats it",
         {{0, command('S', 0xA1)}, {1, note_with(NONE, 'O', 0x01)}, {2, note_with(NONE, 'O', 0x00)}},
         position,
         {0, 0, 0, 0, 0, 0, 0x10100, 0x10100 + 10, 0x10100 + 20, 0x10100 + 30, 0x10100 + 40, 0x10100 + 50, 0x10100},
         long_sample},
    });
}

// Panning: Xxx sets 0..255, Pxy slides it as Dxy in steps of 4 (0..64 x 4):
// P0x to the right, Px0 to the left, PFx / PxF once (IT manual); S8x pans
// x x 17 of 255; S91 is surround.
TEST(ItEffects, Panning) {
    run_all({
        {"X40 then P02 right by 8 a tick, PF1 right 4 once, P20 left 8 a tick",
         {{0, note_with(NONE, 'X', 0x40)}, {1, command('P', 0x02)}, {2, command('P', 0xF1)}, {3, command('P', 0x20)}},
         pan,
         {64, 64, 64, 64, 64, 64, 64, 72, 80, 88, 96, 104, 108, 108, 108, 108, 108, 108, 108, 100, 92, 84, 76, 68}},
        {"S8F pans hard right, S80 hard left",
         {{0, note_with(NONE, 'S', 0x8F)}, {1, command('S', 0x80)}},
         pan,
         {255, 255, 255, 255, 255, 255, 0}},
        {"S91 is surround: the left side plays negated",
         {{0, note_with(NONE, 'S', 0x91)}},
         [](const TestPlayer&, const trk::Channel& ch) { return ch.surround != 0 && ch.left_volume < 0 ? 1 : 0; },
         {1}},
    });
}

// SCx cuts the note on tick x; SDx starts the row's note on tick x; SEx
// plays the row x more times, S6x adds x ticks to it; Txx sets the tempo,
// T1x slides it up by x and T0x down on the ticks after the first (IT
// manual).
TEST(ItEffects, NoteCutDelayRowDelayAndTempo) {
    auto row = [](const TestPlayer& p, const trk::Channel&) { return p->row; };
    run_all({
        {"SC2 cuts the note on tick 2",
         {{0, note_with(NONE, 'S', 0xC2)}},
         sounds,
         {1, 1, 0, 0}},
        {"SD2 starts D-5 on tick 2 of its row",
         {{0, note_with(NONE, 0, 0)}, {1, {it_note("D-5"), 1, NONE, letter('S'), 0xD2}}},
         period_from_c5,
         {0, 0, 0, 0, 0, 0, 0, 0, -128, -128}},
        // The row moves on once its last tick has been played.
        {"SE1 plays row 0 twice: 12 ticks",
         {{0, note_with(NONE, 'S', 0xE1)}},
         row,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
        {"S62 adds two ticks to row 0: 8 ticks",
         {{0, note_with(NONE, 'S', 0x62)}},
         row,
         {0, 0, 0, 0, 0, 0, 0, 1}},
        {"T12 slides the tempo up 2 a tick; T00 goes on; T03 down 3",
         {{0, note_with(NONE, 'T', 0x12)}, {1, command('T', 0x00)}, {2, command('T', 0x03)}},
         tempo,
         {125, 127, 129, 131, 133, 135, 135, 137, 139, 141, 143, 145, 145, 142, 139, 136, 133, 130}},
        {"T40 sets tempo 64",
         {{0, note_with(NONE, 'T', 0x40)}},
         tempo,
         {64}},
    });
}

// Gxx with a note and an instrument: the note only becomes the target (the
// sample plays on from where it is), and the instrument's volume is set.
TEST(ItEffects, TonePortamentoWithAnInstrumentKeepsTheNoteAndTakesItsVolume) {
    run({"G with instrument",
         {{0, {C5, 1, 20, NONE, 0}}, {1, {it_note("D-5"), 1, NONE, letter('G'), 0x04}}},
         volume_and_position,
         {20000, 20010, 20020, 20030, 20040, 20050, 32060, 32070},
         slow_sample});
}

// Cxx breaks to row xx of the next pattern, read as hex (ITTECH: decimal
// in Scream Tracker); SB0 marks a loop start and SBx plays back to it x
// times; a row that would play again ends the song.
TEST(ItSong, BreaksAndLoops) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, ItCell>> cells;  // (row, cell) of pattern 0
        std::vector<std::pair<int, int>> head;       // the first (order, row) played
        bool ends;                                   // the song ends after them
    };
    const Case cases[] = {
        {"C10 breaks to row 16", {{1, command('C', 0x10)}}, {{0, 0}, {0, 1}, {1, 16}, {1, 17}}, false},
        {"SB0 on row 1 and SB1 on row 2 play rows 1 and 2 twice",
         {{1, command('S', 0xB0)}, {2, command('S', 0xB1)}},
         {{0, 0}, {0, 1}, {0, 2}, {0, 1}, {0, 2}, {0, 3}}, false},
        {"B00 on row 2 goes back to the start, which ends the song", {{2, command('B', 0x00)}}, {{0, 0}, {0, 1}, {0, 2}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItWriter it = song();
        auto& pattern = it.pattern(0, 32);
        for (const auto& [row, cell] : c.cells) pattern.cell(row, 0, cell);
        it.pattern(1, 32);
        TestPlayer player(it.bytes());
        const auto played = player.row_sequence(static_cast<int>(c.head.size()) + 1);
        ASSERT_GE(played.size(), c.head.size());
        const std::vector<std::pair<int, int>> first(played.begin(),
                                                     played.begin() + static_cast<long>(c.head.size()));
        EXPECT_EQ(first, c.head);
        EXPECT_EQ(played.size() == c.head.size(), c.ends);
    }
}

}  // namespace
