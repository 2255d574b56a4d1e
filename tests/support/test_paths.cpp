#include "test_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/host.h"

namespace fs = std::filesystem;

namespace test_paths {

std::string plugin(const std::string& name) {
    return platform::executable_folder() + platform::path_separator() + name + ".zmx";
}

static std::string native_path(const std::string& path) {
#if defined(_WIN32)
    // The build passes Unix paths; Wine maps the Unix root to drive Z:.
    if (!path.empty() && path[0] == '/') return "Z:" + path;
#endif
    return path;
}

std::string shared(const std::string& relative) {
    return native_path(std::string(QX_SHARED_DIR) + "/" + relative);
}

bool have_shared() {
    std::error_code ec;
    return fs::is_directory(native_path(QX_SHARED_DIR), ec);
}

bool shared_is_required() { return QX_REQUIRE_SHARED != 0; }

namespace {

// The folders this process made, one per test. Runs of the same test at
// the same time (two builds or two clones on one machine) must not share
// one, so each gets a name of its own; they go when the process ends (a
// later test may still read what an earlier one, or a suite's set-up, left).
struct ScratchFolders {
    std::string test;
    std::string path;
    std::vector<std::string> made;
    ~ScratchFolders() {
        std::error_code ec;
        for (const std::string& folder : made) fs::remove_all(folder, ec);
    }
};

std::string unused_folder(const std::string& stem) {
    const auto seed = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned long long attempt = 0;; ++attempt) {
        const fs::path path = fs::temp_directory_path() / (stem + "_" + std::to_string((seed + attempt) % 1000000007));
        std::error_code ec;
        if (fs::create_directory(path, ec)) return path.string();
        if (ec && attempt > 100) throw fs::filesystem_error("cannot make a scratch folder", path, ec);
    }
}

}  // namespace

std::string scratch_folder() {
    static ScratchFolders folders;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "qx_tests";
    if (info) name += std::string("_") + info->test_suite_name() + "_" + info->name();
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    if (name == folders.test) return folders.path;
    folders.path = unused_folder(name);
    folders.test = name;
    folders.made.push_back(folders.path);
    return folders.path;
}

std::string write_file(const std::string& name, const std::string& bytes) {
    const std::string path = (fs::path(scratch_folder()) / name).string();
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test_paths
