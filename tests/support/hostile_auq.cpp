#include "hostile_auq.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "auq_stream_builder.h"
#include "codec/decode_context.h"
#include "codec/sound_decoder.h"
#include "kernels/startup.h"
#include "lossy_encoder.h"
#include "sound_encoder.h"

namespace hostile_auq {

namespace {

using auq_test::container;
using auq_test::record;
using auq_test::sound_block;

// FRAMES frames of 16-bit stereo at RATE, all zero.
auqenc::WavAudio stereo16(std::uint32_t frames) {
    auqenc::WavAudio audio;
    audio.channel_count = 2;
    audio.bits_per_sample = 16;
    audio.sample_rate = RATE;
    audio.pcm.resize(static_cast<std::size_t>(frames) * FRAME_BYTES);
    return audio;
}

// Noise-like 16-bit stereo that the lossless code cannot squeeze much.
auqenc::WavAudio noise(std::uint32_t frames, std::uint32_t seed) {
    auqenc::WavAudio audio = stereo16(frames);
    std::uint32_t state = seed;
    std::int32_t level = 0;
    for (std::uint8_t& byte : audio.pcm) {
        state = state * 1664525u + 1013904223u;
        level += static_cast<std::int32_t>(state >> 28) - 8;
        byte = static_cast<std::uint8_t>(level ^ (state >> 24 & 3));
    }
    return audio;
}

struct Encoded {
    auq::SoundInfoRecord info;
    std::vector<auqenc::EncodedBlock> blocks;
    std::string pcm;
};

Encoded encode(const auqenc::WavAudio& audio, const auqenc::BlockPlan& plan) {
    Encoded out;
    auto encoder = auqenc::make_lossless_encoder();
    std::string error;
    encoder->encode(audio, plan, out.blocks, error);
    out.info = encoder->sound_info(audio);
    out.pcm.assign(audio.pcm.begin(), audio.pcm.end());
    return out;
}

std::string block_record(const auqenc::EncodedBlock& block, std::uint32_t extra_bytes = 0) {
    std::string payload(block.payload.begin(), block.payload.end());
    payload.append(extra_bytes, '\x5A');
    return sound_block(block.header.sample_count, block.header.is_key_block(), payload);
}

// One real key block of REAL_BLOCK_FRAMES frames.
Encoded one_real_block() { return encode(noise(REAL_BLOCK_FRAMES, 11), {{REAL_BLOCK_FRAMES, true}}); }

// 16-bit stereo: full-scale noise, or a near-silence of -1, 0 and 1.
auqenc::WavAudio lossy_audio(std::uint32_t frames, bool noisy, std::uint32_t seed) {
    auqenc::WavAudio audio = stereo16(frames);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < audio.pcm.size(); i += 2) {
        state = state * 1664525u + 1013904223u;
        const std::int16_t sample = noisy ? static_cast<std::int16_t>(state >> 16)
                                          : static_cast<std::int16_t>(static_cast<int>(state >> 30) - 1);
        audio.pcm[i] = static_cast<std::uint8_t>(sample & 0xFF);
        audio.pcm[i + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xFF);
    }
    return audio;
}

struct LossyBlock {
    auq::SoundInfoRecord info;
    auqenc::EncodedBlock block;  // one transform, sample_count as asked
    std::string pcm;             // what it decodes to
};

// Decodes one block from fresh models, as a key block decodes.
std::string decode_block(const auq::SoundInfoRecord& info, const auqenc::EncodedBlock& block) {
    auq::SoundDecoder decoder;
    if (decoder.initialize(&info) != 0) return {};
    const std::uint64_t bytes = auq::block_pcm_bytes(info, block.header.sample_count);
    std::vector<std::uint8_t> pcm(static_cast<std::size_t>(bytes));
    auq::MemoryFile payload(block.payload.data(), static_cast<std::uint32_t>(block.payload.size()));
    auq::FileDecodeContext context(&payload, auq::DECODE_BUFFER_BYTES);
    if (decoder.decode_block(context, &block.header, pcm.data(), static_cast<std::uint32_t>(bytes)) != 0) return {};
    return std::string(pcm.begin(), pcm.end());
}

// A whole transform of degree `degree` coded as a key block, cut to frames.
LossyBlock lossy_transform(std::uint32_t degree, bool noisy, std::uint32_t frames) {
    auq::library_startup();
    auqenc::LossyOptions options;
    options.degree = degree;
    options.quality = noisy ? 100.0 : 50.0;
    auto encoder = auqenc::make_lossy_encoder(options);
    const std::uint32_t length = 1u << degree;
    const auqenc::WavAudio audio = lossy_audio(length, noisy, 7);
    std::vector<auqenc::EncodedBlock> blocks;
    std::string error;
    encoder->encode(audio, {{length, true}}, blocks, error);
    LossyBlock out;
    out.info = encoder->sound_info(audio);
    out.block = blocks.at(0);
    out.block.header.sample_count = frames;
    out.info.total_samples = frames;
    out.pcm = decode_block(out.info, out.block);
    return out;
}

// The payload padded with filler to the most a decode of the block reads.
void pad_to_input_bound(const auq::SoundInfoRecord& info, auqenc::EncodedBlock& block) {
    const std::uint32_t bound = auq::block_input_bound(info, block.header.sample_count);
    if (block.payload.size() < bound) block.payload.resize(bound, 0x5A);
}

std::string repeated(const std::string& unit, std::uint64_t count) {
    std::string out;
    out.reserve(unit.size() * count);
    for (std::uint64_t i = 0; i < count; ++i) out += unit;
    return out;
}

}  // namespace

HostileFile junk_before_only_block(std::uint64_t junk_bytes) {
    const Encoded real = one_real_block();
    const std::string junk = repeated(record("Padding ", ""), junk_bytes / EMPTY_RECORD_BYTES);
    return {container(real.info, junk + block_record(real.blocks[0])), real.pcm};
}

HostileFile junk_after_only_block(std::uint64_t junk_bytes) {
    const Encoded real = one_real_block();
    const std::string junk = repeated(record("Padding ", ""), junk_bytes / EMPTY_RECORD_BYTES);
    return {container(real.info, block_record(real.blocks[0]) + junk), real.pcm};
}

HostileFile zero_blocks_before_real(std::uint32_t zero_blocks) {
    const Encoded real = one_real_block();
    const std::string zeros = repeated(sound_block(0, true, ""), zero_blocks);
    return {container(real.info, zeros + block_record(real.blocks[0])), real.pcm};
}

HostileFile real_then_zero_blocks(std::uint32_t zero_blocks) {
    const Encoded real = one_real_block();
    const std::string zeros = repeated(sound_block(0, false, ""), zero_blocks);
    return {container(real.info, block_record(real.blocks[0]) + zeros), real.pcm};
}

HostileFile oversized_payload(std::uint32_t extra_bytes) {
    const Encoded real = one_real_block();
    return {container(real.info, block_record(real.blocks[0], extra_bytes)), real.pcm};
}

HostileFile small_blocks(std::uint32_t block_frames, std::uint32_t total_frames, std::uint32_t key_interval) {
    const Encoded encoded = encode(noise(total_frames, 5), auqenc::uniform_plan(total_frames, block_frames, key_interval));
    std::string blocks;
    for (const auqenc::EncodedBlock& block : encoded.blocks) blocks += block_record(block);
    return {container(encoded.info, blocks), encoded.pcm};
}

HostileFile mixed_stretches(std::uint32_t records) {
    const Encoded real =
        encode(noise(3 * REAL_BLOCK_FRAMES, 13),
               {{REAL_BLOCK_FRAMES, true}, {REAL_BLOCK_FRAMES, false}, {REAL_BLOCK_FRAMES, false}});
    const std::string stream = repeated(sound_block(0, true, ""), records) + block_record(real.blocks[0]) +
                               repeated(record("Padding ", ""), records) + block_record(real.blocks[1]) +
                               block_record(real.blocks[2]) + repeated(sound_block(0, false, ""), records);
    return {container(real.info, stream), real.pcm};
}

HostileFile short_lossy_block_repeated() {
    LossyBlock one = lossy_transform(12, true, 1);
    pad_to_input_bound(one.info, one.block);
    return {container(one.info, block_record(one.block)), one.pcm, true};
}

HostileFile tiny_lossy_blocks(std::uint32_t degree, std::uint32_t blocks, bool noisy, std::uint32_t frames) {
    LossyBlock one = lossy_transform(degree, noisy, frames);
    one.info.total_samples = blocks * frames;
    return {container(one.info, repeated(block_record(one.block), blocks)), repeated(one.pcm, blocks), true};
}

HostileFile padded_lossy_blocks(std::uint32_t blocks) {
    LossyBlock one = lossy_transform(12, true, 1);
    pad_to_input_bound(one.info, one.block);
    one.info.total_samples = blocks;
    return {container(one.info, repeated(block_record(one.block), blocks)), repeated(one.pcm, blocks), true};
}

HostileFile lossy_with_short_last_block(std::uint32_t degree, std::uint32_t blocks, std::uint32_t last_frames) {
    auq::library_startup();
    auqenc::LossyOptions options;
    options.degree = degree;
    auto encoder = auqenc::make_lossy_encoder(options);
    const std::uint32_t length = 1u << degree;
    const std::uint32_t frames = blocks * length + last_frames;
    const auqenc::WavAudio audio = lossy_audio(frames, true, 9);
    std::vector<auqenc::EncodedBlock> coded;
    std::string error;
    encoder->encode(audio, auqenc::uniform_plan(frames, length, 4), coded, error);
    const auq::SoundInfoRecord info = encoder->sound_info(audio);
    std::string records;
    for (const auqenc::EncodedBlock& block : coded) records += block_record(block);
    const std::string file = container(info, records);
    // What the codec makes of it, block after block through one decoder.
    auq::SoundDecoder decoder;
    decoder.initialize(&info);
    auq::FileDecodeContext context(nullptr, auq::DECODE_BUFFER_BYTES);
    std::string pcm;
    for (const auqenc::EncodedBlock& block : coded) {
        std::vector<std::uint8_t> out(static_cast<std::size_t>(auq::block_pcm_bytes(info, block.header.sample_count)));
        auq::MemoryFile payload(block.payload.data(), static_cast<std::uint32_t>(block.payload.size()));
        context.set_source(&payload);
        decoder.decode_block(context, &block.header, out.data(), static_cast<std::uint32_t>(out.size()));
        context.set_source(nullptr);
        pcm.append(out.begin(), out.end());
    }
    return {file, pcm};
}

// A container whose "Stream  " record (the last) reaches the end of the
// file, whatever follows stream.
std::string container_to_the_end(const auq::SoundInfoRecord& info, const std::string& stream) {
    std::string file = container(info, stream);
    const std::size_t stream_length_field = file.size() - stream.size() - 8;
    for (int i = 0; i < 8; ++i) file[stream_length_field + i] = '\xFF';
    return file;
}

std::string mebibytes(std::uint64_t length) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f MiB", static_cast<double>(length) / (1 << 20));
    return text;
}

LongFile block_then_zeros(std::uint64_t length) {
    const Encoded real = one_real_block();
    return {"auq one block, then zeros to " + mebibytes(length), "auq",
            container_to_the_end(real.info, block_record(real.blocks[0])), length, real.pcm};
}

LongFile stream_of_zeros(std::uint64_t length) {
    const Encoded real = one_real_block();
    return {"auq stream of zeros to " + mebibytes(length), "auq", container_to_the_end(real.info, ""), length, ""};
}

LongFile zeros_after_the_file_header(std::uint64_t length) {
    const Encoded real = one_real_block();
    return {"auq file header, then zeros to " + mebibytes(length), "auq", container(real.info, "").substr(0, 64), length,
            ""};
}

bool write_long_file(const std::string& path, const std::string& head, std::uint64_t length) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(head.data(), static_cast<std::streamsize>(head.size()));
        if (!out) return false;
    }
    std::error_code error;
    if (length > head.size()) std::filesystem::resize_file(path, length, error);
    return !error;
}

std::vector<LongFile> long_auq_files() {
    const std::uint64_t gib = std::uint64_t{1} << 30;
    return {block_then_zeros(gib), stream_of_zeros(gib), zeros_after_the_file_header(gib)};
}

std::vector<NamedFile> hostile_auq_files(std::uint32_t scale) {
    if (scale == 0) scale = 1;
    auto mb = [scale](double megabytes) { return static_cast<std::uint64_t>(megabytes * 1e6 / scale); };
    auto named = [](const char* format, double value) {
        char text[96];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    std::vector<NamedFile> files;
    for (double junk : {1.6, 16.0, 64.0})
        files.push_back({named("auq junk %g MB before the only block", junk / scale), junk_before_only_block(mb(junk))});
    const std::uint32_t zeros_before = 1000000 / scale;
    const std::uint32_t zeros_after = 100000 / scale;
    files.push_back({named("auq %.0f zero-frame key blocks, then one block", zeros_before), zero_blocks_before_real(zeros_before)});
    files.push_back({named("auq one block, then %.0f zero-frame blocks", zeros_after), real_then_zero_blocks(zeros_after)});
    files.push_back({named("auq one block with %g MB of payload", 134.0 / scale),
                     oversized_payload(static_cast<std::uint32_t>(mb(134)))});
    const double seconds = 30.0 / scale;
    const std::uint32_t frames = static_cast<std::uint32_t>(seconds * RATE);
    files.push_back({named("auq 64-frame blocks, %g s", seconds), small_blocks(64, frames)});
    // The most blocks a chunk can take: 8192 blocks of one frame.
    files.push_back({named("auq 1-frame blocks, %g s", seconds / 10), small_blocks(1, frames / 10)});
    files.push_back({named("auq 4096-frame blocks, %g s (same music)", seconds), small_blocks(4096, frames)});
    files.push_back({"auq one 1-frame lossy block, payload padded", short_lossy_block_repeated()});
    const std::uint32_t tiny = 8192 / scale ? 8192 / scale : 1;
    files.push_back({named("auq %.0f 1-frame lossy key blocks, degree 12", tiny), tiny_lossy_blocks(12, tiny, false)});
    files.push_back({named("auq %.0f 1-frame lossy key blocks, degree 12, noise", tiny / 8 ? tiny / 8 : 1),
                     tiny_lossy_blocks(12, tiny / 8 ? tiny / 8 : 1, true)});
    files.push_back({named("auq %.0f 1-frame lossy key blocks, degree 8", tiny), tiny_lossy_blocks(8, tiny, false)});
    files.push_back({named("auq %.0f 1-frame lossy blocks, payloads padded", tiny / 128 ? tiny / 128 : 1),
                     padded_lossy_blocks(tiny / 128 ? tiny / 128 : 1)});
    files.push_back({named("auq lossy, %g transforms of degree 12 and a 1-frame last block", 40.0),
                     lossy_with_short_last_block(12, 40, 1)});
    return files;
}

}  // namespace hostile_auq
