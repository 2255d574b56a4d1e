// IT's notes on voices: what each new-note action does with the note that a
// new one interrupts, the duplicate checks, S70..S72 on a channel's past
// notes, and the bounded pool of background voices (full, it gives up its
// quietest voice; it never grows beyond its bound).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "it_writer.h"
#include "player.h"
#include "trk_playback_support.h"

namespace {

using test_modules::ItCell;
using test_modules::ItWriter;
using test_modules::it_note;
using trk_test::TestPlayer;

constexpr int LETTER_S = 'S' - 'A' + 1;

// An instrument-mode IT whose instrument 1 plays a looping square on every
// key with the given new-note action and duplicate check, speed 2.
ItWriter voice_song(int new_note_action, int check_type = 0, int check_action = 0) {
    ItWriter it;
    it.use_instruments().speed(2);
    it.sample(1, std::vector<int>(32, 0)).loop(0, 32);
    for (int i = 0; i < 32; ++i) it.sample(1).values[static_cast<std::size_t>(i)] = i < 16 ? 80 : -80;
    auto& ins = it.instrument(1);
    ins.all_keys(1);
    ins.new_note_action = new_note_action;
    ins.duplicate_check_type = check_type;
    ins.duplicate_check_action = check_action;
    ins.fadeout = 64;
    return it;
}

// The background voices of the player that belong to channel `host`.
std::vector<const trk::Channel*> background_of(const TestPlayer& p, int host) {
    std::vector<const trk::Channel*> found;
    for (int v = 0; v < p->voice_count; ++v)
        if (p->voices[v].voice.host == host) found.push_back(&p->voices[v]);
    return found;
}

struct ActionCase {
    const char* name;
    int action;
    int background;  // voices in the pool after the second note
    bool key_off, fading;
};

class NewNoteActions : public ::testing::TestWithParam<ActionCase> {};

// Two notes in a row on one channel: the first goes on in the background
// (or is cut) as the action says, with its key released or fading.
TEST_P(NewNoteActions, TheInterruptedNoteGoesOnAsTheActionSays) {
    const ActionCase& c = GetParam();
    ItWriter it = voice_song(c.action);
    it.pattern(0, 8).cell(0, 0, {it_note("C-5"), 1}).cell(1, 0, {it_note("E-5"), 1});
    TestPlayer p(it.bytes());
    p.finish_row();
    EXPECT_EQ(p->voice_count, 0) << "the first note plays on the channel's own voice";
    p.ticks(1);
    ASSERT_EQ(p->voice_count, c.background);
    if (c.background == 0) return;
    const trk::Channel& old = p->voices[0];
    EXPECT_EQ(old.voice.host, 0);
    EXPECT_EQ(old.voice.note, it_note("C-5"));
    EXPECT_NE(old.step, 0u);
    EXPECT_EQ((old.voice.flags & trk::IT_VOICE_KEY_OFF) != 0, c.key_off);
    EXPECT_EQ((old.voice.flags & trk::IT_VOICE_FADING) != 0, c.fading);
    EXPECT_EQ(p.channel(0).voice.note, it_note("E-5")) << "the channel plays the new note";
    EXPECT_GT(p.channel(0).step, old.step);
}

INSTANTIATE_TEST_SUITE_P(It, NewNoteActions,
                         ::testing::Values(ActionCase{"cut", trk::IT_NNA_CUT, 0, false, false},
                                           ActionCase{"continue", trk::IT_NNA_CONTINUE, 1, false, false},
                                           // No volume envelope ends it: a key off fades.
                                           ActionCase{"note_off", trk::IT_NNA_NOTE_OFF, 1, true, true},
                                           ActionCase{"fade", trk::IT_NNA_FADE, 1, false, true}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

struct DuplicateCase {
    const char* name;
    int type, action;
    const char* second_note;
    int background;  // after the second note, with the action continue
    bool key_off, fading;
};

class DuplicateChecks : public ::testing::TestWithParam<DuplicateCase> {};

// The instrument continues its notes; the duplicate check acts first on a
// sounding note of the same instrument that the check's type matches.
TEST_P(DuplicateChecks, ActOnTheMatchingNoteOnly) {
    const DuplicateCase& c = GetParam();
    ItWriter it = voice_song(trk::IT_NNA_CONTINUE, c.type, c.action);
    it.pattern(0, 8).cell(0, 0, {it_note("C-5"), 1}).cell(1, 0, {it_note(c.second_note), 1});
    TestPlayer p(it.bytes());
    p.finish_row();
    p.ticks(1);
    ASSERT_EQ(p->voice_count, c.background);
    if (c.background == 0) return;
    const trk::Channel& old = p->voices[0];
    EXPECT_EQ((old.voice.flags & trk::IT_VOICE_KEY_OFF) != 0, c.key_off);
    EXPECT_EQ((old.voice.flags & trk::IT_VOICE_FADING) != 0, c.fading);
}

INSTANTIATE_TEST_SUITE_P(
    It, DuplicateChecks,
    ::testing::Values(DuplicateCase{"off", trk::IT_DCT_OFF, trk::IT_DCA_CUT, "C-5", 1, false, false},
                      DuplicateCase{"note_same_cut", trk::IT_DCT_NOTE, trk::IT_DCA_CUT, "C-5", 0, false, false},
                      DuplicateCase{"note_other", trk::IT_DCT_NOTE, trk::IT_DCA_CUT, "D-5", 1, false, false},
                      DuplicateCase{"note_same_off", trk::IT_DCT_NOTE, trk::IT_DCA_NOTE_OFF, "C-5", 1, true, true},
                      DuplicateCase{"note_same_fade", trk::IT_DCT_NOTE, trk::IT_DCA_FADE, "C-5", 1, false, true},
                      DuplicateCase{"sample_cut", trk::IT_DCT_SAMPLE, trk::IT_DCA_CUT, "D-5", 0, false, false},
                      DuplicateCase{"instrument_cut", trk::IT_DCT_INSTRUMENT, trk::IT_DCA_CUT, "G-6", 0, false,
                                    false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// S70, S71, S72 act on every background note of their channel, not on
// another channel's.
TEST(ItPastNotes, S70S71S72ActOnTheChannelsBackgroundNotes) {
    struct Case {
        int param;
        int left;  // channel 0's background voices after the command
        bool key_off, fading;
    };
    for (const Case& c : {Case{0x70, 0, false, false}, Case{0x71, 3, true, true}, Case{0x72, 3, false, true}}) {
        SCOPED_TRACE(c.param);
        ItWriter it = voice_song(trk::IT_NNA_CONTINUE);
        auto& pattern = it.pattern(0, 8);
        for (int row = 0; row < 4; ++row) {
            pattern.cell(row, 0, {it_note("C-4") + row, 1});
            pattern.cell(row, 1, {it_note("C-6") + row, 1});
        }
        pattern.cell(4, 0, {-1, -1, -1, LETTER_S, c.param});
        TestPlayer p(it.bytes());
        for (int row = 0; row < 4; ++row) p.finish_row();
        ASSERT_EQ(background_of(p, 0).size(), 3u);
        p.ticks(1);
        const auto left = background_of(p, 0);
        ASSERT_EQ(static_cast<int>(left.size()), c.left);
        for (const trk::Channel* v : left) {
            EXPECT_EQ((v->voice.flags & trk::IT_VOICE_KEY_OFF) != 0, c.key_off);
            EXPECT_EQ((v->voice.flags & trk::IT_VOICE_FADING) != 0, c.fading);
        }
        const auto other = background_of(p, 1);
        ASSERT_EQ(other.size(), 3u);
        for (const trk::Channel* v : other) EXPECT_EQ(v->voice.flags & trk::IT_VOICE_FADING, 0);
    }
}

// 64 channels continue a note on every row: the pool fills to its bound and
// stays there, and what it gives up for new notes are the quietest voices
// (channel 0's, whose notes play at volume 1).
TEST(ItVoicePool, FullItGivesUpTheQuietestVoicesAndNeverGrows) {
    ItWriter it = voice_song(trk::IT_NNA_CONTINUE);
    auto& pattern = it.pattern(0, 16);
    for (int row = 0; row < 16; ++row) {
        for (int c = 0; c < 64; ++c) pattern.cell(row, c, {it_note("C-3") + (row + c) % 48, 1, c == 0 ? 1 : 64});
    }
    TestPlayer p(it.bytes());
    int most = 0;
    for (int row = 0; row < 16; ++row) {
        p.finish_row();
        ASSERT_LE(p->voice_count, trk::MAX_BACKGROUND_VOICES);
        // Three rows of notes handed on fill the pool; from the fourth on
        // new notes take voices from it.
        if (row >= 3) {
            EXPECT_EQ(p->voice_count, trk::MAX_BACKGROUND_VOICES) << "row " << row;
        }
        if (row >= 4) {
            EXPECT_LE(background_of(p, 0).size(), 1u) << "row " << row << ": the quiet voices go first";
        }
        if (p->voice_count > most) most = p->voice_count;
    }
    EXPECT_EQ(most, trk::MAX_BACKGROUND_VOICES);
    for (int c = 1; c < 64; ++c) EXPECT_GE(background_of(p, c).size(), 2u) << "channel " << c;
}

}  // namespace
