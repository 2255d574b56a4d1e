// Renders every module of the public corpus with i_trk's player, with
// libopenmpt (linear interpolation: filter length 2) and with libxmp
// (XMP_INTERP_LINEAR), all at 44100 Hz 16-bit stereo, one pass through each
// song, and prints the CPU time per second of music and the ratios. i_trk
// renders once with each set of mixing loops that this processor can run
// (AVX2, SSE2, scalar; the first is the one the plug-in chooses), and the
// sets' PCM must be byte for byte the same (a hash of each song's PCM).
//
//   trk_bench [REPEATS [LIST FOLDER [FORMAT]]]
// The corpus comes from $QX_CORPUS_DIR/files or ~/.cache/qx-corpus-public/
// files; the file list from durations.tsv beside fetch.sh. With LIST and
// FOLDER, the files of that list (e.g. s3m_it.tsv and the s3m_it cache)
// whose format column starts with FORMAT. Loading is not timed, only
// rendering (in CPU time, per call). Every repeat renders every
// song with every player in turn; a player's figure for a song is the
// median over the repeats, and the totals add up the medians. A song that
// loops for ever is cut at MAX_SECONDS.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include "mix_loops.h"
#include "platform/processor.h"
#include "player.h"

namespace {

constexpr int RATE = 44100;
// A quarter of a second at RATE. The 600 s limit is tested after a chunk has been counted, and 600
// * 44100 frames are exactly 2400 full chunks.
constexpr int CHUNK_FRAMES = 11025;
constexpr double MAX_SECONDS = 600.0;

// The render functions add to the two times instead of setting them, so a caller that wants the
// figures of one render must pass a fresh Result, as main does. The hash stays 0 for the peers.
struct Result {
    double music_seconds = 0;
    double cpu_seconds = 0;
    std::uint64_t hash = 0;
};

// Only the difference between two calls means anything, as the starting point of std::clock is
// unspecified.
double cpu_now() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// FNV-1a over the PCM, outside the timed calls.
void hash_bytes(std::uint64_t* hash, const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The running value is carried from call to call, so the result depends on the bytes alone and
    // not on how they were cut into chunks. The product wraps modulo 2^64, which is well defined
    // for unsigned types.
    for (std::size_t i = 0; i < n; ++i) *hash = (*hash ^ p[i]) * 0x100000001B3ull;
}

std::string corpus_folder() {
    // A variable that is set but empty counts as unset and falls through to the cache in the home
    // folder.
    if (const char* dir = std::getenv("QX_CORPUS_DIR"); dir && *dir) return std::string(dir) + "/files";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.cache/qx-corpus-public/files";
}

// Names come back in list order, without the header row and the # lines. A list that cannot be
// opened gives an empty vector, which main reports in the end as no corpus files found.
std::vector<std::string> corpus_list(const std::string& list, const std::string& format) {
    std::ifstream in(list);
    std::vector<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        const std::string name = line.substr(0, line.find('\t'));
        if (name.empty() || name == "file" || name[0] == '#') continue;
        const std::size_t tab = line.find('\t');
        // A prefix test on the second column: with format "S3" a row "a.s3m<tab>S3M" is kept. tab
        // + 1 is at most the length of the line, so compare cannot throw, and a row without a tab
        // passes only when no format was asked for.
        if (!format.empty() && (tab == std::string::npos || line.compare(tab + 1, format.size(), format) != 0)) continue;
        names.push_back(name);
    }
    return names;
}

// A file that cannot be opened gives an empty string, the same as a file of no bytes; main prints
// both as missing.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The module's channel count, or 0 when i_trk does not load it.
int channels_of(const std::string& bytes) {
    trk::ModulePlayer* player = trk::create_player();
    const int loaded = trk::load_module(player, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                        static_cast<std::uint32_t>(bytes.size()));
    // Must be read before the player is destroyed, since the module is part of it.
    const int channels = loaded ? player->module.channel_count : 0;
    trk::destroy_player(player);
    return channels;
}

bool render_ours(const std::string& bytes, std::uint32_t features, Result* r) {
    trk::ModulePlayer* player = trk::create_player();
    if (!trk::load_module(player, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          static_cast<std::uint32_t>(bytes.size()))) {
        trk::destroy_player(player);
        return false;
    }
    // What the plug-in's open does.
    trk::set_mix_rate(player, RATE);
    trk::set_loop_mode(player, 0);
    trk::set_auto_gain(player, 1);
    // The only setting that differs between the runs of i_trk, so a difference in the hashes of
    // one song points to the mixing loops.
    trk::set_mix_features(player, features);
    trk::restart_playback(player);
    std::vector<std::uint32_t> buffer(CHUNK_FRAMES);
    std::int64_t frames_total = 0;
    // The FNV-1a start value is set here, so the hash covers this render alone even if the Result
    // was used before.
    r->hash = 0xCBF29CE484222325ull;
    for (;;) {
        // Goes in as the room in the buffer and comes back as the frames written, so it has to be
        // set again before every call.
        std::int32_t frames = CHUNK_FRAMES;
        // The clock is read around each call and the pieces are added up, which keeps the hashing
        // below out of the figure.
        const double start = cpu_now();
        const int more = trk::render(player, buffer.data(), &frames);
        r->cpu_seconds += cpu_now() - start;
        // One 32-bit word holds a 16-bit stereo frame, hence 4 bytes per frame. The final chunk is
        // hashed and counted before the end test, as it can hold frames too.
        hash_bytes(&r->hash, buffer.data(), 4 * static_cast<std::size_t>(frames));
        frames_total += frames;
        if (!more || frames_total >= MAX_SECONDS * RATE) break;
    }
    r->music_seconds += static_cast<double>(frames_total) / RATE;
    trk::destroy_player(player);
    return true;
}

bool render_openmpt(const std::string& bytes, Result* r) {
    openmpt_module* mod = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr,
                                                             nullptr, nullptr, nullptr, nullptr);
    if (!mod) return false;
    openmpt_module_set_render_param(mod, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    std::vector<std::int16_t> buffer(2 * CHUNK_FRAMES);
    std::int64_t frames_total = 0;
    // One reading spans the whole loop, because between the calls there is only a count and a
    // test, with no hashing to leave out.
    const double start = cpu_now();
    for (;;) {
        const std::size_t frames = openmpt_module_read_interleaved_stereo(mod, RATE, CHUNK_FRAMES, buffer.data());
        frames_total += static_cast<std::int64_t>(frames);
        // libopenmpt signals the end of the song by returning 0 frames.
        if (frames == 0 || frames_total >= MAX_SECONDS * RATE) break;
    }
    r->cpu_seconds += cpu_now() - start;
    r->music_seconds += static_cast<double>(frames_total) / RATE;
    openmpt_module_destroy(mod);
    return true;
}

bool render_xmp(const std::string& bytes, Result* r) {
    xmp_context ctx = xmp_create_context();
    if (xmp_load_module_from_memory(ctx, bytes.data(), static_cast<long>(bytes.size())) != 0) {
        xmp_free_context(ctx);
        return false;
    }
    xmp_start_player(ctx, RATE, 0);
    // libxmp accepts the interpolation and mix settings only while the player is running, so both
    // calls must follow xmp_start_player.
    xmp_set_player(ctx, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
    xmp_set_player(ctx, XMP_PLAYER_MIX, 100);
    std::int64_t bytes_total = 0;
    xmp_frame_info info;
    const double start = cpu_now();
    while (xmp_play_frame(ctx) == 0) {
        xmp_get_frame_info(ctx, &info);
        // Tested before the buffer is counted, so the frame in which libxmp reports the first
        // repeat adds nothing to the length of the music.
        if (info.loop_count > 0) break;
        bytes_total += info.buffer_size;
        // The total is in bytes, 4 to a 16-bit stereo frame, so the limit is 600 * 44100 * 4 =
        // 105840000.
        if (bytes_total >= MAX_SECONDS * RATE * 4) break;
    }
    r->cpu_seconds += cpu_now() - start;
    r->music_seconds += static_cast<double>(bytes_total) / 4 / RATE;
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return true;
}

// Takes a copy because it sorts. An even count gives the upper of the two middle values: for 1, 2,
// 3, 4 the index is 2 and the result 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The players, i_trk's sets first.
struct Player {
    // Also selects the renderer: render() compares a peer's name with "libopenmpt" and sends any
    // other peer to libxmp, so the text must match there.
    std::string name;
    std::uint32_t features;  // i_trk: the feature word; peers: unused
    bool peer;
};

bool render(const Player& p, const std::string& bytes, Result* r) {
    if (!p.peer) return render_ours(bytes, p.features, r);
    return p.name == "libopenmpt" ? render_openmpt(bytes, r) : render_xmp(bytes, r);
}

struct Total {
    double music_seconds = 0;
    double cpu_seconds = 0;
    // For example 0.5 s of CPU for 250 s of music is 2000 us per second. Without music it gives 0
    // instead of dividing by zero.
    double us_per_second() const { return music_seconds > 0 ? 1e6 * cpu_seconds / music_seconds : 0; }
};

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 1;
    std::vector<Player> players;
    // A set needs both its kernels in this build and a processor that runs them. The order
    // matters: entry 0 is the reference for the hashes and for every speed-up printed below.
    if (trk::AVX2_MIX_KERNELS && platform::processor_has_avx2()) {
        players.push_back({"i_trk AVX2", trk::MIX_FEATURE_AVX2 | trk::MIX_FEATURE_SSE2, false});
    }
    if (trk::SSE2_MIX_KERNELS && platform::processor_has_sse2()) {
        players.push_back({"i_trk SSE2", trk::MIX_FEATURE_SSE2, false});
    }
    // Added without a condition, so there is at least one set of i_trk and entry 0 is never a
    // peer.
    players.push_back({"i_trk scalar", 0, false});
    // Taken before the peers are added, so indices below it are i_trk's sets and the peers follow
    // at sets and sets + 1.
    const std::size_t sets = players.size();
    players.push_back({"libopenmpt", 0, true});
    players.push_back({"libxmp", 0, true});
    const std::size_t openmpt = sets, xmp = sets + 1;

    // LIST and FOLDER count only as a pair; with LIST alone, both defaults stay in use.
    const std::string list = argc > 3 ? argv[2] : std::string(QX_SHARED_DIR) + "/corpus/durations.tsv";
    const std::vector<std::string> names = corpus_list(list, argc > 4 ? argv[4] : "");
    const std::string folder = argc > 3 ? argv[3] : corpus_folder();
    std::printf("%d repeats; CPU us per second of music, median over the repeats\n", repeats);
    std::printf("%-44s %3s %7s", "file", "ch", "music s");
    for (const Player& p : players) std::printf(" %12s", p.name.c_str());
    std::printf("  PCM of the sets\n");

    std::vector<Total> totals(players.size());
    std::map<int, std::vector<Total>> by_channels;
    std::map<int, int> file_counts;
    int played = 0, different = 0;
    for (const std::string& name : names) {
        const std::string bytes = read_all(folder + "/" + name);
        if (bytes.empty()) {
            std::printf("%-44s missing\n", name.c_str());
            continue;
        }
        std::vector<std::vector<double>> cpu(players.size());
        std::vector<Result> last(players.size());
        bool ok = true;
        // The repeats form the outer loop, so a slow spell of the machine is spread over the
        // players instead of falling on one. The first failure ends both loops, and the song then
        // enters no total.
        for (int i = 0; i < repeats && ok; ++i) {
            for (std::size_t p = 0; p < players.size() && ok; ++p) {
                Result r;
                ok = render(players[p], bytes, &r);
                cpu[p].push_back(r.cpu_seconds);
                // Only the last repeat's length and hash are kept; the CPU times of all repeats go
                // to the median.
                last[p] = r;
            }
        }
        if (!ok) {
            std::printf("%-44s not played by every player\n", name.c_str());
            continue;
        }
        ++played;
        const int channels = channels_of(bytes);
        bool same = true;
        // Stops short of the peers, whose hash is unset. With the scalar set alone nothing is
        // compared and the song counts as the same.
        for (std::size_t p = 1; p < sets; ++p) same = same && last[p].hash == last[0].hash;
        if (!same) ++different;
        ++file_counts[channels];
        std::vector<Total>& group = by_channels[channels];
        // Sizes the group at the first song with this channel count; later it changes nothing and
        // the sums stay.
        group.resize(players.size());
        std::printf("%-44s %3d %7.1f", name.c_str(), channels, last[0].music_seconds);
        for (std::size_t p = 0; p < players.size(); ++p) {
            const double seconds = median(cpu[p]);
            std::printf(" %12.1f", 1e6 * seconds / last[p].music_seconds);
            // Each player is credited with its own length of music, as the players may end the
            // same song at different points.
            for (Total* t : {&totals[p], &group[p]}) {
                t->music_seconds += last[p].music_seconds;
                t->cpu_seconds += seconds;
            }
        }
        std::printf("  %016llx%s\n", static_cast<unsigned long long>(last[0].hash), same ? "" : " DIFFERENT");
    }
    if (played == 0) {
        std::printf("no corpus files found in %s (run ../shared/corpus/fetch.sh)\n", folder.c_str());
        return 1;
    }

    std::printf("\n%d files; the PCM of every set of loops is %s\n", played,
                different == 0 ? "the same for every file" : "DIFFERENT for some files");
    for (std::size_t p = 0; p < players.size(); ++p) {
        // The last figure is the inverse of the cost: 2000 us per second is 500 times real time.
        std::printf("%-13s %9.1f s music %8.3f s CPU %9.1f us/s %7.0fx real time\n", players[p].name.c_str(),
                    totals[p].music_seconds, totals[p].cpu_seconds, totals[p].us_per_second(),
                    1e6 / totals[p].us_per_second());
    }
    std::printf("\nby channel count: CPU us per second of music; speed-up of %s over the faster peer\n",
                players[0].name.c_str());
    std::printf("%3s %5s %8s", "ch", "files", "music s");
    for (const Player& p : players) std::printf(" %12s", p.name.c_str());
    std::printf(" %9s\n", "speed-up");
    for (const auto& [channels, group] : by_channels) {
        std::printf("%3d %5d %8.1f", channels, file_counts[channels], group[0].music_seconds);
        for (const Total& t : group) std::printf(" %12.1f", t.us_per_second());
        // The lower cost is the faster peer. If the peers take 3000 and 4000 us and entry 0 takes
        // 1500, the line shows 2.00x.
        const double peer = std::min(group[openmpt].us_per_second(), group[xmp].us_per_second());
        std::printf(" %8.2fx\n", peer / group[0].us_per_second());
    }
    const double m = totals[openmpt].us_per_second(), x = totals[xmp].us_per_second();
    std::printf("\nspeed-up of %s: %.2fx over libopenmpt, %.2fx over libxmp, %.2fx over the faster peer\n",
                players[0].name.c_str(), m / totals[0].us_per_second(), x / totals[0].us_per_second(),
                std::min(m, x) / totals[0].us_per_second());
    // Sets the chosen loops against i_trk's other sets; nothing is printed when there is only one.
    for (std::size_t p = 1; p < sets; ++p) {
        std::printf("%s is %.2fx as fast as %s\n", players[0].name.c_str(),
                    totals[p].us_per_second() / totals[0].us_per_second(), players[p].name.c_str());
    }
    // Speed does not affect the exit status; only PCM that differs between the sets turns it to 1
    // here.
    return different == 0 ? 0 : 1;
}
