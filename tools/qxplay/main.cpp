// qxplay: plays files through an input plug-in exactly as the player does,
// out loud through the sound output, or into WAV files (or raw PCM on
// standard output).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "audio_output.h"
#include "file_info.h"
#include "live_player.h"
#include "output_file.h"
#include "platform/host.h"
#include "platform/terminal.h"
#include "platform/tool_io.h"
#include "plugin_host.h"
#include "wav_writer.h"

#ifndef QX_VERSION
#define QX_VERSION "unknown"
#endif

namespace {

enum ExitStatus {
    EXIT_OK = 0,
    EXIT_USAGE = 1,
    EXIT_INPUT = 2,
    EXIT_NO_PLUGIN = 3,
    EXIT_REFUSED = 4,
    EXIT_OUTPUT = 5,
    EXIT_PLUGIN_FAULT = 6,
    EXIT_ENDED_EARLY = 7,
    EXIT_OUTPUT_REFUSED = 8,
    EXIT_WAV_FULL = 9,
    EXIT_NO_AUDIO = 10,
};
// Not an exit status: q pressed, the remaining files are not played.
constexpr int EXIT_QUIT = -1;

// A plug-in asking for chunks larger than this is not trusted.
constexpr std::uint32_t MAX_CHUNK_BYTES = 64u << 20;
// Bytes after the chunk buffer that must stay untouched by the plug-in.
constexpr std::size_t GUARD_BYTES = 256;
constexpr std::uint8_t GUARD_VALUE = 0xA5;
// Where a song that announces no length stops unless --max-seconds says
// otherwise: a module that jumps back to itself never ends.
constexpr double DEFAULT_MAX_SECONDS = 30 * 60;
// A stream that ends more than this short of its announced length is cut.
constexpr double EARLY_END_TOLERANCE_SECONDS = 1.0;

struct Options {
    std::vector<std::string> inputs;
    std::string output;  // "-" = raw PCM on standard output
    std::string plugin_folder;
    std::string plugin_file;
    std::string device;  // the sound output; empty: the default
    bool info = false;
    bool output_given = false;
    bool write_beside = false;  // -w: each input to a WAV file beside it
    bool quiet = false;
    bool force = false;
    bool version = false;  // --version instead of --help
    bool max_seconds_given = false;
    double max_seconds = 0;  // 0 = no limit
    int stack_offset = host::STACK_OFFSET_CYCLE;
};

const char* const USAGE_TEXT =
    "usage: qxplay FILE... [-o OUT.wav | -o - | -w] [--device DEV] [--plugins DIR | --plugin LIB]\n"
    "              [--info] [-f] [--quiet] [--max-seconds S] [--stack-offset N|cycle] [--] FILE...\n"
    "Without -o (or -w) the files play one after the other through the sound output;\n"
    "on a terminal: space pauses, n next file, q quits, left/right arrow 10 s back/on.\n"
    "  -o OUT.wav       write a WAV file instead of playing (one FILE only)\n"
    "  -o -             write raw PCM to standard output\n"
    "  -w               write each FILE to a WAV file beside it (its extension .wav)\n"
    "  --device DEV     play through this device: an ALSA name such as hw:0 or\n"
    "                   plughw:1,0 (default: PulseAudio or PipeWire, else ALSA's\n"
    "                   default); on Windows a waveOut device number\n"
    "  -f, --force      replace an existing output file\n"
    "  --plugins DIR    load every *.zmx in DIR (default: the folder of qxplay, else\n"
    "                   ../lib/qxplay beside it)\n"
    "  --plugin LIB     load only this plug-in\n"
    "  --info           print the format record, the plug-in's texts and what the\n"
    "                   file holds; without -o or -w nothing plays\n"
    "  --quiet          no status, progress or final line\n"
    "  --version        print the version\n"
    "  --max-seconds S  stop after S seconds of sound; a song that gives no length\n"
    "                   stops after 1800 s (30 minutes) unless S is given; 0 = no limit\n"
    "  --stack-offset N call the plug-in with ESP mod 16 = N (0, 4, 8 or 12) at every\n"
    "                   call; cycle (the default) takes 4, 8, 12, 0 in turn, as a host\n"
    "                   that keeps only 4-byte alignment would (32-bit Windows only)\n"
    "  --               the arguments after it are files, even when they start with -\n"
    "Output is written to a temporary file and renamed when complete; Ctrl-C (or\n"
    "closing the terminal) keeps the WAV of what was rendered.\n"
    "Exit status: 0 done; 1 usage; 2 input missing, unreadable or a folder;\n"
    "  3 no plug-in for the extension, or a plug-in that does not load or lacks an\n"
    "  export; 4 the plug-in refused the file; 5 the output cannot be written;\n"
    "  6 plug-in fault; 7 the stream ended clearly before its announced length (the\n"
    "  WAV keeps what played); 8 the output exists (without -f), is an input or is\n"
    "  also the output of another input; 9 the WAV reached its 4 GiB limit (it keeps\n"
    "  what fits); 10 no sound output to play through; 129 the terminal closed,\n"
    "  130 interrupted by Ctrl-C, 143 terminated (the WAV keeps what was rendered).\n";

int fail(int status, const std::string& line) {
    std::fprintf(stderr, "qxplay: %s\n", line.c_str());
    return status;
}

void note(const std::string& line) { std::fprintf(stderr, "qxplay: %s\n", line.c_str()); }

bool parse_stack_offset(const std::string& text, int* offset) {
    if (text == "cycle") {
        *offset = host::STACK_OFFSET_CYCLE;
    } else if (text == "0" || text == "4" || text == "8" || text == "12") {
        *offset = std::atoi(text.c_str());
    } else {
        return false;
    }
    return true;
}

bool parse_seconds(const std::string& text, double* seconds) {
    char* end = nullptr;
    *seconds = std::strtod(text.c_str(), &end);
    return !text.empty() && end && !*end && *seconds >= 0;
}

// One option of args at *i; false with error on a bad one.
bool parse_option(const std::vector<std::string>& args, std::size_t* i, Options* options, std::string* error) {
    const std::string& arg = args[*i];
    const bool takes_value = arg == "-o" || arg == "--plugins" || arg == "--plugin" || arg == "--max-seconds" ||
                             arg == "--stack-offset" || arg == "--device";
    if (takes_value && *i + 1 >= args.size()) {
        *error = arg + " needs a value";
        return false;
    }
    const std::string value = takes_value ? args[++*i] : std::string();
    if (arg == "-o") {
        options->output = value;
        options->output_given = true;
    } else if (arg == "--plugins") {
        options->plugin_folder = value;
    } else if (arg == "--device") {
        options->device = value;
    } else if (arg == "-w") {
        options->write_beside = true;
    } else if (arg == "--plugin") {
        options->plugin_file = value;
    } else if (arg == "--max-seconds") {
        options->max_seconds_given = true;
        if (!parse_seconds(value, &options->max_seconds)) {
            *error = "--max-seconds needs a number of seconds";
            return false;
        }
    } else if (arg == "--stack-offset") {
        if (!parse_stack_offset(value, &options->stack_offset)) {
            *error = "--stack-offset needs 0, 4, 8, 12 or cycle";
            return false;
        }
    } else if (arg == "--info") {
        options->info = true;
    } else if (arg == "--quiet" || arg == "-q") {
        options->quiet = true;
    } else if (arg == "-f" || arg == "--force") {
        options->force = true;
    } else {
        *error = "unknown option " + arg;
        return false;
    }
    return true;
}

// False with error for a usage error; sets *help for -h and --version.
bool parse_options(const std::vector<std::string>& args, Options* options, bool* help, std::string* error) {
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_ended) {
            options->inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "-h" || arg == "--help" || arg == "--version" ||
            (arg == "/?" && platform::takes_slash_help())) {
            *help = true;
            options->version = arg == "--version";
            return true;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            if (!parse_option(args, &i, options, error)) return false;
        } else {
            options->inputs.push_back(arg);
        }
    }
    if (options->inputs.empty()) {
        *error = "no input file";
        return false;
    }
    if (options->output_given && options->inputs.size() > 1) {
        *error = "-o names one output: give one input file with it";
        return false;
    }
    if (options->output_given && options->write_beside) {
        *error = "-o and -w both name the output: give one of them";
        return false;
    }
    return true;
}

bool writes_files(const Options& options) { return options.output_given || options.write_beside; }

std::string output_for(const Options& options, const std::string& input) {
    return options.output_given ? options.output : tools::with_extension(input, ".wav");
}

// Only a regular file that can be read goes to the plug-in: a FIFO without
// a writer would stop qxplay (and the plug-in) for ever.
bool check_input(const std::string& path, std::string* why) {
    std::FILE* f = platform::open_regular_file_for_reading(path, why);
    if (!f) return false;
    unsigned char probe;
    const bool ok = std::fread(&probe, 1, 1, f) == 1 || std::feof(f);
    if (!ok) *why = platform::last_error_text();
    std::fclose(f);
    return ok;
}

std::string describe_format(const HostFormatRecord& f) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "format: %u channels, %u bits, %u Hz, length %u s, chunks of %u bytes",
                  static_cast<unsigned>(f.channels), static_cast<unsigned>(f.bits_per_sample),
                  static_cast<unsigned>(f.sample_rate), static_cast<unsigned>(f.length_seconds),
                  static_cast<unsigned>(f.chunk_bytes));
    return line;
}

// Checks what the player itself would refuse to play from.
bool format_is_usable(const HostFormatRecord& f, std::string* why) {
    if (f.chunk_bytes == 0 || f.chunk_bytes > MAX_CHUNK_BYTES) {
        *why = "chunk size " + std::to_string(f.chunk_bytes) + " bytes";
    } else if (f.channels == 0 || f.channels > 16) {
        *why = std::to_string(f.channels) + " channels";
    } else if (f.bits_per_sample != 8 && f.bits_per_sample != 16) {
        *why = std::to_string(f.bits_per_sample) + " bits per sample";
    } else if (f.sample_rate == 0) {
        *why = "sample rate 0";
    } else {
        return true;
    }
    return false;
}

std::string clock_time(double seconds) {
    char text[32];
    const unsigned long whole = static_cast<unsigned long>(seconds);
    std::snprintf(text, sizeof text, "%lu:%02lu:%02lu", whole / 3600, whole / 60 % 60, whole % 60);
    return text;
}

class Progress {
public:
    Progress(bool enabled, std::uint32_t length_seconds, const std::string& name)
        : enabled_(enabled), length_seconds_(length_seconds), name_(name) {}

    void update(double seconds, bool final_update) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!final_update && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        if (length_seconds_ > 0) {
            double percent = 100.0 * seconds / length_seconds_;
            if (percent > 100) percent = 100;
            std::fprintf(stderr, "\r%s %8.1f s  %3.0f %%", name_.c_str(), seconds, percent);
        } else {
            std::fprintf(stderr, "\r%s %8.1f s", name_.c_str(), seconds);
        }
        if (final_update) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    bool enabled_;
    std::uint32_t length_seconds_;
    std::string name_;
    std::chrono::steady_clock::time_point last_{};
};

// Sends the shut-down message to every plug-in that was started, also on
// the way out of an error; a fault of its own then goes unreported, since
// the first one is being reported already.
class LoadedPlugins {
public:
    ~LoadedPlugins() {
        if (shut_down_) return;
        try {
            shut_down_all();
        } catch (const host::PluginFault&) {
        }
    }
    void shut_down_all() {
        shut_down_ = true;
        for (auto& plugin : all_) plugin.message(PLUGIN_MSG_SHUTDOWN);
    }
    // Loads them on first use; false with a one-line error.
    bool load(const Options& options, std::string* error);
    const host::Plugin* for_extension(const std::string& extension) const {
        for (const auto& plugin : all_)
            if (!extension.empty() && plugin.handles_extension(extension)) return &plugin;
        return nullptr;
    }

private:
    static std::string default_folder();
    bool loaded_ = false;
    bool shut_down_ = false;
    std::vector<host::Plugin> all_;
};

// Beside qxplay (the build folder, an unpacked archive), else where an
// installation puts the plug-ins: PREFIX/lib/qxplay for PREFIX/bin/qxplay.
std::string LoadedPlugins::default_folder() {
    const std::string own = platform::executable_folder();
    if (!platform::list_files_with_suffix(own, ".zmx").empty()) return own;
    const char sep = platform::path_separator();
    const std::string installed = own + sep + ".." + sep + "lib" + sep + "qxplay";
    return platform::list_files_with_suffix(installed, ".zmx").empty() ? own : installed;
}

bool LoadedPlugins::load(const Options& options, std::string* error) {
    if (loaded_) return true;
    std::vector<std::string> paths;
    if (!options.plugin_file.empty()) {
        paths.push_back(options.plugin_file);
    } else {
        const std::string folder = options.plugin_folder.empty() ? default_folder() : options.plugin_folder;
        for (const auto& name : platform::list_files_with_suffix(folder, ".zmx"))
            paths.push_back(folder + platform::path_separator() + name);
        if (paths.empty()) {
            *error = "no plug-ins (*.zmx) in " + folder;
            return false;
        }
    }
    for (const auto& path : paths) {
        host::Plugin plugin;
        if (!plugin.load(path)) {
            *error = plugin.error();
            return false;
        }
        plugin.set_stack_offset(options.stack_offset);
        plugin.message(PLUGIN_MSG_STARTUP);
        all_.push_back(std::move(plugin));
    }
    loaded_ = true;
    return true;
}

// Why the render loop stopped.
enum class Ending { END, LIMIT, WAV_FULL, INTERRUPTED, WRITE_FAILED, PLUGIN_FAULT };

struct Render {
    Ending ending = Ending::END;
    std::uint64_t bytes = 0;
    std::string error;
};

// One call of qx_in_get_wave_image, checked as the player would not:
// false with a fault description.
bool pull_chunk(const host::PluginExports& in, std::vector<std::uint8_t>& buffer, std::uint32_t chunk_bytes,
                std::uint32_t* bytes, bool* last, std::string* fault) {
    std::memset(buffer.data() + chunk_bytes, GUARD_VALUE, GUARD_BYTES);
    *bytes = 0xFFFFFFFFu;
    const std::int32_t result = in.get_wave_image(buffer.data(), bytes);
    for (std::size_t i = 0; i < GUARD_BYTES; ++i) {
        if (buffer[chunk_bytes + i] != GUARD_VALUE) {
            *fault = "it wrote past the end of its " + std::to_string(chunk_bytes) + "-byte chunk";
            return false;
        }
    }
    if (*bytes > chunk_bytes) {
        *fault = "it reported " + std::to_string(*bytes) + " bytes for a chunk of at most " + std::to_string(chunk_bytes);
        return false;
    }
    if (result != WAVE_MORE_FOLLOWS && result != WAVE_LAST_CHUNK) {
        *fault = "qx_in_get_wave_image answered " + std::to_string(result);
        return false;
    }
    *last = result == WAVE_LAST_CHUNK;
    return true;
}

// Pulls chunks into writer until the stream ends, the byte limit (0: none)
// is reached, the WAV is full, the user interrupts or something fails.
Render render_stream(const host::PluginExports& in, const HostFormatRecord& format, std::uint64_t byte_limit,
                     WavWriter& writer, Progress& progress) {
    std::vector<std::uint8_t> buffer(format.chunk_bytes + GUARD_BYTES, 0);
    const std::uint32_t frame_bytes = format.channels * (format.bits_per_sample / 8u);
    Render render;
    for (;;) {
        if (platform::interruption_status()) {
            render.ending = Ending::INTERRUPTED;
            break;
        }
        std::uint32_t bytes = 0;
        bool last = false;
        if (!pull_chunk(in, buffer, format.chunk_bytes, &bytes, &last, &render.error)) {
            render.ending = Ending::PLUGIN_FAULT;
            break;
        }
        const bool at_limit = byte_limit && render.bytes + bytes >= byte_limit;
        if (at_limit) bytes = static_cast<std::uint32_t>(byte_limit - render.bytes);
        const WavWriter::Written written = writer.write(buffer.data(), bytes);
        render.bytes = writer.data_bytes();
        progress.update(static_cast<double>(render.bytes / frame_bytes) / format.sample_rate, false);
        if (written == WavWriter::Written::FAILED) {
            render.ending = platform::interruption_status() ? Ending::INTERRUPTED : Ending::WRITE_FAILED;
            render.error = writer.error();
            break;
        }
        if (written == WavWriter::Written::FULL) render.ending = Ending::WAV_FULL;
        if (written == WavWriter::Written::FULL || last || at_limit) {
            if (at_limit && !last && written != WavWriter::Written::FULL) render.ending = Ending::LIMIT;
            break;
        }
    }
    progress.update(static_cast<double>(render.bytes / frame_bytes) / format.sample_rate, true);
    return render;
}

struct Job {
    std::string input;
    std::string output;
    const host::Plugin* plugin = nullptr;
    HostFormatRecord format = {};
};

// The limit in bytes: --max-seconds, or the default for a song without a
// length; 0 for none.
std::uint64_t byte_limit_for(const Options& options, const HostFormatRecord& format, double* seconds) {
    *seconds = options.max_seconds_given ? options.max_seconds : format.length_seconds ? 0 : DEFAULT_MAX_SECONDS;
    const std::uint32_t frame_bytes = format.channels * (format.bits_per_sample / 8u);
    return static_cast<std::uint64_t>(*seconds * format.sample_rate) * frame_bytes;
}

// What the ending means for the user: a note, and the exit status.
int report_ending(const Options& options, const Job& job, const Render& render, double limit_seconds) {
    const std::uint32_t frame_bytes = job.format.channels * (job.format.bits_per_sample / 8u);
    const double seconds = static_cast<double>(render.bytes / frame_bytes) / job.format.sample_rate;
    const std::string where = tools::is_standard_stream(job.output) ? "the output" : job.output;
    switch (render.ending) {
    case Ending::INTERRUPTED:
        note("interrupted: " + where + " holds the " + clock_time(seconds) + " rendered so far");
        return platform::interruption_status();
    case Ending::WAV_FULL:
        note(where + " reached the 4 GiB limit of a WAV file: it holds the first " + clock_time(seconds));
        return EXIT_WAV_FULL;
    case Ending::LIMIT:
        if (!options.max_seconds_given)
            note(job.input + " gives no length and may loop for ever: stopped after " + clock_time(limit_seconds) +
                 " (--max-seconds S renders more, 0 without a limit)");
        return EXIT_OK;
    default: break;
    }
    if (job.format.length_seconds > 0 && seconds + EARLY_END_TOLERANCE_SECONDS < job.format.length_seconds) {
        char line[160];
        std::snprintf(line, sizeof line, "%.2f s of the %u s that its format announces",
                      seconds, static_cast<unsigned>(job.format.length_seconds));
        return fail(EXIT_ENDED_EARLY, "warning: " + job.input + " ended after " + line +
                                          ": the file is damaged or cut short");
    }
    return EXIT_OK;
}

// Closes the plug-in once on the normal way out, so that a fault in the
// close is reported (it throws), and on every other way out quietly.
class OpenPlugin {
public:
    explicit OpenPlugin(const host::PluginExports& in) : in_(in) {}
    ~OpenPlugin() {
        if (closed_) return;
        try {
            in_.close();
        } catch (const host::PluginFault&) {
        }
    }
    void close() {
        closed_ = true;
        in_.close();
    }
    // The file is no longer open (an attempt to open it again failed).
    void forget() { closed_ = true; }

private:
    const host::PluginExports& in_;
    bool closed_ = false;
};

// Renders into the output; a plug-in fault (thrown) leaves no output.
int render_to_output(const Options& options, const Job& job, OpenPlugin& plugin) {
    tools::OutputFile output;
    std::string why;
    const tools::Overwrite overwrite = options.force ? tools::Overwrite::ALLOW : tools::Overwrite::REFUSE;
    if (!output.open(job.output, overwrite, &why)) return fail(EXIT_OUTPUT, "cannot write " + job.output + ": " + why);
    const HostFormatRecord& format = job.format;
    WavWriter writer(output.stream(), output.to_standard_output(), format.channels, format.bits_per_sample,
                     format.sample_rate);
    if (!writer.start()) return fail(EXIT_OUTPUT, "cannot write " + job.output + ": " + writer.error());
    double limit_seconds = 0;
    const std::uint64_t byte_limit = byte_limit_for(options, format, &limit_seconds);
    Progress progress(!options.quiet && !output.to_standard_output() && platform::stderr_is_terminal(),
                      format.length_seconds, job.input + " -> " + job.output);
    const Render render = render_stream(job.plugin->exports(), format, byte_limit, writer, progress);
    if (render.ending == Ending::PLUGIN_FAULT) return fail(EXIT_PLUGIN_FAULT, "plug-in fault: " + render.error);
    if (render.ending == Ending::WRITE_FAILED)
        return fail(EXIT_OUTPUT, "cannot write " + job.output + ": " + render.error);
    plugin.close();
    if (!writer.finish() || !output.commit(&why))
        return fail(EXIT_OUTPUT, "cannot write " + job.output + ": " + (writer.error().empty() ? why : writer.error()));
    const int status = report_ending(options, job, render, limit_seconds);
    if (!options.quiet && status == EXIT_OK && !output.to_standard_output()) {
        const std::uint32_t frame_bytes = format.channels * (format.bits_per_sample / 8u);
        note("wrote " + job.output + ": " + clock_time(static_cast<double>(render.bytes / frame_bytes) / format.sample_rate) +
             ", " + std::to_string(render.bytes + 44 + (render.bytes & 1)) + " bytes");
    }
    return status;
}

// The information block of one file, headed by its name and size, on out
// (standard error when the PCM goes to standard output).
void print_info(const Options& options, const Job& job, const std::vector<std::string>& info_lines, std::FILE* out) {
    static bool first = true;
    if (!first) std::fputc('\n', out);
    first = false;
    std::fprintf(out, "file: %s\n", job.input.c_str());
    std::int64_t size = -1;
    if (std::FILE* f = platform::open_stdio_file(job.input, "rb")) {
        size = platform::stdio_file_size(f);
        std::fclose(f);
    }
    if (size >= 0) std::fprintf(out, "size: %lld bytes\n", static_cast<long long>(size));
    std::fprintf(out, "plug-in: %s\n", job.plugin->path().c_str());
    std::fprintf(out, "description: %s\n", job.plugin->text_message(PLUGIN_MSG_GET_DESCRIPTION).c_str());
    std::fprintf(out, "%s\n", describe_format(job.format).c_str());
    for (const std::string& line : info_lines)
        if (!line.empty()) std::fprintf(out, "%s\n", line.c_str());
    double limit = 0;
    byte_limit_for(options, job.format, &limit);
    for (const std::string& line : qxplay::describe_file(job.input, limit)) std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
}

// The open plug-in as the live player pulls it: chunks checked as in a
// render, and a restart by closing and opening the file again, followed by
// the calls the player makes after an open.
class PluginSource : public qxplay::PcmSource {
public:
    PluginSource(const Job& job, const std::string& ansi_path) : job_(job), ansi_path_(ansi_path) {}
    bool pull(std::vector<std::uint8_t>& buffer, std::uint32_t* bytes, bool* last, std::string* fault) override {
        return pull_chunk(job_.plugin->exports(), buffer, job_.format.chunk_bytes, bytes, last, fault);
    }
    bool restart(std::string* why) override {
        const host::PluginExports& in = job_.plugin->exports();
        in.close();
        if (!in.open(ansi_path_.c_str())) {
            *why = "the plug-in cannot open " + job_.input + " again";
            reopen_failed_ = true;
            return false;
        }
        const HostFormatRecord format = job_.plugin->format();
        for (const std::int32_t code : {PLUGIN_MSG_INFO_TEXT, PLUGIN_MSG_INFO_TEXT_1, PLUGIN_MSG_INFO_TEXT_2})
            job_.plugin->text_message(code);
        if (std::memcmp(&format, &job_.format, sizeof format) != 0) {
            *why = "the format record changed when " + job_.input + " was opened again";
            return false;
        }
        return true;
    }
    std::uint32_t chunk_bytes() const override { return job_.format.chunk_bytes; }
    // After a failed reopen nothing is open to close.
    bool open() const { return !reopen_failed_; }

private:
    const Job& job_;
    std::string ansi_path_;
    bool reopen_failed_ = false;
};

// How long the track lasts: the format's length, or for a module the
// length of a render of it by the module library, found on a thread of its
// own while the song already plays.
class TrackLength {
public:
    TrackLength(const Options& options, const Job& job) {
        double limit = 0;
        byte_limit_for(options, job.format, &limit);
        if (job.format.length_seconds > 0 || !qxplay::read_module_file(job.input, &module_)) return;
        worker_ = std::thread([this, limit] {
            const qxplay::ModuleDuration d = qxplay::module_duration(module_, limit, &cancel_);
            if (d.frames_known) seconds_ = static_cast<double>(d.frames) / 44100.0;
        });
    }
    ~TrackLength() {
        cancel_ = true;
        if (worker_.joinable()) worker_.join();
    }
    double seconds() const { return seconds_; }

private:
    std::vector<std::uint8_t> module_;
    std::atomic<bool> cancel_{false};
    std::atomic<double> seconds_{0};
    std::thread worker_;
};

// Plays the open job through the sound output.
int play_out_loud(const Options& options, const Job& job, const std::string& ansi_path, OpenPlugin& plugin) {
    PluginSource source(job, ansi_path);
    qxplay::AudioFormat format;
    format.channels = job.format.channels;
    format.bits_per_sample = job.format.bits_per_sample;
    format.sample_rate = job.format.sample_rate;
    qxplay::Track track;
    track.name = job.input;
    track.title = qxplay::module_title(job.input);
    TrackLength length(options, job);
    track.length_seconds = job.format.length_seconds;
    track.length_later = [&length] { return length.seconds(); };
    qxplay::LiveSettings settings;
    settings.device = options.device;
    settings.show = !options.quiet && platform::stderr_is_terminal();
    settings.keys = platform::stdin_is_terminal();
    double limit_seconds = 0;
    const std::uint32_t frame_bytes = format.frame_bytes();
    settings.frame_limit = byte_limit_for(options, job.format, &limit_seconds) / frame_bytes;
    const qxplay::LiveResult result = qxplay::play_live(source, format, track, settings);
    if (!source.open()) plugin.forget();
    switch (result.ending) {
    case qxplay::LiveEnding::NO_OUTPUT:
        return fail(EXIT_NO_AUDIO, "no audio output: " + result.error + "; use -o FILE.wav");
    case qxplay::LiveEnding::OUTPUT_FAILED: return fail(EXIT_NO_AUDIO, "the sound output failed: " + result.error);
    case qxplay::LiveEnding::PLUGIN_FAULT: return fail(EXIT_PLUGIN_FAULT, "plug-in fault: " + result.error);
    case qxplay::LiveEnding::INTERRUPTED: return platform::interruption_status();
    case qxplay::LiveEnding::QUIT: return EXIT_QUIT;
    case qxplay::LiveEnding::LIMIT:
        if (!options.max_seconds_given)
            note(job.input + " gives no length and may loop for ever: stopped after " + clock_time(limit_seconds) +
                 " (--max-seconds S plays longer, 0 without a limit)");
        break;
    default: break;
    }
    if (source.open()) plugin.close();
    return EXIT_OK;
}

// The library of ours that a plug-in reads its files with, known by the
// extensions it takes.
qxplay::FileReader reader_of(const host::Plugin& plugin) {
    if (plugin.handles_extension("auq")) return qxplay::FileReader::CONTAINER;
    if (plugin.handles_extension("mod") || plugin.handles_extension("xm")) return qxplay::FileReader::MODULE_LOADERS;
    return qxplay::FileReader::NONE;
}

// Opens job.input with its plug-in and renders it (or only describes it).
int play_opened(const Options& options, Job& job, const std::string& ansi_path) {
    const host::PluginExports& in = job.plugin->exports();
    if (!in.open(ansi_path.c_str())) {
        const std::string reason = qxplay::refusal_reason(job.input, reader_of(*job.plugin));
        return fail(EXIT_REFUSED, "the plug-in " + job.plugin->path() + " cannot play " + job.input +
                                      (reason.empty() ? "" : ": " + reason));
    }
    OpenPlugin open_plugin(in);
    // The player asks for the format and the three information texts.
    job.format = job.plugin->format();
    std::vector<std::string> info_lines;
    for (const std::int32_t code : {PLUGIN_MSG_INFO_TEXT, PLUGIN_MSG_INFO_TEXT_1, PLUGIN_MSG_INFO_TEXT_2})
        info_lines.push_back(job.plugin->text_message(code));
    if (options.info) {
        print_info(options, job, info_lines, tools::is_standard_stream(job.output) ? stderr : stdout);
        if (!writes_files(options)) return EXIT_OK;
    }
    std::string why;
    if (!format_is_usable(job.format, &why))
        return fail(EXIT_PLUGIN_FAULT, "plug-in fault: the format record gives " + why);
    if (!writes_files(options)) return play_out_loud(options, job, ansi_path, open_plugin);
    return render_to_output(options, job, open_plugin);
}

int play_one(const Options& options, LoadedPlugins& plugins, const std::string& input) {
    std::string why;
    if (!check_input(input, &why)) return fail(EXIT_INPUT, "cannot read " + input + ": " + why);
    if (!plugins.load(options, &why)) return fail(EXIT_NO_PLUGIN, why);
    Job job;
    job.input = input;
    job.output = writes_files(options) ? output_for(options, input) : std::string();
    const std::string extension = host::extension_of(input);
    job.plugin = plugins.for_extension(extension);
    if (!job.plugin)
        return fail(EXIT_NO_PLUGIN, "no plug-in handles the extension \"" + extension + "\" of " + input);
    const tools::Overwrite overwrite = options.force ? tools::Overwrite::ALLOW : tools::Overwrite::REFUSE;
    if (writes_files(options) && !tools::output_is_safe(job.output, options.inputs, overwrite, &why))
        return fail(EXIT_OUTPUT_REFUSED, why + "; nothing written");
    std::string ansi_path;
    if (!platform::path_for_ansi_calls(input, &ansi_path, &why))
        return fail(EXIT_INPUT, "cannot pass " + input + " to the plug-in: " + why);
    return play_opened(options, job, ansi_path);
}

int play_all(const Options& options) {
    if (writes_files(options) && !options.output_given) {
        std::vector<std::string> outputs;
        for (const std::string& input : options.inputs) outputs.push_back(output_for(options, input));
        std::string why;
        if (!tools::outputs_are_distinct(options.inputs, outputs, &why))
            return fail(EXIT_OUTPUT_REFUSED, why + "; nothing written");
    }
    LoadedPlugins plugins;
    int status = EXIT_OK;
    for (const std::string& input : options.inputs) {
        const int one = play_one(options, plugins, input);
        if (platform::interruption_status()) return platform::interruption_status();
        if (one == EXIT_QUIT) break;
        if (status == EXIT_OK) status = one;
    }
    plugins.shut_down_all();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    platform::prepare_console_output();
    Options options;
    bool help = false;
    std::string error;
    if (!parse_options(platform::command_line_arguments(argc, argv), &options, &help, &error)) {
        std::fprintf(stderr, "qxplay: %s (qxplay --help lists the options)\n", error.c_str());
        return EXIT_USAGE;
    }
    if (help) {
        std::fputs(options.version ? "qxplay " QX_VERSION "\n" : USAGE_TEXT, stdout);
        return EXIT_OK;
    }
    platform::catch_interruptions();
    try {
        return play_all(options);
    } catch (const host::PluginFault& fault) {
        return fail(EXIT_PLUGIN_FAULT, std::string("plug-in fault: ") + fault.what());
    }
}
