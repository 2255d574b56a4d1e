#include "lossless_encoder.h"

#include "byte_stream_encoder.h"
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

std::vector<std::uint8_t> lossless_planes(const WavAudio& audio, std::uint32_t first, std::uint32_t frames) {
    const std::uint32_t channels = audio.channel_count;
    std::vector<std::uint8_t> planes;
    if (audio.bits_per_sample == 8) {
        planes.resize(static_cast<std::size_t>(frames) * channels);
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::uint8_t previous = 0;
            for (std::uint32_t j = 0; j < frames; ++j) {
                const std::uint8_t s = audio.pcm[(static_cast<std::size_t>(first) + j) * channels + c];
                planes[static_cast<std::size_t>(c) * frames + j] = static_cast<std::uint8_t>(s - previous);
                previous = s;
            }
        }
        return planes;
    }
    planes.resize(static_cast<std::size_t>(frames) * channels * 2);
    for (std::uint32_t c = 0; c < channels; ++c) {
        std::uint8_t* high = planes.data() + static_cast<std::size_t>(c) * 2 * frames;
        std::uint8_t* low = high + frames;
        std::uint16_t s1 = 0;  // s[j - 1]
        std::uint16_t s2 = 0;  // s[j - 2]
        for (std::uint32_t j = 0; j < frames; ++j) {
            const std::size_t at = ((static_cast<std::size_t>(first) + j) * channels + c) * 2;
            const std::uint16_t s = static_cast<std::uint16_t>(audio.pcm[at] | audio.pcm[at + 1] << 8);
            const std::uint16_t e = static_cast<std::uint16_t>(s - 2 * s1 + s2);
            const std::uint8_t l = static_cast<std::uint8_t>(e);
            low[j] = l;
            high[j] = static_cast<std::uint8_t>((e >> 8) ^ (l >= 0x80 ? 0xFF : 0x00));
            s2 = s1;
            s1 = s;
        }
    }
    return planes;
}

namespace {

class LosslessEncoder : public SoundEncoder {
public:
    auq::SoundInfoRecord sound_info(const WavAudio& audio) const override {
        auq::SoundInfoRecord info = {};
        info.transform_code = auq::TRANSFORM_LOSSLESS;
        info.architecture_code = auq::ARCHITECTURE_LOSSLESS;
        info.channel_count = audio.channel_count;
        info.sample_rate = audio.sample_rate;
        info.total_samples = audio.frame_count();
        info.bits_per_sample = audio.bits_per_sample;
        return info;
    }

    bool encode(const WavAudio& audio, const BlockPlan& plan, std::vector<EncodedBlock>& blocks,
                std::string& error) override {
        blocks.clear();
        const auq::SoundInfoRecord info = sound_info(audio);
        std::uint64_t frames = 0;
        for (const PlannedBlock& b : plan) {
            frames += b.frames;
            if (auq::block_pcm_bytes(info, b.frames) > auq::MAX_BLOCK_PCM_BYTES) {
                error = "a block of " + std::to_string(b.frames) + " frames decodes to more than " +
                        std::to_string(auq::MAX_BLOCK_PCM_BYTES) + " bytes";
                return false;
            }
        }
        if (frames != audio.frame_count()) {
            error = "the block plan covers " + std::to_string(frames) + " frames of " +
                    std::to_string(audio.frame_count());
            return false;
        }
        if (!plan.empty() && !plan.front().key) {
            error = "the first block must be a key block";
            return false;
        }
        // Zero runs may run on into the blocks that follow up to the next
        // key block, which restarts the models and drops owed zeros; so
        // each stretch from one key block to the next is coded as one byte
        // sequence, cut where the blocks end.
        ByteStreamEncoder coder;
        std::size_t index = 0;
        std::uint32_t first_frame = 0;
        while (index < plan.size()) {
            std::size_t group_end = index + 1;
            while (group_end < plan.size() && !plan[group_end].key) ++group_end;
            std::vector<std::uint8_t> bytes;
            std::vector<std::size_t> ends;
            for (std::size_t b = index; b < group_end; ++b) {
                const std::vector<std::uint8_t> planes = lossless_planes(audio, first_frame, plan[b].frames);
                bytes.insert(bytes.end(), planes.begin(), planes.end());
                ends.push_back(bytes.size());
                first_frame += plan[b].frames;
            }
            coder.prepare();
            std::size_t at = 0;
            for (std::size_t b = index; b < group_end; ++b) {
                BitWriter out;
                at = coder.encode(bytes.data(), at, ends[b - index], bytes.size(), out);
                EncodedBlock block;
                block.header = {};
                block.header.block_flags = plan[b].key ? auq::KEY_BLOCK : 0;
                block.header.sample_count = plan[b].frames;
                block.payload = out.finish();
                blocks.push_back(std::move(block));
            }
            index = group_end;
        }
        stats_.runs = coder.runs();
        stats_.cross_block_runs = coder.cross_block_runs();
        return true;
    }
};

}  // namespace

std::unique_ptr<SoundEncoder> make_lossless_encoder() { return std::make_unique<LosslessEncoder>(); }

}  // namespace auqenc
