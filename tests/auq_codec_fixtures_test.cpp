// The independent lossless conformance files, decoded at the codec level:
// RecordFile walks the "SoundStm" records and SoundDecoder decodes each one,
// exactly as the player does, and the concatenated PCM must equal the
// expected bytes.
#include <gtest/gtest.h>

#include <string>

#include "auq_decode_support.h"
#include "test_paths.h"

namespace {

struct Fixture {
    const char* name;
    int sample_bytes;
    int channels;
};

// Index of the first differing sample, or -1.
long first_difference(const std::string& a, const std::string& b, int sample_bytes) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<long>(i / sample_bytes);
    return a.size() == b.size() ? -1 : static_cast<long>(n / sample_bytes);
}

std::string fixture(const std::string& file) {
    return test_paths::read_file(test_paths::shared("fixtures/auq/" + file));
}

class LosslessFixture : public ::testing::TestWithParam<Fixture> {};

TEST_P(LosslessFixture, DecodesBitExactly) {
    if (!test_paths::have_shared()) QX_SKIP_WITHOUT_SHARED("the shared fixtures folder is not there");
    const Fixture f = GetParam();
    const std::string name = f.name;
    const std::string auq = fixture(name + ".auq");
    const std::string expected = fixture(name + ".pcm");
    ASSERT_FALSE(auq.empty()) << name << ".auq is missing";
    ASSERT_FALSE(expected.empty()) << name << ".pcm is missing";
    const auq_test::DecodedFile decoded = auq_test::decode_auq(auq);
    ASSERT_TRUE(decoded.opened);
    ASSERT_TRUE(decoded.initialized);
    EXPECT_EQ(decoded.failed_block, 0xFFFFFFFFu) << "block " << decoded.failed_block << " failed";
    EXPECT_EQ(decoded.pcm.size(), expected.size());
    EXPECT_EQ(first_difference(decoded.pcm, expected, f.sample_bytes), -1) << "first differing sample";
    EXPECT_EQ(static_cast<std::size_t>(decoded.total_samples) * f.sample_bytes * f.channels, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Conformance, LosslessFixture,
                         ::testing::Values(Fixture{"ll8_mono_speech", 1, 1}, Fixture{"ll8_runlengths", 1, 1},
                                           Fixture{"ll16_stereo_real", 2, 2}, Fixture{"ll16_stereo_edges", 2, 2},
                                           Fixture{"ll16_tiny_blocks", 2, 2}, Fixture{"ctr_allones", 2, 1}),
                         [](const ::testing::TestParamInfo<Fixture>& param) { return std::string(param.param.name); });

TEST(LosslessFixtureTexts, TextRecordsAreRead) {
    if (!test_paths::have_shared()) QX_SKIP_WITHOUT_SHARED("the shared fixtures folder is not there");
    const auq_test::DecodedFile speech = auq_test::decode_auq(fixture("ll8_mono_speech.auq"));
    ASSERT_TRUE(speech.opened);
    EXPECT_EQ(speech.copyright, "(c) oracle test, ANSI");
    EXPECT_EQ(speech.description.rfind("UTF-16 description ", 0), 0u) << speech.description;
    // An odd trailing byte after the UTF-16 "AB"; a description of only the
    // byte order mark.
    const auq_test::DecodedFile container = auq_test::decode_auq(fixture("ctr_allones.auq"));
    ASSERT_TRUE(container.opened);
    EXPECT_EQ(container.copyright, "AB");
    EXPECT_EQ(container.description, "");
}

}  // namespace
