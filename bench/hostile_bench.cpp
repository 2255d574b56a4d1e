// Crafted files through the plug-ins as a host plays them: the AUQ shapes of
// tests/support/hostile_auq and the module shapes of
// tests/support/hostile_modules. For each row of a table of (name, plug-in,
// file bytes) it prints the processor time per
// second of audio (every thread of the process; under Wine the wine server's
// share is not in it, so the elapsed time per second of audio is printed
// beside it) and in all, the time qx_in_open and
// qx_in_close take, the slowest single qx_in_get_wave_image call, and the
// memory the open file holds, beside a real module and a real AUQ file (a
// corpus song rendered by i_trk and encoded by auqenc's lossless encoder).
// Long files (mostly zeros) are written as sparse files; their MB column is
// their length. "ends early": the player ended the stream as damaged, and
// what it played is the start of what the file holds.
//
//   hostile_bench [--repeats N] [--scale S] [--reference DIR] [--only TEXT] [--song MODULE]
//
// --reference DIR runs every row through the plug-ins in DIR too, in the
// same run, alternating with this build's; --scale divides the sizes of the
// crafted files. Times are medians over the repeats.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_music.h"
#include "codec/sound_decoder.h"
#include "container/file_object.h"
#include "hostile_auq.h"
#include "hostile_modules.h"
#include "module.h"
#include "platform/cpu_time.h"
#include "platform/host.h"
#include "player/stream_player.h"
#include "plugin_host.h"
#include "sound_encoder.h"

namespace {

// Modules that never end are cut here; the crafted modules (which make
// every tick as costly as it can be) sooner.
constexpr double MAX_AUDIO_SECONDS = 120.0;
constexpr double HOSTILE_MODULE_SECONDS = 4.0;
constexpr double REAL_SONG_SECONDS = 60.0;

// One file to play: which plug-in plays it and the file's bytes. expected
// is the PCM that playing it must give (empty: not checked).
struct BenchRow {
    std::string name;
    std::string plugin;     // "i_auq" or "i_trk"
    std::string extension;  // of the file written for it
    std::string bytes;
    std::string expected;
    std::uint32_t blocks = 0;  // stream blocks, for a cost per block (0: not told)
    double max_seconds = MAX_AUDIO_SECONDS;  // played at most
    // A long file: bytes, then zeros up to this length (a sparse file).
    std::uint64_t length = 0;
};

struct Measurement {
    bool opened = false;
    bool output_ok = true;  // what played is the expected PCM, or its start
    bool complete = true;   // ... all of it
    double audio_seconds = 0;
    double cpu_seconds = 0;
    double wall_seconds = 0;  // from the open to the end of the close
    double open_ms = 0;
    double close_ms = 0;
    double worst_call_ms = 0;
    double memory_mb = 0;  // resident after open, above what was resident before
};

std::string native_path(const std::string& path) {
#if defined(_WIN32)
    if (!path.empty() && path[0] == '/') return "Z:" + path;
#endif
    return path;
}

// Plays the file at path once through plugin, as a host does.
Measurement play(const host::Plugin& plugin, const std::string& path, const std::string& expected,
                 double max_seconds) {
    Measurement m;
    const auto& in = plugin.exports();
    const double memory_before = static_cast<double>(platform::resident_memory_bytes());
    const double cpu_start = platform::process_cpu_seconds();
    const double wall_start = bench::now_seconds();
    double t = wall_start;
    m.opened = in.open(path.c_str()) == 1;
    m.open_ms = (bench::now_seconds() - t) * 1000;
    m.memory_mb = (static_cast<double>(platform::resident_memory_bytes()) - memory_before) / 1e6;
    if (!m.opened) {
        in.close();
        m.output_ok = expected.empty();
        return m;
    }
    const HostFormatRecord format = plugin.format();
    const double bytes_per_second =
        static_cast<double>(format.channels) * format.bits_per_sample / 8 * format.sample_rate;
    std::vector<std::uint8_t> chunk(format.chunk_bytes ? format.chunk_bytes : 32768);
    std::uint64_t delivered = 0;
    for (;;) {
        std::uint32_t bytes = 0;
        t = bench::now_seconds();
        const std::int32_t result = in.get_wave_image(chunk.data(), &bytes);
        m.worst_call_ms = std::max(m.worst_call_ms, (bench::now_seconds() - t) * 1000);
        if (bytes > chunk.size()) bytes = static_cast<std::uint32_t>(chunk.size());
        if (!expected.empty()) {
            m.output_ok = m.output_ok && delivered + bytes <= expected.size() &&
                          std::memcmp(expected.data() + delivered, chunk.data(), bytes) == 0;
        }
        delivered += bytes;
        if (result != WAVE_MORE_FOLLOWS) break;
        if (bytes_per_second > 0 && delivered / bytes_per_second >= max_seconds) break;
    }
    if (!expected.empty() && delivered != expected.size()) m.complete = false;
    t = bench::now_seconds();
    in.close();
    m.close_ms = (bench::now_seconds() - t) * 1000;
    m.cpu_seconds = std::max(0.0, platform::process_cpu_seconds() - cpu_start);
    m.wall_seconds = bench::now_seconds() - wall_start;
    m.audio_seconds = bytes_per_second > 0 ? static_cast<double>(delivered) / bytes_per_second : 0;
    return m;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The plug-ins of one build, loaded and started.
struct Build {
    std::string label;
    host::Plugin auq;
    host::Plugin trk;
    const host::Plugin& plugin(const std::string& name) const { return name == "i_trk" ? trk : auq; }
};

bool load_build(Build& build, const std::string& folder) {
    const char sep = platform::path_separator();
    if (!build.auq.load(folder + sep + "i_auq.zmx") || !build.trk.load(folder + sep + "i_trk.zmx")) return false;
    build.auq.message(PLUGIN_MSG_STARTUP);
    build.trk.message(PLUGIN_MSG_STARTUP);
    return true;
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The real files: the song through i_trk, and the same music (cut at
// REAL_SONG_SECONDS) as a lossless AUQ file in 4096-frame blocks.
bool add_real_rows(const host::Plugin& trk, const std::string& song, std::vector<BenchRow>& rows) {
    BenchRow module{"real module (" + song.substr(song.find_last_of("/\\") + 1) + ")", "i_trk", "xm", read_whole(song), {}};
    if (module.bytes.empty()) return false;
    module.extension = song.substr(song.find_last_of('.') + 1);
    bench::Pcm pcm;
    if (!bench::render_song(trk, song, pcm)) return false;
    pcm.resize(std::min<std::size_t>(pcm.size(), static_cast<std::size_t>(REAL_SONG_SECONDS * bench::RATE) * 4));
    const auqenc::WavAudio audio = bench::stereo_audio(pcm);
    auto encoder = auqenc::make_lossless_encoder();
    const auqenc::BlockPlan plan = auqenc::uniform_plan(audio.frame_count(), 4096, 8);
    std::vector<auqenc::EncodedBlock> blocks;
    std::string error;
    if (!encoder->encode(audio, plan, blocks, error)) return false;
    auqenc::AuqFileLayout layout;
    layout.sound_info = encoder->sound_info(audio);
    const auqenc::Bytes file = auqenc::write_auq_file(layout, blocks);
    rows.push_back(std::move(module));
    rows.push_back({"real AUQ (that song, 60 s, 4096-frame blocks)", "i_auq", "auq", std::string(file.begin(), file.end()),
                    std::string(pcm.begin(), pcm.end()), static_cast<std::uint32_t>(plan.size())});
    return true;
}

void print_row(const BenchRow& row, std::size_t file_bytes, const std::string& label,
               const std::vector<Measurement>& runs) {
    std::vector<double> cpu, cpu_ms, wall, open, close, worst, memory;
    bool opened = true, ok = true, complete = true;
    double audio = 0;
    for (const Measurement& m : runs) {
        opened = opened && m.opened;
        ok = ok && m.output_ok;
        complete = complete && m.complete;
        audio = m.audio_seconds;
        cpu_ms.push_back(m.cpu_seconds * 1000);
        cpu.push_back(m.audio_seconds > 0 ? m.cpu_seconds / m.audio_seconds : 0);
        wall.push_back(m.audio_seconds > 0 ? m.wall_seconds / m.audio_seconds : 0);
        open.push_back(m.open_ms);
        close.push_back(m.close_ms);
        worst.push_back(m.worst_call_ms);
        memory.push_back(m.memory_mb);
    }
    // A stream that the player ends early (as damaged) plays the start of
    // what the file holds.
    const char* output = !opened ? "refused" : !ok ? "DIFFERS" : complete || row.expected.empty() ? "same" : "ends early";
    std::printf("| %s | %s | %.1f | %.4g | %.4f | %.1f | %.4f | %.1f | %.1f | %.1f | %.1f | %s |\n", row.name.c_str(),
                label.c_str(), static_cast<double>(row.length ? row.length : file_bytes) / 1e6, audio, median(cpu),
                median(cpu_ms), median(wall), median(open), median(close), median(worst), median(memory), output);
}

// The player alone on a file of 64-frame blocks, with a decoder that
// decodes nothing: what handing a block from the worker to the caller costs,
// and the system calls behind it.
class NoDecoder : public auq::SoundDecoder {
public:
    std::int32_t decode_block(auq::DecodeContext&, const auq::StreamBlockHeader*, void*, std::uint32_t) override {
        return 0;
    }
};
class NoDecodePlayer : public auq::StreamPlayer {
public:
    explicit NoDecodePlayer(bool decode) : decode_(decode) {}
    auq::SoundDecoder* create_decoder() override { return decode_ ? new auq::SoundDecoder() : new NoDecoder(); }

private:
    bool decode_;
};

void measure_hand_off(int repeats, bool decode) {
    const hostile_auq::HostileFile file = hostile_auq::small_blocks(64, 64 * 20000);
    std::vector<double> cpu, wall;
    auq::PlayerWork work = {};
    std::uint32_t blocks = 0;
    for (int r = 0; r < repeats; ++r) {
        auq::MemoryFile source(file.bytes.data(), static_cast<std::uint32_t>(file.bytes.size()));
        NoDecodePlayer player(decode);
        const double cpu_start = platform::process_cpu_seconds();
        const double wall_start = bench::now_seconds();
        if (!player.open(&source, 0)) return;
        std::uint32_t bytes = 0, offset = 0;
        player.free_pcm(player.fetch_at(0, &bytes, &offset));
        blocks = 1;
        while (!player.reached_end()) {
            std::uint8_t* pcm = player.fetch_next(&bytes);
            if (!pcm) break;
            player.free_pcm(pcm);
            ++blocks;
        }
        work = player.work();
        player.close();
        cpu.push_back((platform::process_cpu_seconds() - cpu_start) / blocks * 1e6);
        wall.push_back((bench::now_seconds() - wall_start) / blocks * 1e6);
    }
    std::printf("the player alone, %s, %u blocks of 64 frames: %.1f us of processor time and %.1f us elapsed per "
                "block; per block %.3f worker wake-ups, %.3f queue event changes, %.3f waits of the caller\n",
                decode ? "decoding" : "decoding nothing", blocks, median(cpu), median(wall), static_cast<double>(work.worker_wakeups) / blocks,
                static_cast<double>(work.event_changes) / blocks, static_cast<double>(work.caller_waits) / blocks);
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = 3;
    std::uint32_t scale = 1;
    std::string reference, only;
    std::string song = bench::corpus_folder() + "/heroes-sound-tracks__heroes01.xm";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--repeats" && has_value) repeats = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--scale" && has_value) scale = static_cast<std::uint32_t>(std::max(1, std::atoi(argv[++i])));
        else if (arg == "--reference" && has_value) reference = native_path(argv[++i]);
        else if (arg == "--only" && has_value) only = argv[++i];
        else if (arg == "--song" && has_value) song = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--repeats N] [--scale S] [--reference DIR] [--only TEXT] [--song MODULE]\n",
                         argv[0]);
            return 1;
        }
    }
    song = native_path(song);

    std::vector<std::unique_ptr<Build>> builds;
    builds.push_back(std::make_unique<Build>());
    builds.back()->label = "this build";
    if (!load_build(*builds.back(), platform::executable_folder())) {
        std::fprintf(stderr, "%s: cannot load the plug-ins next to the program\n", argv[0]);
        return 1;
    }
    if (!reference.empty()) {
        builds.push_back(std::make_unique<Build>());
        builds.back()->label = "reference";
        if (!load_build(*builds.back(), reference)) {
            std::fprintf(stderr, "%s: cannot load the plug-ins in %s\n", argv[0], reference.c_str());
            return 1;
        }
    }

    std::vector<BenchRow> rows;
    if (!add_real_rows(builds[0]->trk, song, rows))
        std::fprintf(stderr, "%s: no real files (cannot render %s; fetch the corpus or name one with --song)\n", argv[0],
                     song.c_str());
    for (const test_modules::HostileFile& shape : test_modules::hostile_modules()) {
        BenchRow row{"trk " + shape.name, "i_trk", shape.extension, std::string(shape.bytes.begin(), shape.bytes.end()), {}};
        row.max_seconds = HOSTILE_MODULE_SECONDS;
        rows.push_back(std::move(row));
    }
    {
        const test_modules::HostileFile cells = test_modules::xm_declaring_every_cell();
        BenchRow row{"trk " + cells.name, "i_trk", cells.extension, std::string(cells.bytes.begin(), cells.bytes.end()), {}};
        row.max_seconds = HOSTILE_MODULE_SECONDS;
        rows.push_back(std::move(row));
    }
    for (const test_modules::LongModule& file : test_modules::long_modules(trk::MAX_MODULE_FILE_BYTES)) {
        BenchRow row{"trk " + file.name, "i_trk", file.extension, std::string(file.head.begin(), file.head.end()), {}};
        row.max_seconds = HOSTILE_MODULE_SECONDS;
        row.length = file.length;
        rows.push_back(std::move(row));
    }
    for (hostile_auq::LongFile& file : hostile_auq::long_auq_files()) {
        BenchRow row{file.name, "i_auq", file.extension, std::move(file.head), std::move(file.pcm)};
        row.length = file.length;
        rows.push_back(std::move(row));
    }
    for (hostile_auq::NamedFile& shape : hostile_auq::hostile_auq_files(scale)) {
        BenchRow row{shape.name, "i_auq", "auq", std::move(shape.file.bytes), std::move(shape.file.pcm)};
        if (shape.name.find("64-frame") != std::string::npos) row.blocks = static_cast<std::uint32_t>(row.expected.size() / 4 / 64);
        if (shape.name.find("4096-frame") != std::string::npos) row.blocks = static_cast<std::uint32_t>(row.expected.size() / 4 / 4096);
        rows.push_back(std::move(row));
    }

    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / "qx_hostile_bench";
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::printf("| file | plug-ins | MB | audio s | CPU s per audio s | CPU ms | wall s per audio s | open ms | close ms "
                "| worst call ms | memory MB | output |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<double> per_block_us(builds.size() * 2, 0);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        BenchRow& row = rows[r];
        if (!only.empty() && row.name.find(only) == std::string::npos) continue;
        const std::string path = (folder / ("row" + std::to_string(r) + "." + row.extension)).string();
        if (!hostile_auq::write_long_file(path, row.bytes, row.length)) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            continue;
        }
        const std::size_t file_bytes = row.bytes.size();
        std::string().swap(row.bytes);
        std::vector<std::vector<Measurement>> runs(builds.size());
        for (int k = 0; k < repeats; ++k)
            for (std::size_t b = 0; b < builds.size(); ++b)
                runs[b].push_back(play(builds[b]->plugin(row.plugin), path, row.expected, row.max_seconds));
        for (std::size_t b = 0; b < builds.size(); ++b) {
            print_row(row, file_bytes, builds[b]->label, runs[b]);
            if (row.blocks > 0) {
                std::vector<double> cpu;
                for (const Measurement& m : runs[b]) cpu.push_back(m.cpu_seconds);
                const std::size_t slot = b * 2 + (row.name.find("64-frame") != std::string::npos ? 0 : 1);
                per_block_us[slot] = median(cpu) / row.blocks * 1e6;
            }
        }
        std::fflush(stdout);
        fs::remove(path, ec);
    }
    for (std::size_t b = 0; b < builds.size(); ++b) {
        if (per_block_us[b * 2] > 0)
            std::printf("%s: %.1f us of processor time per 64-frame block, %.1f us per 4096-frame block of the same "
                        "music: %.1f us per block beyond decoding\n",
                        builds[b]->label.c_str(), per_block_us[b * 2], per_block_us[b * 2 + 1],
                        per_block_us[b * 2] - per_block_us[b * 2 + 1] / 64);
    }
    if (only.empty() || only == "hand-off") {
        measure_hand_off(repeats, false);
        measure_hand_off(repeats, true);
    }
    return 0;
}
