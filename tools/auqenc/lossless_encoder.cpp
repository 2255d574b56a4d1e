#include "lossless_encoder.h"

#include "codec/sound_decoder.h"

namespace auqenc {

namespace {

void differences_8_bit(const FrameWindow& window, std::uint64_t first, std::uint32_t frames, std::uint8_t* planes) {
    const std::uint32_t channels = window.format.channel_count;
    const std::uint8_t* pcm = window.frame(first);
    for (std::uint32_t c = 0; c < channels; ++c) {
        std::uint8_t previous = 0;
        for (std::uint32_t j = 0; j < frames; ++j) {
            const std::uint8_t s = pcm[static_cast<std::size_t>(j) * channels + c];
            planes[static_cast<std::size_t>(c) * frames + j] = static_cast<std::uint8_t>(s - previous);
            previous = s;
        }
    }
}

void second_differences_16_bit(const FrameWindow& window, std::uint64_t first, std::uint32_t frames,
                               std::uint8_t* planes) {
    const std::uint32_t channels = window.format.channel_count;
    const std::uint8_t* pcm = window.frame(first);
    for (std::uint32_t c = 0; c < channels; ++c) {
        std::uint8_t* high = planes + static_cast<std::size_t>(c) * 2 * frames;
        std::uint8_t* low = high + frames;
        std::uint16_t s1 = 0;  // s[j - 1]
        std::uint16_t s2 = 0;  // s[j - 2]
        for (std::uint32_t j = 0; j < frames; ++j) {
            const std::size_t at = (static_cast<std::size_t>(j) * channels + c) * 2;
            const std::uint16_t s = static_cast<std::uint16_t>(pcm[at] | pcm[at + 1] << 8);
            const std::uint16_t e = static_cast<std::uint16_t>(s - 2 * s1 + s2);
            const std::uint8_t l = static_cast<std::uint8_t>(e);
            low[j] = l;
            high[j] = static_cast<std::uint8_t>((e >> 8) ^ (l >= 0x80 ? 0xFF : 0x00));
            s2 = s1;
            s1 = s;
        }
    }
}

class LosslessEncoder : public SoundEncoder {
public:
    auq::SoundInfoRecord sound_info(const PcmFormat& format, std::uint32_t total_frames) const override {
        auq::SoundInfoRecord info = {};
        info.transform_code = auq::TRANSFORM_LOSSLESS;
        info.architecture_code = auq::ARCHITECTURE_LOSSLESS;
        info.channel_count = format.channel_count;
        info.sample_rate = format.sample_rate;
        info.total_samples = total_frames;
        info.bits_per_sample = format.bits_per_sample;
        return info;
    }
    bool accepts(const PcmFormat&, std::string&) const override { return true; }
    void start(const PcmFormat&) override {}

protected:
    void load_window(const FrameWindow& window) override { window_ = window; }
    BlockCode code_block(std::uint64_t first_frame, std::uint32_t frames) override {
        return BlockCode{{}, lossless_planes(window_, first_frame, frames)};
    }

private:
    FrameWindow window_;
};

}  // namespace

std::vector<std::uint8_t> lossless_planes(const FrameWindow& window, std::uint64_t first, std::uint32_t frames) {
    const std::size_t bytes_per_sample = window.format.bits_per_sample == 8 ? 1 : 2;
    std::vector<std::uint8_t> planes(static_cast<std::size_t>(frames) * window.format.channel_count * bytes_per_sample);
    if (bytes_per_sample == 1)
        differences_8_bit(window, first, frames, planes.data());
    else
        second_differences_16_bit(window, first, frames, planes.data());
    return planes;
}

std::vector<std::uint8_t> lossless_planes(const WavAudio& audio, std::uint32_t first, std::uint32_t frames) {
    FrameWindow window;
    window.format = audio;
    window.pcm = audio.pcm.data();
    window.frame_count = audio.frame_count();
    window.reaches_end = true;
    return lossless_planes(window, first, frames);
}

std::unique_ptr<SoundEncoder> make_lossless_encoder() { return std::make_unique<LosslessEncoder>(); }

}  // namespace auqenc
