#include "stream_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace auqenc {

namespace {

// Frames read from the input at a time.
constexpr std::uint32_t READ_FRAMES = 1u << 16;

// The input frames from first on, read as far as end (or the end of the
// stream).
class InputWindow {
public:
    InputWindow(WavStreamReader& reader) : reader_(reader) {}

    bool fill_to(std::uint64_t end, std::string& error) {
        const std::uint32_t frame_bytes = reader_.format().frame_bytes();
        while (!at_end_ && first_ + pcm_.size() / frame_bytes < end) {
            const std::uint64_t want = std::min<std::uint64_t>(READ_FRAMES, end - first_ - pcm_.size() / frame_bytes);
            std::uint32_t got = 0;
            if (!reader_.read_frames(static_cast<std::uint32_t>(want), pcm_, &got, error)) return false;
            if (got < want) at_end_ = true;
        }
        return true;
    }
    // Forgets the frames before first.
    void drop_before(std::uint64_t first) {
        const std::size_t bytes = static_cast<std::size_t>(first - first_) * reader_.format().frame_bytes();
        pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(bytes));
        first_ = first;
    }
    std::uint64_t end() const { return first_ + pcm_.size() / reader_.format().frame_bytes(); }
    FrameWindow view() const {
        FrameWindow w;
        w.format = reader_.format();
        w.first_frame = first_;
        w.pcm = pcm_.data();
        w.frame_count = static_cast<std::uint32_t>(pcm_.size() / reader_.format().frame_bytes());
        w.reaches_end = at_end_;
        return w;
    }

private:
    WavStreamReader& reader_;
    std::uint64_t first_ = 0;
    std::vector<std::uint8_t> pcm_;
    bool at_end_ = false;
};

// The blocks of the key group from first_frame on, of at most available frames.
std::vector<PlannedBlock> group_blocks(const StreamShape& shape, std::uint64_t available) {
    std::vector<PlannedBlock> group;
    for (std::uint32_t b = 0; b < shape.key_interval && available > 0; ++b) {
        const std::uint32_t frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(shape.block_frames, available));
        group.push_back({frames, b == 0});
        available -= frames;
    }
    return group;
}

}  // namespace

bool encode_stream(SoundEncoder& encoder, WavStreamReader& reader, const StreamShape& shape, const BlockSink& sink,
                   const GroupDone& group_done, std::uint64_t* frames, std::string& error) {
    encoder.start(reader.format());
    InputWindow window(reader);
    const std::uint64_t group_frames = static_cast<std::uint64_t>(shape.block_frames) * shape.key_interval;
    std::uint64_t first = 0;
    std::vector<EncodedBlock> blocks;
    for (;;) {
        if (!window.fill_to(first + group_frames + encoder.lookahead_frames(), error)) return false;
        const std::vector<PlannedBlock> group = group_blocks(shape, window.end() - first);
        if (group.empty()) break;
        const FrameWindow view = window.view();
        blocks.clear();
        encoder.code_group(view, group.data(), group.size(), first, blocks);
        for (std::size_t b = 0; b < blocks.size(); ++b) {
            if (!sink(blocks[b], view, first, error)) return false;
            first += group[b].frames;
        }
        window.drop_before(first);
        if (!group_done(first)) {
            error = "stopped";
            return false;
        }
    }
    *frames = first;
    return true;
}

bool DecodeCheck::start(const auq::SoundInfoRecord& info, std::string& error) {
    info_ = info;
    if (decoder_.initialize(&info_) != 0) {
        error = "the decoder refuses the sound information";
        return false;
    }
    return true;
}

void DecodeCheck::compare(const std::uint8_t* decoded, const FrameWindow& input, std::uint64_t first_frame,
                          std::uint32_t frames) {
    const std::uint8_t* original = input.frame(first_frame);
    const std::size_t samples = static_cast<std::size_t>(frames) * input.format.channel_count;
    if (info_.transform_code == auq::TRANSFORM_LOSSLESS) {
        if (std::memcmp(decoded, original, samples * input.format.bits_per_sample / 8) != 0) exact_ = false;
        return;
    }
    const bool eight_bit = input.format.bits_per_sample == 8;
    for (std::size_t i = 0; i < samples; ++i) {
        const double x = eight_bit ? static_cast<std::int16_t>((original[i] - 128) * 256)
                                   : static_cast<std::int16_t>(original[2 * i] | original[2 * i + 1] << 8);
        const double y = static_cast<std::int16_t>(decoded[2 * i] | decoded[2 * i + 1] << 8);
        signal_ += x * x;
        noise_ += (x - y) * (x - y);
        if (x != y) exact_ = false;
    }
}

bool DecodeCheck::check(const EncodedBlock& block, const FrameWindow& input, std::uint64_t first_frame,
                        std::string& error) {
    std::unique_ptr<auq::StreamBlock> stream_block(
        auq::StreamBlock::create(static_cast<std::uint32_t>(block.payload.size())));
    if (!stream_block) {
        error = "out of memory";
        return false;
    }
    if (!block.payload.empty()) std::memcpy(stream_block->payload(), block.payload.data(), block.payload.size());
    stream_block->header = block.header;
    pcm_.assign(static_cast<std::size_t>(auq::block_pcm_bytes(info_, block.header.sample_count)), 0);
    context_.set_source(stream_block.get());
    if (decoder_.decode_block(context_, &stream_block->header, pcm_.data(), static_cast<std::uint32_t>(pcm_.size())) != 0) {
        error = "the new file does not decode: block at frame " + std::to_string(first_frame) + " fails";
        return false;
    }
    compare(pcm_.data(), input, first_frame, block.header.sample_count);
    return true;
}

double DecodeCheck::snr_db() const {
    if (noise_ == 0) return 200.0;
    if (signal_ == 0) return -200.0;
    return 10.0 * std::log10(signal_ / noise_);
}

}  // namespace auqenc
