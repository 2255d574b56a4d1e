// Lossy decoding speed of i_auq against Ogg Vorbis on the same music, and of
// the SSE kernels against the scalar ones.
//
//   auq_lossy_bench [REPEATS] [--quality Q] [MODULE...]
//
// The music is that of auq_lossless_bench: songs of the public module
// corpus rendered at 44100 Hz, 16-bit stereo, by i_trk (fetch the corpus
// with ../shared/corpus/fetch.sh; $QX_CORPUS_DIR/files or
// ~/.cache/qx-corpus-public/files), each cut at 240 s. It is encoded in
// memory as a lossy AUQ file by auqenc's encoder (degree 11, joint stereo,
// quality Q, default 20) and as Ogg Vorbis by libvorbisenc at the quality
// whose size comes closest to the AUQ file's (searched on excerpts, then
// on the whole music). Then, in one run, each is decoded
// REPEATS times whole: the AUQ file through i_auq.zmx as the host plays it
// (open, 32768-byte chunks, close), the Vorbis stream through libvorbisfile
// (ov_read into 16-bit PCM). The best run of each counts.
//
// The second part decodes the AUQ file at the codec level with the feature
// word forced to each kernel variant, and times inverse_dct of length 2048
// alone, so that the SSE/scalar ratio is shown both for the whole decoder
// and for the transform it accelerates.
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "auq_writer.h"
#include "bench_music.h"
#include "kernels/dct.h"
#include "kernels/startup.h"
#include "decode_check.h"
#include "lossy_encoder.h"
#include "plugin_host.h"
#include "sound_encoder.h"

namespace {

using bench::AUQ_CHUNK;
using bench::FRAME_BYTES;
using bench::now_seconds;
using bench::Pcm;
using bench::RATE;

constexpr double SEARCH_SECONDS = 30.0;

// --- AUQ -------------------------------------------------------------------

bool encode_auq(const Pcm& pcm, double quality, std::vector<std::uint8_t>& file) {
    const auqenc::WavAudio audio = bench::stereo_audio(pcm);
    auqenc::LossyOptions options;
    options.joint_stereo = true;
    options.degree = 11;
    options.quality = quality;
    auto encoder = auqenc::make_lossy_encoder(options);
    std::vector<auqenc::EncodedBlock> blocks;
    std::string error;
    const auqenc::BlockPlan plan =
        auqenc::uniform_plan(audio.frame_count(), auqenc::lossy_block_frames(options.degree), 8);
    if (!encoder->encode(audio, plan, blocks, error)) {
        std::fprintf(stderr, "auq_lossy_bench: %s\n", error.c_str());
        return false;
    }
    auqenc::AuqFileLayout layout;
    layout.sound_info = encoder->sound_info(audio);
    file = auqenc::write_auq_file(layout, blocks);
    return true;
}

// --- Vorbis ----------------------------------------------------------------

bool encode_vorbis(const Pcm& pcm, std::size_t frames, float quality, std::vector<std::uint8_t>& out) {
    out.clear();
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, 2, RATE, quality) != 0) {
        vorbis_info_clear(&info);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);
    ogg_packet header, header_comment, header_code;
    vorbis_analysis_headerout(&dsp, &comment, &header, &header_comment, &header_code);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &header_comment);
    ogg_stream_packetin(&stream, &header_code);
    ogg_page page;
    auto put_page = [&]() {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    while (ogg_stream_flush(&stream, &page)) put_page();
    const std::size_t step = 4096;
    for (std::size_t first = 0; first <= frames; first += step) {
        const std::size_t n = std::min(step, frames - first);
        if (n == 0) {
            vorbis_analysis_wrote(&dsp, 0);
        } else {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
            for (std::size_t i = 0; i < n; ++i) {
                for (int c = 0; c < 2; ++c) {
                    const std::uint8_t* s = &pcm[((first + i) * 2 + c) * 2];
                    buffer[c][i] = static_cast<std::int16_t>(s[0] | s[1] << 8) / 32768.0f;
                }
            }
            vorbis_analysis_wrote(&dsp, static_cast<int>(n));
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page)) put_page();
            }
        }
        if (n == 0) break;
    }
    while (ogg_stream_flush(&stream, &page)) put_page();
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return true;
}

struct MemorySource {
    const std::vector<std::uint8_t>* data;
    std::size_t at;
};

size_t memory_read(void* destination, size_t size, size_t count, void* source) {
    auto* m = static_cast<MemorySource*>(source);
    const std::size_t want = size * count;
    const std::size_t n = std::min(want, m->data->size() - m->at);
    std::memcpy(destination, m->data->data() + m->at, n);
    m->at += n;
    return size ? n / size : 0;
}

bool decode_vorbis(const std::vector<std::uint8_t>& ogg, Pcm& out) {
    out.clear();
    MemorySource source{&ogg, 0};
    ov_callbacks callbacks = {memory_read, nullptr, nullptr, nullptr};
    OggVorbis_File file;
    if (ov_open_callbacks(&source, &file, nullptr, 0, callbacks) != 0) return false;
    char buffer[AUQ_CHUNK];
    int section = 0;
    for (;;) {
        const long got = ov_read(&file, buffer, sizeof buffer, 0, 2, 1, &section);
        if (got <= 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    ov_clear(&file);
    return true;
}

// The Vorbis quality in [low, high] whose size on pcm comes closest to
// target bytes per second of audio, by bisection.
float matching_vorbis_quality(const Pcm& pcm, double target_bytes_per_second, float low, float high, int steps) {
    const std::size_t frames = pcm.size() / FRAME_BYTES;
    const double seconds = static_cast<double>(frames) / RATE;
    std::vector<std::uint8_t> ogg;
    for (int step = 0; step < steps; ++step) {
        const float middle = 0.5f * (low + high);
        encode_vorbis(pcm, frames, middle, ogg);
        if (static_cast<double>(ogg.size()) / seconds < target_bytes_per_second)
            low = middle;
        else
            high = middle;
    }
    return 0.5f * (low + high);
}

double snr_db(const Pcm& reference, const Pcm& decoded) {
    return auqenc::snr_db(reference, decoded);
}

template <typename F>
double best_of(int repeats, F&& run) {
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const double t0 = now_seconds();
        run();
        best = std::min(best, now_seconds() - t0);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = 5;
    double quality = 20.0;
    std::vector<std::string> songs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quality" && i + 1 < argc)
            quality = std::atof(argv[++i]);
        else if (i == 1 && std::atoi(argv[i]) > 0)
            repeats = std::atoi(argv[i]);
        else
            songs.push_back(arg);
    }
    if (songs.empty()) songs = bench::default_songs();

    host::Plugin trk, auq;
    if (!bench::load_trk_and_auq(trk, auq, "auq_lossy_bench")) return 1;
    Pcm music;
    if (!bench::render_songs(trk, songs, music, "auq_lossy_bench")) return 1;
    const std::size_t frames = music.size() / FRAME_BYTES;
    const double music_seconds = static_cast<double>(frames) / RATE;

    std::vector<std::uint8_t> auq_file;
    if (!encode_auq(music, quality, auq_file)) return 1;
    const std::string auq_path = "auq_lossy_bench.auq";
    {
        std::ofstream f(auq_path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(auq_file.data()), static_cast<std::streamsize>(auq_file.size()));
    }
    // A first estimate on three 10-second excerpts spread over the music,
    // then a finer search on the whole of it.
    Pcm sample;
    const std::size_t piece = static_cast<std::size_t>(SEARCH_SECONDS / 3 * RATE) * FRAME_BYTES;
    for (int k = 0; k < 3; ++k) {
        const std::size_t at = std::min(music.size() - std::min(music.size(), piece), music.size() * (2 * k + 1) / 6 / FRAME_BYTES * FRAME_BYTES);
        sample.insert(sample.end(), music.begin() + at, music.begin() + std::min(music.size(), at + piece));
    }
    const double target = static_cast<double>(auq_file.size()) / music_seconds;
    float vorbis_quality = matching_vorbis_quality(sample, target, -0.1f, 1.0f, 7);
    vorbis_quality = matching_vorbis_quality(music, target, std::max(-0.1f, vorbis_quality - 0.08f),
                                             std::min(1.0f, vorbis_quality + 0.08f), 4);
    std::vector<std::uint8_t> ogg;
    if (!encode_vorbis(music, frames, vorbis_quality, ogg)) {
        std::fprintf(stderr, "auq_lossy_bench: Vorbis encoding failed\n");
        return 1;
    }

    Pcm out;
    bench::decode_auq(auq, auq_path, out);
    if (out.size() != music.size()) {
        std::fprintf(stderr, "auq_lossy_bench: i_auq delivered %zu bytes of %zu\n", out.size(), music.size());
        return 1;
    }
    const double auq_snr = snr_db(music, out);
    decode_vorbis(ogg, out);
    const double vorbis_snr = snr_db(music, out);

    double best_auq = 1e30, best_vorbis = 1e30;
    for (int r = 0; r < repeats; ++r) {
        best_auq = std::min(best_auq, best_of(1, [&] { bench::decode_auq(auq, auq_path, out); }));
        best_vorbis = std::min(best_vorbis, best_of(1, [&] { decode_vorbis(ogg, out); }));
    }

    // The kernel variants, at the codec level with the feature word forced.
    auq::library_startup();
    const std::uint32_t detected = auq::processor_features;
    std::string error;
    double best_variant[2] = {1e30, 1e30};
    for (int r = 0; r < repeats; ++r) {
        for (int v = 0; v < 2; ++v) {
            auq::processor_features = v ? auq::FEATURE_SSE : 0;
            best_variant[v] = std::min(best_variant[v], best_of(1, [&] { auqenc::decode_auq_file(auq_file, out, error); }));
        }
    }
    std::vector<float> spectrum(2048), pcm_floats(2048), work(2048);
    std::mt19937 generator(1);
    std::uniform_real_distribution<float> uniform(-1000.0f, 1000.0f);
    for (float& x : spectrum) x = uniform(generator);
    const int transforms = 20000;
    double best_dct[2] = {1e30, 1e30};
    for (int r = 0; r < repeats; ++r) {
        for (int v = 0; v < 2; ++v) {
            auq::processor_features = v ? auq::FEATURE_SSE : 0;
            best_dct[v] = std::min(best_dct[v], best_of(1, [&] {
                for (int i = 0; i < transforms; ++i)
                    auq::inverse_dct(pcm_floats.data(), spectrum.data(), 1, work.data(), 11);
            }));
        }
    }
    auq::processor_features = detected;
    std::remove(auq_path.c_str());

    const double mb = static_cast<double>(music.size()) / 1e6;
    const double auq_kbps = static_cast<double>(auq_file.size()) * 8 / music_seconds / 1000;
    const double ogg_kbps = static_cast<double>(ogg.size()) * 8 / music_seconds / 1000;
    std::printf("music: %zu song(s), %.1f s of 44100 Hz 16-bit stereo (%.1f MB of PCM), best of %d runs\n",
                songs.size(), music_seconds, mb, repeats);
    std::printf("  i_auq lossy (degree 11, joint, quality %.0f, kernels as detected: %s):\n", quality,
                detected & auq::FEATURE_SSE ? "SSE" : "scalar");
    std::printf("                 %7.1f x real time  file %.2f MB, %.1f kbit/s, SNR %.2f dB\n",
                music_seconds / best_auq, static_cast<double>(auq_file.size()) / 1e6, auq_kbps, auq_snr);
    std::printf("  Ogg Vorbis q%.2f:%7.1f x real time  file %.2f MB, %.1f kbit/s, SNR %.2f dB\n", vorbis_quality * 10,
                music_seconds / best_vorbis, static_cast<double>(ogg.size()) / 1e6, ogg_kbps, vorbis_snr);
    std::printf("  throughput ratio i_auq / Vorbis: %.3f (target at least 1.5)\n", best_vorbis / best_auq);
    std::printf("  codec level, scalar kernels: %7.1f x real time\n", music_seconds / best_variant[0]);
    std::printf("  codec level, SSE kernels:    %7.1f x real time\n", music_seconds / best_variant[1]);
    std::printf("  SSE / scalar, whole decoder: %.3f (target at least 1.5)\n", best_variant[0] / best_variant[1]);
    std::printf("  SSE / scalar, inverse_dct of 2048: %.3f (%.2f / %.2f us per transform)\n",
                best_dct[0] / best_dct[1], best_dct[0] / transforms * 1e6, best_dct[1] / transforms * 1e6);
    return 0;
}
