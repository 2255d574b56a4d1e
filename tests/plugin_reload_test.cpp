// A host that loads a plug-in, plays a little and unloads it, again and
// again (a player that rescans its plug-in folder, or reloads on a change of
// settings): every load gives back what it took. A thread-local storage
// slot kept by each load would abort the host after about 1088 loads on
// Windows; memory kept by each would grow the working set.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hostile_auq.h"
#include "module_writer.h"
#include "platform/host.h"
#include "plugin_host.h"
#include "test_paths.h"

namespace {

struct ReloadCase {
    const char* plugin;
    const char* file_name;
    std::string (*bytes)();
};

std::string small_song() {
    test_modules::XmWriter song(4);
    song.instrument(1).add_sample(test_modules::XmSample::pcm8(std::vector<int>(2000, 40))).loop(1, 0, 2000);
    song.pattern(0, 64).cell(0, 0, {test_modules::note("C-4"), 1, 0, 0, 0});
    return song.bytes();
}

const ReloadCase RELOAD_CASES[] = {
    {"i_trk", "song.xm", small_song},
    {"i_auq", "song.auq", [] { return hostile_auq::small_blocks(4096, 4 * 4096).bytes; }},
};

// Cycles after the first few, whose growth is the runtime's own warming up.
constexpr int WARM_UP_CYCLES = 20;
constexpr int CYCLES = 300;
// What the working set may drift over CYCLES cycles: pages that the system
// allocator keeps for the threads that came and went (natively, on a busy
// machine, up to a few hundred KB), not a leak: the 19 KB a cycle that a TLS
// slot per load used to cost under Wine would be 5.7 MB.
constexpr std::size_t WORKING_SET_DRIFT_BYTES = 1024 * 1024;

// One cycle as the player does it: load, start up, open, one chunk, close,
// shut down, unload.
void play_one_cycle(const std::string& library, const std::string& file) {
    host::Plugin plugin;
    ASSERT_TRUE(plugin.load(library)) << plugin.error();
    ASSERT_EQ(plugin.message(PLUGIN_MSG_STARTUP), 1);
    const auto& in = plugin.exports();
    ASSERT_EQ(in.open(file.c_str()), 1);
    std::vector<unsigned char> chunk(plugin.format().chunk_bytes);
    std::uint32_t bytes = 0;
    EXPECT_EQ(in.get_wave_image(chunk.data(), &bytes), 0);
    in.close();
    EXPECT_EQ(plugin.message(PLUGIN_MSG_SHUTDOWN), 1);
}

class Reload : public ::testing::TestWithParam<ReloadCase> {};

TEST_P(Reload, EveryLoadGivesBackWhatItTook) {
    const std::string library = test_paths::plugin(GetParam().plugin);
    const std::string file = test_paths::write_file(GetParam().file_name, GetParam().bytes());
    for (int i = 0; i < WARM_UP_CYCLES; ++i) ASSERT_NO_FATAL_FAILURE(play_one_cycle(library, file));
    const std::uint32_t slot_before = platform::next_free_thread_slot();
    const std::size_t memory_before = platform::resident_memory_bytes();
    for (int i = 0; i < CYCLES; ++i) ASSERT_NO_FATAL_FAILURE(play_one_cycle(library, file)) << "cycle " << i;
    EXPECT_EQ(platform::next_free_thread_slot(), slot_before) << "the loads kept thread-local storage slots";
    const std::size_t memory_after = platform::resident_memory_bytes();
    EXPECT_LE(memory_after, memory_before + WORKING_SET_DRIFT_BYTES)
        << "the working set grew by " << (memory_after - memory_before) / CYCLES << " bytes a cycle";
}

INSTANTIATE_TEST_SUITE_P(BothPlugins, Reload, ::testing::ValuesIn(RELOAD_CASES),
                         [](const auto& row) { return std::string(row.param.plugin); });

}  // namespace
