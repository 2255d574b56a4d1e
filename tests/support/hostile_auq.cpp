#include "hostile_auq.h"

#include <cstdio>

#include "auq_stream_builder.h"
#include "sound_encoder.h"

namespace hostile_auq {

namespace {

using auq_test::container;
using auq_test::record;
using auq_test::sound_block;

// Noise-like 16-bit stereo that the lossless code cannot squeeze much.
auqenc::WavAudio noise(std::uint32_t frames, std::uint32_t seed) {
    auqenc::WavAudio audio;
    audio.channel_count = 2;
    audio.bits_per_sample = 16;
    audio.sample_rate = RATE;
    audio.pcm.resize(static_cast<std::size_t>(frames) * FRAME_BYTES);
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
    return files;
}

}  // namespace hostile_auq
