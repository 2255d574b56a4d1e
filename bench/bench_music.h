// What the AUQ benchmarks share: the music they all decode (songs of the
// public module corpus rendered by i_trk, 44100 Hz 16-bit stereo, each cut
// at MAX_SONG_SECONDS), finding the plug-ins next to the program, a clock,
// and decoding a file through i_auq as the host plays it.
#ifndef QX_BENCH_BENCH_MUSIC_H
#define QX_BENCH_BENCH_MUSIC_H

#include <cstdint>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "wav_reader.h"

namespace bench {

constexpr std::uint32_t RATE = 44100;
constexpr std::uint32_t FRAME_BYTES = 4;  // 16-bit stereo
constexpr double MAX_SONG_SECONDS = 240.0;
constexpr std::uint32_t AUQ_CHUNK = 32768;  // what the host asks i_auq for at a time

using Pcm = std::vector<std::uint8_t>;

// Seconds on a steady clock from an arbitrary origin.
double now_seconds();

// The corpus files: $QX_CORPUS_DIR/files, else
// ~/.cache/qx-corpus-public/files (fetch them with ../shared/corpus/fetch.sh).
std::string corpus_folder();

// The songs played when none are named: paths in corpus_folder().
std::vector<std::string> default_songs();

// The command line "[REPEATS] [MODULE...]": a positive first argument is
// the number of runs (else repeats stays as it is), the rest are songs;
// default_songs() when none are named.
std::vector<std::string> repeats_and_songs(int argc, char** argv, int& repeats);

// The path of plug-in name (without ".zmx") next to the running program.
std::string plugin_path(const char* name);

// Loads plug-in name from plugin_path(name) and starts it as the host
// does. False when it does not load.
bool load_plugin(host::Plugin& plugin, const char* name);

// Loads and starts i_trk and i_auq. On failure prints "<program>: cannot
// load the plug-ins next to the program" to standard error and returns false.
bool load_trk_and_auq(host::Plugin& trk, host::Plugin& auq, const char* program);

// Appends one song rendered through i_trk to out, cut at MAX_SONG_SECONDS.
// False when i_trk does not open it.
bool render_song(const host::Plugin& trk, const std::string& path, Pcm& out);

// Appends every song in turn with render_song. On the first that fails,
// prints "<program>: cannot render <song> (fetch the corpus first)" to
// standard error and returns false.
bool render_songs(const host::Plugin& trk, const std::vector<std::string>& songs, Pcm& out, const char* program);

// pcm as auqenc's encoders take it: 16-bit stereo at RATE.
auqenc::WavAudio stereo_audio(Pcm pcm);

// Replaces out with the whole of the AUQ file at path, decoded by i_auq in
// AUQ_CHUNK-byte requests from open to close. False when it does not open.
bool decode_auq(const host::Plugin& auq, const std::string& path, Pcm& out);

}  // namespace bench

#endif
