#include "platform/tool_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void prepare_console_output() {}

std::FILE* open_stdio_file(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::FILE* open_regular_file_for_reading(const std::string& path, std::string* why) {
    // Examined first, so that nothing but a regular file is opened at all;
    // opened without waiting (a FIFO without a writer would block), and
    // examined again, since the name may have changed in between.
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *why = std::strerror(errno);
        return nullptr;
    }
    const auto refuse = [why](const struct stat& seen) {
        *why = S_ISDIR(seen.st_mode) ? std::strerror(EISDIR) : "not a regular file (a FIFO, device or socket)";
        return nullptr;
    };
    if (!S_ISREG(info.st_mode)) return refuse(info);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *why = std::strerror(errno);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return refuse(info);
    }
    std::FILE* file = fdopen(fd, "rb");
    if (!file) {
        *why = std::strerror(errno);
        close(fd);
    }
    return file;
}

void set_stdin_binary() {}

std::int64_t stdio_file_size(std::FILE* file) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return static_cast<std::int64_t>(info.st_size);
}

std::int64_t stdio_tell(std::FILE* file) { return static_cast<std::int64_t>(ftello(file)); }

bool stdio_seek(std::FILE* file, std::int64_t position) {
    return fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

std::string last_error_text() { return std::strerror(errno); }

PathKind path_kind(const std::string& path, std::string* reason) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        if (reason) *reason = std::strerror(errno);
        return PathKind::MISSING;
    }
    if (S_ISREG(info.st_mode)) return PathKind::REGULAR;
    if (S_ISDIR(info.st_mode)) return PathKind::DIRECTORY;
    return PathKind::OTHER;
}

bool file_identity(const std::string& path, FileIdentity* identity) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    identity->volume = static_cast<std::uint64_t>(info.st_dev);
    identity->index = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

namespace {

// The mode a plain fopen would have given the file: 0666 less the umask
// (mkstemp makes it 0600).
mode_t default_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::FILE* create_temporary_beside(const std::string& final_path, std::string* temporary_path, std::string* why) {
    std::string name = final_path + ".tmp-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back(0);
    const int fd = mkstemp(buffer.data());
    if (fd < 0) {
        *why = std::strerror(errno);
        return nullptr;
    }
    *temporary_path = buffer.data();
    fchmod(fd, default_file_mode());
    std::FILE* file = fdopen(fd, "w+b");
    if (!file) {
        *why = std::strerror(errno);
        close(fd);
        unlink(temporary_path->c_str());
    }
    return file;
}

bool move_into_place(const std::string& temporary_path, const std::string& final_path, ReplaceMode mode,
                     std::string* why) {
    if (mode == ReplaceMode::KEEP_EXISTING) {
        // link fails when the name is taken, so a file that appeared since
        // the check is never replaced.
        if (link(temporary_path.c_str(), final_path.c_str()) == 0) {
            unlink(temporary_path.c_str());
            return true;
        }
        if (errno == EEXIST) {
            *why = std::strerror(errno);
            return false;
        }
        // File systems without hard links: check, then rename.
        struct stat info;
        if (lstat(final_path.c_str(), &info) == 0) {
            *why = std::strerror(EEXIST);
            return false;
        }
    }
    if (rename(temporary_path.c_str(), final_path.c_str()) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

bool remove_file(const std::string& path) { return unlink(path.c_str()) == 0; }

std::string file_name_key(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    struct stat info;
    if (stat(folder.c_str(), &info) != 0) return "?" + path;
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + "/" + name;
}

bool takes_slash_help() { return false; }

bool path_for_ansi_calls(const std::string& path, std::string* ansi_path, std::string*) {
    *ansi_path = path;
    return true;
}

bool utf8_to_ansi(const std::string& utf8, std::string* ansi) {
    ansi->clear();
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            ansi->push_back(static_cast<char>(c));
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
                   (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) {
            ansi->push_back(static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3F)));
        } else {
            return false;
        }
    }
    return true;
}

std::string ansi_to_utf8(const std::string& ansi) {
    std::string out;
    for (const char ch : ansi) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

namespace {

volatile sig_atomic_t interruption = 0;

extern "C" void note_interruption(int signal_number) {
    if (interruption == 0) interruption = 128 + signal_number;
}

}  // namespace

void catch_interruptions() {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = note_interruption;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read from a pipe that waits for more input returns,
    // so that the tool notices the interruption at once.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int interruption_status() { return interruption; }

}  // namespace platform
