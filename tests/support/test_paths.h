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

// A fresh, empty folder for the calling test.
std::string scratch_folder();

// Writes bytes to a new file in the scratch folder and returns its path.
std::string write_file(const std::string& name, const std::string& bytes);

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace test_paths

#endif
