// Every module of the public corpus plays through i_trk as the host plays it
// (open, chunks until the last) for the song duration of the reference
// player, within 2 % or 1 s, whichever is larger. The files stay in a cache
// outside the repository (fetched by the corpus script).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "corpus.h"
#include "player.h"
#include "plugin_host.h"
#include "test_paths.h"

namespace {

constexpr double RATE = 44100.0;
constexpr std::uint32_t CHUNK_BYTES = 44100;

// Files whose song the player's rules knowingly play differently from the
// reference, and why.
struct KnownDifference {
    const char* file;
    const char* reason;
};
const KnownDifference LOOPS_FOR_EVER[] = {
    {"freedroid-data__kollaps-tron.mod",
     "at order position 28 (pattern 25, row 63) B00 jumps back to position 0, which the player "
     "ignores as it ignores every backward jump; the reference player takes the jump, finds the "
     "song repeating and stops there, at 222.72 s. The player plays on through positions 29 and 30, "
     "whose last row (B1E) jumps to position 30 itself, a jump that is honoured: from there the "
     "song repeats position 30 for ever."},
};

const KnownDifference* loops_for_ever(const std::string& file) {
    for (const KnownDifference& k : LOOPS_FOR_EVER) {
        if (file == k.file) return &k;
    }
    return nullptr;
}

double tolerance(double reference) { return std::max(1.0, 0.02 * reference); }

// True when a cell of the row about to play holds a position jump to an
// earlier order position, which the player ignores.
bool row_jumps_back(const trk::ModulePlayer* player) {
    const trk::Module& m = player->module;
    if (player->order_pos < 0 || player->order_pos >= trk::MAX_ORDERS) return false;
    const trk::Pattern* pattern = m.patterns[m.orders[player->order_pos]];
    if (!pattern || player->row < 0 || player->row >= pattern->rows) return false;
    for (int c = 0; c < m.channel_count; ++c) {
        const trk::PatternCell& cell = trk::pattern_row(*pattern, player->row, m.channel_count)[c];
        if (cell.effect == 0xB && cell.param < player->order_pos) return true;
    }
    return false;
}

// Seconds up to the end of the first row that jumps back (where a player
// that takes such jumps finds the song repeating), through the player's own
// API, tick by tick; -1 when no such row plays within an hour.
double seconds_to_first_backward_jump(const std::string& bytes) {
    trk::ModulePlayer* player = trk::create_player();
    EXPECT_EQ(trk::load_module(player, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               static_cast<std::uint32_t>(bytes.size())),
              1);
    trk::set_loop_mode(player, 0);
    trk::restart_playback(player);
    std::vector<std::uint32_t> buffer(CHUNK_BYTES / 4);
    std::int64_t frames_total = 0;
    bool in_jumping_row = false;
    double seconds = -1;
    while (frames_total < 3600 * 44100) {
        if (player->tick_frames_left > 0) {
            std::int32_t frames = player->tick_frames_left;
            if (!trk::render(player, buffer.data(), &frames)) break;
            frames_total += frames;
        }
        // Between two ticks: the next one to run is (order_pos, row, tick).
        if (player->tick == 0) {
            if (in_jumping_row) {
                seconds = static_cast<double>(frames_total) / RATE;
                break;
            }
            in_jumping_row = row_jumps_back(player);
        }
        std::int32_t frames = 1;
        if (!trk::render(player, buffer.data(), &frames)) break;
        frames_total += frames;
    }
    trk::destroy_player(player);
    return seconds;
}

class ModuleCorpusPlayback : public ::testing::TestWithParam<corpus::Entry> {};

TEST_P(ModuleCorpusPlayback, PlaysForTheReferenceDuration) {
    const corpus::Entry& song = GetParam();
    const std::string path = song.folder + song.file;
    const std::string bytes = test_paths::read_file(path);
    if (bytes.empty()) QX_SKIP_WITHOUT_SHARED("the module corpus is not in " << path << " (run ../shared/corpus/fetch.sh)");

    host::Plugin plugin;
    ASSERT_TRUE(plugin.load(test_paths::plugin("i_trk"))) << plugin.error();
    const auto& in = plugin.exports();
    ASSERT_EQ(in.open(path.c_str()), 1);
    const KnownDifference* endless = loops_for_ever(song.file);
    // An endless song is followed for a minute past the reference.
    const double limit = song.reference_seconds + 60.0;
    std::vector<std::uint8_t> chunk(CHUNK_BYTES);
    std::uint64_t total = 0;
    bool ended = false;
    while (static_cast<double>(total) / 4 / RATE < limit) {
        std::uint32_t bytes_written = 0;
        const std::int32_t last = in.get_wave_image(chunk.data(), &bytes_written);
        ASSERT_EQ(bytes_written % 4, 0u);
        ASSERT_TRUE(last == 1 || bytes_written == CHUNK_BYTES) << "a chunk that is not the last is full";
        total += bytes_written;
        if (last == 1) {
            ended = true;
            break;
        }
    }
    in.close();
    const double seconds = static_cast<double>(total) / 4 / RATE;
    if (endless) {
        SCOPED_TRACE(endless->reason);
        EXPECT_FALSE(ended) << "ended after " << seconds << " s";
        const double jump = seconds_to_first_backward_jump(bytes);
        EXPECT_LE(std::fabs(jump - song.reference_seconds), tolerance(song.reference_seconds))
            << "the first backward jump ends its row at " << jump << " s, reference " << song.reference_seconds
            << " s";
        return;
    }
    ASSERT_TRUE(ended) << "still playing after " << seconds << " s";
    EXPECT_LE(std::fabs(seconds - song.reference_seconds), tolerance(song.reference_seconds))
        << "played " << seconds << " s, reference " << song.reference_seconds << " s";
}

std::string test_name(const ::testing::TestParamInfo<corpus::Entry>& info) {
    std::string name;
    for (char c : info.param.file) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(PublicCorpus, ModuleCorpusPlayback, ::testing::ValuesIn(corpus::listed_files()), test_name);
// The formats of the second list that the player plays.
INSTANTIATE_TEST_SUITE_P(S3mItCorpus, ModuleCorpusPlayback,
                         ::testing::ValuesIn(corpus::listed_s3m_it_files({"S3M", "IT"})), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ModuleCorpusPlayback);

TEST(ModuleCorpusList, IsThere) {
    if (!test_paths::have_shared()) QX_SKIP_WITHOUT_SHARED("the shared folder with corpus/durations.tsv is not there");
    EXPECT_FALSE(corpus::listed_files().empty()) << "corpus/durations.tsv lists no files";
}

}  // namespace
