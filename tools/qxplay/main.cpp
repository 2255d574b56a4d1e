// qxplay: plays a file through an input plug-in exactly as the player does
// and writes the PCM as a WAV file (or raw to standard output).
//
//   qxplay FILE [-o OUT.wav | -o -] [--plugins DIR | --plugin LIB] [--info]
//          [--quiet] [--max-seconds S] [--stack-offset N|cycle]
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host.h"
#include "plugin_host.h"
#include "wav_writer.h"

namespace {

enum ExitStatus {
    EXIT_OK = 0,
    EXIT_USAGE = 1,
    EXIT_INPUT = 2,
    EXIT_NO_PLUGIN = 3,
    EXIT_REFUSED = 4,
    EXIT_OUTPUT = 5,
    EXIT_PLUGIN_FAULT = 6,
};

// A plug-in asking for chunks larger than this is not trusted.
constexpr std::uint32_t MAX_CHUNK_BYTES = 64u << 20;
// Bytes after the chunk buffer that must stay untouched by the plug-in.
constexpr std::size_t GUARD_BYTES = 256;
constexpr std::uint8_t GUARD_VALUE = 0xA5;

struct Options {
    std::string input;
    std::string output;  // "-" = raw PCM on standard output
    std::string plugin_folder;
    std::string plugin_file;
    bool info = false;
    bool output_given = false;
    bool quiet = false;
    double max_seconds = 0;  // 0 = no limit
    int stack_offset = host::STACK_OFFSET_CYCLE;
};

void print_usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: qxplay FILE [-o OUT.wav | -o -] [--plugins DIR | --plugin LIB] [--info]\n"
                 "              [--quiet] [--max-seconds S] [--stack-offset N|cycle]\n"
                 "  -o OUT.wav       write a WAV file (default: FILE with the extension .wav)\n"
                 "  -o -             write raw PCM to standard output\n"
                 "  --plugins DIR    load every *.zmx in DIR (default: the folder of qxplay)\n"
                 "  --plugin LIB     load only this plug-in\n"
                 "  --info           print the format record and the plug-in's texts; without -o,\n"
                 "                   nothing is rendered\n"
                 "  --quiet          no progress line\n"
                 "  --max-seconds S  stop after S seconds of sound\n"
                 "  --stack-offset N call the plug-in with ESP mod 16 = N (0, 4, 8 or 12) at every\n"
                 "                   call; cycle (the default) takes 4, 8, 12, 0 in turn, as a host\n"
                 "                   that keeps only 4-byte alignment would (32-bit Windows only)\n");
}

int fail(int status, const std::string& line) {
    std::fprintf(stderr, "qxplay: %s\n", line.c_str());
    return status;
}

bool parse_options(int argc, char** argv, Options* options, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                *error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "-o") {
            const char* v = value("-o");
            if (!v) return false;
            options->output = v;
            options->output_given = true;
        } else if (arg == "--plugins") {
            const char* v = value("--plugins");
            if (!v) return false;
            options->plugin_folder = v;
        } else if (arg == "--plugin") {
            const char* v = value("--plugin");
            if (!v) return false;
            options->plugin_file = v;
        } else if (arg == "--max-seconds") {
            const char* v = value("--max-seconds");
            if (!v) return false;
            char* end = nullptr;
            options->max_seconds = std::strtod(v, &end);
            if (!end || *end || options->max_seconds < 0) {
                *error = "--max-seconds needs a number of seconds";
                return false;
            }
        } else if (arg == "--stack-offset") {
            const char* v = value("--stack-offset");
            if (!v) return false;
            const std::string offset = v;
            if (offset == "cycle") {
                options->stack_offset = host::STACK_OFFSET_CYCLE;
            } else if (offset == "0" || offset == "4" || offset == "8" || offset == "12") {
                options->stack_offset = std::atoi(v);
            } else {
                *error = "--stack-offset needs 0, 4, 8, 12 or cycle";
                return false;
            }
        } else if (arg == "--info") {
            options->info = true;
        } else if (arg == "--quiet") {
            options->quiet = true;
        } else if (arg == "-h" || arg == "--help") {
            print_usage(stdout);
            std::exit(EXIT_OK);
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            *error = "unknown option " + arg;
            return false;
        } else if (options->input.empty()) {
            options->input = arg;
        } else {
            *error = "more than one input file";
            return false;
        }
    }
    if (options->input.empty()) {
        *error = "no input file";
        return false;
    }
    if (!options->output_given) {
        const std::string& in = options->input;
        const auto slash = in.find_last_of("/\\");
        const auto dot = in.find_last_of('.');
        const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
        options->output = (has_extension ? in.substr(0, dot) : in) + ".wav";
    }
    return true;
}

bool input_is_readable(const std::string& path, std::string* why) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *why = std::strerror(errno);
        return false;
    }
    unsigned char probe;
    const bool ok = std::fread(&probe, 1, 1, f) == 1 || std::feof(f);
    std::fclose(f);
    if (!ok) *why = "read error";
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

class Progress {
public:
    Progress(bool enabled, std::uint32_t length_seconds)
        : enabled_(enabled), length_seconds_(length_seconds) {}

    void update(double seconds, bool final_update) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!final_update && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        if (length_seconds_ > 0) {
            double percent = 100.0 * seconds / length_seconds_;
            if (percent > 100) percent = 100;
            std::fprintf(stderr, "\r%8.1f s  %3.0f %%", seconds, percent);
        } else {
            std::fprintf(stderr, "\r%8.1f s", seconds);
        }
        if (final_update) std::fputc('\n', stderr);
        std::fflush(stderr);
    }

private:
    bool enabled_;
    std::uint32_t length_seconds_;
    std::chrono::steady_clock::time_point last_{};
};

// Sends the shut-down message to every plug-in that was started, also on
// the way out of an error; a fault of its own then goes unreported, since
// the first one is being reported already.
struct LoadedPlugins {
    std::vector<host::Plugin> all;
    bool shut_down = false;
    void shut_down_all() {
        shut_down = true;
        for (auto& plugin : all) plugin.message(PLUGIN_MSG_SHUTDOWN);
    }
    ~LoadedPlugins() {
        if (shut_down) return;
        try {
            shut_down_all();
        } catch (const host::PluginFault&) {
        }
    }
};

int run(const Options& options) {
    std::string why;
    if (!input_is_readable(options.input, &why))
        return fail(EXIT_INPUT, "cannot read " + options.input + ": " + why);

    std::vector<std::string> paths;
    if (!options.plugin_file.empty()) {
        paths.push_back(options.plugin_file);
    } else {
        const std::string folder =
            options.plugin_folder.empty() ? platform::executable_folder() : options.plugin_folder;
        for (const auto& name : platform::list_files_with_suffix(folder, ".zmx"))
            paths.push_back(folder + platform::path_separator() + name);
        if (paths.empty()) return fail(EXIT_NO_PLUGIN, "no plug-ins (*.zmx) in " + folder);
    }

    LoadedPlugins plugins;
    for (const auto& path : paths) {
        host::Plugin plugin;
        if (!plugin.load(path)) return fail(EXIT_NO_PLUGIN, plugin.error());
        plugin.set_stack_offset(options.stack_offset);
        plugin.message(PLUGIN_MSG_STARTUP);
        plugins.all.push_back(std::move(plugin));
    }

    const std::string extension = host::extension_of(options.input);
    const host::Plugin* chosen = nullptr;
    for (const auto& plugin : plugins.all) {
        if (!extension.empty() && plugin.handles_extension(extension)) {
            chosen = &plugin;
            break;
        }
    }
    if (!chosen)
        return fail(EXIT_NO_PLUGIN, "no plug-in handles the extension \"" + extension + "\" of " +
                                        options.input);
    const host::PluginExports& in = chosen->exports();

    if (!in.open(options.input.c_str()))
        return fail(EXIT_REFUSED, "the plug-in " + chosen->path() + " cannot play " + options.input);

    // Closes on every way out; on the normal way render() closes itself,
    // so that a fault in the close is reported.
    struct CloseOnExit {
        const host::PluginExports& in;
        bool closed = false;
        ~CloseOnExit() {
            if (closed) return;
            try {
                in.close();
            } catch (const host::PluginFault&) {
            }
        }
    } close_on_exit{in};

    const HostFormatRecord format = chosen->format();
    const std::string info_lines[3] = {chosen->text_message(PLUGIN_MSG_INFO_TEXT),
                                       chosen->text_message(PLUGIN_MSG_INFO_TEXT_1),
                                       chosen->text_message(PLUGIN_MSG_INFO_TEXT_2)};
    if (options.info) {
        std::printf("plug-in: %s\n", chosen->path().c_str());
        std::printf("description: %s\n", chosen->text_message(PLUGIN_MSG_GET_DESCRIPTION).c_str());
        std::printf("%s\n", describe_format(format).c_str());
        for (const auto& line : info_lines)
            if (!line.empty()) std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        if (!options.output_given) return EXIT_OK;
    }
    if (!format_is_usable(format, &why))
        return fail(EXIT_PLUGIN_FAULT, "plug-in fault: the format record gives " + why);

    WavWriter writer;
    const bool raw = options.output == "-";
    if (!writer.open(options.output, raw, format.channels, format.bits_per_sample, format.sample_rate))
        return fail(EXIT_OUTPUT, "cannot write " + options.output + ": " + writer.error());

    const std::uint32_t frame_bytes = format.channels * (format.bits_per_sample / 8u);
    std::uint64_t byte_limit = 0;
    if (options.max_seconds > 0) {
        byte_limit = static_cast<std::uint64_t>(options.max_seconds * format.sample_rate) * frame_bytes;
    }

    std::vector<std::uint8_t> buffer(format.chunk_bytes + GUARD_BYTES, 0);
    Progress progress(!options.quiet && !raw && platform::stderr_is_terminal(), format.length_seconds);
    std::uint64_t total = 0;
    for (;;) {
        std::memset(buffer.data() + format.chunk_bytes, GUARD_VALUE, GUARD_BYTES);
        std::uint32_t bytes = 0xFFFFFFFFu;
        const std::int32_t result = in.get_wave_image(buffer.data(), &bytes);
        for (std::size_t i = 0; i < GUARD_BYTES; ++i) {
            if (buffer[format.chunk_bytes + i] != GUARD_VALUE)
                return fail(EXIT_PLUGIN_FAULT, "plug-in fault: it wrote past the end of its " +
                                                   std::to_string(format.chunk_bytes) + "-byte chunk");
        }
        if (bytes > format.chunk_bytes)
            return fail(EXIT_PLUGIN_FAULT, "plug-in fault: it reported " + std::to_string(bytes) +
                                               " bytes for a chunk of at most " +
                                               std::to_string(format.chunk_bytes));
        if (result != WAVE_MORE_FOLLOWS && result != WAVE_LAST_CHUNK)
            return fail(EXIT_PLUGIN_FAULT,
                        "plug-in fault: qx_in_get_wave_image answered " + std::to_string(result));
        std::uint32_t keep = bytes;
        bool stop = result == WAVE_LAST_CHUNK;
        if (byte_limit && total + keep >= byte_limit) {
            keep = static_cast<std::uint32_t>(byte_limit - total);
            stop = true;
        }
        if (!writer.write(buffer.data(), keep))
            return fail(EXIT_OUTPUT, "cannot write " + options.output + ": " + writer.error());
        total += keep;
        progress.update(static_cast<double>(total / frame_bytes) / format.sample_rate, false);
        if (stop) break;
    }
    progress.update(static_cast<double>(total / frame_bytes) / format.sample_rate, true);
    close_on_exit.closed = true;
    in.close();
    plugins.shut_down_all();
    if (!writer.finish())
        return fail(EXIT_OUTPUT, "cannot write " + options.output + ": " + writer.error());
    return EXIT_OK;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parse_options(argc, argv, &options, &error)) {
        std::fprintf(stderr, "qxplay: %s\n", error.c_str());
        print_usage(stderr);
        return EXIT_USAGE;
    }
    try {
        return run(options);
    } catch (const host::PluginFault& fault) {
        return fail(EXIT_PLUGIN_FAULT, std::string("plug-in fault: ") + fault.what());
    }
}
