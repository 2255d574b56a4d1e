// What qxplay --info tells about a file beyond the plug-in's own texts,
// read with the plug-ins' own libraries: an AUQ file's code, blocks, exact
// length and texts through the container reader; a module's title, format
// and counts through the module loader.
#ifndef QX_TOOLS_FILE_INFO_H
#define QX_TOOLS_FILE_INFO_H

#include <string>
#include <vector>

namespace qxplay {

// Lines "name: value" (UTF-8) describing the file at path; empty when it is
// neither an AUQ file nor a module that the loader takes.
std::vector<std::string> describe_file(const std::string& path);

}  // namespace qxplay

#endif
