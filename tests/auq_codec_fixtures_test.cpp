// The independent lossless conformance files, decoded at the codec level:
// RecordFile walks the "SoundStm" records and SoundDecoder decodes each one,
// exactly as the player does, and the concatenated PCM must equal the
// expected bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/decode_context.h"
#include "codec/sound_decoder.h"
#include "container/file_object.h"
#include "container/record_file.h"
#include "test_paths.h"

namespace {

struct Decoded {
    bool opened = false;
    bool initialized = false;
    std::uint32_t blocks = 0;
    std::uint32_t failed_block = 0xFFFFFFFFu;  // index of the first failing block
    std::string pcm;
};

Decoded decode_file(const std::string& bytes) {
    Decoded result;
    auq::MemoryFile file(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    auq::RecordFile records;
    result.opened = records.open(&file);
    if (!result.opened) return result;
    auq::SoundDecoder decoder;
    const auq::SoundInfoRecord info = records.sound_info();
    result.initialized = decoder.initialize(&info) == 0;
    if (!result.initialized) return result;
    auq::FileDecodeContext context(nullptr, 65536);
    while (records.descend("SoundStm")) {
        const std::uint32_t record_bytes = records.length();
        std::uint8_t head[8] = {};
        const std::uint32_t got = records.read(head, 8);
        const std::uint32_t payload_bytes = record_bytes >= 8 ? record_bytes - 8 : 0;
        std::unique_ptr<auq::StreamBlock> block(auq::StreamBlock::create(payload_bytes));
        if (!block) break;
        records.read(block->payload(), payload_bytes);
        records.ascend();
        if (got < 8) continue;
        block->header = auq::StreamBlockHeader::from_bytes(head);
        const std::uint64_t pcm_bytes = auq::block_pcm_bytes(info, block->header.sample_count);
        std::vector<std::uint8_t> pcm(static_cast<std::size_t>(pcm_bytes));
        context.set_source(block.get());
        if (decoder.decode_block(context, &block->header, pcm.data(), static_cast<std::uint32_t>(pcm_bytes)) != 0) {
            result.failed_block = result.blocks;
            break;
        }
        result.pcm.append(reinterpret_cast<const char*>(pcm.data()), pcm.size());
        ++result.blocks;
    }
    return result;
}

// Index of the first differing sample, or -1.
long first_difference(const std::string& a, const std::string& b, int sample_bytes) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<long>(i / sample_bytes);
    return a.size() == b.size() ? -1 : static_cast<long>(n / sample_bytes);
}

class LosslessFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(LosslessFixture, DecodesBitExactly) {
    if (!test_paths::have_shared()) GTEST_SKIP() << "the shared fixtures folder is not there";
    const std::string name = GetParam();
    const std::string auq = test_paths::read_file(test_paths::shared("fixtures/auq/" + name + ".auq"));
    const std::string expected = test_paths::read_file(test_paths::shared("fixtures/auq/" + name + ".pcm"));
    ASSERT_FALSE(auq.empty()) << name << ".auq is missing";
    ASSERT_FALSE(expected.empty()) << name << ".pcm is missing";
    const Decoded decoded = decode_file(auq);
    ASSERT_TRUE(decoded.opened);
    ASSERT_TRUE(decoded.initialized);
    EXPECT_EQ(decoded.failed_block, 0xFFFFFFFFu) << "block " << decoded.failed_block << " failed";
    const int sample_bytes = name.rfind("ll8", 0) == 0 ? 1 : 2;
    EXPECT_EQ(decoded.pcm.size(), expected.size());
    EXPECT_EQ(first_difference(decoded.pcm, expected, sample_bytes), -1) << "first differing sample";
}

INSTANTIATE_TEST_SUITE_P(Conformance, LosslessFixture,
                         ::testing::Values("ll8_mono_speech", "ll8_runlengths", "ll16_stereo_real",
                                           "ll16_stereo_edges", "ll16_tiny_blocks", "ctr_allones"));

}  // namespace
