// Every module of the public corpora as a listener hears it through i_trk
// (played as the host plays it, for its reference duration plus 5 %): no
// more than 0.01 % of its samples on the 16-bit rails, and no quieter than
// 1 dB below the level it should play at: its own level (the mixer's unity;
// for an S3M the master volume of its header), or, where its mix clips
// there, the loudest level at one fixed gain at which it would just not
// clip. The MOD and XM modules whose mix never reaches the rails keep the
// exact bytes they had before the automatic gain learnt to scale blocks
// down (their hashes below; bench/trk_loudness --hashes prints them).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "corpus.h"
#include "plugin_host.h"
#include "test_paths.h"
#include "trk_levels.h"

namespace {

constexpr double MOST_AT_RAILS_PERCENT = 0.01;
constexpr double QUIETER_AT_MOST_DB = 1.0;

struct Unchanged {
    const char* file;
    std::uint64_t hash;  // FNV-1a of the PCM bytes
    std::uint64_t frames;
};
const Unchanged UNCHANGED[] = {
    {"heroes-sound-tracks__endscroll.xm", 0x99ffb93191f3cc46ull, 6566912},
    {"heroes-sound-tracks__heroes03.xm", 0x27c9dbde2c724effull, 4377600},
    {"heroes-sound-tracks__menu.xm", 0x121f7b856fa969cdull, 4700160},
    {"vor__mph.xm", 0xe1642e3884e982e5ull, 4318272},
};

const Unchanged* unchanged(const std::string& file) {
    for (const Unchanged& u : UNCHANGED) {
        if (file == u.file) return &u;
    }
    return nullptr;
}

class ModuleCorpusLevels : public ::testing::TestWithParam<corpus::Entry> {};

TEST_P(ModuleCorpusLevels, NothingClipsAndNothingIsQuieterThanItNeeds) {
    const corpus::Entry& song = GetParam();
    const std::string path = song.folder + song.file;
    const std::string bytes = test_paths::read_file(path);
    if (bytes.empty()) QX_SKIP_WITHOUT_SHARED("the module corpus is not in " << path << " (run ../shared/corpus/fetch.sh)");
    const double max_seconds = song.reference_seconds * 1.05 + 1.0;

    host::Plugin plugin;
    ASSERT_TRUE(plugin.load(test_paths::plugin("i_trk"))) << plugin.error();
    trk_levels::Levels levels;
    ASSERT_TRUE(trk_levels::play_levels(plugin, path, max_seconds, &levels));
    trk_levels::Headroom headroom;
    ASSERT_TRUE(trk_levels::measure_headroom(bytes, max_seconds, &headroom));

    EXPECT_LE(levels.rails_percent(), MOST_AT_RAILS_PERCENT) << levels.at_rails << " samples at the rails";
    EXPECT_GE(levels.rms_db(), headroom.needed_rms_db() - QUIETER_AT_MOST_DB)
        << "the mix at its own level (" << headroom.song_level_db << " dB) peaks at " << headroom.level_peak_db()
        << " dB";
    if (const Unchanged* u = unchanged(song.file)) {
        EXPECT_FALSE(headroom.clips_at_its_level());
        EXPECT_EQ(levels.samples / 2, u->frames);
        EXPECT_EQ(levels.hash, u->hash) << "the render changed";
    }
}

std::string test_name(const ::testing::TestParamInfo<corpus::Entry>& info) {
    std::string name;
    for (char c : info.param.file) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(PublicCorpus, ModuleCorpusLevels, ::testing::ValuesIn(corpus::listed_files()), test_name);
INSTANTIATE_TEST_SUITE_P(S3mItCorpus, ModuleCorpusLevels, ::testing::ValuesIn(corpus::listed_s3m_it_files({"S3M", "IT"})),
                         test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ModuleCorpusLevels);

}  // namespace
