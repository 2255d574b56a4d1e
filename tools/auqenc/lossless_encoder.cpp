#include "lossless_encoder.h"

#include "codec/sound_decoder.h"

namespace auqenc {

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
        if (!check_block_plan(sound_info(audio), audio.frame_count(), plan, error)) return false;
        stats_ = encode_key_groups(
            plan,
            [&](std::uint32_t first_frame, std::uint32_t frames) {
                return BlockCode{{}, lossless_planes(audio, first_frame, frames)};
            },
            blocks);
        return true;
    }
};

}  // namespace

std::unique_ptr<SoundEncoder> make_lossless_encoder() { return std::make_unique<LosslessEncoder>(); }

}  // namespace auqenc
