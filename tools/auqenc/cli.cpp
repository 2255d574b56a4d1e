#include "cli.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "auq_writer.h"
#include "codec/sound_decoder.h"
#include "kernels/startup.h"
#include "lossy_encoder.h"
#include "sound_encoder.h"
#include "wav_reader.h"

namespace {

// 4096 frames: 16 KiB of 16-bit stereo per block, well inside what the
// player stages, and small enough that a block's tree warm-up after a key
// block costs little.
constexpr std::uint32_t DEFAULT_BLOCK_FRAMES = 4096;
constexpr std::uint32_t DEFAULT_KEY_INTERVAL = 8;

struct Options {
    std::string input;
    std::string output;
    bool block_frames_given = false;
    std::uint32_t block_frames = DEFAULT_BLOCK_FRAMES;
    std::uint32_t key_interval = DEFAULT_KEY_INTERVAL;
    std::string copyright;
    std::string description;
    bool utf16_texts = false;
    bool lossy = false;
    bool lossy_settings_given = false;  // --joint-stereo, --degree or --quality
    bool report = false;
    auqenc::LossyOptions lossy_options;
};

std::string usage() {
    char text[1024];
    std::snprintf(text, sizeof text,
                 "usage: auqenc IN.wav OUT.auq [--block-frames N] [--key-interval K]\n"
                 "              [--copyright TEXT] [--description TEXT] [--utf16-texts]\n"
                 "              [--lossy [--joint-stereo] [--degree D] [--quality Q]] [--report]\n"
                 "Encodes 8- or 16-bit PCM WAV (mono or stereo) as a lossless AUQ file,\n"
                 "or with --lossy as a lossy one (16-bit output).\n"
                 "  --block-frames N   sample frames per stream block (default %u)\n"
                 "  --key-interval K   a key block every K blocks, the first always (default %u)\n"
                 "  --copyright TEXT   a copyright record\n"
                 "  --description TEXT a description record\n"
                 "  --utf16-texts      store the texts as UTF-16 instead of single bytes\n"
                 "  --lossy            lossy coding; the default blocks are %u frames\n"
                 "  --joint-stereo     (lossy, stereo) code the channels jointly\n"
                 "  --degree D         (lossy) transform length 2^D, D = 8..12 (default 11)\n"
                 "  --quality Q        (lossy) 0..100, more is larger and closer (default 50)\n"
                 "  --report           print the file's size and, decoding it again, its SNR\n",
                 DEFAULT_BLOCK_FRAMES, DEFAULT_KEY_INTERVAL, auqenc::lossy_block_frames(11));
    return text;
}

bool parse_count(const char* text, std::uint32_t& value) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || v == 0 || v > 0xFFFFFFFFul || text[0] == '-') return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

struct Failure {
    std::string& message;
    int operator()(const std::string& text, int status) const {
        message = "auqenc: " + text + "\n";
        return status;
    }
};

// Picks the coding method the options ask for.
std::unique_ptr<auqenc::SoundEncoder> make_encoder(const Options& options) {
    if (options.lossy) return auqenc::make_lossy_encoder(options.lossy_options);
    return auqenc::make_lossless_encoder();
}

bool parse_number(const char* text, double low, double high, double& value) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (!*text || *end || !(v >= low && v <= high)) return false;
    value = v;
    return true;
}

}  // namespace

namespace auqenc {

int run_auqenc(const std::vector<std::string>& args, std::string& message) {
    const Failure fail{message};
    message.clear();
    Options options;
    int positional = 0;
    const std::size_t argc = args.size();
    for (std::size_t i = 0; i < argc; ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < argc;
        if (arg == "-h" || arg == "--help") {
            message = usage();
            return 0;
        } else if (arg == "--block-frames" || arg == "--key-interval") {
            std::uint32_t value = 0;
            if (!has_value || !parse_count(args[i + 1].c_str(), value))
                return fail(arg + " needs a whole number of at least 1", 1);
            (arg == "--block-frames" ? options.block_frames : options.key_interval) = value;
            if (arg == "--block-frames") options.block_frames_given = true;
            ++i;
        } else if (arg == "--lossy") {
            options.lossy = true;
        } else if (arg == "--joint-stereo") {
            options.lossy_options.joint_stereo = true;
            options.lossy_settings_given = true;
        } else if (arg == "--report") {
            options.report = true;
        } else if (arg == "--degree") {
            double value = 0;
            if (!has_value || !parse_number(args[i + 1].c_str(), auqenc::MIN_LOSSY_DEGREE,
                                            auqenc::MAX_LOSSY_DEGREE, value) || value != std::floor(value))
                return fail("--degree needs a whole number from 8 to 12", 1);
            options.lossy_options.degree = static_cast<std::uint32_t>(value);
            options.lossy_settings_given = true;
            ++i;
        } else if (arg == "--quality") {
            if (!has_value || !parse_number(args[i + 1].c_str(), 0, 100, options.lossy_options.quality))
                return fail("--quality needs a number from 0 to 100", 1);
            options.lossy_settings_given = true;
            ++i;
        } else if (arg == "--copyright" || arg == "--description") {
            if (!has_value) return fail(arg + " needs a text", 1);
            (arg == "--copyright" ? options.copyright : options.description) = args[++i];
        } else if (arg == "--utf16-texts") {
            options.utf16_texts = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return fail("unknown option " + arg, 1);
        } else if (positional == 0) {
            options.input = arg;
            ++positional;
        } else if (positional == 1) {
            options.output = arg;
            ++positional;
        } else {
            return fail("too many arguments", 1);
        }
    }
    if (positional < 2) {
        message = usage();
        return 1;
    }
    if (!options.lossy && options.lossy_settings_given)
        return fail("--joint-stereo, --degree and --quality need --lossy", 1);
    if (options.lossy && !options.block_frames_given)
        options.block_frames = auqenc::lossy_block_frames(options.lossy_options.degree);

    auqenc::WavAudio audio;
    std::string error;
    if (!auqenc::read_wav_file(options.input, audio, error)) return fail(options.input + ": " + error, 2);
    if (audio.frame_count() == 0) return fail(options.input + ": the file holds no samples", 2);

    // Lossy files decode to 16 bits whatever the input's depth.
    const std::uint64_t frame_bytes = options.lossy ? audio.channel_count * 2u : audio.frame_bytes();
    const std::uint64_t block_bytes = static_cast<std::uint64_t>(options.block_frames) * frame_bytes;
    if (block_bytes > auq::MAX_BLOCK_PCM_BYTES)
        return fail("--block-frames " + std::to_string(options.block_frames) + ": a block decodes to more than " +
                        std::to_string(auq::MAX_BLOCK_PCM_BYTES) + " bytes, more than a player stages",
                    3);

    std::unique_ptr<auqenc::SoundEncoder> encoder = make_encoder(options);
    const auqenc::BlockPlan plan = auqenc::uniform_plan(audio.frame_count(), options.block_frames,
                                                        options.key_interval);
    std::vector<auqenc::EncodedBlock> blocks;
    if (!encoder->encode(audio, plan, blocks, error)) return fail(error, 3);

    auqenc::AuqFileLayout layout;
    layout.sound_info = encoder->sound_info(audio);
    layout.copyright = options.copyright;
    layout.description = options.description;
    layout.text_encoding = options.utf16_texts ? auqenc::TextEncoding::UTF16 : auqenc::TextEncoding::ANSI;
    const auqenc::Bytes file = auqenc::write_auq_file(layout, blocks);

    std::ofstream out(options.output, std::ios::binary);
    if (!out) return fail("cannot write " + options.output, 4);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    out.close();
    if (!out) return fail("cannot write " + options.output, 4);
    if (options.report) {
        // The SNR of what a player decodes from the file just written.
        auq::library_startup();
        std::vector<std::uint8_t> decoded;
        if (!auqenc::decode_auq_file(file, decoded, error)) return fail("the new file does not decode: " + error, 3);
        const double seconds = audio.sample_rate ? double(audio.frame_count()) / audio.sample_rate : 0;
        char line[256];
        if (options.lossy) {
            const double snr = auqenc::snr_db(auqenc::widen_to_16_bits(audio).pcm, decoded);
            std::snprintf(line, sizeof line, "size: %zu bytes, %.1f kbit/s; SNR: %.2f dB\n", file.size(),
                          seconds > 0 ? file.size() * 8.0 / seconds / 1000.0 : 0.0, snr);
        } else {
            std::snprintf(line, sizeof line, "size: %zu bytes, %.1f kbit/s; %s\n", file.size(),
                          seconds > 0 ? file.size() * 8.0 / seconds / 1000.0 : 0.0,
                          decoded == audio.pcm ? "decodes exactly" : "DOES NOT DECODE EXACTLY");
        }
        message = line;
    }
    return 0;
}

}  // namespace auqenc
