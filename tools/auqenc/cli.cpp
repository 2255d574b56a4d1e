#include "cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "auq_writer.h"
#include "codec/sound_decoder.h"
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
    std::uint32_t block_frames = DEFAULT_BLOCK_FRAMES;
    std::uint32_t key_interval = DEFAULT_KEY_INTERVAL;
    std::string copyright;
    std::string description;
    bool utf16_texts = false;
};

std::string usage() {
    char text[1024];
    std::snprintf(text, sizeof text,
                 "usage: auqenc IN.wav OUT.auq [--block-frames N] [--key-interval K]\n"
                 "              [--copyright TEXT] [--description TEXT] [--utf16-texts]\n"
                 "Encodes 8- or 16-bit PCM WAV (mono or stereo) as a lossless AUQ file.\n"
                 "  --block-frames N   sample frames per stream block (default %u)\n"
                 "  --key-interval K   a key block every K blocks, the first always (default %u)\n"
                 "  --copyright TEXT   a copyright record\n"
                 "  --description TEXT a description record\n"
                 "  --utf16-texts      store the texts as UTF-16 instead of single bytes\n",
                 DEFAULT_BLOCK_FRAMES, DEFAULT_KEY_INTERVAL);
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
std::unique_ptr<auqenc::SoundEncoder> make_encoder(const Options&) { return auqenc::make_lossless_encoder(); }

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

    auqenc::WavAudio audio;
    std::string error;
    if (!auqenc::read_wav_file(options.input, audio, error)) return fail(options.input + ": " + error, 2);
    if (audio.frame_count() == 0) return fail(options.input + ": the file holds no samples", 2);

    const std::uint64_t block_bytes = static_cast<std::uint64_t>(options.block_frames) * audio.frame_bytes();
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
    return 0;
}

}  // namespace auqenc
