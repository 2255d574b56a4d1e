#include "cli.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "auq_writer.h"
#include "bitrate_steering.h"
#include "codec/sound_decoder.h"
#include "kernels/startup.h"
#include "lossy_encoder.h"
#include "output_file.h"
#include "platform/host.h"
#include "platform/tool_io.h"
#include "sound_encoder.h"
#include "stream_encoder.h"
#include "utf.h"
#include "wav_reader.h"

#ifndef QX_VERSION
#define QX_VERSION "unknown"
#endif

namespace {

using namespace auqenc;

// 4096 frames: 16 KiB of 16-bit stereo per block, well inside what the
// player stages, and small enough that a block's tree warm-up after a key
// block costs little.
constexpr std::uint32_t DEFAULT_BLOCK_FRAMES = 4096;
constexpr std::uint32_t DEFAULT_KEY_INTERVAL = 8;
// Sample rates that a player can mean; anything else is a broken header.
constexpr std::uint32_t MIN_SAMPLE_RATE = 1000;
constexpr std::uint32_t MAX_SAMPLE_RATE = 384000;
// A key group is coded in memory (its zero runs may cross its blocks):
// 64 MiB of PCM bounds what that costs.
constexpr std::uint64_t MAX_KEY_GROUP_PCM_BYTES = 64ull << 20;

struct Options {
    std::vector<std::string> inputs;
    std::string output;  // from -o, or the second of IN OUT
    bool force = false;
    bool quiet = false;
    bool block_frames_given = false;
    std::uint32_t block_frames = DEFAULT_BLOCK_FRAMES;
    std::uint32_t key_interval = DEFAULT_KEY_INTERVAL;
    std::string copyright;  // UTF-8
    std::string description;
    bool utf16_texts = false;
    bool lossy = false;
    bool lossy_settings_given = false;  // --joint-stereo, --degree, --quality or --bitrate
    bool quality_given = false;
    double bitrate_kbps = 0;  // --bitrate; 0: none
    bool report = false;
    LossyOptions lossy_options;
    std::uint32_t threads = 0;  // 0: default_thread_count()
};

// More worker threads than this gain nothing and cost memory.
constexpr std::uint32_t MAX_THREADS = 256;
// --bitrate's range, kbit/s.
constexpr double MIN_BITRATE_KBPS = 16.0;
constexpr double MAX_BITRATE_KBPS = 1500.0;

std::string usage() {
    char text[4096];
    std::snprintf(text, sizeof text,
                  "usage: auqenc IN.wav [OUT.auq] [options]      IN.wav is encoded to OUT.auq\n"
                  "       auqenc IN.wav... [options] [--] [IN.wav...]   each IN.wav to IN.auq\n"
                  "A second name is the output only when it ends in .auq (or is -): any other\n"
                  "is an input (-o names an output of any name).\n"
                  "Encodes 8- or 16-bit PCM WAV (mono or stereo, 1000 to 384000 Hz) as a lossless\n"
                  "AUQ file, or with --lossy as a lossy one (16-bit output). \"-\" is standard\n"
                  "input (its output is standard output unless -o says otherwise) or output.\n"
                  "  -o OUT             the output (one input only)\n"
                  "  -f, --force        replace an existing output file\n"
                  "  -q, --quiet        no progress and no summary line\n"
                  "  -j, --threads N    code N key groups at a time (default: the processor count,\n"
                  "                     here %u); the file is the same whatever N\n"
                  "  --block-frames N   sample frames per stream block (default %u; lossy: %u,\n"
                  "                     at least one transform)\n"
                  "  --key-interval K   a key block every K blocks, the first always (default %u)\n"
                  "  --copyright TEXT   a copyright record\n"
                  "  --description TEXT a description record\n"
                  "  --utf16-texts      store the texts as UTF-16, any character; otherwise in the\n"
                  "                     ANSI code page (Latin-1 outside Windows)\n"
                  "  --lossy            lossy coding; alone, at quality %.0f, and the lossless coding\n"
                  "                     is made beside it and kept if it is smaller (not when\n"
                  "                     writing to standard output)\n"
                  "  --quality Q        (lossy) 0..100, more is larger and closer; on typical\n"
                  "                     music (44100 Hz stereo) 0 is about %.0f kbit/s, 20 %.0f,\n"
                  "                     40 %.0f, 60 %.0f, 80 %.0f, 100 %.0f\n"
                  "  --bitrate KBPS     (lossy) the quality chosen as the file goes for an average\n"
                  "                     of KBPS kbit/s (%.0f..%.0f)\n"
                  "  --joint-stereo     (lossy, stereo) code the channels jointly\n"
                  "  --degree D         (lossy) transform length 2^D, D = 8..12 (default 11)\n"
                  "  --report           decode each block again as it is written and add to the\n"
                  "                     summary whether it decodes exactly, or its SNR and its\n"
                  "                     noise-to-mask ratio (the mean over the bands of hearing,\n"
                  "                     in dB: below 0 the noise is masked) and the share of the\n"
                  "                     bands whose noise exceeds the mask\n"
                  "  --version          print the version\n"
                  "  --                 the arguments after it are inputs, even when they start\n"
                  "                     with -\n"
                  "The output is written to a temporary file and renamed when complete; on an\n"
                  "error or Ctrl-C nothing is left behind and an existing file keeps its content.\n"
                  "Exit status: 0 done; 1 usage error or an option value that makes no sense;\n"
                  "  2 input missing, unreadable, a folder or not a WAV file that auqenc takes;\n"
                  "  3 encoding failed; 4 the output cannot be written; 5 the output exists\n"
                  "  (without -f), is an input or is also the output of another input;\n"
                  "  129 the terminal closed, 130 interrupted by Ctrl-C, 143 terminated.\n",
                  default_thread_count(), DEFAULT_BLOCK_FRAMES, lossy_block_frames(11), DEFAULT_KEY_INTERVAL,
                  DEFAULT_LOSSY_QUALITY, typical_kbps(0), typical_kbps(20), typical_kbps(40), typical_kbps(60),
                  typical_kbps(80), typical_kbps(100), MIN_BITRATE_KBPS, MAX_BITRATE_KBPS);
    return text;
}

bool parse_count(const std::string& text, std::uint32_t& value) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (text.empty() || *end || v == 0 || v > 0xFFFFFFFFull || text[0] == '-') return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool parse_number(const std::string& text, double low, double high, double& value) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !(v >= low && v <= high)) return false;
    value = v;
    return true;
}

bool ends_with_ignoring_case(const std::string& name, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    if (name.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != suffix[i]) return false;
    return true;
}

bool is_interruption(int status) {
    return status == EXIT_INTERRUPTED || status == EXIT_HUNG_UP || status == EXIT_TERMINATED;
}

// Collects what a run prints.
class Reporter {
public:
    explicit Reporter(Messages& messages) : messages_(messages) {}
    int fail(const std::string& text, int status) {
        line("auqenc: " + text);
        return status;
    }
    void line(const std::string& text) {
        if (messages_.live) {
            std::fprintf(stderr, "%s\n", text.c_str());
            std::fflush(stderr);
        } else {
            messages_.err += text + "\n";
        }
    }
    bool live() const { return messages_.live; }

private:
    Messages& messages_;
};

// Options that take a value; false with error for a bad one.
bool parse_valued_option(const std::string& arg, const std::string& value, Options& options, std::string& error) {
    if (arg == "--block-frames" || arg == "--key-interval") {
        std::uint32_t n = 0;
        if (!parse_count(value, n)) {
            error = arg + " needs a whole number of at least 1";
            return false;
        }
        (arg == "--block-frames" ? options.block_frames : options.key_interval) = n;
        options.block_frames_given |= arg == "--block-frames";
    } else if (arg == "-j" || arg == "--threads") {
        std::uint32_t n = 0;
        if (!parse_count(value, n) || n > MAX_THREADS) {
            error = arg + " needs a whole number from 1 to " + std::to_string(MAX_THREADS);
            return false;
        }
        options.threads = n;
    } else if (arg == "--degree") {
        double d = 0;
        if (!parse_number(value, MIN_LOSSY_DEGREE, MAX_LOSSY_DEGREE, d) || d != std::floor(d)) {
            error = "--degree needs a whole number from 8 to 12";
            return false;
        }
        options.lossy_options.degree = static_cast<std::uint32_t>(d);
        options.lossy_settings_given = true;
    } else if (arg == "--quality") {
        if (!parse_number(value, 0, 100, options.lossy_options.quality)) {
            error = "--quality needs a number from 0 to 100";
            return false;
        }
        options.lossy_settings_given = true;
        options.quality_given = true;
    } else if (arg == "--bitrate") {
        if (!parse_number(value, MIN_BITRATE_KBPS, MAX_BITRATE_KBPS, options.bitrate_kbps)) {
            char range[128];
            std::snprintf(range, sizeof range, "--bitrate needs a number of kbit/s from %.0f to %.0f", MIN_BITRATE_KBPS,
                          MAX_BITRATE_KBPS);
            error = range;
            return false;
        }
        options.lossy_settings_given = true;
    } else if (arg == "--copyright" || arg == "--description") {
        (arg == "--copyright" ? options.copyright : options.description) = value;
    } else {
        options.output = value;  // -o
    }
    return true;
}

// Options without a value; false when arg is none of them.
bool parse_flag(const std::string& arg, Options& options) {
    if (arg == "--lossy") {
        options.lossy = true;
    } else if (arg == "--joint-stereo") {
        options.lossy_options.joint_stereo = true;
        options.lossy_settings_given = true;
    } else if (arg == "--report") {
        options.report = true;
    } else if (arg == "--utf16-texts") {
        options.utf16_texts = true;
    } else if (arg == "-f" || arg == "--force") {
        options.force = true;
    } else if (arg == "-q" || arg == "--quiet") {
        options.quiet = true;
    } else {
        return false;
    }
    return true;
}

// IN OUT names an input and its output when OUT ends in .auq (or is "-"):
// a name that looks like another input is one, whether or not it exists, so
// that a mistyped input never becomes an output. With -o every positional
// is an input.
void assign_positionals(std::vector<std::string>& positionals, bool output_given, Options& options) {
    const bool in_out = !output_given && positionals.size() == 2 &&
                        (ends_with_ignoring_case(positionals[1], ".auq") || tools::is_standard_stream(positionals[1]));
    if (in_out) {
        options.output = positionals[1];
        positionals.pop_back();
    }
    options.inputs = positionals;
}

enum class Parsed { RUN, HELP, VERSION, FAILED };

Parsed parse_arguments(const std::vector<std::string>& args, Options& options, std::string& error) {
    std::vector<std::string> positionals;
    bool output_given = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            positionals.insert(positionals.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        if (arg == "-h" || arg == "--help" || (arg == "/?" && platform::takes_slash_help())) return Parsed::HELP;
        if (arg == "--version") return Parsed::VERSION;
        if (arg == "--block-frames" || arg == "--key-interval" || arg == "--degree" || arg == "--quality" ||
            arg == "--bitrate" || arg == "--copyright" || arg == "--description" || arg == "-o" || arg == "-j" ||
            arg == "--threads") {
            if (i + 1 >= args.size()) {
                error = arg + (arg == "--copyright" || arg == "--description" ? " needs a text" : " needs a value");
                return Parsed::FAILED;
            }
            output_given |= arg == "-o";
            if (!parse_valued_option(arg, args[++i], options, error)) return Parsed::FAILED;
        } else if (arg.size() > 1 && arg[0] == '-') {
            if (!parse_flag(arg, options)) {
                error = "unknown option " + arg;
                return Parsed::FAILED;
            }
        } else {
            positionals.push_back(arg);
        }
    }
    assign_positionals(positionals, output_given, options);
    return Parsed::RUN;
}

// The checks that need no input; false with error.
bool check_options(Options& options, std::string& error) {
    if (options.inputs.empty()) {
        error = "no input file";
        return false;
    }
    if (!options.output.empty() && options.inputs.size() > 1) {
        error = "-o names one output: give one input with it";
        return false;
    }
    if (!options.lossy && options.lossy_settings_given) {
        error = "--joint-stereo, --degree, --quality and --bitrate need --lossy";
        return false;
    }
    if (options.quality_given && options.bitrate_kbps > 0) {
        error = "--quality and --bitrate: give one of them";
        return false;
    }
    if (options.lossy && !options.quality_given) options.lossy_options.quality = DEFAULT_LOSSY_QUALITY;
    const std::uint32_t transform = 1u << options.lossy_options.degree;
    if (options.lossy && options.block_frames_given && options.block_frames < transform) {
        error = "--block-frames " + std::to_string(options.block_frames) + ": a lossy block holds at least one " +
                "transform of " + std::to_string(transform) + " frames (--degree " +
                std::to_string(options.lossy_options.degree) + ")";
        return false;
    }
    if (options.lossy && !options.block_frames_given) options.block_frames = lossy_block_frames(options.lossy_options.degree);
    return true;
}

// A text argument as its record stores it; false with error.
bool prepare_text(const char* name, const std::string utf8, bool utf16, std::string& stored, std::string& error) {
    std::vector<std::uint8_t> units;
    if (!tools::utf8_to_utf16le(utf8, &units)) {
        error = std::string(name) + ": the text is not valid UTF-8";
        return false;
    }
    if (utf16) {
        stored = utf8;
        return true;
    }
    if (!platform::utf8_to_ansi(utf8, &stored)) {
        error = std::string(name) + ": \"" + utf8 + "\" has characters outside the ANSI code page (--utf16-texts stores any)";
        return false;
    }
    return true;
}

std::unique_ptr<SoundEncoder> make_encoder(const Options& options) {
    if (options.lossy) return make_lossy_encoder(options.lossy_options);
    return make_lossless_encoder();
}

// One input's stream, opened and its header read.
struct Input {
    std::string path;
    std::FILE* file = nullptr;
    bool owned = false;
    WavStreamReader reader;
    ~Input() {
        if (owned) std::fclose(file);
    }
};

// Opens the input and reads its header; a status other than EXIT_OK on failure.
int open_input(const std::string& path, Input& input, Reporter& report) {
    input.path = path;
    if (tools::is_standard_stream(path)) {
        platform::set_stdin_binary();
        input.file = stdin;
    } else {
        // Standard input may be a pipe; a named input must be a regular
        // file (a FIFO without a writer would wait for ever).
        std::string why;
        input.file = platform::open_regular_file_for_reading(path, &why);
        if (!input.file) return report.fail(path + ": cannot read: " + why, EXIT_INPUT);
        input.owned = true;
    }
    std::string error;
    if (!input.reader.open(input.file, error)) return report.fail(path + ": " + error, EXIT_INPUT);
    return EXIT_OK;
}

// The checks of the options against the input's format.
int check_format(const Options& options, const std::string& path, const WavStreamReader& reader, Reporter& report) {
    const PcmFormat& format = reader.format();
    if (format.sample_rate < MIN_SAMPLE_RATE || format.sample_rate > MAX_SAMPLE_RATE)
        return report.fail(path + ": sample rate " + std::to_string(format.sample_rate) + " Hz (" +
                               std::to_string(MIN_SAMPLE_RATE) + " to " + std::to_string(MAX_SAMPLE_RATE) +
                               " Hz expected)",
                           EXIT_INPUT);
    if (reader.length_known() && reader.declared_frames() == 0)
        return report.fail(path + ": the file holds no samples", EXIT_INPUT);
    // Lossy files decode to 16 bits whatever the input's depth.
    const std::uint64_t frame_bytes = options.lossy ? format.channel_count * 2u : format.frame_bytes();
    const std::uint64_t block_bytes = static_cast<std::uint64_t>(options.block_frames) * frame_bytes;
    if (block_bytes > auq::MAX_BLOCK_PCM_BYTES)
        return report.fail("--block-frames " + std::to_string(options.block_frames) + ": a block decodes to more than " +
                               std::to_string(auq::MAX_BLOCK_PCM_BYTES) + " bytes, more than a player stages",
                           EXIT_ENCODING);
    std::uint64_t group_frames = static_cast<std::uint64_t>(options.block_frames) * options.key_interval;
    if (reader.length_known() && group_frames > reader.declared_frames()) group_frames = reader.declared_frames();
    if (group_frames * format.frame_bytes() > MAX_KEY_GROUP_PCM_BYTES)
        return report.fail("--key-interval " + std::to_string(options.key_interval) + ": key groups of " +
                               std::to_string(group_frames * format.frame_bytes() >> 20) +
                               " MiB of sound; auqenc codes a key group in memory, at most " +
                               std::to_string(MAX_KEY_GROUP_PCM_BYTES >> 20) + " MiB",
                           EXIT_USAGE);
    return EXIT_OK;
}

// The terminal line that follows an encoding: time encoded, share, speed.
class Progress {
public:
    Progress(bool enabled, const std::string& name, std::uint64_t total_frames, std::uint32_t rate)
        : enabled_(enabled), name_(name), total_(total_frames), rate_(rate), start_(std::chrono::steady_clock::now()) {}
    void update(std::uint64_t frames) {
        if (!enabled_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(200)) return;
        last_ = now;
        const double seconds = static_cast<double>(frames) / rate_;
        const double wall = std::chrono::duration<double>(now - start_).count();
        if (total_)
            std::fprintf(stderr, "\r%s %9.1f s of %.1f s  %3.0f %%  %6.1fx ", name_.c_str(), seconds, double(total_) / rate_,
                         100.0 * double(frames) / double(total_), wall > 0 ? seconds / wall : 0.0);
        else
            std::fprintf(stderr, "\r%s %9.1f s  %6.1fx ", name_.c_str(), seconds, wall > 0 ? seconds / wall : 0.0);
        std::fflush(stderr);
        shown_ = true;
    }
    void clear() {
        if (shown_) std::fprintf(stderr, "\r%*s\r", static_cast<int>(name_.size() + 60), "");
    }

private:
    bool enabled_, shown_ = false;
    std::string name_;
    std::uint64_t total_;
    std::uint32_t rate_;
    std::chrono::steady_clock::time_point start_, last_{};
};

struct Encoded {
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    CheckTally check;
    bool lossless = false;          // the file is lossless
    std::uint64_t other_bytes = 0;  // the size of the coding not kept (0: none made)
};

std::uint32_t thread_count(const Options& options) {
    return options.threads ? options.threads : default_thread_count();
}

// --lossy alone makes the lossless file beside the lossy one and keeps the
// smaller: a lossy file is never larger than the lossless one would be.
bool keeps_the_smaller(const Options& options, const std::string& output_path) {
    return options.lossy && !options.quality_given && options.bitrate_kbps == 0 &&
           !tools::is_standard_stream(output_path);
}

// One file being written: where to, and the writer of its records.
struct Destination {
    tools::OutputFile* file;
    AuqStreamWriter writer;
};

// Starts the container of info in destination; a status other than EXIT_OK on failure.
int begin_file(const Options& options, const auq::SoundInfoRecord& info, Destination& destination, Reporter& report) {
    AuqFileLayout layout;
    layout.sound_info = info;
    layout.copyright = options.copyright;
    layout.description = options.description;
    layout.text_encoding = options.utf16_texts ? TextEncoding::UTF16 : TextEncoding::ANSI;
    std::string error;
    if (!destination.writer.begin(destination.file->stream(), layout, !destination.file->to_standard_output(), error))
        return report.fail("cannot write " + destination.file->path() + ": " + error, EXIT_OUTPUT);
    return EXIT_OK;
}

// Encodes the opened input into the destinations, one per coding (the
// first as options say, the second, if any, lossless); a status other than
// EXIT_OK on failure.
int encode_to(const Options& options, const std::vector<Coding>& codings, Input& input,
              std::vector<Destination>& destinations, StreamResult& stream, Reporter& report) {
    for (std::size_t k = 0; k < codings.size(); ++k) {
        const int status = begin_file(options, codings[k].info, destinations[k], report);
        if (status != EXIT_OK) return status;
    }
    Progress progress(report.live() && !options.quiet && platform::stderr_is_terminal(),
                      input.path + " -> " + destinations.front().file->path(),
                      input.reader.length_known() ? input.reader.declared_frames() : 0, input.reader.format().sample_rate);
    std::size_t failed_sink = codings.size();
    const BlockSink sink = [&](std::size_t k, const EncodedBlock& block, std::string& why) {
        if (destinations[k].writer.put_block(block, why)) return true;
        failed_sink = k;
        return false;
    };
    const GroupDone done = [&](std::uint64_t frames) {
        progress.update(frames);
        return platform::interruption_status() == 0;
    };
    std::unique_ptr<BitrateSteering> steering;
    if (options.bitrate_kbps > 0) steering.reset(new BitrateSteering(options.bitrate_kbps, input.reader.format()));
    const StreamShape shape = {options.block_frames, options.key_interval};
    std::string error;
    const bool encoded =
        encode_stream(codings, thread_count(options), input.reader, shape, sink, done, stream, error, steering.get());
    progress.clear();
    if (platform::interruption_status()) return platform::interruption_status();
    if (!encoded) {
        if (failed_sink < codings.size())
            return report.fail("cannot write " + destinations[failed_sink].file->path() + ": " + error, EXIT_OUTPUT);
        if (stream.check_failed) return report.fail(error, EXIT_ENCODING);
        return report.fail(input.path + ": " + error, EXIT_INPUT);
    }
    if (stream.frames == 0) return report.fail("the input holds no samples", EXIT_INPUT);
    for (Destination& d : destinations) {
        if (!d.writer.finish(static_cast<std::uint32_t>(stream.frames), error))
            return report.fail("cannot write " + d.file->path() + ": " + error, EXIT_OUTPUT);
    }
    return EXIT_OK;
}

std::string summary(const Options& options, const std::string& output, const PcmFormat& format, const Encoded& encoded) {
    const double seconds = static_cast<double>(encoded.frames) / format.sample_rate;
    const double pcm_bytes = static_cast<double>(encoded.frames) * format.frame_bytes();
    const auto kbps = [seconds](std::uint64_t bytes) { return seconds > 0 ? bytes * 8.0 / seconds / 1000.0 : 0.0; };
    char line[512];
    std::snprintf(line, sizeof line, "%s: %.2f s, size: %llu bytes, %.1f kbit/s, %.1f %% of the PCM",
                  tools::is_standard_stream(output) ? "standard output" : output.c_str(), seconds,
                  static_cast<unsigned long long>(encoded.bytes), kbps(encoded.bytes),
                  pcm_bytes > 0 ? 100.0 * encoded.bytes / pcm_bytes : 0.0);
    std::string text = line;
    if (options.lossy && encoded.lossless) {
        std::snprintf(line, sizeof line, "; lossless, smaller than the lossy coding (%.1f kbit/s)", kbps(encoded.other_bytes));
        text += line;
    }
    if (options.report && encoded.lossless) text += encoded.check.exact ? "; decodes exactly" : "; DOES NOT DECODE EXACTLY";
    if (options.report && !encoded.lossless) {
        std::snprintf(line, sizeof line, "; SNR: %.2f dB; noise-to-mask: %.2f dB, %.1f %% of bands above the mask",
                      encoded.check.snr_db(), encoded.check.nmr_db(), encoded.check.percent_above_mask());
        text += line;
    }
    return text;
}

// The way to code the input as options say, checked with --report.
Coding coding_for(const Options& options, bool lossy, const PcmFormat& format, std::uint64_t declared_frames) {
    Options as = options;
    as.lossy = lossy;
    Coding coding;
    coding.make_encoder = [as] { return make_encoder(as); };
    coding.check = options.report;
    coding.info = coding.make_encoder()->sound_info(
        format, static_cast<std::uint32_t>(std::min<std::uint64_t>(declared_frames, 0xFFFFFFFFu)));
    return coding;
}

int encode_one(const Options& options, const std::string& input_path, const std::string& output_path,
               Reporter& report) {
    Input input;
    int status = open_input(input_path, input, report);
    if (status == EXIT_OK) status = check_format(options, input_path, input.reader, report);
    if (status != EXIT_OK) return status;
    std::string why;
    const tools::Overwrite overwrite = options.force ? tools::Overwrite::ALLOW : tools::Overwrite::REFUSE;
    if (!tools::output_is_safe(output_path, options.inputs, overwrite, &why))
        return report.fail(why + "; nothing written", EXIT_OUTPUT_REFUSED);
    const std::uint64_t declared = input.reader.length_known() ? input.reader.declared_frames() : 0;
    std::vector<Coding> codings = {coding_for(options, options.lossy, input.reader.format(), declared)};
    if (keeps_the_smaller(options, output_path))
        codings.push_back(coding_for(options, false, input.reader.format(), declared));
    if (options.report) {
        auq::library_startup();
        for (Coding& coding : codings) {
            auq::SoundDecoder decoder;
            if (decoder.initialize(&coding.info) != 0)
                return report.fail("the decoder refuses the sound information", EXIT_ENCODING);
        }
    }
    // Every coding goes to a temporary file beside the output; the one kept
    // is renamed into place.
    std::vector<tools::OutputFile> files(codings.size());
    std::vector<Destination> destinations;
    for (tools::OutputFile& file : files) {
        if (!file.open(output_path, overwrite, &why)) return report.fail("cannot write " + output_path + ": " + why, EXIT_OUTPUT);
        destinations.push_back({&file, AuqStreamWriter()});
    }
    StreamResult stream;
    status = encode_to(options, codings, input, destinations, stream, report);
    if (is_interruption(status)) report.line("auqenc: interrupted: " + output_path + " not written");
    if (status != EXIT_OK) return status;
    std::size_t kept = 0;
    if (destinations.size() > 1 && destinations[1].writer.bytes_written() < destinations[0].writer.bytes_written()) kept = 1;
    Encoded encoded;
    encoded.frames = stream.frames;
    encoded.bytes = destinations[kept].writer.bytes_written();
    encoded.check = stream.checks[kept];
    encoded.lossless = codings[kept].info.transform_code == auq::TRANSFORM_LOSSLESS;
    if (destinations.size() > 1) encoded.other_bytes = destinations[1 - kept].writer.bytes_written();
    for (std::size_t k = 0; k < files.size(); ++k)
        if (k != kept) files[k].discard();
    if (!files[kept].commit(&why)) return report.fail("cannot write " + output_path + ": " + why, EXIT_OUTPUT);
    if (!options.quiet) report.line(summary(options, output_path, input.reader.format(), encoded));
    return EXIT_OK;
}

std::string output_for(const Options& options, const std::string& input) {
    if (!options.output.empty()) return options.output;
    if (tools::is_standard_stream(input)) return "-";
    return tools::with_extension(input, ".auq");
}

}  // namespace

namespace auqenc {

int run_auqenc(const std::vector<std::string>& args, Messages& messages) {
    Reporter report(messages);
    if (args.empty()) return report.fail("no input file (--help lists the options)", EXIT_USAGE);
    Options options;
    std::string error;
    switch (parse_arguments(args, options, error)) {
    case Parsed::HELP: messages.out += usage(); return EXIT_OK;
    case Parsed::VERSION: messages.out += std::string("auqenc ") + QX_VERSION + "\n"; return EXIT_OK;
    case Parsed::FAILED: return report.fail(error + " (--help lists the options)", EXIT_USAGE);
    case Parsed::RUN: break;
    }
    if (!check_options(options, error)) return report.fail(error + " (--help lists the options)", EXIT_USAGE);
    if (!prepare_text("--copyright", options.copyright, options.utf16_texts, options.copyright, error) ||
        !prepare_text("--description", options.description, options.utf16_texts, options.description, error))
        return report.fail(error, EXIT_USAGE);
    std::vector<std::string> outputs;
    for (const std::string& input : options.inputs) outputs.push_back(output_for(options, input));
    if (!tools::outputs_are_distinct(options.inputs, outputs, &error))
        return report.fail(error + "; nothing written", EXIT_OUTPUT_REFUSED);
    int status = EXIT_OK;
    for (const std::string& input : options.inputs) {
        const int one = encode_one(options, input, output_for(options, input), report);
        if (status == EXIT_OK) status = one;
        if (is_interruption(one)) return one;
    }
    return status;
}

int run_auqenc(const std::vector<std::string>& args, std::string& message) {
    Messages messages;
    const int status = run_auqenc(args, messages);
    message = messages.out + messages.err;
    return status;
}

}  // namespace auqenc
