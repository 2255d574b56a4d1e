/*
 * Gives the platform layer's argument, console, file and interruption functions their Win32 form.
 * Text is UTF-8 on the caller's side: widen turns it into UTF-16 for the wide system calls, and
 * utf8_of turns results back. Failures show in the return value, and several functions also fill a
 * caller's string with a readable reason. A new output file goes through create_temporary_beside,
 * closing the stream, then move_into_place, in that order. The saved console code page and the
 * interruption status are process-wide state.
 */
#include "platform/tool_io.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "wide.h"

namespace platform {

namespace {

std::string error_text(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer argument, hence the cast; LocalFree below releases it. IGNORE_INSERTS is needed
    // because no arguments are passed for placeholders such as %1.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n ? utf8_of(std::wstring(text, n)) : "error " + std::to_string(code);
    if (text) LocalFree(text);
    // System messages end in a full stop and a line break; trimming lets callers embed them, so
    // "Access is denied.\r\n" becomes "Access is denied".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

// The ANSI form of wide when the code page spells every character of it.
bool exact_ansi(const std::wstring& wide, std::string* ansi) {
    BOOL lossy = FALSE;
    const int length = static_cast<int>(wide.size());
    // Without WC_NO_BEST_FIT_CHARS a character could silently become a lookalike and lossy would
    // stay FALSE. The first call only measures; an empty string gives 0 here and still succeeds.
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, nullptr, 0, nullptr, &lossy);
    if (n <= 0 && length > 0) return false;
    std::string out(static_cast<std::size_t>(n), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), length, &out[0], n, nullptr, &lossy);
    if (lossy) return false;
    *ansi = out;
    return true;
}

}  // namespace

// Parses the process's UTF-16 command line again, because argv holds ANSI text that may already
// have lost characters. The result leaves out the program name; argv serves only if the parse
// fails.
std::vector<std::string> command_line_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) args.push_back(utf8_of(wide[i]));
    LocalFree(wide);
    return args;
}

namespace {

// Kept in a global because an atexit function takes no arguments. It must be set before
// restore_console_code_page is registered.
UINT console_code_page = 0;

void restore_console_code_page() { SetConsoleOutputCP(console_code_page); }

}  // namespace

void prepare_console_output() {
    console_code_page = GetConsoleOutputCP();
    // 0 means that there is no console code page to read; with UTF-8 already set there is nothing
    // to change or restore.
    if (console_code_page == 0 || console_code_page == CP_UTF8) return;
    if (SetConsoleOutputCP(CP_UTF8)) std::atexit(restore_console_code_page);
}

std::FILE* open_stdio_file(const std::string& path, const char* mode) {
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
}

std::FILE* open_regular_file_for_reading(const std::string& path, std::string* why) {
    // As _wfopen(path, "rb") opens it, then kept only if it is a file on a
    // disk: a pipe, the console or another device ("CON", "NUL") is no
    // input, and its reads may wait for ever.
    HANDLE handle = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Saved first, since GetFileAttributesW can overwrite the last error. Opening a folder
        // this way fails with a plain access error, so the attributes are asked in order to report
        // EISDIR instead.
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(widen(path).c_str());
        *why = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                   ? std::string(std::strerror(EISDIR))
                   : error_text(error);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))) {
        CloseHandle(handle);
        *why = "not a regular file (a pipe or device)";
        return nullptr;
    }
    // On success the descriptor owns the handle, and after _fdopen the stream owns both. So the
    // failure path closes the outermost owner only: _close if there is a descriptor, else
    // CloseHandle.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    std::FILE* file = fd >= 0 ? _fdopen(fd, "rb") : nullptr;
    if (!file) {
        *why = std::strerror(errno);
        if (fd >= 0) _close(fd);
        else CloseHandle(handle);
    }
    return file;
}

// Text mode would turn CR LF into LF and take a 0x1A byte as the end of input.
void set_stdin_binary() { _setmode(_fileno(stdin), _O_BINARY); }

// Returns -1 for pipes, consoles and failed queries, so 0 means a truly empty disk file.
std::int64_t stdio_file_size(std::FILE* file) {
    LARGE_INTEGER size;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size))
        return -1;
    return size.QuadPart;
}

// The 64-bit calls matter here: long has 32 bits on Windows, so ftell could not report positions
// past 2 GiB.
std::int64_t stdio_tell(std::FILE* file) { return _ftelli64(file); }

bool stdio_seek(std::FILE* file, std::int64_t position) { return _fseeki64(file, position, SEEK_SET) == 0; }

// Call it directly after the failure, before another call changes either code. The C library's
// errno is used only when the Win32 code is 0.
std::string last_error_text() {
    const DWORD code = GetLastError();
    return code ? error_text(code) : std::string(std::strerror(errno));
}

PathKind path_kind(const std::string& path, std::string* reason) {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    // Every failed query counts as MISSING, so a path that exists but cannot be queried lands here
    // too; reason tells them apart.
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (reason) *reason = error_text(GetLastError());
        return PathKind::MISSING;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::DIRECTORY;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::OTHER;
    return PathKind::REGULAR;
}

bool file_identity(const std::string& path, FileIdentity* identity) {
    // No access rights needed: the handle only answers the query. Backup
    // semantics let folders be opened too.
    HANDLE file = CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const BOOL ok = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!ok) return false;
    identity->volume = info.dwVolumeSerialNumber;
    // The cast must come before the shift, as a DWORD has only 32 bits. High 1 and low 2 give
    // 0x100000002.
    identity->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

std::FILE* create_temporary_beside(const std::string& final_path, std::string* temporary_path, std::string* why) {
    const std::wstring base = widen(final_path);
    const DWORD process = GetCurrentProcessId();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name =
            base + L".tmp-" + std::to_wstring(process) + L"-" + std::to_wstring(GetTickCount() + attempt);
        // CREATE_NEW tests and creates in one step, so an existing file is never overwritten; a
        // taken name moves on to the next number. Share mode 0 keeps others out, and the file
        // cannot be renamed until the stream is closed.
        HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            *why = error_text(GetLastError());
            return nullptr;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        std::FILE* file = fd >= 0 ? _fdopen(fd, "w+b") : nullptr;
        if (!file) {
            *why = std::strerror(errno);
            if (fd >= 0) _close(fd); else CloseHandle(handle);
            DeleteFileW(name.c_str());
            return nullptr;
        }
        *temporary_path = utf8_of(name);
        return file;
    }
    *why = "no free temporary name";
    return nullptr;
}

bool move_into_place(const std::string& temporary_path, const std::string& final_path, ReplaceMode mode,
                     std::string* why) {
    // Without the replace flag an existing target makes the move fail. Copying between volumes is
    // not requested either, which is why the temporary file is made beside its target.
    const DWORD flags = mode == ReplaceMode::REPLACE_EXISTING ? MOVEFILE_REPLACE_EXISTING : 0;
    if (!MoveFileExW(widen(temporary_path).c_str(), widen(final_path).c_str(), flags)) {
        *why = error_text(GetLastError());
        return false;
    }
    return true;
}

bool remove_file(const std::string& path) { return DeleteFileW(widen(path).c_str()) != 0; }

// Builds a key that is equal for different spellings of one file name, even if the file does not
// exist yet. The folder is identified by volume and index, the name by its upper-case form:
// "out/a.wav" and "./out/A.WAV" both end in "/A.WAV" after the same numbers.
std::string file_name_key(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t colon = path.find(':');
    std::string folder, name;
    if (slash != std::string::npos) {
        folder = path.substr(0, slash + 1);
        name = path.substr(slash + 1);
    } else if (colon == 1) {
        folder = path.substr(0, 2) + ".";
        name = path.substr(2);
    } else {
        folder = ".";
        name = path;
    }
    FileIdentity identity;
    std::wstring wide = widen(name);
    CharUpperBuffW(&wide[0], static_cast<DWORD>(wide.size()));
    // The folder cannot be opened, so the path itself is the key. The "?" keeps it apart from
    // identity keys, which start with a digit.
    if (!file_identity(folder, &identity)) return "?" + utf8_of(widen(path));
    return std::to_string(identity.volume) + ":" + std::to_string(identity.index) + "/" + utf8_of(wide);
}

bool takes_slash_help() { return true; }

bool path_for_ansi_calls(const std::string& path, std::string* ansi_path, std::string* why) {
    const std::wstring wide = widen(path);
    if (exact_ansi(wide, ansi_path)) return true;
    const DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (n > 0) {
        std::wstring short_name(n, L'\0');
        const DWORD got = GetShortPathNameW(wide.c_str(), &short_name[0], n);
        short_name.resize(got);
        // The measuring call counts the terminating null and a successful second call does not: a
        // 12-character name gives n = 13 and got = 12. A got of n or more means the buffer was too
        // small.
        if (got > 0 && got < n && exact_ansi(short_name, ansi_path)) return true;
    }
    *why = "the name has characters outside the ANSI code page (" + std::to_string(GetACP()) +
           ") that the plug-in's file calls cannot pass, and the volume gives it no short (8.3) name";
    return false;
}

bool utf8_to_ansi(const std::string& utf8, std::string* ansi) { return exact_ansi(widen(utf8), ansi); }

std::string ansi_to_utf8(const std::string& ansi) {
    if (ansi.empty()) return ansi;
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &wide[0], n);
    return utf8_of(wide);
}

namespace {

volatile LONG interruption = 0;

BOOL WINAPI note_interruption(DWORD event) {
    // The system runs this on a thread of its own, so the store is atomic. It happens only while
    // the value is 0, so the first event wins: Ctrl+C followed by a close stays 130.
    InterlockedCompareExchange(&interruption, event == CTRL_C_EVENT ? 130 : event == CTRL_CLOSE_EVENT ? 129 : 143, 0);
    // A closing console ends the process when the handler returns: give
    // the tool a moment to finish its files first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(3000);
    // TRUE marks the event as handled, so Ctrl+C does not end the process; the program has to poll
    // interruption_status, where 0 means no event so far.
    return TRUE;
}

}  // namespace

void catch_interruptions() { SetConsoleCtrlHandler(note_interruption, TRUE); }

int interruption_status() { return static_cast<int>(interruption); }

}  // namespace platform
