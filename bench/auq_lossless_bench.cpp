// Lossless decoding speed of i_auq against FLAC on the same music.
//
//   auq_lossless_bench [REPEATS] [MODULE...]
//
// The music is real 16-bit stereo: songs of the public module corpus
// rendered at 44100 Hz by i_trk (fetch the corpus with
// ../shared/corpus/fetch.sh; $QX_CORPUS_DIR/files or
// ~/.cache/qx-corpus-public/files). The PCM is encoded in memory as an AUQ
// file with auqenc's lossless encoder (its default blocks: 4096 frames, a
// key block every 8) and as FLAC with libFLAC at its default level 5. Then,
// in one run, each is decoded REPEATS times whole: the AUQ file through
// i_auq.zmx exactly as the host plays it (open, 32768-byte chunks, close),
// the FLAC stream by libFLAC's stream decoder into interleaved 16-bit PCM.
// Both outputs are checked against the input once. The best run of each
// counts; the ratio of throughputs is printed (the target is at least 0.5).
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "auq_writer.h"
#include "bench_music.h"
#include "plugin_host.h"
#include "sound_encoder.h"
#include "wav_reader.h"

namespace {

using bench::FRAME_BYTES;
using bench::now_seconds;
using bench::Pcm;
using bench::RATE;

// Encodes the music in memory and writes it to path, because the timed decoding opens the sound by
// file name. Returns false both when the encoder refuses the audio and when the file cannot be
// written.
bool encode_auq(const Pcm& pcm, const std::string& path) {
    const auqenc::WavAudio audio = bench::stereo_audio(pcm);
    auto encoder = auqenc::make_lossless_encoder();
    std::vector<auqenc::EncodedBlock> blocks;
    std::string error;
    if (!encoder->encode(audio, auqenc::uniform_plan(audio.frame_count(), 4096, 8), blocks, error)) {
        std::fprintf(stderr, "auq_lossless_bench: %s\n", error.c_str());
        return false;
    }
    auqenc::AuqFileLayout layout;
    layout.sound_info = encoder->sound_info(audio);
    const auqenc::Bytes bytes = auqenc::write_auq_file(layout, blocks);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state in which write does nothing, so this one
    // test covers the open as well.
    return static_cast<bool>(file);
}

// --- FLAC ------------------------------------------------------------------

FLAC__StreamEncoderWriteStatus flac_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                          uint32_t, uint32_t, void* client) {
    // The client pointer is the vector passed last to init_stream; the encoder delivers its output
    // in order, so appending builds the stream.
    auto* out = static_cast<std::vector<std::uint8_t>*>(client);
    out->insert(out->end(), buffer, buffer + bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Feeds the PCM to libFLAC in pieces and collects the compressed stream in flac through
// flac_write. The settings have to come before init_stream, since libFLAC rejects changes to an
// initialised encoder.
bool encode_flac(const Pcm& pcm, std::vector<std::uint8_t>& flac) {
    FLAC__StreamEncoder* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels(encoder, 2);
    FLAC__stream_encoder_set_bits_per_sample(encoder, 16);
    FLAC__stream_encoder_set_sample_rate(encoder, RATE);
    FLAC__stream_encoder_set_compression_level(encoder, 5);
    // Without a seek callback the encoder cannot go back to complete its stream header at the end,
    // so the decoder has to run to the end of the data rather than rely on a stored length.
    bool ok = FLAC__stream_encoder_init_stream(encoder, flac_write, nullptr, nullptr, nullptr, &flac) ==
              FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    const std::size_t frames = pcm.size() / FRAME_BYTES;
    std::vector<FLAC__int32> block;
    // Working in pieces keeps the widened 32-bit copy small. 10000 frames go in as 4096, 4096 and
    // 1808; empty music skips the loop and still reaches finish.
    for (std::size_t first = 0; ok && first < frames; first += 4096) {
        const std::size_t n = frames - first < 4096 ? frames - first : 4096;
        block.resize(n * 2);
        for (std::size_t i = 0; i < n * 2; ++i) {
            // Two samples per frame and two bytes per sample: with first = 4096 and i = 3 this is
            // sample 8195, at byte 16390.
            const std::uint8_t* s = &pcm[(first * 2 + i) * 2];
            // The bytes are little-endian, and the 16-bit cast restores the sign: FF FF gives
            // 65535, which becomes -1.
            block[i] = static_cast<std::int16_t>(s[0] | s[1] << 8);
        }
        // The length counts samples per channel, so it is n and not n * 2.
        ok = FLAC__stream_encoder_process_interleaved(encoder, block.data(), static_cast<uint32_t>(n));
    }
    // finish stands on the left of && so that it runs even after an earlier failure; it also
    // flushes the last partial block through flac_write.
    ok = FLAC__stream_encoder_finish(encoder) && ok;
    FLAC__stream_encoder_delete(encoder);
    return ok;
}

// State shared by the read and write callbacks during one decode_flac call. It owns neither
// vector, and at never exceeds the size of flac.
struct FlacReader {
    const std::vector<std::uint8_t>* flac;
    std::size_t at;
    Pcm* out;
};

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                        void* client) {
    // On entry *bytes is the room in buffer; on return it is the number of bytes supplied.
    auto* r = static_cast<FlacReader*>(client);
    const std::size_t left = r->flac->size() - r->at;
    if (left == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    // The last read is cut to what remains: with room for 8192 bytes, a 10000-byte stream is
    // delivered as 8192 and then 1808.
    const std::size_t n = *bytes < left ? *bytes : left;
    std::memcpy(buffer, r->flac->data() + r->at, n);
    r->at += n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus flac_decoded(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                            const FLAC__int32* const channel[], void* client) {
    // libFLAC hands over one array per channel; they are interleaved here into the byte layout of
    // the input so that main can compare the two directly. The loop writes four bytes per frame,
    // which must agree with FRAME_BYTES.
    auto* r = static_cast<FlacReader*>(client);
    const std::size_t n = frame->header.blocksize;
    const std::size_t at = r->out->size();
    r->out->resize(at + n * FRAME_BYTES);
    std::uint8_t* p = r->out->data() + at;
    for (std::size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 2; ++c) {
            // The low byte goes first: -2 is stored as FE FF.
            const FLAC__int32 s = channel[c][i];
            *p++ = static_cast<std::uint8_t>(s);
            *p++ = static_cast<std::uint8_t>(s >> 8);
        }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC refuses to initialise a decoder without an error callback. Stream errors are not
// recorded here; main's comparison with the music shows their effect in the first run.
void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

bool decode_flac(const std::vector<std::uint8_t>& flac, Pcm& out) {
    out.clear();
    FlacReader reader{&flac, 0, &out};
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    bool ok = FLAC__stream_decoder_init_stream(decoder, flac_read, nullptr, nullptr, nullptr, nullptr, flac_decoded,
                                               nullptr, flac_error, &reader) == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    ok = ok && FLAC__stream_decoder_process_until_end_of_stream(decoder);
    FLAC__stream_decoder_finish(decoder);
    FLAC__stream_decoder_delete(decoder);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = 5;
    const std::vector<std::string> songs = bench::repeats_and_songs(argc, argv, repeats);

    host::Plugin trk, auq;
    if (!bench::load_trk_and_auq(trk, auq, "auq_lossless_bench")) return 1;
    Pcm music;
    if (!bench::render_songs(trk, songs, music, "auq_lossless_bench")) return 1;
    const double music_seconds = static_cast<double>(music.size()) / (RATE * FRAME_BYTES);
    const std::string auq_path = "auq_lossless_bench.auq";
    std::vector<std::uint8_t> flac;
    if (!encode_auq(music, auq_path) || !encode_flac(music, flac)) {
        std::fprintf(stderr, "auq_lossless_bench: encoding failed\n");
        return 1;
    }
    std::ifstream auq_file(auq_path, std::ios::binary | std::ios::ate);
    const double auq_bytes = static_cast<double>(auq_file.tellg());

    double best_auq = 1e30, best_flac = 1e30;
    Pcm out;
    for (int r = 0; r < repeats; ++r) {
        double t0 = now_seconds();
        const bool auq_ok = bench::decode_auq(auq, auq_path, out);
        // The clock is read before the comparison below, so checking the output does not count as
        // decoding time.
        best_auq = std::min(best_auq, now_seconds() - t0);
        if (r == 0 && (!auq_ok || out != music)) {
            std::fprintf(stderr, "auq_lossless_bench: i_auq's output differs from the input\n");
            return 1;
        }
        t0 = now_seconds();
        const bool flac_ok = decode_flac(flac, out);
        best_flac = std::min(best_flac, now_seconds() - t0);
        if (r == 0 && (!flac_ok || out != music)) {
            std::fprintf(stderr, "auq_lossless_bench: libFLAC's output differs from the input\n");
            return 1;
        }
    }
    std::remove(auq_path.c_str());

    const double mb = static_cast<double>(music.size()) / 1e6;
    std::printf("music: %zu song(s), %.1f s of 44100 Hz 16-bit stereo (%.1f MB of PCM), best of %d runs\n",
                songs.size(), music_seconds, mb, repeats);
    std::printf("  i_auq lossless: %8.1f MB/s  %7.1f x real time  file %.1f MB (%.1f %% of PCM)\n", mb / best_auq,
                music_seconds / best_auq, auq_bytes / 1e6, 100.0 * auq_bytes / static_cast<double>(music.size()));
    std::printf("  libFLAC -5    : %8.1f MB/s  %7.1f x real time  file %.1f MB (%.1f %% of PCM)\n", mb / best_flac,
                music_seconds / best_flac, static_cast<double>(flac.size()) / 1e6,
                100.0 * static_cast<double>(flac.size()) / static_cast<double>(music.size()));
    // Throughput is the inverse of time, hence FLAC's time on top: 2 s for i_auq against 1 s for
    // FLAC gives 0.5.
    std::printf("  throughput ratio i_auq / FLAC: %.3f (target at least 0.5)\n", best_flac / best_auq);
    return 0;
}
