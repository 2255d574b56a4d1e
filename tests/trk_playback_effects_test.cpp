// Volume-column commands, effects and modulators, each seen on one
// channel's state after a given number of ticks (speed 6, so f = 3413).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "effects.h"
#include "pitch.h"
#include "trk_playback_support.h"

namespace {

using namespace trk_test;

constexpr std::int32_t F = 20480 / 6;  // tick_fraction at speed 6
constexpr std::int32_t V = 4096;       // one unit of volume or panning

struct Checkpoint {
    int ticks;  // ticks processed since the start
    std::function<void(TestPlayer&, trk::Channel&)> check;
};

struct EffectCase {
    const char* name;
    bool mod;
    std::vector<std::pair<int, XmCell>> cells;  // (row, cell) on channel 0
    std::vector<Checkpoint> checkpoints;
    std::function<void(XmWriter&)> setup = nullptr;
};

std::string build(const EffectCase& c) {
    if (c.mod) {
        ModWriter mod;
        // Volume 32: the loader puts 0x30 into the volume column of every
        // cell that names the instrument.
        auto& sample = mod.sample(1, std::vector<std::int8_t>(64, 64)).loop(0, 32);
        sample.volume = 32;
        for (const auto& [row, cell] : c.cells) {
            mod.cell(0, row, 0,
                     {static_cast<unsigned>(test_modules::mod_period(cell.note)), static_cast<unsigned>(cell.instrument),
                      static_cast<unsigned>(cell.effect), static_cast<unsigned>(cell.param)});
        }
        return mod.bytes();
    }
    XmWriter xm(4);
    constant_instrument(xm, 1, 64);
    xm.pattern(0, 16);
    if (c.setup) c.setup(xm);
    for (const auto& [row, cell] : c.cells) xm.pattern(0).cell(row, 0, cell);
    return xm.bytes();
}

void run(const EffectCase& c) {
    SCOPED_TRACE(c.name);
    TestPlayer player(build(c));
    int done = 0;
    for (const Checkpoint& point : c.checkpoints) {
        player.ticks(point.ticks - done);
        done = point.ticks;
        SCOPED_TRACE("after " + std::to_string(done) + " ticks");
        point.check(player, player.channel(0));
    }
}

std::int32_t period_of(TestPlayer& p, int note0, int finetune = 0) { return trk::note_period(p.get(), note0, finetune); }

const int C4 = note("C-4");  // note0 48

TEST(Effects, VolumeSlidesAndTheirMemories) {
    const EffectCase cases[] = {
        {"A04 from volume 32: six slides of 4 x 3413",
         false, {{0, {C4, 1, 0x30, 0xA, 0x04}}},
         {{6, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 49160); }}}},
        {"XM A00 repeats the last slide",
         false, {{0, {C4, 1, 0x30, 0xA, 0x01}}, {1, {0, 0, 0, 0xA, 0x00}}},
         {{12, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 32 * V - 12 * F); }}}},
        {"MOD A00 clears the slide memory",
         true, {{0, {C4, 1, 0, 0xA, 0x01}}, {1, {0, 0, 0, 0xA, 0x00}}},
         {{12, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 32 * V - 6 * F); }}}},
        {"volume column 0x63 then 0x60 slides by the remembered 3",
         false, {{0, {C4, 1, 0x50, 0, 0}}, {1, {0, 0, 0x63, 0, 0}}, {2, {0, 0, 0x60, 0, 0}}},
         {{18, [](TestPlayer&, trk::Channel& ch) {
              EXPECT_EQ(ch.channel_volume, 64 * V - 12 * 3 * F);
              EXPECT_EQ(ch.volume_column_memory, 3);
          }}}},
        {"volume column 0x7F stores 15; 0x83 slides down once",
         false, {{0, {C4, 1, 0x50, 0, 0}}, {1, {0, 0, 0x7F, 0, 0}}, {2, {0, 0, 0x83, 0, 0}}},
         {{7, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.volume_column_memory, 15); }},
          {18, [](TestPlayer&, trk::Channel& ch) {
               EXPECT_EQ(ch.channel_volume, 61 * V);
               EXPECT_EQ(ch.volume_column_memory, 3);
           }}}},
        {"EA2 and EB3: fine slides on the first tick only",
         false, {{0, {C4, 1, 0x30, 0xE, 0xA2}}, {1, {0, 0, 0, 0xE, 0xB3}}},
         {{6, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 34 * V); }},
          {12, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 31 * V); }}}},
        {"slides stop at 0 and at 64",
         false, {{0, {C4, 1, 0x12, 0xA, 0x0F}}, {1, {0, 0, 0x4F, 0xA, 0xF0}}},
         {{6, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 0); }},
          {12, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 64 * V); }}}},
        {"EC2 cuts on tick 2",
         false, {{0, {C4, 1, 0, 0xE, 0xC2}}},
         {{2, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 64 * V); }},
          {3, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 0); }}}},
        {"G20 halves the output; H01 slides the global volume",
         false, {{0, {C4, 1, 0, 16, 0x20}}, {1, {0, 0, 0, 17, 0x01}}},
         {{1, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.final_volume, 32 * V); }},
          {12, [](TestPlayer& p, trk::Channel&) { EXPECT_EQ(p->global_volume, 32 * V - 6 * F); }}}},
    };
    for (const EffectCase& c : cases) run(c);
}

TEST(Effects, Retriggers) {
    const EffectCase cases[] = {
        // R63 on volume 48: volume number 6 multiplies by 10/16 on ticks 3,
        // 6, 9, ... of the note; R00 carries on with the same memories.
        {"R63 on volume 48", false, {{0, {C4, 1, 0x40, 27, 0x63}}, {1, {0, 0, 0, 27, 0x00}}},
         {{3, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 48 * V); }},
          {4, [](TestPlayer&, trk::Channel& ch) {
               EXPECT_EQ(ch.channel_volume, 30 * V);
               EXPECT_EQ(ch.position, ch.step);  // restarted, then one frame mixed
           }},
          {7, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 76800); }},  // 18.75
          {10, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 48000); }}}},
        {"R13 adds -1 on every third tick", false, {{0, {C4, 1, 0x40, 27, 0x13}}},
         {{6, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.channel_volume, 47 * V); }}}},
        {"E92 restarts the sample on ticks 2 and 4", false, {{0, {C4, 1, 0, 0xE, 0x92}}},
         {{2, [](TestPlayer&, trk::Channel& ch) { EXPECT_GT(ch.position, ch.step); }},
          {3, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.position, ch.step); }},
          {4, [](TestPlayer&, trk::Channel& ch) { EXPECT_GT(ch.position, ch.step); }},
          {5, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.position, ch.step); }}}},
    };
    for (const EffectCase& c : cases) run(c);
}

TEST(Effects, Pitch) {
    const EffectCase cases[] = {
        {"arpeggio 047: note, +7, +4, note, ...", false, {{0, {C4, 1, 0, 0x0, 0x47}}},
         {{1, [](TestPlayer& p, trk::Channel& ch) { EXPECT_EQ(ch.output_period, period_of(p, 48)); }},
          {2, [](TestPlayer& p, trk::Channel& ch) { EXPECT_EQ(ch.output_period, period_of(p, 55)); }},
          {3, [](TestPlayer& p, trk::Channel& ch) { EXPECT_EQ(ch.output_period, period_of(p, 52)); }},
          {4, [](TestPlayer& p, trk::Channel& ch) { EXPECT_EQ(ch.output_period, period_of(p, 48)); }},
          {5, [](TestPlayer& p, trk::Channel& ch) { EXPECT_EQ(ch.output_period, period_of(p, 55)); }}}},
        {"portamento up 110 in an XM", false, {{0, {C4, 1, 0, 0x1, 0x10}}},
         {{6, [](TestPlayer& p, trk::Channel& ch) { EXPECT_EQ(ch.period, period_of(p, 48) - 6 * 64 * F); }}}},
        {"portamento down is held at the lowest note", false, {{0, {note("C-0"), 1, 0, 0x2, 0xFF}}},
         {{6, [](TestPlayer& p, trk::Channel& ch) { EXPECT_EQ(ch.period, period_of(p, 0)); }}}},
        {"tone portamento reaches its target and stays", false,
         {{0, {C4, 1, 0, 0, 0}}, {1, {note("C-5"), 0, 0, 0x3, 0x20}}, {2, {0, 0, 0, 0x3, 0}}},
         {{7, [](TestPlayer& p, trk::Channel& ch) {
              EXPECT_EQ(ch.period, period_of(p, 48) - 4 * 0x20 * F);
              EXPECT_EQ(ch.porta_target, period_of(p, 60));
          }},
          {12, [](TestPlayer& p, trk::Channel& ch) { EXPECT_EQ(ch.period, period_of(p, 48) - 6 * 4 * 0x20 * F); }},
          {18, [](TestPlayer& p, trk::Channel& ch) { EXPECT_EQ(ch.period, period_of(p, 60)); }}}},
        {"volume column F4 slides by 64 x 4 per tick", false,
         {{0, {C4, 1, 0, 0, 0}}, {1, {note("C-5"), 0, 0xF4, 0, 0}}},
         {{8, [](TestPlayer& p, trk::Channel& ch) { EXPECT_EQ(ch.period, period_of(p, 48) - 2 * 256 * F); }}}},
        {"E12 and X12: fine and extra fine portamento once per row", false,
         {{0, {C4, 1, 0, 0xE, 0x12}}, {1, {0, 0, 0, 33, 0x12}}},
         {{6, [](TestPlayer& p, trk::Channel& ch) { EXPECT_EQ(ch.period, period_of(p, 48) - 8 * V); }},
          {12, [](TestPlayer& p, trk::Channel& ch) { EXPECT_EQ(ch.period, period_of(p, 48) - 10 * V); }}}},
        {"vibrato 484: sine index 6 on the second tick", false, {{0, {C4, 1, 0, 0x4, 0x84}}},
         {{1, [](TestPlayer& p, trk::Channel& ch) { EXPECT_EQ(ch.output_period, period_of(p, 48)); }},
          {2, [](TestPlayer& p, trk::Channel& ch) {
               EXPECT_EQ(ch.output_period, period_of(p, 48) + 71 * 256 * 4);
           }}}},
        {"E44 keeps the vibrato position across new notes", false,
         {{0, {C4, 1, 0, 0xE, 0x44}}, {1, {C4, 1, 0, 0x4, 0x84}}, {2, {C4, 1, 0, 0x4, 0x00}}},
         {{13, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.vibrato_position, 7 * 8 * F); }}}},
        {"a new note restarts the vibrato position", false,
         {{0, {C4, 1, 0, 0, 0}}, {1, {C4, 1, 0, 0x4, 0x84}}, {2, {C4, 1, 0, 0x4, 0x00}}},
         {{13, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.vibrato_position, 8 * F); }}}},
        {"glissando rounds the sliding pitch to semitones", false,
         {{0, {C4, 1, 0, 0xE, 0x31}}, {1, {0, 0, 0, 0x2, 0x08}}},
         {{9, [](TestPlayer& p, trk::Channel& ch) {
              EXPECT_EQ(ch.period, period_of(p, 48) + 3 * 32 * F);
              EXPECT_EQ(ch.output_period, period_of(p, 47));
          }}}},
        {"E51 in a MOD sets finetune 16", true, {{0, {C4, 1, 0, 0xE, 0x51}}},
         {{1, [](TestPlayer& p, trk::Channel& ch) {
              EXPECT_EQ(ch.finetune, 16);
              EXPECT_EQ(ch.period, period_of(p, 48, 16));
              EXPECT_EQ(ch.base_period, ch.period);
          }}}},
        {"E51 in an XM does nothing", false, {{0, {C4, 1, 0, 0xE, 0x51}}},
         {{1, [](TestPlayer& p, trk::Channel& ch) {
              EXPECT_EQ(ch.finetune, 0);
              EXPECT_EQ(ch.period, period_of(p, 48));
          }}}},
    };
    for (const EffectCase& c : cases) run(c);
}

TEST(Effects, VolumeAndPanningModulators) {
    const EffectCase cases[] = {
        {"8A4 in a MOD centres and negates the left side", true, {{0, {C4, 1, 0, 0x8, 0xA4}}},
         {{1, [](TestPlayer&, trk::Channel& ch) {
              EXPECT_EQ(ch.pan, 0x7F800);
              EXPECT_EQ(ch.surround, 1);
              EXPECT_EQ(ch.final_pan, 0x80000);
              EXPECT_EQ(ch.right_volume, 16 * V);
              EXPECT_EQ(ch.left_volume, -16 * V);
          }}}},
        {"8A4 in an XM sets panning 164", false, {{0, {C4, 1, 0, 0x8, 0xA4}}},
         {{1, [](TestPlayer&, trk::Channel& ch) {
              EXPECT_EQ(ch.pan, 164 * V);
              EXPECT_EQ(ch.surround, 0);
          }}}},
        {"MOD 880 is p x 255 / 128", true, {{0, {C4, 1, 0, 0x8, 0x80}}},
         {{1, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.pan, 0x80 * 0x1FE0); }}}},
        {"volume column C5 and P04", false, {{0, {C4, 1, 0xC5, 0, 0}}, {1, {0, 0, 0, 25, 0x04}}},
         {{6, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.pan, 5 * 17 * V); }},
          {12, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.pan, 5 * 17 * V - 6 * 16 * F); }}}},
        {"tremolo 784 in an XM: 128 per unit", false, {{0, {C4, 1, 0x30, 0x7, 0x84}}},
         {{2, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.final_volume, 32 * V + 71 * 128 * 4); }}}},
        {"tremolo 784 in a MOD: 64 per unit", true, {{0, {C4, 1, 0, 0x7, 0x84}}},
         {{2, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.final_volume, 32 * V + 71 * 64 * 4); }}}},
        {"tremor T12: three ticks on, three off", false, {{0, {C4, 1, 0, 29, 0x12}}},
         {{3, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.final_volume, 64 * V); }},
          {4, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.final_volume, 0); }},
          {6, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.final_volume, 0); }}}},
        {"panbrello Y84: sine index 4 at once", false, {{0, {C4, 1, 0, 34, 0x84}}},
         {{1, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.final_pan, 526344 + 24 * V); }}}},
        {"K00 without volume envelope cuts the note", false, {{0, {C4, 1, 0, 0, 0}}, {1, {0, 0, 0, 20, 0}}},
         {{7, [](TestPlayer&, trk::Channel& ch) {
              EXPECT_EQ(ch.channel_volume, 0);
              EXPECT_EQ(ch.final_volume, 0);
              EXPECT_EQ(ch.key_off, 0);
          }}}},
        {"key-off note without volume envelope cuts the note", false,
         {{0, {C4, 1, 0, 0, 0}}, {1, {test_modules::KEY_OFF, 0, 0, 0, 0}}},
         {{7, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.final_volume, 0); }}}},
    };
    for (const EffectCase& c : cases) run(c);
}

TEST(Effects, SampleOffset) {
    auto instruments = [](XmWriter& xm) {
        std::vector<int> ramp(300);
        for (int i = 0; i < 300; ++i) ramp[i] = i % 100;
        xm.instrument(2).add_sample(XmSample::pcm8(ramp)).loop(1, 100, 50);
        xm.instrument(3).add_sample(XmSample::pcm8(std::vector<int>(1000, 5)));
    };
    const EffectCase cases[] = {
        {"902 folds into the loop of a looped sample", false, {{0, {C4, 2, 0, 0x9, 0x02}}},
         {{1, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.position, 112u * 4096 + ch.step); }}},
         instruments},
        {"902 without loop starts at 512; 900 repeats it", false,
         {{0, {C4, 3, 0, 0x9, 0x02}}, {1, {C4, 3, 0, 0x9, 0x00}}},
         {{1, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.position, 512u * 4096 + ch.step); }},
          {7, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.position, 512u * 4096 + ch.step); }}},
         instruments},
        {"905 beyond a sample without loop: the channel stays silent", false, {{0, {C4, 3, 0, 0x9, 0x05}}},
         {{2, [](TestPlayer&, trk::Channel& ch) {
              EXPECT_EQ(ch.position, 1280u * 4096);
              EXPECT_EQ(ch.last_left, 0);
          }}},
         instruments},
        {"900 on a cell without note does nothing", false, {{0, {C4, 3, 0, 0, 0}}, {1, {0, 0, 0, 0x9, 0x02}}},
         {{7, [](TestPlayer&, trk::Channel& ch) { EXPECT_EQ(ch.position, (6u * 882 + 1) * ch.step); }}}, instruments},
    };
    for (const EffectCase& c : cases) run(c);
}

// Instrument 1 with a volume envelope 64 -> 32 -> 0 over ticks 0, 4, 8,
// sustained at tick 4, fade-out 1000; the note keys off on row 1.
TEST(Effects, VolumeEnvelopeSustainsAndFadesAfterKeyOff) {
    XmWriter xm(4);
    auto& ins = constant_instrument(xm, 1, 64);
    ins.volume_envelope = {{{0, 64}, {4, 32}, {8, 0}}, test_modules::ENVELOPE_ON_BIT | test_modules::ENVELOPE_SUSTAIN_BIT,
                           1, 0, 0};
    ins.fadeout = 1000;
    xm.pattern(0, 8).cell(0, 0, {C4, 1, 0, 0, 0}).cell(1, 0, {test_modules::KEY_OFF, 0, 0, 0, 0});
    TestPlayer player(xm.bytes());
    trk::Channel& ch = player.channel(0);
    player.ticks(1);
    EXPECT_EQ(ch.final_volume, 64 * V);
    player.ticks(5);  // ticks 1..5: the envelope reaches its sustain tick 4 and holds
    EXPECT_EQ(ch.volume_envelope_tick, 4);
    EXPECT_EQ(ch.final_volume, 32 * V);
    EXPECT_EQ(ch.fade_volume, 0x10000);
    player.ticks(1);  // row 1, tick 0: key off
    EXPECT_EQ(ch.fade_volume, 0x10000 - 2000);
    EXPECT_EQ(ch.volume_envelope_tick, 5);
    EXPECT_EQ(ch.final_volume, ((64 * V * ((0x10000 - 2000) >> 8)) >> 8) * 32 >> 6);
    player.ticks(30);
    EXPECT_EQ(ch.fade_volume, 0x10000 - 31 * 2000);
    EXPECT_EQ(ch.final_volume, 0);  // the envelope has fallen to 0
}

TEST(Effects, EnvelopeLoopAndSetPosition) {
    XmWriter xm(4);
    auto& ins = constant_instrument(xm, 1, 64);
    ins.volume_envelope = {{{0, 64}, {2, 0}, {6, 64}}, test_modules::ENVELOPE_ON_BIT | test_modules::ENVELOPE_LOOP_BIT,
                           0, 1, 2};
    ins.panning_envelope = {{{0, 0}, {10, 64}}, test_modules::ENVELOPE_ON_BIT, 0, 0, 0};
    xm.pattern(0, 8).cell(0, 0, {C4, 1, 0, 0, 0}).cell(2, 0, {0, 0, 0, 21, 5});
    TestPlayer player(xm.bytes());
    trk::Channel& ch = player.channel(0);
    player.ticks(1);
    // Envelope value 0 swings the panning (526344 from 128) fully left.
    EXPECT_EQ(ch.final_pan, 526344 - (0x100000 - 526344));
    // At tick 6 the loop returns to tick 2: 0, 1, 2, 3, 4, 5, 2, 3, ...
    player.ticks(6);
    EXPECT_EQ(ch.volume_envelope_tick, 3);
    player.ticks(4);
    EXPECT_EQ(ch.volume_envelope_tick, 3);
    player.ticks(2);  // row 2, tick 0: L05 sets both positions to 5, then they advance
    EXPECT_EQ(ch.volume_envelope_tick, 2);
    EXPECT_EQ(ch.panning_envelope_tick, 6);
}

TEST(Effects, AutoVibratoSweep) {
    for (int sweep : {0, 8}) {
        SCOPED_TRACE("sweep " + std::to_string(sweep));
        XmWriter xm(4);
        auto& ins = constant_instrument(xm, 1, 64);
        ins.vibrato_type = 0;
        ins.vibrato_depth = 8;
        ins.vibrato_rate = 16;
        ins.vibrato_sweep = sweep;
        xm.pattern(0, 8).cell(0, 0, {C4, 1, 0, 0, 0});
        TestPlayer player(xm.bytes());
        trk::Channel& ch = player.channel(0);
        const std::int32_t full = 8 * 4096;
        for (int t = 1; t <= 10; ++t) {
            player.ticks(1);
            const std::int32_t depth = sweep == 0 ? full : std::min(full, t * (full / sweep));
            ASSERT_EQ(ch.autovibrato_depth, depth) << "tick " << t;
            // Negated sine at index (16 t) >> 2.
            const std::int32_t w = trk::WAVE_TABLES[1][(16 * t >> 2) & 63];
            ASSERT_EQ(ch.output_period, ch.period + ((w * depth) >> 7)) << "tick " << t;
        }
    }
}

TEST(Effects, AutoVibratoType4IsTheSameOnEveryPlay) {
    XmWriter xm(4);
    auto& ins = constant_instrument(xm, 1, 64);
    ins.vibrato_type = 4;
    ins.vibrato_depth = 15;
    ins.vibrato_rate = 1;
    xm.pattern(0, 8).cell(0, 0, {C4, 1, 0, 0, 0});
    TestPlayer player(xm.bytes());
    std::vector<std::int32_t> first, second;
    for (int t = 0; t < 20; ++t) {
        player.next_tick();
        first.push_back(player.channel(0).output_period - player.channel(0).period);
    }
    trk::restart_playback(player.get());
    for (int t = 0; t < 20; ++t) {
        player.next_tick();
        second.push_back(player.channel(0).output_period - player.channel(0).period);
    }
    EXPECT_EQ(first, second);
    // The generator's numbers, scaled: ((r & 0x1FF) - 256) x depth >> 7.
    std::uint32_t seed = trk::RANDOM_SEED_START;
    for (int t = 0; t < 20; ++t) {
        seed = seed * 1103515245u + 12345u;
        const std::int32_t r = static_cast<std::int32_t>((seed >> 16) & 0x7FFF);
        ASSERT_EQ(first[t], (((r & 0x1FF) - 256) * 15 * 4096) >> 7) << "tick " << t;
    }
}

// Periods and the global volume have no clamp of their own while no sample
// plays; long slides saturate at the 32-bit limits instead of overflowing.
TEST(Effects, UnclampedSlidesSaturate) {
    XmWriter xm(32);
    xm.instrument(1);  // no samples: notes play nothing
    xm.speed(31);
    auto& pattern = xm.pattern(0, 64);
    pattern.cell(0, 0, {C4, 1, 0, 0, 0});
    for (int row = 0; row < 64; ++row) {
        pattern.cell(row, 0, {row == 0 ? C4 : 0, row == 0 ? 1 : 0, 0, 0x1, 0xFF});
        for (int c = 1; c < 32; ++c) pattern.cell(row, c, {0, 0, 0, 17, 0xF0});
    }
    xm.pattern(0).cell(63, 1, {0, 0, 0, 0xB, 0x00});  // and round again
    TestPlayer player(xm.bytes());
    player.ticks(2000);
    EXPECT_EQ(player.channel(0).sample, nullptr);
    EXPECT_EQ(player.channel(0).period, INT32_MIN);
    EXPECT_EQ(player->global_volume, INT32_MAX);
}

}  // namespace
