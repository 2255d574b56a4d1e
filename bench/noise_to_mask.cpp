// The figures of auqenc --report for any decoded WAV against its input: the
// signal-to-noise ratio and the noise-to-mask ratio of auqenc's masking
// rule, so that other lossy coders (oggenc, decoded by oggdec) can stand
// beside auqenc's settings in bench/encoders.sh.
//
//   noise_to_mask ORIGINAL.wav DECODED.wav
//
// Both WAVs must have the same format and the same length within 1 % (a
// decoder that pads its last frame); the shorter length counts. 8-bit
// samples count as 16-bit ones (times 256). Prints one line:
//   SNR_DB NMR_DB PERCENT_OF_BANDS_ABOVE_THE_MASK MAX_DIFFERENCE PERCENT_OF_SAMPLES_DIFFERING FRAMES_MISSING
// (the largest difference of one sample, in 16-bit steps, and the frames
// that the decoded file lacks), so that two decodings of one file (two
// builds of the plug-in) can be held to a tolerance.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernels/startup.h"
#include "noise_meter.h"
#include "wav_reader.h"

namespace {

bool read_wav(const char* path, auqenc::WavAudio& audio) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    if (in.bad() || !auqenc::parse_wav(bytes.data(), bytes.size(), audio, error)) {
        std::fprintf(stderr, "noise_to_mask: %s: %s\n", path, error.empty() ? "cannot read" : error.c_str());
        return false;
    }
    return true;
}

float sample_at(const auqenc::WavAudio& audio, std::size_t i) {
    if (audio.bits_per_sample == 8) return static_cast<float>((audio.pcm[i] - 128) * 256);
    return static_cast<float>(static_cast<std::int16_t>(audio.pcm[2 * i] | audio.pcm[2 * i + 1] << 8));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: noise_to_mask ORIGINAL.wav DECODED.wav\n");
        return 1;
    }
    auqenc::WavAudio original, decoded;
    if (!read_wav(argv[1], original) || !read_wav(argv[2], decoded)) return 2;
    const std::uint32_t frames = std::min(original.frame_count(), decoded.frame_count());
    if (original.channel_count != decoded.channel_count || original.sample_rate != decoded.sample_rate ||
        frames < original.frame_count() - original.frame_count() / 100) {
        std::fprintf(stderr, "noise_to_mask: the two files differ in format or length\n");
        return 2;
    }
    auq::library_startup();
    auqenc::NoiseMeter meter(original.sample_rate);
    auqenc::CheckTally tally;
    const std::uint32_t channels = original.channel_count;
    std::vector<float> a(frames), b(frames);
    float max_difference = 0;
    std::uint64_t differing = 0;
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint32_t j = 0; j < frames; ++j) {
            a[j] = sample_at(original, static_cast<std::size_t>(j) * channels + c);
            b[j] = sample_at(decoded, static_cast<std::size_t>(j) * channels + c);
            const float d = std::fabs(a[j] - b[j]);
            max_difference = std::max(max_difference, d);
            differing += d != 0;
        }
        meter.measure(a.data(), b.data(), frames, tally);
    }
    const double samples = std::max(1.0, double(frames) * channels);
    std::printf("%.2f %.2f %.1f %.0f %.4f %u\n", tally.snr_db(), tally.nmr_db(), tally.percent_above_mask(),
                double(max_difference), 100.0 * double(differing) / samples, original.frame_count() - frames);
    return 0;
}
