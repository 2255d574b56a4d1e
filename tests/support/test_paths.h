// Where tests find the plug-ins, the shared fixtures and a scratch folder.
#ifndef QX_TESTS_TEST_PATHS_H
#define QX_TESTS_TEST_PATHS_H

#include <string>

namespace test_paths {

// A plug-in of this build, by name without extension ("i_trk").
std::string plugin(const std::string& name);

// A path below the shared material folder ("fixtures/auq/x.auq"), usable by
// the program under test (on Windows a drive letter is put in front).
std::string shared(const std::string& relative);

// True when the shared material folder exists.
bool have_shared();

// True when this build requires the shared material and the module corpus
// (QX_REQUIRE_SHARED, set in CI): their absence fails a test there.
bool shared_is_required();

// A fresh, empty folder for the calling test.
std::string scratch_folder();

// Writes bytes to a new file in the scratch folder and returns its path.
std::string write_file(const std::string& name, const std::string& bytes);

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace test_paths

// Ends the calling test for want of shared material or corpus files: a skip
// with the reason, or a failure where the build requires them.
#define QX_SKIP_WITHOUT_SHARED(why)                                  \
    do {                                                             \
        if (test_paths::shared_is_required()) FAIL() << why;         \
        GTEST_SKIP() << why;                                         \
    } while (0)

#endif
