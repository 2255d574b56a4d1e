#pragma once

#include <string>

#include "plugin_host.h"

namespace test_plugins {

// Plays file through a loaded and started plug-in as a host does (open,
// chunks of the format record's size until the last, close); returns the
// PCM. error is left empty on success, else says what failed.
std::string play_file(const host::Plugin& plugin, const std::string& file, std::string& error);

// Loads the plug-in at plugin_path and plays file through it from start-up
// to shut-down, as play_file does.
std::string play_whole_file(const std::string& plugin_path, const std::string& file, std::string& error);

}  // namespace test_plugins
