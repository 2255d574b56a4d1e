/*
 * Turns module songs into PCM through one plug-in and reads AUQ files back through another, with
 * the command-line and path handling around that. The plug-ins have to be loaded and sent the
 * startup message before either loop runs. Both loops open a file, pull chunks until a nonzero
 * result, then close it, so one plug-in plays one file at a time.
 */
#include "bench_music.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/host.h"

namespace bench {

namespace {

const char* const DEFAULT_SONGS[] = {
    "heroes-sound-tracks__heroes01.xm",
    "freedroid-data__The_Last_V8.mod",
    "circuslinux-data__kaupunki.mod",
};

}  // namespace

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string corpus_folder() {
    // An empty variable counts as unset and falls through to the home folder.
    if (const char* dir = std::getenv("QX_CORPUS_DIR"); dir && *dir) return std::string(dir) + "/files";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.cache/qx-corpus-public/files";
}

std::vector<std::string> default_songs() {
    std::vector<std::string> songs;
    for (const char* s : DEFAULT_SONGS) songs.push_back(corpus_folder() + "/" + s);
    return songs;
}

std::vector<std::string> repeats_and_songs(int argc, char** argv, int& repeats) {
    std::vector<std::string> songs;
    for (int i = 1; i < argc; ++i) {
        if (i == 1 && std::atoi(argv[i]) > 0) repeats = std::atoi(argv[i]);
        else songs.push_back(argv[i]);
    }
    if (songs.empty()) songs = default_songs();
    return songs;
}

std::string plugin_path(const char* name) {
    return platform::executable_folder() + platform::path_separator() + name + ".zmx";
}

bool load_plugin(host::Plugin& plugin, const char* name) {
    if (!plugin.load(plugin_path(name))) return false;
    plugin.message(PLUGIN_MSG_STARTUP);
    return true;
}

bool load_trk_and_auq(host::Plugin& trk, host::Plugin& auq, const char* program) {
    // The && stops at the first failure, so i_auq is not tried when i_trk does not load.
    if (load_plugin(trk, "i_trk") && load_plugin(auq, "i_auq")) return true;
    std::fprintf(stderr, "%s: cannot load the plug-ins next to the program\n", program);
    return false;
}

bool render_song(const host::Plugin& trk, const std::string& path, Pcm& out) {
    if (trk.exports().open(path.c_str()) != 1) return false;
    const HostFormatRecord format = trk.format();
    std::vector<std::uint8_t> chunk(format.chunk_bytes);
    // For this song alone, whatever out already holds: 240 s * 44100 * 4 = 42336000 bytes.
    const std::size_t limit = static_cast<std::size_t>(MAX_SONG_SECONDS * RATE) * FRAME_BYTES;
    std::size_t rendered = 0;
    for (;;) {
        std::uint32_t bytes = 0;
        const std::int32_t result = trk.exports().get_wave_image(chunk.data(), &bytes);
        // Appended before the result is looked at, because the call that ends the song can still
        // deliver bytes.
        out.insert(out.end(), chunk.begin(), chunk.begin() + bytes);
        rendered += bytes;
        // The limit is tested after a whole chunk is in, so a song can run past it by less than
        // one chunk.
        if (result != 0 || rendered >= limit) break;
    }
    trk.exports().close();
    return true;
}

bool render_songs(const host::Plugin& trk, const std::vector<std::string>& songs, Pcm& out, const char* program) {
    for (const std::string& song : songs) {
        // Songs rendered before a failure stay in out.
        if (!render_song(trk, song, out)) {
            std::fprintf(stderr, "%s: cannot render %s (fetch the corpus first)\n", program, song.c_str());
            return false;
        }
    }
    return true;
}

// Takes pcm by value and moves it on, so a caller that passes std::move(pcm) avoids copying the
// samples.
auqenc::WavAudio stereo_audio(Pcm pcm) {
    auqenc::WavAudio audio;
    audio.channel_count = 2;
    audio.bits_per_sample = 16;
    audio.sample_rate = RATE;
    audio.pcm = std::move(pcm);
    return audio;
}

bool decode_auq(const host::Plugin& auq, const std::string& path, Pcm& out) {
    // Cleared before the open, so a failed open leaves out empty; the capacity stays for repeated
    // decodes.
    out.clear();
    if (auq.exports().open(path.c_str()) != 1) return false;
    std::vector<std::uint8_t> chunk(AUQ_CHUNK);
    for (;;) {
        std::uint32_t bytes = 0;
        const std::int32_t result = auq.exports().get_wave_image(chunk.data(), &bytes);
        out.insert(out.end(), chunk.begin(), chunk.begin() + bytes);
        if (result != 0) break;
    }
    auq.exports().close();
    return true;
}

}  // namespace bench
