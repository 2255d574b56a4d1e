// The lossy path: the sub-block arithmetic, the synthesis procedures, hand-
// made blocks that exercise the side-information rules and the decisions
// for input the format leaves open, and the independent conformance files
// decoded through the plug-in with each kernel variant.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "byte_stream_encoder.h"
#include "codec/decode_context.h"
#include "codec/lossy_decoder.h"
#include "codec/sound_decoder.h"
#include "container/file_object.h"
#include "kernels/dct.h"
#include "kernels/startup.h"
#include "plugin_pcm.h"
#include "test_paths.h"
#include "sound_info_records.h"

using namespace auq;

namespace {

// Weight code from six band exponents and an emphasis code.
std::uint32_t weight_code(const std::uint32_t (&e)[6], std::uint32_t emphasis) {
    std::uint32_t a = emphasis << 30;
    for (int p = 0; p < 6; ++p) a |= e[p] << (5 * p);
    return a;
}
const std::uint32_t FLAT_EXPONENTS[6] = {15, 15, 15, 15, 15, 15};

class Lossy : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = processor_features;
        library_startup();
    }
    void TearDown() override { processor_features = saved_; }

private:
    std::uint32_t saved_ = 0;
};

// ---- sub-block arithmetic ----

TEST_F(Lossy, BandMidpoints) {
    const struct {
        int m;
        std::int32_t midpoints[BAND_COUNT];
    } cases[] = {
        {6, {0, 1, 3, 6, 12, 24, 48}},
        {8, {2, 6, 12, 24, 48, 96, 192}},
        {10, {8, 24, 48, 96, 192, 384, 768}},
    };
    for (const auto& c : cases) {
        std::int32_t got[BAND_COUNT];
        compute_band_midpoints(c.m, got);
        EXPECT_TRUE(std::equal(got, got + BAND_COUNT, c.midpoints)) << "degree " << c.m;
    }
    // The decoder's own operation, as the lossy path calls it.
    SoundDecoder decoder;
    const SoundInfoRecord info = auq_test::lossy_info(TRANSFORM_LOSSY_CHANNELS, 1, 10);
    ASSERT_EQ(decoder.initialize(&info), 0);
    decoder.set_transform_degree(8);
    EXPECT_TRUE(std::equal(decoder.lossy().band_midpoints, decoder.lossy().band_midpoints + BAND_COUNT,
                           cases[1].midpoints));
    EXPECT_EQ(decoder.lossy().transform_length, 256u);
    EXPECT_EQ(decoder.lossy().current_degree, 8u);
}

std::vector<std::int32_t> ramp(std::uint32_t s) {
    std::vector<std::int32_t> c(s);
    for (std::uint32_t i = 0; i < s; ++i) c[i] = static_cast<std::int32_t>(i % 97) * 37 - 1500;
    return c;
}

struct Dequantized {
    std::vector<float> values;
};

std::vector<float> dequantized(int m, std::uint32_t a, std::uint32_t b, const std::vector<std::int32_t>& c) {
    const std::uint32_t s = 1u << m;
    std::int32_t midpoints[BAND_COUNT];
    compute_band_midpoints(m, midpoints);
    std::vector<float> out(s), weights(s);
    dequantize(out.data(), c.data(), s, a, b, midpoints, weights.data());
    return out;
}

// All exponents 15, emphasis 0 and B = 1: weight 1.0 everywhere, so every
// coefficient is multiplied by √(2/S) alone.
TEST_F(Lossy, FlatCodesDequantizeToTheBareNormalisation) {
    for (int m : {6, 10, 12}) {
        const std::uint32_t s = 1u << m;
        const std::vector<std::int32_t> c = ramp(s);
        const std::vector<float> out = dequantized(m, weight_code(FLAT_EXPONENTS, 0), 1, c);
        const double r = std::sqrt(2.0 / s);
        for (std::uint32_t i = 0; i < s; ++i)
            ASSERT_EQ(out[i], static_cast<float>(r * c[i])) << "S = " << s << ", coefficient " << i;
    }
}

// Every coefficient with index 15 mod 16 is divided by (f+2)/2, the others
// are not; the last one is √(2/S) whatever the codes.
TEST_F(Lossy, EmphasisFallsOnEverySixteenthCoefficient) {
    const int m = 8;
    const std::uint32_t s = 1u << m;
    const std::uint32_t exponents[6] = {3, 9, 12, 20, 26, 31};
    const std::vector<std::int32_t> c = ramp(s);
    const std::vector<float> plain = dequantized(m, weight_code(exponents, 0), 77, c);
    for (std::uint32_t f = 1; f <= 3; ++f) {
        const std::vector<float> emphasised = dequantized(m, weight_code(exponents, f), 77, c);
        const double factor = (f + 2) / 2.0;
        for (std::uint32_t i = 0; i + 1 < s; ++i) {
            if (i % 16 == 15)
                ASSERT_NEAR(emphasised[i], plain[i] / factor, std::fabs(plain[i]) * 1e-6) << "f " << f << ", " << i;
            else
                ASSERT_EQ(emphasised[i], plain[i]) << "f " << f << ", coefficient " << i;
        }
        EXPECT_EQ(emphasised[s - 1], static_cast<float>(std::sqrt(2.0 / s) * c[s - 1]));
    }
}

// At degree 6 no coefficient lies before M0 = 0 and the coefficients from
// M6 = 48 on have weight 1.0; the first one and the one at M5 = 24 take
// their bands' weights, and between M5 and M6 the curve climbs to 1.0.
TEST_F(Lossy, WeightCurveAtTheSmallestDegree) {
    const int m = 6;
    const std::uint32_t exponents[6] = {31, 31, 31, 31, 31, 31};  // weights 1/256
    const std::vector<std::int32_t> c = ramp(64);
    const std::uint32_t b = 5;
    const std::vector<float> out = dequantized(m, weight_code(exponents, 0), b, c);
    const double g = std::sqrt(2.0 / 64) * b;
    EXPECT_EQ(out[0], static_cast<float>(256.0 * g * c[0]));
    EXPECT_EQ(out[24], static_cast<float>(256.0 * g * c[24]));
    const double w47 = 1.0 / (1.0 / 256 + (1.0 - 1.0 / 256) * 23.0 / 24.0);
    EXPECT_NEAR(out[47], g * c[47] * w47, std::fabs(out[47]) * 1e-6);
    for (std::uint32_t i = 48; i < 63; ++i) ASSERT_EQ(out[i], static_cast<float>(g * c[i])) << i;
}

// Decided here: B = 0 would give the last coefficient 1/0 × 0; it keeps the
// factor √(2/S) it has for every other B, the rest are 0, all finite.
TEST_F(Lossy, ScaleCodeZeroStaysFinite) {
    const int m = 7;
    const std::vector<std::int32_t> c = ramp(128);
    const std::vector<float> out = dequantized(m, weight_code(FLAT_EXPONENTS, 3), 0, c);
    for (std::uint32_t i = 0; i + 1 < 128; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_EQ(out[127], static_cast<float>(std::sqrt(2.0 / 128) * c[127]));
    std::int32_t midpoints[BAND_COUNT];
    compute_band_midpoints(m, midpoints);
    std::vector<double> factors(128);
    std::vector<float> weights(128);
    dequantization_factors(factors.data(), weights.data(), 128, weight_code(FLAT_EXPONENTS, 3), 0, midpoints);
    EXPECT_EQ(factors[127], std::sqrt(2.0 / 128));
}

// The cascade touches only odd indices, keeps the energy (each step is a
// rotation), and the encoder's forward cascade undoes it.
TEST_F(Lossy, RotationCascadeIsAnOddIndexRotationThatTheForwardOneUndoes) {
    for (int m = MIN_SUB_BLOCK_DEGREE; m <= MAX_SUB_BLOCK_DEGREE; ++m) {
        const std::uint32_t s = 1u << m;
        RotationTable table;
        build_rotation_table(m, &table);
        std::vector<float> v(s);
        for (std::uint32_t i = 0; i < s; ++i) v[i] = std::sin(0.37f * i) * 100.0f + (i % 5);
        std::vector<float> w = v;
        apply_inverse_rotation(w.data(), table, m);
        double before = 0, after = 0;
        std::uint32_t changed = 0;
        for (std::uint32_t i = 0; i < s; ++i) {
            if (i % 2 == 0) {
                ASSERT_EQ(w[i], v[i]) << "even index " << i << " at S = " << s;
            }
            if (w[i] != v[i]) ++changed;
            before += double(v[i]) * v[i];
            after += double(w[i]) * w[i];
        }
        EXPECT_GT(changed, s / 4) << "S = " << s;
        EXPECT_NEAR(after, before, before * 1e-5) << "S = " << s;
        apply_forward_rotation(w.data(), table, m);
        for (std::uint32_t i = 0; i < s; ++i) ASSERT_NEAR(w[i], v[i], 1e-3) << "S = " << s << ", " << i;
    }
}

// ---- synthesis procedures ----

// A decoder with one block's worth of codes and coefficients of our own.
struct Bench {
    explicit Bench(std::uint32_t code, std::uint32_t channels, std::uint32_t degree) {
        const SoundInfoRecord info = auq_test::lossy_info(code, channels, degree);
        EXPECT_EQ(decoder.initialize(info), 0);
    }
    void load(const std::vector<std::int32_t>& c, const std::vector<std::uint32_t>& weights,
              const std::vector<std::uint32_t>& scales, const std::vector<std::uint8_t>& rotations = {}) {
        coefficients = c;
        weight_codes = weights;
        scale_codes = scales;
        rotation_codes = rotations;
        rewind();
    }
    void rewind() {
        decoder.coefficient_cursor = coefficients.data();
        decoder.weight_cursor = weight_codes.data();
        decoder.scale_cursor = scale_codes.data();
        decoder.rotation_cursor = rotation_codes.data();
        decoder.current_history = decoder.lap_history;
    }
    LossyDecoder decoder;
    std::vector<std::int32_t> coefficients;
    std::vector<std::uint32_t> weight_codes, scale_codes;
    std::vector<std::uint8_t> rotation_codes;
};

// Opening a run fills the history with the rotated odd values b_k at 2k and
// zeros at 2k+1; closing it at once with the same codes and coefficients
// gives the combined vector 0 at every even index and 2·b_k at 2k+1.
TEST_F(Lossy, BeginRunThenEndRun) {
    for (std::uint32_t variant : {0u, FEATURE_SSE}) {
        processor_features = variant;
        Bench bench(TRANSFORM_LOSSY_CHANNELS, 1, 9);
        bench.decoder.set_transform_degree(9);
        const std::uint32_t s = 512;
        const std::uint32_t exponents[6] = {10, 12, 14, 16, 18, 20};
        std::vector<std::int32_t> c(s / 2);
        for (std::uint32_t k = 0; k < s / 2; ++k) c[k] = static_cast<std::int32_t>(k * 7 % 41) - 20;
        bench.load(c, {weight_code(exponents, 2)}, {40});
        bench.decoder.begin_run();
        const float* h = bench.decoder.lap_history;
        std::vector<float> b(s / 2);
        for (std::uint32_t k = 0; k < s / 2; ++k) {
            b[k] = h[2 * k];
            ASSERT_EQ(h[2 * k + 1], 0.0f) << k;
        }
        EXPECT_NE(b[3], 0.0f);
        EXPECT_EQ(bench.decoder.coefficient_cursor, bench.coefficients.data() + s / 2);

        const std::vector<float> history(h, h + s);
        bench.rewind();
        std::vector<std::int16_t> out(s + 8, 0x5555);
        bench.decoder.end_run(out.data(), s);
        const float* combined = bench.decoder.combined;  // the inverse DCT's input, left unchanged
        for (std::uint32_t k = 0; k < s / 2; ++k) {
            ASSERT_EQ(combined[2 * k], 0.0f) << k;
            ASSERT_EQ(combined[2 * k + 1], 2.0f * b[k]) << k;
        }
        EXPECT_TRUE(std::equal(history.begin(), history.end(), h)) << "closing leaves the history alone";
        std::vector<float> expected(s), work(s);
        inverse_dct(expected.data(), combined, 1, work.data(), 9);
        std::vector<std::int16_t> pcm(s);
        store_pcm16(pcm.data(), 1, expected.data(), s);
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), out.begin()));
        for (std::uint32_t i = s; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5555) << "written past the count";
    }
}

// A count of 0 writes nothing but still moves the history on; a count n
// below S writes n samples at the channel stride and nothing else.
TEST_F(Lossy, SampleCountsOfZeroAndPartialSubBlocks) {
    Bench bench(TRANSFORM_LOSSY_CHANNELS, 2, 8);
    const std::uint32_t s = 256;
    std::vector<std::int32_t> c(2 * s);
    for (std::uint32_t i = 0; i < c.size(); ++i) c[i] = static_cast<std::int32_t>(i * 13 % 201) - 100;
    bench.load(c, {weight_code(FLAT_EXPONENTS, 0), weight_code(FLAT_EXPONENTS, 1)}, {300, 300});
    std::vector<std::int16_t> out(2 * s, 0x1234);
    const std::vector<float> before(bench.decoder.lap_history, bench.decoder.lap_history + s);
    bench.decoder.synthesize_sub_block(out.data(), 0);
    EXPECT_EQ(out, std::vector<std::int16_t>(2 * s, 0x1234));
    EXPECT_FALSE(std::equal(before.begin(), before.end(), bench.decoder.lap_history)) << "history not advanced";

    bench.decoder.synthesize_sub_block(out.data() + 1, 5);
    for (std::uint32_t i = 0; i < 2 * s; ++i) {
        if (i % 2 == 1 && i < 10) continue;  // the five samples of channel 1
        ASSERT_EQ(out[i], 0x1234) << "sample " << i;
    }
    EXPECT_NE(std::count(out.begin(), out.end(), 0x1234), std::ptrdiff_t(2 * s)) << "nothing written";
}

// Joint stereo with channel 1 silent: rotation code 0 leaves it silent;
// code 4 turns only the even-indexed pairs, by π′/8, so channel 1 receives
// sin(π′/8) times channel 0's even values and nothing at the odd indices.
TEST_F(Lossy, StereoRotationCodesZeroAndFour) {
    const std::uint32_t s = 128;
    const int m = 7;
    std::vector<std::int32_t> c(2 * s, 0);
    for (std::uint32_t i = 0; i < s; ++i) c[i] = static_cast<std::int32_t>(i * 29 % 301) - 150;
    const std::uint32_t a = weight_code(FLAT_EXPONENTS, 0);
    std::int32_t midpoints[BAND_COUNT];
    compute_band_midpoints(m, midpoints);
    std::vector<float> d0(s), weights(s);
    dequantize(d0.data(), c.data(), s, a, 9, midpoints, weights.data());
    const float sine = static_cast<float>(std::sin(ROTATION_PI / 8.0));

    for (std::uint8_t code : {std::uint8_t(0), std::uint8_t(4)}) {
        Bench bench(TRANSFORM_LOSSY_JOINT, 2, 8);
        bench.decoder.set_transform_degree(m);
        bench.load(c, {a}, {9}, {code});
        std::vector<std::int16_t> out(2 * s);
        bench.decoder.synthesize_stereo_sub_block(out.data(), s);
        const float* h1 = bench.decoder.lap_history + s;  // channel 1's new history
        for (std::uint32_t k = 0; k < s / 2; ++k) {
            const float expected = code == 0 ? 0.0f : sine * d0[2 * k] * 0.5f;
            ASSERT_NEAR(h1[2 * k], expected, 1e-4f + std::fabs(expected) * 1e-6f) << "code " << int(code) << ", " << k;
            ASSERT_NEAR(h1[2 * k + 1], expected, 1e-4f + std::fabs(expected) * 1e-6f) << "code " << int(code);
        }
        if (code == 0) {
            for (std::uint32_t i = 0; i < s; ++i) ASSERT_EQ(out[2 * i + 1], 0) << "channel 1 not silent at " << i;
        }
    }
}

// ---- whole blocks made by hand ----

// A lossy payload as the encoder lays it out; the coefficients are given in
// the order the synthesis takes them and placed as the format interleaves
// them.
class PayloadBuilder {
public:
    PayloadBuilder() { bits_.put_bit(0); }
    void division(std::uint32_t d) { bits_.put_bits(d, 2); }
    void rotation(std::uint32_t code, std::uint32_t width) { bits_.put_bits(code, width); }
    // Entries start with a 1 bit, so a reader that takes one entry too few
    // or too many meets a 1 where the 0 bit before the coefficients belongs.
    void entry(std::uint32_t scale = 20) {
        bits_.put_bits(0xC0000000u | weight_code(FLAT_EXPONENTS, 0), 32);
        bits_.put_bits(scale, 16);
    }
    // streams × stream_length values in synthesis order.
    std::vector<std::uint8_t> finish(const std::vector<std::int16_t>& values, std::uint32_t streams,
                                     std::uint32_t stream_length, bool second_bit = false) {
        bits_.put_bit(second_bit ? 1 : 0);
        const std::size_t n = values.size();
        std::vector<std::uint8_t> bytes(2 * n);
        for (std::uint32_t i = 0; i < stream_length; ++i) {
            for (std::uint32_t s = 0; s < streams; ++s) {
                const std::size_t k = std::size_t(i) * streams + s;
                const std::uint16_t v = static_cast<std::uint16_t>(values[std::size_t(s) * stream_length + i]);
                const std::uint8_t low = v & 0xFF;
                bytes[k] = static_cast<std::uint8_t>((v >> 8) ^ (low >= 0x80 ? 0xFF : 0));
                bytes[n + k] = low;
            }
        }
        auqenc::ByteStreamEncoder coder;
        coder.prepare();
        coder.encode(bytes.data(), 0, bytes.size(), bytes.size(), bits_);
        return bits_.finish();
    }

private:
    auqenc::BitWriter bits_;
};

std::vector<std::int16_t> some_values(std::size_t n) {
    std::vector<std::int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>((i * 2654435761u >> 20) % 2001) - 1000;
    return v;
}

struct BlockResult {
    std::int32_t result;
    std::vector<std::int16_t> pcm;  // with 16 guard samples behind
};

BlockResult decode_one(SoundDecoder& decoder, const std::vector<std::uint8_t>& payload,
                       std::uint32_t sample_count, std::uint32_t channels) {
    FileDecodeContext context(nullptr, DECODE_BUFFER_BYTES);
    MemoryFile file(payload.data(), static_cast<std::uint32_t>(payload.size()));
    context.set_source(&file);
    StreamBlockHeader header = {};
    header.block_flags = KEY_BLOCK;
    header.sample_count = sample_count;
    BlockResult r;
    r.pcm.assign(std::size_t(sample_count) * channels + 16, 0x7E7E);
    r.result = decoder.decode_block(context, &header, r.pcm.data(),
                                    static_cast<std::uint32_t>(std::size_t(sample_count) * channels * 2));
    return r;
}

bool guards_intact(const BlockResult& r, std::size_t samples) {
    for (std::size_t i = samples; i < r.pcm.size(); ++i)
        if (r.pcm[i] != 0x7E7E) return false;
    return true;
}

TEST_F(Lossy, EmptyBlockIsTwoZeroBitsAndWritesNothing) {
    for (std::uint32_t code : {TRANSFORM_LOSSY_CHANNELS, TRANSFORM_LOSSY_JOINT}) {
        SoundDecoder decoder;
        const SoundInfoRecord info = auq_test::lossy_info(code, 2, 10);
        ASSERT_EQ(decoder.initialize(&info), 0);
        const BlockResult r = decode_one(decoder, {0x00}, 0, 2);
        EXPECT_EQ(r.result, 0) << std::hex << code;
        EXPECT_TRUE(guards_intact(r, 0));
    }
}

// L + 1 samples, one channel, division code 0 twice: opening, ordinary and
// closing entries; L samples from the ordinary sub-block and one from the
// closing one; every coefficient of both transform blocks used.
TEST_F(Lossy, OneSampleMoreThanATransformBlock) {
    const std::uint32_t l = 256;
    SoundDecoder decoder;
    const SoundInfoRecord info = auq_test::lossy_info(TRANSFORM_LOSSY_CHANNELS, 1, 8);
    ASSERT_EQ(decoder.initialize(&info), 0);
    PayloadBuilder b;
    b.division(0);
    b.entry();
    b.division(0);
    b.entry();
    b.entry();
    const BlockResult r = decode_one(decoder, b.finish(some_values(2 * l), 2, l), l + 1, 1);
    ASSERT_EQ(r.result, 0);
    EXPECT_TRUE(guards_intact(r, l + 1));
    const LossyDecoder& lossy = decoder.lossy();
    EXPECT_EQ(lossy.weight_cursor - lossy.weight_codes, 3);
    EXPECT_EQ(lossy.coefficient_cursor - lossy.coefficients, std::ptrdiff_t(2 * l));
    std::size_t nonzero = 0;
    for (std::uint32_t i = 0; i <= l; ++i) nonzero += r.pcm[i] != 0;
    EXPECT_GT(nonzero, l / 2);
}

// Division code sequences and the code entries they consume, counted by
// hand from the rules: 2^d per transform block, one more for each change of
// code (closing the previous run), one at the end. Code 3 runs past the 5
// entries per transform block and channel that the per-channel path was
// laid out for; the decoder has room for them.
TEST_F(Lossy, CodeEntriesFollowTheDivisionCodes) {
    const struct {
        const char* what;
        std::uint32_t code, channels, degree;
        std::vector<std::vector<std::uint32_t>> divisions;  // [transform block][channel]
        std::uint32_t entries;
    } cases[] = {
        {"0 then 1", 5, 1, 9, {{0}, {1}}, 1 + 1 + 2 + 1},
        {"3 three times", 5, 1, 9, {{3}, {3}, {3}}, 8 + 8 + 8 + 1},
        {"2, 3, 2", 5, 1, 10, {{2}, {3}, {2}}, 4 + 9 + 5 + 1},
        {"two channels of code 3", 5, 2, 9, {{3, 0}, {3, 3}, {3, 1}}, (8 + 8 + 8 + 1) + (1 + 9 + 3 + 1)},
        {"0x105 mono uses the per-channel path", 0x105, 1, 12, {{3}, {1}}, 8 + 3 + 1},
        {"joint stereo 0, 3, 3, 1", 0x105, 2, 11, {{0}, {3}, {3}, {1}}, 1 + 9 + 8 + 3 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SoundDecoder decoder;
        const SoundInfoRecord info = auq_test::lossy_info(c.code, c.channels, c.degree);
        ASSERT_EQ(decoder.initialize(&info), 0);
        const bool joint = c.code == TRANSFORM_LOSSY_JOINT && c.channels == 2;
        const std::uint32_t l = 1u << c.degree;
        const std::uint32_t t = static_cast<std::uint32_t>(c.divisions.size());
        PayloadBuilder b;
        std::uint32_t written = 0;
        std::vector<std::uint32_t> prev(c.channels, 99);
        for (std::uint32_t i = 0; i < t; ++i) {
            for (std::uint32_t j = 0; j < (joint ? 1 : c.channels); ++j) {
                const std::uint32_t d = c.divisions[i][j];
                b.division(d);
                bool opening = false;
                if (d != prev[j]) {
                    if (i > 0) {
                        if (joint) b.rotation(1, 2);
                        b.entry();
                        ++written;
                    }
                    prev[j] = d;
                    opening = true;
                }
                for (std::uint32_t e = 0; e < (1u << d); ++e, ++written) {
                    if (joint) b.rotation(opening ? 2 : 9, opening ? 2 : 4);
                    b.entry();
                    opening = false;
                }
            }
        }
        for (std::uint32_t j = 0; j < (joint ? 1 : c.channels); ++j, ++written) {
            if (joint) b.rotation(3, 2);
            b.entry();
        }
        EXPECT_EQ(written, c.entries) << "the test's own count disagrees with the table";
        const std::uint32_t samples = t * l - 3;
        const std::uint32_t streams = joint ? t : t * c.channels;
        const BlockResult r =
            decode_one(decoder, b.finish(some_values(std::size_t(t) * l * c.channels), streams, joint ? 2 * l : l),
                       samples, c.channels);
        ASSERT_EQ(r.result, 0);
        EXPECT_TRUE(guards_intact(r, std::size_t(samples) * c.channels));
        const LossyDecoder& lossy = decoder.lossy();
        EXPECT_EQ(lossy.weight_cursor - lossy.weight_codes, std::ptrdiff_t(c.entries));
        EXPECT_EQ(lossy.coefficient_cursor - lossy.coefficients, std::ptrdiff_t(t * l * c.channels));
        if (joint) {
            EXPECT_EQ(lossy.rotation_cursor - lossy.rotation_codes, std::ptrdiff_t(c.entries));
        }
    }
}

// Failures are found before any sample is written: the output stays as it
// was and the decoder decodes the next good block.
TEST_F(Lossy, DamagedBlocksFailBeforeWriting) {
    const std::uint32_t l = 256;
    auto good = [&](std::uint32_t first_division) {
        PayloadBuilder b;
        b.division(first_division);
        for (std::uint32_t e = 0; e < (1u << first_division); ++e) b.entry();
        b.entry();
        return b.finish(some_values(l), 1, l);
    };
    std::vector<std::uint8_t> first_bit_one = good(0);
    first_bit_one[0] |= 0x80;
    PayloadBuilder second;
    second.division(0);
    second.entry();
    second.entry();
    const std::vector<std::uint8_t> second_bit_one = second.finish(some_values(l), 1, l, true);
    std::vector<std::uint8_t> truncated = good(1);
    truncated.resize(truncated.size() / 2);
    const struct {
        const char* what;
        std::vector<std::uint8_t> payload;
    } cases[] = {
        {"no data at all", {}},
        {"a 1 bit before the side information", first_bit_one},
        {"a 1 bit before the coefficients", second_bit_one},
        {"coefficient bytes cut short", truncated},
        {"division code 3 at degree 8: sub-blocks of 32", good(3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SoundDecoder decoder;
        const SoundInfoRecord info = auq_test::lossy_info(TRANSFORM_LOSSY_CHANNELS, 1, 8);
        ASSERT_EQ(decoder.initialize(&info), 0);
        const BlockResult r = decode_one(decoder, c.payload, l - 10, 1);
        EXPECT_EQ(r.result, 1);
        EXPECT_TRUE(guards_intact(r, 0)) << "the output was written";
        EXPECT_EQ(decode_one(decoder, good(2), l, 1).result, 0) << "the next block does not decode";
    }
    // The same degree rule in joint stereo.
    SoundDecoder joint;
    const SoundInfoRecord info = auq_test::lossy_info(TRANSFORM_LOSSY_JOINT, 2, 8);
    ASSERT_EQ(joint.initialize(&info), 0);
    PayloadBuilder b;
    b.division(3);
    for (int e = 0; e < 9; ++e) {
        b.rotation(0, e == 0 || e == 8 ? 2 : 4);
        b.entry();
    }
    const BlockResult r = decode_one(joint, b.finish(some_values(2 * l), 1, 2 * l), l, 2);
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(guards_intact(r, 0));
}

// A sample count whose PCM would not fit the output, or would exceed what
// the player stages, fails before anything is allocated or read; so does
// one whose coefficient arrays would wrap 32 bits.
TEST_F(Lossy, OversizedBlocksFail) {
    for (std::uint32_t code : {TRANSFORM_LOSSY_CHANNELS, TRANSFORM_LOSSY_JOINT}) {
        SoundDecoder decoder;
        const SoundInfoRecord info = auq_test::lossy_info(code, 2, 12);
        ASSERT_EQ(decoder.initialize(&info), 0);
        for (std::uint32_t count : {0xFFFFFFFFu, 0x40000000u, MAX_BLOCK_PCM_BYTES / 4 + 1}) {
            FileDecodeContext context(nullptr, 64);
            const std::vector<std::uint8_t> payload(16, 0);
            MemoryFile file(payload.data(), 16);
            context.set_source(&file);
            StreamBlockHeader header = {};
            header.block_flags = KEY_BLOCK;
            header.sample_count = count;
            std::vector<std::int16_t> out(32, 0x7E7E);
            EXPECT_EQ(decoder.decode_block(context, &header, out.data(), 64), 1) << count;
            EXPECT_EQ(out, std::vector<std::int16_t>(32, 0x7E7E));
            EXPECT_EQ(decoder.lossy().block_capacity, 0u) << "arrays were allocated for " << count;
        }
    }
    LossyDecoder lossy;
    ASSERT_EQ(lossy.initialize(auq_test::lossy_info(TRANSFORM_LOSSY_CHANNELS, 2, 12)), 0);
    FileDecodeContext context(nullptr, 64);
    StreamBlockHeader header = {};
    header.sample_count = 0xFFFFFFFFu;
    EXPECT_EQ(lossy.decode_lossy_channels(context, header, nullptr), 1);
    EXPECT_EQ(lossy.block_capacity, 0u);
}

// A sub-block with scale code 0 decodes to finite samples.
TEST_F(Lossy, ScaleCodeZeroBlockDecodes) {
    const std::uint32_t l = 512;
    SoundDecoder decoder;
    const SoundInfoRecord info = auq_test::lossy_info(TRANSFORM_LOSSY_CHANNELS, 1, 9);
    ASSERT_EQ(decoder.initialize(&info), 0);
    PayloadBuilder b;
    b.division(0);
    b.entry(0);
    b.entry(0);
    const BlockResult r = decode_one(decoder, b.finish(some_values(l), 1, l), l, 1);
    ASSERT_EQ(r.result, 0);
    // Only the last coefficient of each sub-block survives, at its plain
    // factor: far below full scale.
    for (std::uint32_t i = 0; i < l; ++i) ASSERT_LT(std::abs(r.pcm[i]), 2000) << i;
}

}  // namespace
