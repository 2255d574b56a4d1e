// The costly module shapes that the benchmark times (tests/support/
// hostile_modules): each is as busy as it says, so that the benchmark
// measures what it claims to, and each plays cleanly and the same way twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "hostile_modules.h"
#include "player.h"
#include "trk_playback_support.h"

namespace {

using test_modules::HostileFile;
using trk_test::TestPlayer;

// Keeps the shapes small: their cost has to come from what they make the player do, not from their
// size.
constexpr std::size_t SMALL_FILE_BYTES = 16 * 1024;
// Counted in output frames, at 44100 frames a second.
constexpr std::int32_t ONE_SECOND = 44100;

// Building the string from the byte range keeps zero bytes, which a C string would end at.
std::string text_of(const HostileFile& f) { return std::string(f.bytes.begin(), f.bytes.end()); }

// The file name is the only sign of which variant a shape is, so renaming a shape can change what
// the test expects of it.
bool named(const HostileFile& f, const std::string& part) { return f.name.find(part) != std::string::npos; }

class CostlyShapes : public ::testing::TestWithParam<HostileFile> {};

// The extension picks the branch. Each one plays a few ticks and counts the work the player then
// has in hand.
TEST_P(CostlyShapes, AreAsBusyAsTheySay) {
    const HostileFile& f = GetParam();
    EXPECT_LE(f.bytes.size(), SMALL_FILE_BYTES);
    TestPlayer p(text_of(f));
    ASSERT_NE(p->module.kind, trk::MODULE_NONE);
    if (f.extension == "s3m") {
        EXPECT_EQ(p->module.kind, trk::MODULE_S3M);
        EXPECT_EQ(p->module.channel_count, 32);
        // The notes must have started before they are counted. A channel counts as sounding when
        // it has a sample and moves through it.
        p.ticks(2);
        int sounding = 0;
        for (int c = 0; c < 32; ++c)
            if (p.channel(c).sample && p.channel(c).step != 0) ++sounding;
        EXPECT_EQ(sounding, 32);
        return;
    }
    if (f.extension == "it") {
        EXPECT_EQ(p->module.kind, trk::MODULE_IT);
        EXPECT_EQ(p->module.channel_count, trk::MAX_CHANNELS);
        // Each row hands most of its 64 notes to the background: the pool
        // fills within a few rows, and new notes steal from it.
        int most = 0;
        for (int tick = 0; tick < 16; ++tick) {
            // The count can fall again between ticks, so the highest one seen is kept and not the
            // last.
            p.ticks(1);
            most = std::max(most, static_cast<int>(p->voice_count));
        }
        EXPECT_EQ(most, trk::MAX_BACKGROUND_VOICES);
        int filtered = 0;
        // The filter flag is added as 0 or 1, over the background voices first and then the
        // channels.
        for (int v = 0; v < p->voice_count; ++v) filtered += p->voices[v].voice.filter.on;
        for (int c = 0; c < trk::MAX_CHANNELS; ++c) filtered += p.channel(c).voice.filter.on;
        if (named(f, "filters")) {
            EXPECT_GT(filtered, trk::MAX_VOICES / 2);
        } else {
            EXPECT_EQ(filtered, 0);
        }
        return;
    }
    if (f.extension != "xm") return;
    EXPECT_EQ(p->module.channel_count, trk::MAX_CHANNELS);
    // With one frame per tick the tick work is repeated for each frame, 44100 times in a second of
    // output.
    EXPECT_EQ(trk::compute_samples_per_tick(p.get()), 1) << "one output frame per tick";
    EXPECT_EQ((p->module.flags & trk::FLAG_LINEAR_FREQUENCIES) != 0, named(f, "linear"));
    p.ticks(2);
    int sounding = 0, gliding = 0;
    for (int c = 0; c < trk::MAX_CHANNELS; ++c) {
        const trk::Channel& ch = p.channel(c);
        // This must stop the test when it fails, because the next line dereferences the pointer.
        ASSERT_NE(ch.current_instrument, nullptr) << "channel " << c;
        const trk::Instrument& in = *ch.current_instrument;
        EXPECT_TRUE(in.volume_flags & trk::ENVELOPE_ON);
        EXPECT_TRUE(in.panning_flags & trk::ENVELOPE_ON);
        // The product is zero if either factor is, so one check covers depth and rate.
        EXPECT_NE(in.vibrato_depth * in.vibrato_rate, 0) << "auto-vibrato";
        if (ch.sample && ch.step != 0 && ch.left_volume + ch.right_volume != 0) ++sounding;
        if (ch.glissando) ++gliding;
    }
    EXPECT_EQ(sounding, trk::MAX_CHANNELS);
    // Glissando must be on in all channels for the three named variants and in none for the
    // others.
    EXPECT_EQ(gliding, named(f, "glissando") || named(f, "note_every_tick") || named(f, "tiny_loops")
                           ? trk::MAX_CHANNELS
                           : 0);
}

TEST_P(CostlyShapes, PlayCleanlyAndTheSameTwice) {
    TestPlayer p(text_of(GetParam()));
    std::vector<std::uint32_t> first, again;
    std::int32_t written = 0;
    EXPECT_EQ(p.render(ONE_SECOND, &first, &written), 1);
    EXPECT_EQ(written, ONE_SECOND);
    EXPECT_FALSE(p->ended) << "the song is still playing";
    // Two silent renders would also compare equal, so at least one frame must be non-zero.
    bool heard = false;
    for (std::uint32_t frame : first) heard = heard || frame != 0;
    EXPECT_TRUE(heard);
    // The restart has to reset whatever the first second changed; state left over from it could
    // make the second render differ.
    ASSERT_EQ(trk::restart_playback(p.get()), 1);
    p.render(ONE_SECOND, &again);
    EXPECT_EQ(first, again);
}

// The shape names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(EveryShape, CostlyShapes, ::testing::ValuesIn(test_modules::hostile_modules()),
                         [](const auto& shape) { return shape.param.name; });

}  // namespace
