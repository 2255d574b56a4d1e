#include "sound_encoder.h"

#include <utility>

#include "codec/sound_decoder.h"

namespace auqenc {

BlockPlan uniform_plan(std::uint32_t total_frames, std::uint32_t block_frames, std::uint32_t key_interval) {
    BlockPlan plan;
    if (block_frames == 0 || key_interval == 0) return plan;
    std::uint32_t index = 0;
    for (std::uint32_t first = 0; first < total_frames; first += block_frames, ++index) {
        const std::uint32_t left = total_frames - first;
        plan.push_back({left < block_frames ? left : block_frames, index % key_interval == 0});
        if (left <= block_frames) break;
    }
    return plan;
}

bool check_block_plan(const auq::SoundInfoRecord& info, std::uint32_t total_frames, const BlockPlan& plan,
                      std::string& error) {
    std::uint64_t frames = 0;
    for (const PlannedBlock& b : plan) {
        frames += b.frames;
        if (auq::block_pcm_bytes(info, b.frames) > auq::MAX_BLOCK_PCM_BYTES) {
            error = "a block of " + std::to_string(b.frames) + " frames decodes to more than " +
                    std::to_string(auq::MAX_BLOCK_PCM_BYTES) + " bytes";
            return false;
        }
    }
    if (frames != total_frames) {
        error = "the block plan covers " + std::to_string(frames) + " frames of " + std::to_string(total_frames);
        return false;
    }
    if (!plan.empty() && !plan.front().key) {
        error = "the first block must be a key block";
        return false;
    }
    return true;
}

void KeyGroupCoder::code_group(const PlannedBlock* group, std::size_t count, std::uint64_t first_frame,
                               const BlockCoder& code_block, std::vector<EncodedBlock>& blocks) {
    std::vector<std::vector<BitField>> fields;
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> ends;
    for (std::size_t b = 0; b < count; ++b) {
        BlockCode code = code_block(first_frame, group[b].frames);
        fields.push_back(std::move(code.fields));
        bytes.insert(bytes.end(), code.bytes.begin(), code.bytes.end());
        ends.push_back(bytes.size());
        first_frame += group[b].frames;
    }
    coder_.prepare();
    std::size_t at = 0;
    for (std::size_t b = 0; b < count; ++b) {
        BitWriter out;
        for (const BitField& f : fields[b]) out.put_bits(f.value, f.width);
        at = coder_.encode(bytes.data(), at, ends[b], bytes.size(), out);
        EncodedBlock block;
        block.header = {};
        block.header.block_flags = group[b].key ? auq::KEY_BLOCK : 0;
        block.header.sample_count = group[b].frames;
        block.payload = out.finish();
        blocks.push_back(std::move(block));
    }
}

EncoderStats KeyGroupCoder::stats() const {
    EncoderStats stats;
    stats.runs = coder_.runs();
    stats.cross_block_runs = coder_.cross_block_runs();
    stats.byte_tree_rescales = coder_.byte_tree_rescales();
    stats.run_length_tree_rescales = coder_.run_length_tree_rescales();
    stats.run_lengths_replaced = coder_.run_lengths_replaced();
    return stats;
}

void SoundEncoder::code_group(const FrameWindow& window, const PlannedBlock* group, std::size_t count,
                              std::uint64_t first_frame, std::vector<EncodedBlock>& blocks) {
    load_window(window);
    begin_group(first_frame);
    coder_.code_group(group, count, first_frame,
                      [this](std::uint64_t first, std::uint32_t frames) { return code_block(first, frames); }, blocks);
}

bool SoundEncoder::encode(const WavAudio& audio, const BlockPlan& plan, std::vector<EncodedBlock>& blocks,
                          std::string& error) {
    blocks.clear();
    coder_ = KeyGroupCoder();
    if (!accepts(audio, error)) return false;
    if (!check_block_plan(sound_info(audio), audio.frame_count(), plan, error)) return false;
    start(audio);
    FrameWindow window;
    window.format = audio;
    window.pcm = audio.pcm.data();
    window.frame_count = audio.frame_count();
    window.reaches_end = true;
    std::size_t index = 0;
    std::uint64_t first_frame = 0;
    while (index < plan.size()) {
        std::size_t group_end = index + 1;
        while (group_end < plan.size() && !plan[group_end].key) ++group_end;
        code_group(window, plan.data() + index, group_end - index, first_frame, blocks);
        for (std::size_t b = index; b < group_end; ++b) first_frame += plan[b].frames;
        index = group_end;
    }
    return true;
}

}  // namespace auqenc
