// Periods, nearest notes and steps in both period modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "pitch.h"
#include "rules.h"
#include "trk_playback_support.h"

namespace {

using trk::ModulePlayer;

// A player with just the fields the pitch model reads.
struct PitchPlayer {
    explicit PitchPlayer(trk::ModuleKind kind, bool linear) : p(trk::create_player()) {
        p->module.kind = kind;
        p->module.flags = linear ? trk::FLAG_LINEAR_FREQUENCIES : 0;
    }
    ~PitchPlayer() { trk::destroy_player(p); }
    ModulePlayer* p;
};

struct PeriodCase {
    bool linear;
    int note, finetune;
    std::int32_t period;
};

TEST(Pitch, NotePeriodsInBothModes) {
    const PeriodCase cases[] = {
        {true, 48, 0, 4608 * 4096},
        {false, 48, 0, 1712 * 4096},
        {true, 0, -128, 7680 * 4096 + 262144},
        {true, 118, 0, (7680 - 64 * 118) * 4096},
        {true, 119, 0, (7680 - 64 * 118) * 4096},  // notes above 118 give 118
        {true, 200, 0, (7680 - 64 * 118) * 4096},
        {false, -5, 0, 2 * 16 * 856 << 12},         // below 0 gives note 0
        {false, 0, -128, 2 * 16 * 907 << 12},       // FINETUNE_PERIODS[0]
        {false, 11, 127, 2 * (1 * 431 + 15 * 428) << 12},  // i = 103, f = 15
        {false, 60, 16, 2 * 16 * 850 << 7},         // octave 5, one eighth up
        {false, 25, -8, 2 * (8 * 814 + 8 * 808) << 10},     // i = 8 + 8 - 1, f = 8
        {false, 118, 0, 2 * 16 * 480 << 3},
    };
    for (const PeriodCase& c : cases) {
        PitchPlayer xm(trk::MODULE_XM, c.linear);
        EXPECT_EQ(trk::note_period(xm.p, c.note, c.finetune), c.period)
            << (c.linear ? "linear" : "amiga") << " note " << c.note << " finetune " << c.finetune;
    }
}

TEST(Pitch, PeriodLimitsAreTheOuterNotes) {
    for (bool linear : {false, true}) {
        PitchPlayer xm(trk::MODULE_XM, linear);
        EXPECT_EQ(trk::lowest_period(xm.p), trk::note_period(xm.p, trk::HIGHEST_NOTE, 0));
        EXPECT_EQ(trk::highest_period(xm.p), trk::note_period(xm.p, 0, 0));
    }
}

TEST(Pitch, NearestNoteInverts) {
    PitchPlayer linear(trk::MODULE_XM, true), amiga(trk::MODULE_XM, false);
    for (int note = 0; note <= 118; ++note) {
        for (int ft : {-128, -40, 0, 16, 127}) {
            EXPECT_EQ(trk::nearest_note(linear.p, trk::note_period(linear.p, note, ft), ft), note);
            EXPECT_EQ(trk::nearest_note(amiga.p, trk::note_period(amiga.p, note, ft), ft), note);
        }
    }
    // Linear mode rounds to the nearest semitone (64 units); half a
    // semitone above a note's period already counts as the next note.
    const std::int32_t p48 = trk::note_period(linear.p, 48, 0);
    EXPECT_EQ(trk::nearest_note(linear.p, p48 - 32 * 4096, 0), 49);
    EXPECT_EQ(trk::nearest_note(linear.p, p48 - 31 * 4096, 0), 48);
    // Amiga mode: exactly halfway between two notes, the higher note wins.
    const std::int32_t a48 = trk::note_period(amiga.p, 48, 0), a49 = trk::note_period(amiga.p, 49, 0);
    ASSERT_EQ((a48 + a49) % 2, 0);
    EXPECT_EQ(trk::nearest_note(amiga.p, (a48 + a49) / 2, 0), 49);
    EXPECT_EQ(trk::nearest_note(amiga.p, (a48 + a49) / 2 + 1, 0), 48);
}

// The nearest note in Amiga mode as a plain scan over all 119 notes: the
// definition itself, which the search must answer exactly.
std::int32_t scanned_nearest_note(const ModulePlayer* p, std::int32_t period, std::int32_t finetune) {
    std::int32_t best = 0;
    std::int64_t best_distance = -1;
    for (std::int32_t note = 0; note <= trk::HIGHEST_NOTE; ++note) {
        std::int64_t d = std::int64_t{trk::note_period(p, note, finetune)} - period;
        if (d < 0) d = -d;
        if (best_distance < 0 || d <= best_distance) {  // the higher note on a tie
            best = note;
            best_distance = d;
        }
    }
    return best;
}

// Every period where the answer can change or a tie can fall, for one
// finetune: each note's period and its neighbours, each midpoint between two
// notes and its neighbours, the far ends, and a random spread.
std::vector<std::int32_t> telling_periods(const ModulePlayer* p, std::int32_t finetune, std::mt19937& random) {
    std::vector<std::int32_t> periods = {INT32_MIN, -1, 0, 1, INT32_MAX};
    for (int note = 0; note <= trk::HIGHEST_NOTE; ++note) {
        const std::int32_t here = trk::note_period(p, note, finetune);
        for (int d = -2; d <= 2; ++d) periods.push_back(here + d);
        if (note < trk::HIGHEST_NOTE) {
            const std::int32_t next = trk::note_period(p, note + 1, finetune);
            const std::int32_t middle = next + (here - next) / 2;
            for (int d = -1; d <= 1; ++d) periods.push_back(middle + d);
        }
    }
    std::uniform_int_distribution<std::int32_t> spread(-100000, trk::note_period(p, 0, finetune) + 100000);
    for (int i = 0; i < 200; ++i) periods.push_back(spread(random));
    return periods;
}

TEST(Pitch, NearestAmigaNoteIsTheScannedOneForEveryFinetune) {
    std::mt19937 random(11);
    PitchPlayer amiga(trk::MODULE_XM, false);
    // Finetunes outside a signed byte are clamped alike by both.
    for (std::int32_t ft = -130; ft <= 129; ++ft) {
        // The search relies on periods that fall strictly with the note.
        for (int note = 0; note < trk::HIGHEST_NOTE; ++note) {
            ASSERT_GT(trk::note_period(amiga.p, note, ft), trk::note_period(amiga.p, note + 1, ft))
                << "note " << note << " finetune " << ft;
        }
        for (std::int32_t period : telling_periods(amiga.p, ft, random)) {
            const std::int32_t note = scanned_nearest_note(amiga.p, period, ft);
            ASSERT_EQ(trk::nearest_note(amiga.p, period, ft), note) << "period " << period << " finetune " << ft;
            ASSERT_EQ(trk::nearest_note_period(amiga.p, period, ft), trk::note_period(amiga.p, note, ft))
                << "period " << period << " finetune " << ft;
        }
    }
}

// Where the pitch model says a note's period is its own nearest one,
// glissando may leave a just-triggered note's period alone: it holds for
// every note (clamped ones too) at every finetune. Scream Tracker's and IT's
// periods make no such claim.
TEST(Pitch, NotesAreTheirOwnNearestWhereTheModelSaysSo) {
    struct ModelCase {
        trk::ModuleKind kind;
        bool linear;
        bool claims;
    };
    const ModelCase cases[] = {{trk::MODULE_MOD, false, true}, {trk::MODULE_XM, false, true},
                               {trk::MODULE_XM, true, true},   {trk::MODULE_S3M, false, false},
                               {trk::MODULE_IT, false, false}, {trk::MODULE_IT, true, false}};
    for (const ModelCase& c : cases) {
        PitchPlayer player(c.kind, c.linear);
        player.p->rules = trk::rules_for(player.p->module);
        ASSERT_EQ(trk::notes_are_their_own_nearest(player.p), c.claims) << "kind " << c.kind << " linear " << c.linear;
        if (!c.claims) continue;
        for (std::int32_t ft = -130; ft <= 129; ++ft) {
            for (int note = -2; note <= trk::HIGHEST_NOTE + 2; ++note) {
                const std::int32_t period = trk::note_period(player.p, note, ft);
                ASSERT_EQ(trk::nearest_note_period(player.p, period, ft), period)
                    << "kind " << c.kind << " linear " << c.linear << " note " << note << " finetune " << ft;
            }
        }
    }
}

// Glissando remembers the periods that round to its last note: through every
// telling period, in a slide's order both ways and shuffled, with the
// finetune changing under the same memory, it answers as the lookup does.
TEST(Pitch, NearestNotePeriodWithItsRangeAnswersAsTheLookup) {
    std::mt19937 random(12);
    for (trk::PitchModel model : {trk::PITCH_AMIGA, trk::PITCH_LINEAR, trk::PITCH_MIDDLE_C}) {
        PitchPlayer player(trk::MODULE_XM, model == trk::PITCH_LINEAR);
        player.p->rules.pitch = model;
        // Amiga and linear finetunes, or S3M middle-C rates from below the
        // lowest to above the highest that the model keeps.
        std::vector<std::int32_t> tunings;
        for (std::int32_t ft = -130; ft <= 129; ++ft) tunings.push_back(ft);
        if (model == trk::PITCH_MIDDLE_C) {
            tunings = {1, 499, 500, 501, 2000, 8363, 8364, 22050, 44100, 1 << 22, 1 << 23};
        }
        trk::NoteRange range{};
        for (std::int32_t ft : tunings) {
            std::vector<std::int32_t> periods = telling_periods(player.p, ft, random);
            std::sort(periods.begin(), periods.end());
            std::vector<std::int32_t> order = periods;
            order.insert(order.end(), periods.rbegin(), periods.rend());
            std::shuffle(periods.begin(), periods.end(), random);
            order.insert(order.end(), periods.begin(), periods.end());
            for (std::int32_t period : order) {
                ASSERT_EQ(trk::nearest_note_period(player.p, period, ft, &range),
                          trk::nearest_note_period(player.p, period, ft))
                    << "period " << period << " tuning " << ft << " model " << model;
            }
        }
    }
}

// Glissando's pitch in linear mode: the nearest semitone's period.
TEST(Pitch, NearestLinearNotePeriod) {
    PitchPlayer linear(trk::MODULE_XM, true);
    const std::int32_t p48 = trk::note_period(linear.p, 48, 0);
    EXPECT_EQ(trk::nearest_note_period(linear.p, p48 - 31 * 4096, 0), p48);
    EXPECT_EQ(trk::nearest_note_period(linear.p, p48 - 32 * 4096, 0), trk::note_period(linear.p, 49, 0));
    EXPECT_EQ(trk::nearest_note_period(linear.p, p48 + 20 * 4096, -64), trk::note_period(linear.p, 48, -64));
    // Beyond the notes: the period of the last note.
    EXPECT_EQ(trk::nearest_note_period(linear.p, -50000000, 0), trk::note_period(linear.p, 118, 0));
    EXPECT_EQ(trk::nearest_note_period(linear.p, 90000000, 0), trk::note_period(linear.p, 0, 0));
}

TEST(Pitch, NearestNoteSearchLooksAtFewNotes) {
    PitchPlayer amiga(trk::MODULE_XM, false);
    std::mt19937 random(12);
    int most = 0;
    for (std::int32_t ft : {-128, -77, -1, 0, 53, 127}) {
        // The layout the search relies on: each octave halves the periods
        // of the one below exactly.
        for (int note = trk::KEYS_PER_OCTAVE; note <= trk::HIGHEST_NOTE; ++note) {
            ASSERT_EQ(trk::note_period(amiga.p, note, ft),
                      trk::note_period(amiga.p, note % trk::KEYS_PER_OCTAVE, ft) >> (note / trk::KEYS_PER_OCTAVE));
        }
        for (std::int32_t period : telling_periods(amiga.p, ft, random)) {
            int probes = 0;
            const trk::NearestNote nearest = trk::nearest_octave_note(period, [&](std::int32_t key) {
                ++probes;
                EXPECT_LT(key, trk::KEYS_PER_OCTAVE);
                return trk::note_period(amiga.p, key, ft);
            });
            ASSERT_EQ(nearest.note, scanned_nearest_note(amiga.p, period, ft)) << "period " << period;
            ASSERT_EQ(nearest.period, trk::note_period(amiga.p, nearest.note, ft)) << "period " << period;
            most = std::max(most, probes);
        }
    }
    EXPECT_LE(most, trk::NEAREST_NOTE_PROBES);
    EXPECT_LE(trk::NEAREST_NOTE_PROBES, 6) << "the two ends and log2 of the 12 places in an octave";
}

std::uint32_t step_of(ModulePlayer* p, std::int32_t period, std::uint32_t before = 12345) {
    std::uint32_t step = before;
    trk::period_step(p, period, 44100, &step);
    return step;
}

TEST(Pitch, WorkedStepsAt44100) {
    PitchPlayer xm_linear(trk::MODULE_XM, true), xm_amiga(trk::MODULE_XM, false), mod(trk::MODULE_MOD, false);
    // Note 48 at finetune 0 sounds at 8363 Hz in both modes of an XM.
    EXPECT_EQ(step_of(xm_linear.p, trk::note_period(xm_linear.p, 48, 0)), 776u);
    EXPECT_EQ(step_of(xm_amiga.p, trk::note_period(xm_amiga.p, 48, 0)), 776u);
    // The MOD note read from period 428: 8287.14 Hz.
    EXPECT_EQ(step_of(mod.p, 1712 * 4096), 769u);
    // An octave up doubles the frequency.
    EXPECT_EQ(step_of(xm_linear.p, trk::note_period(xm_linear.p, 60, 0)), 1553u);
}

// The reference: the formulas in long double, truncated.
long double reference_step(trk::ModuleKind kind, bool linear, std::int32_t period) {
    const long double p = period / 4096.0L;
    long double hz;
    if (linear) {
        hz = 8363.0L * std::pow(2.0L, (4608.0L - p) / 768.0L);
    } else {
        hz = 4.0L * (kind == trk::MODULE_MOD ? 3546894.6L : 3579364.0L) / p;
    }
    return hz * 4096.0L / 44100.0L;
}

// The integer step computation agrees with the formula wherever the formula
// is not within rounding distance of a whole number.
TEST(Pitch, IntegerStepsMatchTheFormula) {
    std::mt19937 random(7);
    struct Mode {
        trk::ModuleKind kind;
        bool linear;
        std::int32_t low, high;  // periods tried
    };
    const Mode modes[] = {
        {trk::MODULE_XM, true, -1500000, 33000000},
        {trk::MODULE_XM, false, 100000, 120000000},
        {trk::MODULE_MOD, false, 100000, 120000000},
    };
    for (const Mode& m : modes) {
        PitchPlayer player(m.kind, m.linear);
        std::uniform_int_distribution<std::int32_t> period(m.low, m.high);
        int checked = 0;
        for (int i = 0; i < 200000; ++i) {
            const std::int32_t p = period(random);
            const long double exact = reference_step(m.kind, m.linear, p);
            const long double whole = std::floor(exact);
            if (exact - whole < 1e-9L || whole + 1 - exact < 1e-9L) continue;
            ASSERT_EQ(step_of(player.p, p), static_cast<std::uint32_t>(whole)) << "period " << p;
            ++checked;
        }
        EXPECT_GT(checked, 199000);
    }
}

TEST(Pitch, PeriodsWithoutFrequencyKeepTheStep) {
    PitchPlayer amiga(trk::MODULE_XM, false), linear(trk::MODULE_XM, true);
    std::uint32_t step = 777;
    EXPECT_FALSE(trk::period_step(amiga.p, 0, 44100, &step));
    EXPECT_FALSE(trk::period_step(amiga.p, -4096, 44100, &step));
    EXPECT_FALSE(trk::period_step(amiga.p, 4096, 0, &step));
    EXPECT_EQ(step, 777u);
    // A tiny positive period would ask for billions of samples per frame.
    EXPECT_EQ(step_of(amiga.p, 1), trk::MAX_STEP);
    EXPECT_EQ(step_of(linear.p, INT32_MIN), trk::MAX_STEP);
    EXPECT_EQ(step_of(linear.p, INT32_MAX), 0u);
    // A negative linear period is merely a very high note.
    EXPECT_EQ(step_of(linear.p, -768 * 4096), 99424u);  // 8363 x 2^7 Hz
}

}  // namespace
