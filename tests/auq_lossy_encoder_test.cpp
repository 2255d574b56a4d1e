// auqenc --lossy: files that the plug-in plays at the SNR and noise-to-mask
// ratio the encoder reports, the quality knob, the average bit rate,
// --lossy alone never larger than lossless, division codes that follow
// attacks, joint stereo that pays on correlated channels, and the options'
// errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "codec/decode_context.h"
#include "codec/sound_decoder.h"
#include "container/record_file.h"
#include "container/stream_records.h"
#include "kernels/startup.h"
#include "decode_check.h"
#include "noise_meter.h"
#include "lossy_encoder.h"
#include "plugin_pcm.h"
#include "test_paths.h"
#include "wav_reader.h"

namespace {

// Music-like test material: a few partials with vibrato, a little noise,
// and drum-like bursts every half second.
auqenc::WavAudio test_audio(std::uint32_t channels, std::uint32_t bits, std::uint32_t frames,
                            double correlation = 0.6) {
    auqenc::WavAudio audio;
    audio.channel_count = channels;
    audio.bits_per_sample = bits;
    audio.sample_rate = 44100;
    std::uint32_t noise = 12345;
    auto random = [&]() {
        noise = noise * 1664525u + 1013904223u;
        return (static_cast<double>(noise >> 8) / 16777216.0) * 2.0 - 1.0;
    };
    const double pi = 3.14159265358979;
    for (std::uint32_t j = 0; j < frames; ++j) {
        const double t = j / 44100.0;
        const double tone = 0.25 * std::sin(2 * pi * 220 * t + 2 * std::sin(2 * pi * 5 * t)) +
                            0.12 * std::sin(2 * pi * 660 * t) + 0.05 * std::sin(2 * pi * 2500 * t);
        const std::uint32_t since_hit = j % 22050;
        const double hit = since_hit < 4000 ? 0.5 * std::exp(-double(since_hit) / 600.0) * random() : 0.0;
        const double common = tone + hit + 0.003 * random();
        for (std::uint32_t c = 0; c < channels; ++c) {
            const double v = c == 0 ? common : correlation * common + (1 - correlation) * 0.2 * std::sin(2 * pi * 330 * t);
            const int sample = static_cast<int>(std::lround(std::max(-1.0, std::min(1.0, v)) * 32000));
            if (bits == 16) {
                audio.pcm.push_back(static_cast<std::uint8_t>(sample & 0xFF));
                audio.pcm.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
            } else {
                audio.pcm.push_back(static_cast<std::uint8_t>((sample >> 8) + 128));
            }
        }
    }
    return audio;
}

std::string write_wav(const std::string& name, const auqenc::WavAudio& audio) {
    const std::vector<std::uint8_t> wav = auqenc::make_wav(audio);
    return test_paths::write_file(name, std::string(wav.begin(), wav.end()));
}

struct Reported {
    int status = -1;
    double size_bytes = 0;
    double kbps = 0;
    double snr_db = -1000;
    double nmr_db = 1000;
    double percent_above = -1;
    std::string message;
};

Reported encode(const std::vector<std::string>& args) {
    Reported r;
    r.status = auqenc::run_auqenc(args, r.message);
    // The summary line: "OUT: 1.00 s, size: N bytes, K kbit/s, ... ; SNR: X dB;
    // noise-to-mask: Y dB, P % of bands above the mask".
    const std::size_t size = r.message.find("size: "), snr = r.message.find("SNR: "),
                      nmr = r.message.find("noise-to-mask: ");
    if (size != std::string::npos)
        std::sscanf(r.message.c_str() + size, "size: %lf bytes, %lf kbit/s", &r.size_bytes, &r.kbps);
    if (snr != std::string::npos) std::sscanf(r.message.c_str() + snr, "SNR: %lf dB", &r.snr_db);
    if (nmr != std::string::npos)
        std::sscanf(r.message.c_str() + nmr, "noise-to-mask: %lf dB, %lf", &r.nmr_db, &r.percent_above);
    return r;
}

// The plug-in's output measured as --report measures it.
auqenc::CheckTally measured(const auqenc::WavAudio& input, const std::string& pcm) {
    auq::library_startup();
    const auqenc::WavAudio wide = auqenc::widen_to_16_bits(input);
    const std::uint32_t channels = input.channel_count, frames = wide.frame_count();
    auqenc::NoiseMeter meter(input.sample_rate);
    auqenc::CheckTally tally;
    std::vector<float> a(frames), b(frames);
    const auto at = [](const std::uint8_t* p, std::size_t i) {
        return static_cast<float>(static_cast<std::int16_t>(p[2 * i] | p[2 * i + 1] << 8));
    };
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint32_t j = 0; j < frames; ++j) {
            a[j] = at(wide.pcm.data(), std::size_t(j) * channels + c);
            b[j] = at(reinterpret_cast<const std::uint8_t*>(pcm.data()), std::size_t(j) * channels + c);
        }
        meter.measure(a.data(), b.data(), frames, tally);
    }
    return tally;
}

// Floors for the test material at each setting: the SNR, and the mean
// noise-to-mask ratio, which the quality keeps below 0 dB (the noise
// masked) from the default on. The encoder measures each key group on its
// own: the whole file's figure agrees exactly where the groups end on a
// whole analysis frame, closely otherwise.
TEST(LossyEncoder, FilesPlayThroughThePluginAtTheReportedSnrAndNoiseToMask) {
    const struct {
        const char* what;
        std::uint32_t channels, bits;
        std::vector<std::string> options;
        std::uint32_t transform_code;
        double min_snr_db, max_nmr_db, nmr_tolerance_db;
    } cases[] = {
        {"mono, degree 11", 1, 16, {"--lossy"}, 5, 18, -6, 0.01},
        {"stereo per channel, degree 8", 2, 16, {"--lossy", "--degree", "8", "--quality", "60"}, 5, 20, -10, 0.01},
        {"joint stereo, degree 12, odd blocks", 2, 16,
         {"--lossy", "--joint-stereo", "--degree", "12", "--block-frames", "5000", "--key-interval", "3"}, 0x105, 20, -6,
         1.0},
        {"joint stereo, degree 9, coarse", 2, 16, {"--lossy", "--joint-stereo", "--degree", "9", "--quality", "5"}, 0x105,
         12, 0, 0.01},
        {"8-bit mono input, degree 10", 1, 8, {"--lossy", "--degree", "10"}, 5, 18, -6, 0.01},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auqenc::WavAudio audio = test_audio(c.channels, c.bits, 30011);
        const std::string in = write_wav("in" + std::to_string(n) + ".wav", audio);
        const std::string out = test_paths::scratch_folder() + "/out" + std::to_string(n++) + ".auq";
        std::vector<std::string> args = {in, out, "--report"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Reported r = encode(args);
        ASSERT_EQ(r.status, 0) << r.message;
        ASSERT_GT(r.snr_db, -1000) << "no SNR in: " << r.message;
        ASSERT_LT(r.nmr_db, 1000) << "no noise-to-mask ratio in: " << r.message;
        const std::string file = test_paths::read_file(out);
        EXPECT_EQ(r.size_bytes, double(file.size()));
        ASSERT_GT(file.size(), 100u);
        std::string error;
        const std::string pcm = test_plugins::play_whole_file(test_paths::plugin("i_auq"), out, error);
        ASSERT_TRUE(error.empty()) << error;
        ASSERT_EQ(pcm.size(), std::size_t(30011) * c.channels * 2) << "the plug-in played " << pcm.size() << " bytes";
        const auqenc::CheckTally heard = measured(audio, pcm);
        EXPECT_NEAR(heard.snr_db(), r.snr_db, 0.01) << "the plug-in's output differs from what the encoder measured";
        EXPECT_NEAR(heard.nmr_db(), r.nmr_db, c.nmr_tolerance_db) << r.message;
        EXPECT_GE(heard.snr_db(), c.min_snr_db) << r.message;
        EXPECT_LE(heard.nmr_db(), c.max_nmr_db) << r.message;
        // Well below the 16-bit PCM, noise floor and all.
        EXPECT_LT(double(file.size()), 0.6 * double(pcm.size()));
    }
}

// More quality: a larger file whose noise lies further below the mask.
TEST(LossyEncoder, QualityTradesSizeForNoiseToMask) {
    const auqenc::WavAudio audio = test_audio(2, 16, 44100);
    const std::string in = write_wav("in.wav", audio);
    double last_size = 0, last_nmr = 1000, last_snr = -1000;
    for (const char* quality : {"0", "30", "60", "90"}) {
        const std::string out = test_paths::scratch_folder() + "/q" + quality + ".auq";
        const Reported r = encode({in, out, "--lossy", "--joint-stereo", "--quality", quality, "--report"});
        ASSERT_EQ(r.status, 0) << r.message;
        EXPECT_GT(r.size_bytes, last_size) << "quality " << quality;
        EXPECT_LT(r.nmr_db, last_nmr - 2) << "quality " << quality << ": " << r.message;
        EXPECT_GT(r.snr_db, last_snr) << "quality " << quality;
        last_size = r.size_bytes;
        last_nmr = r.nmr_db;
        last_snr = r.snr_db;
    }
    EXPECT_LT(last_nmr, -15.0);
}

// --bitrate keeps to its average on a long stretch of changing music,
// whatever the quality that gets there; and the file does not depend on
// the thread count.
TEST(LossyEncoder, BitrateKeepsToItsAverage) {
    auqenc::WavAudio audio = test_audio(2, 16, 44100 * 90);
    // The second half is twice as busy (the noise much louder): a fixed
    // quality would spend far more there.
    for (std::size_t i = audio.pcm.size() / 2; i + 1 < audio.pcm.size(); i += 2) {
        std::int16_t v = static_cast<std::int16_t>(audio.pcm[i] | audio.pcm[i + 1] << 8);
        v = static_cast<std::int16_t>(v / 2 + static_cast<std::int16_t>((i * 2654435761u >> 16) % 4001) - 2000);
        audio.pcm[i] = static_cast<std::uint8_t>(v & 0xFF);
        audio.pcm[i + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
    const std::string in = write_wav("busy.wav", audio);
    for (const char* kbps : {"96", "192"}) {
        const std::string out = test_paths::scratch_folder() + "/b" + kbps + ".auq";
        const Reported r = encode({in, out, "--lossy", "--bitrate", kbps, "-j", "3"});
        ASSERT_EQ(r.status, 0) << r.message;
        EXPECT_NEAR(r.kbps, std::atof(kbps), 0.08 * std::atof(kbps)) << r.message;
        const std::string again = test_paths::scratch_folder() + "/b" + kbps + "_8.auq";
        ASSERT_EQ(encode({in, again, "--lossy", "--bitrate", kbps, "-j", "8"}).status, 0);
        EXPECT_TRUE(test_paths::read_file(out) == test_paths::read_file(again)) << "3 and 8 threads differ";
    }
}

// --lossy alone makes the lossless file beside the lossy one and keeps the
// smaller: a square wave of exactly 100 samples, 8-bit, is almost nothing
// to the lossless code and a full spectrum to the lossy one. Music stays
// lossy. A quality given codes lossy whatever the size.
TEST(LossyEncoder, LossyAloneIsNeverLargerThanLossless) {
    auqenc::WavAudio square;
    square.channel_count = 1;
    square.bits_per_sample = 8;
    square.sample_rate = 44100;
    for (std::uint32_t j = 0; j < 44100 * 3; ++j) square.pcm.push_back((j / 50) % 2 ? 160 : 96);
    const std::string square_in = write_wav("square.wav", square);
    const std::string music_in = write_wav("music.wav", test_audio(2, 16, 44100 * 3));
    const std::string out = test_paths::scratch_folder() + "/kept.auq";
    const struct {
        std::string in;
        std::vector<std::string> options;
        std::uint32_t transform_code;
    } cases[] = {
        {square_in, {"--lossy"}, auq::TRANSFORM_LOSSLESS},
        {square_in, {"--lossy", "--quality", "40"}, auq::TRANSFORM_LOSSY_CHANNELS},
        {music_in, {"--lossy"}, auq::TRANSFORM_LOSSY_CHANNELS},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {c.in, out, "-f", "--report"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Reported r = encode(args);
        ASSERT_EQ(r.status, 0) << r.message;
        const std::string file = test_paths::read_file(out);
        EXPECT_EQ(r.size_bytes, double(file.size()));
        auq::MemoryFile memory(file.data(), static_cast<std::uint32_t>(file.size()));
        auq::RecordFile records;
        ASSERT_TRUE(records.open(&memory));
        EXPECT_EQ(records.sound_info().transform_code, c.transform_code) << r.message;
        if (c.transform_code == auq::TRANSFORM_LOSSLESS) {
            EXPECT_NE(r.message.find("lossless, smaller than the lossy coding"), std::string::npos) << r.message;
            EXPECT_NE(r.message.find("decodes exactly"), std::string::npos) << r.message;
        }
        for (const auto& entry : std::filesystem::directory_iterator(test_paths::scratch_folder()))
            EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << "left behind: " << entry.path();
    }
    const Reported lossless = encode({square_in, "-o", out, "-f"});
    const Reported lossy = encode({square_in, "-o", out, "-f", "--lossy", "--quality", "40"});
    ASSERT_EQ(lossless.status, 0) << lossless.message;
    ASSERT_EQ(lossy.status, 0) << lossy.message;
    EXPECT_LT(lossless.size_bytes, lossy.size_bytes);
}

// The division codes of every transform block, as the decoder reads them.
std::vector<std::uint32_t> division_codes(const std::string& file_bytes, std::uint32_t* transform_code) {
    auq::library_startup();
    std::vector<std::uint32_t> codes;
    auq::MemoryFile file(file_bytes.data(), static_cast<std::uint32_t>(file_bytes.size()));
    auq::RecordFile records;
    if (!records.open(&file)) return codes;
    const auq::SoundInfoRecord info = records.sound_info();
    *transform_code = info.transform_code;
    auq::SoundDecoder decoder;
    if (decoder.initialize(&info) != 0) return codes;
    auq::FileDecodeContext context(nullptr, auq::DECODE_BUFFER_BYTES);
    while (records.descend(&auq::SOUND_STREAM_TAG)) {
        auq::StreamBlock* loaded = nullptr;
        const auq::BlockRead read = auq::read_stream_block(records, info, auq::block_input_bound, &loaded);
        std::unique_ptr<auq::StreamBlock> block(loaded);
        if (read != auq::BlockRead::BLOCK) return {};
        std::vector<std::uint8_t> pcm(auq::block_pcm_bytes(info, block->header.sample_count));
        context.set_source(block.get());
        if (decoder.decode_block(context, &block->header, pcm.data(), static_cast<std::uint32_t>(pcm.size())) != 0)
            return {};
        const std::uint32_t l = 1u << info.transform_degree;
        const std::uint32_t t = (block->header.sample_count + l - 1) / l;
        const std::uint32_t streams = info.transform_code == auq::TRANSFORM_LOSSY_JOINT ? 1 : info.channel_count;
        for (std::uint32_t i = 0; i < t * streams; ++i) codes.push_back(decoder.lossy().division_codes[i]);
    }
    return codes;
}

// A quiet steady tone, then a loud burst at a known frame: the transform
// block holding the burst gets the shortest sub-blocks the code allows (5:
// division code 2, joint stereo: 3), the steady ones keep whole blocks.
TEST(LossyEncoder, DivisionCodesFollowAttacks) {
    const std::uint32_t l = 2048, frames = 16 * l;
    auqenc::WavAudio audio;
    audio.channel_count = 2;
    audio.bits_per_sample = 16;
    audio.sample_rate = 44100;
    const std::uint32_t burst = 9 * l + 700;  // inside transform block 9
    for (std::uint32_t j = 0; j < frames; ++j) {
        double v = 0.01 * std::sin(j * 0.05);  // a steady, quiet tone
        if (j >= burst) v += 0.8 * std::exp(-(double(j) - burst) / 3000.0) * std::sin(j * 0.9);
        const int s = static_cast<int>(v * 32000);
        for (int c = 0; c < 2; ++c) {
            audio.pcm.push_back(static_cast<std::uint8_t>(s & 0xFF));
            audio.pcm.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
        }
    }
    const std::string in = write_wav("burst.wav", audio);
    for (const bool joint : {false, true}) {
        SCOPED_TRACE(joint ? "joint stereo" : "per channel");
        const std::string out = test_paths::scratch_folder() + (joint ? "/j.auq" : "/c.auq");
        std::vector<std::string> args = {in, out, "--lossy", "--degree", "11", "--block-frames", std::to_string(frames)};
        if (joint) args.push_back("--joint-stereo");
        std::string message;
        ASSERT_EQ(auqenc::run_auqenc(args, message), 0) << message;
        std::uint32_t code = 0;
        const std::vector<std::uint32_t> codes = division_codes(test_paths::read_file(out), &code);
        const std::uint32_t streams = joint ? 1 : 2;
        ASSERT_EQ(codes.size(), std::size_t(16) * streams);
        EXPECT_EQ(code, joint ? auq::TRANSFORM_LOSSY_JOINT : auq::TRANSFORM_LOSSY_CHANNELS);
        for (std::uint32_t i = 0; i < 16; ++i) {
            for (std::uint32_t j = 0; j < streams; ++j) {
                const std::uint32_t d = codes[i * streams + j];
                if (i == 9) {
                    EXPECT_EQ(d, joint ? 3u : 2u) << "the attack's transform block";
                } else if (i > 1 && i != 10) {
                    EXPECT_EQ(d, 0u) << "transform block " << i;
                }
                EXPECT_LE(d, joint ? 3u : 2u);
            }
        }
    }
}

// On strongly correlated channels the channel rotation packs the energy
// into one of them: joint stereo is smaller at the same quality, and no
// worse in noise-to-mask ratio.
TEST(LossyEncoder, JointStereoPaysOnCorrelatedChannels) {
    const auqenc::WavAudio audio = test_audio(2, 16, 44100, 0.95);
    const std::string in = write_wav("in.wav", audio);
    const std::string a = test_paths::scratch_folder() + "/a.auq", b = test_paths::scratch_folder() + "/b.auq";
    const Reported channels = encode({in, a, "--lossy", "--quality", "40", "--report"});
    const Reported joint = encode({in, b, "--lossy", "--quality", "40", "--joint-stereo", "--report"});
    ASSERT_EQ(channels.status, 0);
    ASSERT_EQ(joint.status, 0);
    EXPECT_LT(joint.size_bytes, 0.95 * channels.size_bytes);
    EXPECT_LT(joint.nmr_db, channels.nmr_db + 0.5);
}

TEST(LossyEncoder, OptionErrors) {
    const std::string in = write_wav("in.wav", test_audio(1, 16, 1000));
    const std::string out = test_paths::scratch_folder() + "/o.auq";
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{in, out, "--lossy", "--degree", "7"}, 1},
        {{in, out, "--lossy", "--degree", "13"}, 1},
        {{in, out, "--lossy", "--degree", "9.5"}, 1},
        {{in, out, "--lossy", "--quality", "101"}, 1},
        {{in, out, "--lossy", "--quality", "x"}, 1},
        {{in, out, "--joint-stereo"}, 1},
        {{in, out, "--quality", "40"}, 1},
        {{in, out, "--bitrate", "128"}, 1},
        {{in, out, "--lossy", "--bitrate", "15"}, 1},
        {{in, out, "--lossy", "--bitrate", "128", "--quality", "40"}, 1},
        {{in, out, "--lossy", "--bitrate", "128", "-f"}, 0},
        {{in, out, "-j", "0"}, 1},
        {{in, out, "-j", "257"}, 1},
        {{in, out, "--threads", "2", "-f"}, 0},
        {{in, out, "--lossy", "--joint-stereo", "--degree", "8", "--quality", "0", "-f"}, 0},
    };
    for (const auto& c : cases) {
        std::string message;
        EXPECT_EQ(auqenc::run_auqenc(c.args, message), c.status) << message;
    }
}

}  // namespace
