// Compares how i_trk's player, libopenmpt and libxmp sound on the same
// modules: each song is rendered by all three at 44100 Hz stereo (the peers
// with linear interpolation and full stereo separation), and every pair of
// renders gets a spectral distance.
//
// The measure: each render is scaled to the same overall RMS (the players
// mix at different levels, which is not what this compares), the second of
// a pair is aligned to the first (the lag, within +-50 ms, that maximises
// the correlation of their 10 ms energy envelopes), and both are cut into
// windows of 4096 frames. For every window and each side (left, right) the
// power spectrum (Hann window) is summed into semitone bands from 110 Hz to
// 14 kHz; a band's level is 10 log10 of its power, floored 80 dB below the
// song's loudest band. The window's distance is the mean absolute level
// difference over the bands, weighted by the louder render's band power
// (so that what is heard counts, not the noise floor); the song's distance
// is the mean over the windows where either render is audible. 0 dB is the
// same sound; a wrong note, a missing instrument or a wrong pan moves whole
// bands and shows as several dB.
//
//   trk_compare LIST FOLDER [FORMAT...]
// LIST is a corpus list (durations.tsv or s3m_it.tsv: file, format, ...),
// FOLDER the cache folder with the files; only rows whose format starts
// with one of FORMAT (default all) are compared. A song is compared over
// the shorter render, at most MAX_SECONDS.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <libopenmpt/libopenmpt.h>
#include <libopenmpt/libopenmpt_ext.h>
#include <xmp.h>

#include "player.h"

namespace {

constexpr int RATE = 44100;
constexpr int CHUNK_FRAMES = 11025;
constexpr double MAX_SECONDS = 600.0;
constexpr int WINDOW = 4096;
constexpr double LOWEST_BAND_HZ = 110.0;
constexpr double HIGHEST_BAND_HZ = 14000.0;
constexpr double FLOOR_DB = 80.0;
constexpr int ENVELOPE_FRAMES = 441;  // 10 ms
constexpr int MAX_LAG_ENVELOPES = 5;  // +-50 ms

using Render = std::vector<float>;  // interleaved stereo, -1..1

// QX_COMPARE_SOLO=c plays only channel c (0-based) in all three players,
// to find which channel of a song sounds different.
int solo_channel() {
    const char* solo = std::getenv("QX_COMPARE_SOLO");
    return solo ? std::atoi(solo) : -1;
}

Render render_ours(const std::string& bytes) {
    Render out;
    trk::ModulePlayer* player = trk::create_player();
    if (!trk::load_module(player, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          static_cast<std::uint32_t>(bytes.size()))) {
        trk::destroy_player(player);
        return out;
    }
    trk::set_mix_rate(player, RATE);
    trk::set_loop_mode(player, 0);
    trk::set_auto_gain(player, 1);
    trk::restart_playback(player);
    if (const int solo = solo_channel(); solo >= 0)
        for (int c = 0; c < trk::MAX_CHANNELS; ++c)
            if (c != solo) player->module.channel_settings[c].flags |= trk::CHANNEL_MUTED;
    std::vector<std::uint32_t> buffer(CHUNK_FRAMES);
    for (;;) {
        std::int32_t frames = CHUNK_FRAMES;
        const int more = trk::render(player, buffer.data(), &frames);
        for (int i = 0; i < frames; ++i) {
            out.push_back(static_cast<std::int16_t>(buffer[i] & 0xFFFF) / 32768.0f);
            out.push_back(static_cast<std::int16_t>(buffer[i] >> 16) / 32768.0f);
        }
        if (!more || out.size() >= MAX_SECONDS * RATE * 2) break;
    }
    trk::destroy_player(player);
    return out;
}

Render render_openmpt(const std::string& bytes) {
    Render out;
    openmpt_module_ext* ext = openmpt_module_ext_create_from_memory(bytes.data(), bytes.size(), nullptr, nullptr,
                                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!ext) return out;
    openmpt_module* mod = openmpt_module_ext_get_module(ext);
    if (const int solo = solo_channel(); solo >= 0) {
        openmpt_module_ext_interface_interactive interactive{};
        if (openmpt_module_ext_get_interface(ext, LIBOPENMPT_EXT_C_INTERFACE_INTERACTIVE, &interactive,
                                             sizeof interactive)) {
            for (int c = 0; c < openmpt_module_get_num_channels(mod); ++c)
                interactive.set_channel_mute_status(ext, c, c != solo);
        }
    }
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_STEREOSEPARATION_PERCENT, 100);
    std::vector<float> buffer(2 * CHUNK_FRAMES);
    for (;;) {
        const std::size_t frames = openmpt_module_read_interleaved_float_stereo(mod, RATE, CHUNK_FRAMES, buffer.data());
        out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * static_cast<std::ptrdiff_t>(frames));
        if (frames == 0 || out.size() >= MAX_SECONDS * RATE * 2) break;
    }
    openmpt_module_ext_destroy(ext);
    return out;
}

Render render_xmp(const std::string& bytes) {
    Render out;
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module_from_memory(ctx, bytes.data(), static_cast<long>(bytes.size())) != 0) {
        xmp_free_context(ctx);
        return out;
    }
    xmp_start_player(ctx, RATE, 0);
    if (const int solo = solo_channel(); solo >= 0)
        for (int c = 0; c < XMP_MAX_CHANNELS; ++c) xmp_channel_mute(ctx, c, c != solo ? 1 : 0);
    xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
    xmp_set_player(ctx, XMP_PLAYER_MIX, 100);
    xmp_frame_info info;
    while (xmp_play_frame(ctx) == 0) {
        xmp_get_frame_info(ctx, &info);
        if (info.loop_count > 0) break;
        const auto* s = static_cast<const std::int16_t*>(info.buffer);
        for (int i = 0; i < info.buffer_size / 2; ++i) out.push_back(s[i] / 32768.0f);
        if (out.size() >= MAX_SECONDS * RATE * 2) break;
    }
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return out;
}

void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * M_PI / static_cast<double>(len);
        const std::complex<double> w(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wk(1);
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
}

struct Bands {
    std::vector<int> first_bin;  // band b covers bins first_bin[b] .. first_bin[b + 1] - 1
};

Bands semitone_bands() {
    Bands b;
    for (double hz = LOWEST_BAND_HZ; hz <= HIGHEST_BAND_HZ * 1.06; hz *= std::pow(2.0, 1.0 / 12)) {
        const int bin = static_cast<int>(std::lround(hz * WINDOW / RATE));
        if (b.first_bin.empty() || bin > b.first_bin.back()) b.first_bin.push_back(bin);
    }
    return b;
}

// Band powers of every window, both sides: [window][side][band].
using Spectrogram = std::vector<std::vector<std::vector<double>>>;

Spectrogram spectrogram(const Render& r, std::size_t offset_frames, std::size_t frames, const Bands& bands,
                        double scale) {
    Spectrogram s;
    std::vector<double> hann(WINDOW);
    for (int i = 0; i < WINDOW; ++i) hann[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / WINDOW);
    std::vector<std::complex<double>> a(WINDOW);
    for (std::size_t w = 0; (w + 1) * WINDOW <= frames; ++w) {
        std::vector<std::vector<double>> sides(2);
        for (int side = 0; side < 2; ++side) {
            for (int i = 0; i < WINDOW; ++i) {
                const std::size_t f = offset_frames + w * WINDOW + static_cast<std::size_t>(i);
                a[i] = (2 * f + side < r.size() ? r[2 * f + side] * scale : 0.0) * hann[i];
            }
            fft(a);
            for (std::size_t b = 0; b + 1 < bands.first_bin.size(); ++b) {
                double p = 0;
                for (int k = bands.first_bin[b]; k < bands.first_bin[b + 1]; ++k) p += std::norm(a[k]);
                sides[side].push_back(p);
            }
        }
        s.push_back(sides);
    }
    return s;
}

double rms(const Render& r, std::size_t frames) {
    double sum = 0;
    for (std::size_t i = 0; i < 2 * frames && i < r.size(); ++i) sum += static_cast<double>(r[i]) * r[i];
    return std::sqrt(sum / static_cast<double>(2 * frames));
}

std::vector<double> envelope(const Render& r, std::size_t frames) {
    std::vector<double> e;
    for (std::size_t f = 0; f + ENVELOPE_FRAMES <= frames; f += ENVELOPE_FRAMES) {
        double sum = 0;
        for (std::size_t i = f; i < f + ENVELOPE_FRAMES; ++i) sum += r[2 * i] * r[2 * i] + r[2 * i + 1] * r[2 * i + 1];
        e.push_back(sum);
    }
    return e;
}

// Frames by which b lags a (b[f + lag] matches a[f]).
int best_lag(const Render& a, const Render& b, std::size_t frames) {
    const std::vector<double> ea = envelope(a, frames), eb = envelope(b, frames);
    int best = 0;
    double best_score = -1;
    for (int lag = -MAX_LAG_ENVELOPES; lag <= MAX_LAG_ENVELOPES; ++lag) {
        double score = 0;
        for (std::size_t i = 0; i < ea.size(); ++i) {
            const long j = static_cast<long>(i) + lag;
            if (j >= 0 && j < static_cast<long>(eb.size())) score += ea[i] * eb[static_cast<std::size_t>(j)];
        }
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    return best * ENVELOPE_FRAMES;
}

double distance_db(const Render& a, const Render& b, const Bands& bands) {
    std::size_t frames = std::min(a.size(), b.size()) / 2;
    if (frames < WINDOW) return -1;
    const double ra = rms(a, frames), rb = rms(b, frames);
    if (ra == 0 || rb == 0) return ra == rb ? 0 : 99;
    const int lag = best_lag(a, b, frames);
    const std::size_t offset_a = lag < 0 ? static_cast<std::size_t>(-lag) : 0;
    const std::size_t offset_b = lag > 0 ? static_cast<std::size_t>(lag) : 0;
    frames -= std::max(offset_a, offset_b);
    const Spectrogram sa = spectrogram(a, offset_a, frames, bands, 1 / ra);
    const Spectrogram sb = spectrogram(b, offset_b, frames, bands, 1 / rb);
    double loudest = 0;
    for (const auto* s : {&sa, &sb})
        for (const auto& w : *s)
            for (const auto& side : w)
                for (double p : side) loudest = std::max(loudest, p);
    const double floor_power = loudest * std::pow(10.0, -FLOOR_DB / 10);
    double total = 0;
    int windows = 0;
    for (std::size_t w = 0; w < sa.size(); ++w) {
        double weighted = 0, weight = 0;
        for (int side = 0; side < 2; ++side) {
            for (std::size_t k = 0; k < sa[w][side].size(); ++k) {
                const double pa = std::max(sa[w][side][k], floor_power), pb = std::max(sb[w][side][k], floor_power);
                const double louder = std::max(pa, pb);
                weighted += louder * std::fabs(10 * std::log10(pa / pb));
                weight += louder;
            }
        }
        if (std::getenv("QX_COMPARE_WINDOWS") && weight > 0)
            std::printf("  window %zu (%.2f s): %.2f dB\n", w, w * WINDOW / double(RATE), weighted / weight);
        // A window counts when either render is above the floor in it.
        if (weight > 2 * sa[w][0].size() * floor_power * 1.01) {
            total += weighted / weight;
            ++windows;
        }
    }
    return windows ? total / windows : 0;
}

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: trk_compare LIST FOLDER [FORMAT...]\n");
        return 2;
    }
    const std::vector<std::string> formats(argv + 3, argv + argc);
    std::ifstream list(argv[1]);
    const std::string folder = argv[2];
    const Bands bands = semitone_bands();
    std::printf("%-44s %8s %8s %8s %9s %9s %9s  %s\n", "file", "ours s", "mpt s", "xmp s", "ours-mpt", "ours-xmp",
                "mpt-xmp", "verdict");
    std::string line;
    int compared = 0, close = 0;
    while (std::getline(list, line)) {
        const std::string name = line.substr(0, line.find('\t'));
        const std::size_t tab = line.find('\t');
        const std::string format = tab == std::string::npos ? "" : line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
        if (name.empty() || name == "file" || name[0] == '#') continue;
        bool wanted = formats.empty();
        for (const std::string& f : formats) wanted = wanted || format.rfind(f, 0) == 0;
        if (!wanted) continue;
        const std::string bytes = read_all(folder + "/" + name);
        const Render ours = render_ours(bytes), mpt = render_openmpt(bytes), xmp = render_xmp(bytes);
        const double d_om = distance_db(ours, mpt, bands), d_ox = distance_db(ours, xmp, bands),
                     d_mx = distance_db(mpt, xmp, bands);
        const bool as_close = std::min(d_om, d_ox) <= d_mx;
        ++compared;
        close += as_close;
        std::printf("%-44s %8.2f %8.2f %8.2f %9.2f %9.2f %9.2f  %s\n", name.c_str(), ours.size() / 2.0 / RATE,
                    mpt.size() / 2.0 / RATE, xmp.size() / 2.0 / RATE, d_om, d_ox, d_mx,
                    as_close ? "as close as the peers" : "further");
        std::fflush(stdout);
    }
    std::printf("\n%d files, %d as close to a peer as the peers are to each other (spectral distance, dB)\n",
                compared, close);
    return 0;
}
