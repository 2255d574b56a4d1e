#include "test_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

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

std::string scratch_folder() {
    // One folder per test, emptied when the test first asks for it.
    static std::string made_for;
    static std::string folder;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "qx_tests";
    if (info) name += std::string("_") + info->test_suite_name() + "_" + info->name();
    for (char& c : name)
        if (c == '/' || c == '\\') c = '_';
    if (name == made_for) return folder;
    const fs::path path = fs::temp_directory_path() / name;
    std::error_code ec;
    fs::remove_all(path, ec);
    fs::create_directories(path);
    made_for = name;
    folder = path.string();
    return folder;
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
