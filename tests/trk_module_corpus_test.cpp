// Every real module of the public corpus loads, as the format and channel
// count that the list names, into a model the mixer can play. The files
// stay in a cache outside the repository (fetched by the corpus script).
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.h"
#include "trk_module_helpers.h"

namespace {

std::string corpus_files_folder() {
    std::string cache = QX_CORPUS_CACHE;  // the build's default
    if (const char* dir = std::getenv("QX_CORPUS_DIR"); dir && *dir) cache = dir;
#if defined(_WIN32)
    // Unix paths under Wine: its drive Z: is the Unix root.
    if (!cache.empty() && cache[0] == '/') cache = "Z:" + cache;
#endif
    return cache + "/files/";
}

struct CorpusEntry {
    std::string file, format;
    int channels;
};

std::vector<CorpusEntry> corpus_list() {
    std::vector<CorpusEntry> list;
    std::istringstream in(test_paths::read_file(test_paths::shared("corpus/durations.tsv")));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        CorpusEntry e;
        std::string channels;
        if (!std::getline(fields, e.file, '\t') || !std::getline(fields, e.format, '\t') ||
            !std::getline(fields, channels, '\t'))
            continue;
        if (e.file == "file" || e.file.empty() || e.file[0] == '#') continue;
        e.channels = std::atoi(channels.c_str());
        list.push_back(e);
    }
    return list;
}

TEST(ModuleCorpus, EveryListedFileLoads) {
    if (!test_paths::have_shared()) GTEST_SKIP() << "the shared folder is not there";
    const std::vector<CorpusEntry> list = corpus_list();
    ASSERT_FALSE(list.empty()) << "corpus/durations.tsv lists no files";
    const std::string folder = corpus_files_folder();
    if (test_paths::read_file(folder + list[0].file).empty())
        GTEST_SKIP() << "the module corpus is not in " << folder << " (run ../shared/corpus/fetch.sh)";
    for (const CorpusEntry& e : list) {
        SCOPED_TRACE(e.file);
        const std::string bytes = test_paths::read_file(folder + e.file);
        ASSERT_FALSE(bytes.empty()) << "missing from the cache";
        trk_test::LoadedModule m;
        ASSERT_EQ(m.load(bytes), 1);
        EXPECT_EQ(m->kind, e.format.rfind("MOD", 0) == 0 ? trk::MODULE_MOD : trk::MODULE_XM);
        EXPECT_EQ(m->channel_count, e.channels);
        trk_test::expect_mixable(*m);
    }
}

}  // namespace
