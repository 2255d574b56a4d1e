// Speed of the zero-run byte stream (DecodeContext::decode_huffman_bytes)
// and of the whole codec around it, without the player and the front.
//
//   auq_entropy_bench [REPEATS] [MODULE...]
//
// The music is that of auq_lossless_bench: songs of the public module
// corpus rendered at 44100 Hz, 16-bit stereo, by i_trk (fetch the corpus
// with ../shared/corpus/fetch.sh; $QX_CORPUS_DIR/files or
// ~/.cache/qx-corpus-public/files), each cut at 240 s. It is encoded in
// memory by auqenc's encoders: lossless (4096-frame blocks, a key block
// every 8) and lossy (degree 11, joint stereo, quality 20, a key block
// every 8). Each measurement decodes every block once per run, timed in
// groups of 64 blocks (each group starts at a key block, so they are
// independent); a group's best time over REPEATS runs counts, and the
// groups' best times are added up. On a machine shared with other work this
// filters out the stretches where the decoder did not have the processor
// to itself much better than the best of whole runs:
//   - entropy: decode_huffman_bytes of each lossless block's plane bytes
//     alone (checked against the encoder's planes once);
//   - lossless codec: SoundDecoder::decode_block (entropy + running sums);
//   - lossy codec: SoundDecoder::decode_block (entropy + synthesis).
// No peer runs here: this measures where the time of auq_lossless_bench and
// auq_lossy_bench goes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_music.h"
#include "codec/decode_context.h"
#include "codec/sound_decoder.h"
#include "container/file_object.h"
#include "kernels/startup.h"
#include "lossless_encoder.h"
#include "lossy_encoder.h"
#include "plugin_host.h"
#include "sound_encoder.h"

namespace {

using bench::FRAME_BYTES;
using bench::now_seconds;
using bench::Pcm;
using bench::RATE;

constexpr std::uint32_t LOSSLESS_BLOCK_FRAMES = 4096;
constexpr std::uint32_t KEY_INTERVAL = 8;

// The encoded blocks as the player holds them.
struct EncodedStream {
    auq::SoundInfoRecord info = {};
    std::vector<std::unique_ptr<auq::StreamBlock>> blocks;
    std::uint64_t payload_bytes = 0;
};

bool encode(auqenc::SoundEncoder& encoder, const auqenc::WavAudio& audio, std::uint32_t block_frames,
            EncodedStream& stream) {
    std::vector<auqenc::EncodedBlock> blocks;
    std::string error;
    if (!encoder.encode(audio, auqenc::uniform_plan(audio.frame_count(), block_frames, KEY_INTERVAL), blocks,
                        error)) {
        std::fprintf(stderr, "auq_entropy_bench: %s\n", error.c_str());
        return false;
    }
    stream.info = encoder.sound_info(audio);
    for (const auqenc::EncodedBlock& b : blocks) {
        std::unique_ptr<auq::StreamBlock> block(auq::StreamBlock::create(static_cast<std::uint32_t>(b.payload.size())));
        if (!block) return false;
        std::copy(b.payload.begin(), b.payload.end(), block->payload());
        block->header = b.header;
        stream.payload_bytes += b.payload.size();
        stream.blocks.push_back(std::move(block));
    }
    return true;
}

constexpr std::size_t GROUP_BLOCKS = 64;  // a multiple of KEY_INTERVAL

// decode_huffman_bytes alone over blocks [first, last) of a lossless
// stream; false when a block comes up short.
bool decode_entropy(const EncodedStream& stream, std::size_t first, std::size_t last,
                    auq::FileDecodeContext& context, std::vector<std::uint8_t>& planes, std::vector<std::uint8_t>* all) {
    for (std::size_t b = first; b < last; ++b) {
        const auto& block = stream.blocks[b];
        const std::uint32_t count = block->header.sample_count * stream.info.channel_count * 2;
        if (planes.size() < count) planes.resize(count);
        block->seek(0);
        context.set_source(block.get());
        if (block->header.block_flags & auq::KEY_BLOCK) context.prepare_huffman();
        if (context.decode_huffman_bytes(planes.data(), count) != count) return false;
        if (all) all->insert(all->end(), planes.begin(), planes.begin() + count);
    }
    return true;
}

// decode_block over blocks [first, last) into one block's buffer, as the
// player does; every block's PCM is appended to all when it is given.
bool decode_codec(const EncodedStream& stream, std::size_t first, std::size_t last, auq::SoundDecoder& decoder,
                  auq::FileDecodeContext& context, Pcm& block_pcm, Pcm* all) {
    for (std::size_t b = first; b < last; ++b) {
        const auto& block = stream.blocks[b];
        const std::uint32_t bytes = block->header.sample_count * FRAME_BYTES;
        if (block_pcm.size() < bytes) block_pcm.resize(bytes);
        block->seek(0);
        context.set_source(block.get());
        if (decoder.decode_block(context, &block->header, block_pcm.data(), bytes) != 0) return false;
        if (all) all->insert(all->end(), block_pcm.begin(), block_pcm.begin() + bytes);
    }
    return true;
}

// The sum over groups of blocks of each group's best time; run(first,
// last) decodes one group. -1 when a run fails.
template <typename F>
double sum_of_best(int repeats, std::size_t blocks, F&& run) {
    std::vector<double> best((blocks + GROUP_BLOCKS - 1) / GROUP_BLOCKS, 1e30);
    for (int r = 0; r < repeats; ++r) {
        for (std::size_t g = 0; g < best.size(); ++g) {
            const std::size_t first = g * GROUP_BLOCKS;
            const double t0 = now_seconds();
            if (!run(first, std::min(blocks, first + GROUP_BLOCKS))) return -1;
            best[g] = std::min(best[g], now_seconds() - t0);
        }
    }
    double total = 0;
    for (const double t : best) total += t;
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = 5;
    const std::vector<std::string> songs = bench::repeats_and_songs(argc, argv, repeats);

    host::Plugin trk;
    if (!bench::load_plugin(trk, "i_trk")) {
        std::fprintf(stderr, "auq_entropy_bench: cannot load i_trk next to the program\n");
        return 1;
    }
    Pcm music;
    if (!bench::render_songs(trk, songs, music, "auq_entropy_bench")) return 1;
    const auqenc::WavAudio audio = bench::stereo_audio(std::move(music));
    auq::library_startup();

    EncodedStream lossless, lossy;
    {
        auto encoder = auqenc::make_lossless_encoder();
        if (!encode(*encoder, audio, LOSSLESS_BLOCK_FRAMES, lossless)) return 1;
    }
    {
        auqenc::LossyOptions options;
        options.joint_stereo = true;
        options.degree = 11;
        options.quality = 20.0;
        auto encoder = auqenc::make_lossy_encoder(options);
        if (!encode(*encoder, audio, auqenc::lossy_block_frames(options.degree), lossy)) return 1;
    }

    // Check once that the byte stream and the codec give what was encoded.
    auq::FileDecodeContext context(nullptr, auq::DECODE_BUFFER_BYTES);
    std::vector<std::uint8_t> planes, all;
    Pcm expected;
    std::uint32_t first_frame = 0;
    for (const auto& block : lossless.blocks) {
        const Pcm part = auqenc::lossless_planes(audio, first_frame, block->header.sample_count);
        expected.insert(expected.end(), part.begin(), part.end());
        first_frame += block->header.sample_count;
    }
    if (!decode_entropy(lossless, 0, lossless.blocks.size(), context, planes, &all) || all != expected) {
        std::fprintf(stderr, "auq_entropy_bench: the byte stream differs from the encoder's planes\n");
        return 1;
    }
    auq::SoundDecoder lossless_decoder, lossy_decoder;
    if (lossless_decoder.initialize(&lossless.info) != 0 || lossy_decoder.initialize(&lossy.info) != 0) {
        std::fprintf(stderr, "auq_entropy_bench: the decoder refuses the sound information\n");
        return 1;
    }
    Pcm pcm, block_pcm;
    if (!decode_codec(lossless, 0, lossless.blocks.size(), lossless_decoder, context, block_pcm, &pcm) ||
        pcm != audio.pcm) {
        std::fprintf(stderr, "auq_entropy_bench: lossless decoding differs from the input\n");
        return 1;
    }

    const double entropy = sum_of_best(repeats, lossless.blocks.size(), [&](std::size_t first, std::size_t last) {
        return decode_entropy(lossless, first, last, context, planes, nullptr);
    });
    const double lossless_codec = sum_of_best(repeats, lossless.blocks.size(), [&](std::size_t first, std::size_t last) {
        return decode_codec(lossless, first, last, lossless_decoder, context, block_pcm, nullptr);
    });
    const double lossy_codec = sum_of_best(repeats, lossy.blocks.size(), [&](std::size_t first, std::size_t last) {
        return decode_codec(lossy, first, last, lossy_decoder, context, block_pcm, nullptr);
    });
    if (entropy < 0 || lossless_codec < 0 || lossy_codec < 0) {
        std::fprintf(stderr, "auq_entropy_bench: a block failed to decode\n");
        return 1;
    }

    const double mb = static_cast<double>(audio.pcm.size()) / 1e6;
    const double seconds = static_cast<double>(audio.frame_count()) / RATE;
    std::printf("music: %zu song(s), %.1f s of 44100 Hz 16-bit stereo (%.1f MB of PCM), best of %d runs per group\n",
                songs.size(), seconds, mb, repeats);
    std::printf("  lossless stream: %.1f MB, %.2f bits per decoded byte\n", lossless.payload_bytes / 1e6,
                8.0 * static_cast<double>(lossless.payload_bytes) / static_cast<double>(audio.pcm.size()));
    std::printf("  entropy only (lossless planes): %8.1f MB/s  %6.2f ns per byte\n", mb / entropy,
                entropy * 1e9 / static_cast<double>(audio.pcm.size()));
    std::printf("  lossless codec (decode_block):  %8.1f MB/s  %7.1f x real time\n", mb / lossless_codec,
                seconds / lossless_codec);
    std::printf("  lossy stream: %.2f MB (degree 11, joint stereo, quality 20)\n", lossy.payload_bytes / 1e6);
    std::printf("  lossy codec (decode_block):     %8.1f MB/s  %7.1f x real time\n", mb / lossy_codec,
                seconds / lossy_codec);
    return 0;
}
