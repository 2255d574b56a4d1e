// What the command-line tools (qxplay, auqenc) need of the operating system
// beyond the plug-ins' seams: their arguments, files named in UTF-8, file
// identity, temporary files that are renamed into place, the console and
// interruption by the user. Linked by tools and tests only, never by a
// plug-in.
//
// Every path here is UTF-8. The Win32 backend converts to UTF-16 and calls
// the wide-character functions, so any name the file system holds works; the
// POSIX backend passes the bytes on as they are.
#ifndef QX_PLATFORM_TOOL_IO_H
#define QX_PLATFORM_TOOL_IO_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// The program's arguments without the program name, in UTF-8. On Windows
// they are read from the UTF-16 command line (argv holds their ANSI form,
// which loses every character outside the code page); elsewhere argv.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Lets UTF-8 text written to standard output and standard error show as
// such on a Windows console, and gives the console its own code page back
// when the program ends; does nothing elsewhere.
void prepare_console_output();

// fopen with a UTF-8 path; null with errno set on failure.
std::FILE* open_stdio_file(const std::string& path, const char* mode);

// Opens an input file ("rb") that must be a regular file: a folder, a FIFO or
// pipe, a device or a socket is refused at once, without reading (and
// without waiting for a writer). Null with the reason on failure.
std::FILE* open_regular_file_for_reading(const std::string& path, std::string* why);

void set_stdin_binary();

// Positions in a stdio stream as 64-bit values on every system (a long is
// 32 bits on Windows): the size (-1 when unknown), the position, and a move
// to an absolute position (false when it fails).
std::int64_t stdio_file_size(std::FILE* file);
std::int64_t stdio_tell(std::FILE* file);
bool stdio_seek(std::FILE* file, std::int64_t position);

// The text of the calling thread's last error (errno, or GetLastError on
// Win32), e.g. "No such file or directory".
std::string last_error_text();

enum class PathKind { MISSING, REGULAR, DIRECTORY, OTHER };

// What path names; reason receives the system's text when it is MISSING or
// cannot be examined.
PathKind path_kind(const std::string& path, std::string* reason);

// The identity of a file: the same for every name of it (hard links, "./x"
// and "x", case variants on Windows), different for different files.
struct FileIdentity {
    std::uint64_t volume = 0;  // st_dev / volume serial number
    std::uint64_t index = 0;   // st_ino / file index
    bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// False when the file does not exist or cannot be examined.
bool file_identity(const std::string& path, FileIdentity* identity);

// Creates a new, empty file in the folder of final_path, whose name starts
// with final_path's, opened for writing and reading ("w+b"). Null with a
// reason when it cannot.
std::FILE* create_temporary_beside(const std::string& final_path, std::string* temporary_path, std::string* why);

enum class ReplaceMode { KEEP_EXISTING, REPLACE_EXISTING };

// Renames the closed file temporary_path to final_path in one step. With
// KEEP_EXISTING it fails (and changes nothing) when final_path exists.
bool move_into_place(const std::string& temporary_path, const std::string& final_path, ReplaceMode mode,
                     std::string* why);

bool remove_file(const std::string& path);

// A key that is the same for every spelling of one file name in one folder
// ("./a.wav", "a.wav"; "A.WAV" on Windows), whether or not the file exists
// yet: the folder's identity (or its spelling, when it cannot be examined)
// and the name, case-folded where the file system ignores case.
std::string file_name_key(const std::string& path);

// Whether "/?" asks for help, as on Windows.
bool takes_slash_help();

// The name under which a plug-in, which opens files with the ANSI calls,
// reaches path: the path itself where the ANSI code page can spell it, else
// its short (8.3) form. False with a reason when neither works. The POSIX
// backend answers the path as it is.
bool path_for_ansi_calls(const std::string& path, std::string* ansi_path, std::string* why);

// Text in the ANSI code page (Windows), or Latin-1 (POSIX, as the text
// records' reader assumes), to and from UTF-8. to_ansi fails when a
// character has no form in the code page.
bool utf8_to_ansi(const std::string& utf8, std::string* ansi);
std::string ansi_to_utf8(const std::string& ansi);

// Console interruption: Ctrl-C, a closing terminal and termination requests
// (SIGINT, SIGHUP, SIGTERM; the console's control events on Windows: Ctrl-C,
// Ctrl-Break, closing the console, log-off, shut-down) set a flag instead of
// ending the process, so that a tool can leave its files in order before it
// stops.
void catch_interruptions();

// 0 while nothing interrupted the program; else the exit status that tells
// how: 130 for Ctrl-C (SIGINT, CTRL_C_EVENT), 129 for a terminal that closed
// (SIGHUP), 143 for a termination request (SIGTERM, the other console
// control events).
int interruption_status();

}  // namespace platform

#endif
