#pragma once

#include <string>

namespace test_plugins {

// Loads the plug-in at plugin_path and plays file through it as a host
// does (startup, open, chunks until the last, close, shutdown); returns
// the PCM. error is left empty on success, else says what failed.
std::string play_whole_file(const std::string& plugin_path, const std::string& file, std::string& error);

}  // namespace test_plugins
