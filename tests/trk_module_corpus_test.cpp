// Every real module of the public corpus loads, as the format and channel
// count that the list names, into a model the mixer can play. The files
// stay in a cache outside the repository (fetched by the corpus script).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corpus.h"
#include "test_paths.h"
#include "trk_module_helpers.h"

namespace {

TEST(ModuleCorpus, EveryListedFileLoads) {
    if (!test_paths::have_shared()) QX_SKIP_WITHOUT_SHARED("the shared folder is not there");
    const std::vector<corpus::Entry> list = corpus::listed_files();
    ASSERT_FALSE(list.empty()) << "corpus/durations.tsv lists no files";
    const std::string folder = corpus::files_folder();  // also each entry's folder
    if (test_paths::read_file(folder + list[0].file).empty())
        QX_SKIP_WITHOUT_SHARED("the module corpus is not in " << folder << " (run ../shared/corpus/fetch.sh)");
    for (const corpus::Entry& e : list) {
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

TEST(ModuleCorpus, EveryListedS3mLoads) {
    if (!test_paths::have_shared()) QX_SKIP_WITHOUT_SHARED("the shared folder is not there");
    const std::vector<corpus::Entry> list = corpus::listed_s3m_it_files({"S3M"});
    ASSERT_FALSE(list.empty()) << "corpus/s3m_it.tsv lists no S3M files";
    if (test_paths::read_file(list[0].folder + list[0].file).empty())
        QX_SKIP_WITHOUT_SHARED("the S3M corpus is not in " << list[0].folder << " (run ../shared/corpus/fetch_s3m_it.sh)");
    for (const corpus::Entry& e : list) {
        SCOPED_TRACE(e.file);
        const std::string bytes = test_paths::read_file(e.folder + e.file);
        ASSERT_FALSE(bytes.empty()) << "missing from the cache";
        trk_test::LoadedModule m;
        ASSERT_EQ(m.load(bytes), 1);
        EXPECT_EQ(m->kind, trk::MODULE_S3M);
        EXPECT_EQ(m->channel_count, e.channels);
        trk_test::expect_mixable(*m);
    }
}

}  // namespace

namespace {

// The IT files of the S3M/IT corpus load, with the channel count the list
// names (the highest channel their patterns use), into a playable model.
TEST(ModuleCorpus, EveryListedItFileLoads) {
    if (!test_paths::have_shared()) QX_SKIP_WITHOUT_SHARED("the shared folder is not there");
    const std::vector<corpus::Entry> list = corpus::listed_s3m_it_files({"IT"});
    ASSERT_FALSE(list.empty()) << "corpus/s3m_it.tsv lists no IT files";
    if (test_paths::read_file(list[0].folder + list[0].file).empty())
        QX_SKIP_WITHOUT_SHARED("the IT corpus is not in " << list[0].folder << " (run ../shared/corpus/fetch_s3m_it.sh)");
    for (const corpus::Entry& e : list) {
        SCOPED_TRACE(e.file);
        const std::string bytes = test_paths::read_file(e.folder + e.file);
        ASSERT_FALSE(bytes.empty()) << "missing from the cache";
        trk_test::LoadedModule m;
        ASSERT_EQ(m.load_it(bytes), 1);
        EXPECT_EQ(m->kind, trk::MODULE_IT);
        EXPECT_EQ(m->channel_count, e.channels);
        trk_test::expect_mixable(*m);
    }
}

}  // namespace
