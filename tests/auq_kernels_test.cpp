// The transform kernels and library start-up. Both kernel variants run on
// every machine: the feature word is forced, since the vendor rule gives
// this development machine no features at all.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernels/cosine_tables.h"
#include "kernels/dct.h"
#include "kernels/startup.h"

using namespace auq;

namespace {

// Checks the forward and inverse DCT and the 16-bit sample store against a slow double-precision
// reference, then processor detection, the start-up tables and the floating-point modes. The
// parameterized tests run once per variant by writing the global feature word, which the fixture
// saves and puts back; the comparison between variants calls the scalar and SSE functions by name
// instead. Kernel tests need the library started first, and the feature word forced only after
// that. Detection is tested with a scripted processor held in a global as well as with the real
// one.
enum class Variant { SCALAR, SSE };

const char* name_of(Variant v) { return v == Variant::SSE ? "sse" : "scalar"; }

// Replaces the whole feature word rather than setting one bit, so nothing detected earlier remains
// in it.
void force(Variant v) { processor_features = v == Variant::SSE ? FEATURE_SSE : 0; }

// Every test starts from a fresh start-up and leaves the feature word as it
// found it (under Wine all tests share one process).
class Kernels : public ::testing::TestWithParam<Variant> {
protected:
    // The order matters: the word is saved before start-up can change it, and forced after
    // start-up so that the parameter has the last say.
    void SetUp() override {
        saved_ = processor_features;
        library_startup();
        force(GetParam());
    }
    // GoogleTest runs this even when an ASSERT ends the test body early, so a failing kernel test
    // does not pass its forced variant on to the next test.
    void TearDown() override { processor_features = saved_; }

private:
    std::uint32_t saved_ = 0;
};

// Direct evaluation in double precision; the angle index is reduced modulo
// 4N so that one table of cosines serves every term.
struct ReferenceDct {
    // cosines[j] is cos(πj/2N), which repeats after 4N entries. For m = 2, N is 4 and the table
    // has 16 entries; output 3, term 3 needs the angle index 7·3 = 21, which wraps to 5, and
    // cos(21π/8) equals cos(5π/8).
    explicit ReferenceDct(int m) : n(std::size_t(1) << m), cosines(4 * n) {
        const double pi = 3.14159265358979323846;
        for (std::size_t j = 0; j < 4 * n; ++j) cosines[j] = std::cos(pi * double(j) / double(2 * n));
    }
    // DCT-III, all weights 1.
    std::vector<double> inverse(const std::vector<float>& x) const {
        // Sums in double, so the reference's own rounding is negligible beside the
        // single-precision error being measured. The k = 0 term has cosine 1 and adds x[0]
        // unscaled to each output.
        std::vector<double> y(n, 0.0);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t k = 0; k < n; ++k) y[i] += x[k] * cosines[((2 * i + 1) * k) % (4 * n)];
        return y;
    }
    // DCT-II, DC halved.
    std::vector<double> forward(const std::vector<float>& x) const {
        std::vector<double> y(n, 0.0);
        for (std::size_t k = 0; k < n; ++k) {
            for (std::size_t i = 0; i < n; ++i) y[k] += x[i] * cosines[((2 * i + 1) * k) % (4 * n)];
            // Halving the DC term here lets the inverse use weight 1 throughout: four ones sum to
            // 4 and give y[0] = 2.
            if (k == 0) y[k] *= 0.5;
        }
        return y;
    }
    // Must stay declared before cosines: members are initialized in declaration order, and the
    // size of cosines is computed from n.
    std::size_t n;
    std::vector<double> cosines;
};

// The seed fixes the sequence, so a failure can be repeated. Callers add m to a base of their own,
// which gives each test and length different input.
std::vector<float> random_signal(std::size_t n, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = uniform(generator);
    return x;
}

// Gives the scale for tolerance(): the error of a fast transform follows its largest output, so
// small outputs are not held to a bound relative to themselves.
double max_abs(const std::vector<double>& v) {
    double m = 0;
    for (double x : v) m = std::max(m, std::fabs(x));
    return m;
}

// Single-precision error of a fast transform grows with the length (the odd
// recurrences carry each rounding error forward); relative to the largest
// output this bound holds with a wide margin, while any wrong table entry,
// sign or index gives errors of the order of the outputs themselves.
// Measured: at most 7e-8·√N of the largest output for both variants.
double tolerance(std::size_t n, double scale) { return 4e-7 * std::sqrt(double(n)) * scale; }

TEST_P(Kernels, InverseMatchesDirectEvaluationAtEveryLength) {
    for (int m = 2; m <= 12; ++m) {
        const ReferenceDct reference(m);
        const std::vector<float> x = random_signal(reference.n, 100 + m);
        const std::vector<double> expected = reference.inverse(x);
        // The fill of -7 exposes outputs that are never stored: they keep that value and miss the
        // expected one unless it happens to lie there.
        std::vector<float> out(reference.n, -7.0f), work(reference.n);
        inverse_dct(out.data(), x.data(), 1, work.data(), m);
        // At N = 4 the bound is 8e-7 of the largest output, at N = 4096 it is 2.56e-5 of it.
        const double bound = tolerance(reference.n, max_abs(expected));
        for (std::size_t i = 0; i < reference.n; ++i)
            ASSERT_NEAR(out[i], expected[i], bound) << "N = " << reference.n << ", output " << i;
    }
}

TEST_P(Kernels, ForwardMatchesDirectEvaluationAtEveryLength) {
    for (int m = 2; m <= 12; ++m) {
        const ReferenceDct reference(m);
        std::vector<float> x = random_signal(reference.n, 200 + m);
        // Evaluated before forward_dct runs, because that call takes its input through a mutable
        // pointer and may use it as working space.
        const std::vector<double> expected = reference.forward(x);
        std::vector<float> out(reference.n, -7.0f), work(reference.n);
        forward_dct(out.data(), 1, x.data(), work.data(), m);
        const double bound = tolerance(reference.n, max_abs(expected));
        for (std::size_t i = 0; i < reference.n; ++i)
            ASSERT_NEAR(out[i], expected[i], bound) << "N = " << reference.n << ", output " << i;
    }
}

// Works without the reference, so it catches a mismatch in scaling between the two directions. For
// four ones the forward transform gives 2, 0, 0, 0 and the inverse turns that into four 2s, which
// is N/2 = 2 times the input.
TEST_P(Kernels, InverseOfForwardGivesHalfLengthTimesInput) {
    for (int m = 2; m <= 12; ++m) {
        const std::size_t n = std::size_t(1) << m;
        const std::vector<float> x = random_signal(n, 300 + m);
        // The forward transform gets the copy, so x still holds the original samples for the final
        // comparison.
        std::vector<float> scratch = x, spectrum(n), back(n), work(n);
        forward_dct(spectrum.data(), 1, scratch.data(), work.data(), m);
        inverse_dct(back.data(), spectrum.data(), 1, work.data(), m);
        // Two transforms in a row: measured at most 3e-8·N of the scale.
        const double half = double(n) / 2;
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_NEAR(back[i], half * x[i], 1e-7 * double(n) * half) << "N = " << n << ", sample " << i;
    }
}

TEST_P(Kernels, FourPointWorkedCases) {
    std::vector<float> work(4), out(4);
    const float unit[4] = {1, 0, 0, 0};
    // Only the DC term is set, and its cosine is 1 at each position, so the four outputs are all
    // 1.
    inverse_dct(out.data(), unit, 1, work.data(), 2);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], 1.0f) << i;
    float ones[4] = {1, 1, 1, 1};
    forward_dct(out.data(), 1, ones, work.data(), 2);
    EXPECT_FLOAT_EQ(out[0], 2.0f);
    // These sums cancel to rounding noise around zero, where a comparison in units of the last
    // place would be far too strict; hence an absolute bound.
    for (int i = 1; i < 4; ++i) EXPECT_NEAR(out[i], 0.0f, 1e-6) << i;
}

// A stride of 2 or 3 reads only the floats at multiples of the stride, and
// the result is the transform of those floats.
TEST_P(Kernels, InverseReadsItsInputWithAStrideAndLeavesItUnchanged) {
    for (int stride : {2, 3}) {
        for (int m : {2, 3, 4, 5, 6, 9}) {
            const std::size_t n = std::size_t(1) << m;
            std::vector<float> strided = random_signal(n * stride, 400 + m);
            const std::vector<float> before = strided;
            std::vector<float> packed(n);
            // With stride 3 and N = 4 this gathers floats 0, 3, 6 and 9 of the 12.
            for (std::size_t k = 0; k < n; ++k) packed[k] = strided[k * stride];
            std::vector<float> out(n), expected(n), work(n);
            inverse_dct(out.data(), strided.data(), stride, work.data(), m);
            inverse_dct(expected.data(), packed.data(), 1, work.data(), m);
            // Exact equality is intended: the same variant on the same values must do the same
            // arithmetic, whatever the spacing of its input.
            EXPECT_EQ(out, expected) << "N = " << n << ", stride " << stride;
            EXPECT_EQ(strided, before) << "N = " << n << ", stride " << stride;
        }
    }
}

TEST_P(Kernels, ForwardWritesItsOutputWithAStrideAndNothingBetween) {
    for (int stride : {2, 3}) {
        for (int m : {2, 3, 4, 5, 6, 9}) {
            const std::size_t n = std::size_t(1) << m;
            const std::vector<float> x = random_signal(n, 500 + m);
            std::vector<float> input = x, packed(n), work(n);
            forward_dct(packed.data(), 1, input.data(), work.data(), m);
            std::vector<float> out(n * stride, 99.0f);
            // The first transform may have overwritten its input, so the second starts from a
            // fresh copy; otherwise the two outputs could not be compared exactly.
            input = x;
            forward_dct(out.data(), stride, input.data(), work.data(), m);
            // For N = 4 and stride 2, floats 0, 2, 4 and 6 must equal the packed outputs 0 to 3,
            // while 1, 3, 5 and 7 must still be 99.
            for (std::size_t i = 0; i < n * stride; ++i) {
                if (i % stride == 0)
                    ASSERT_EQ(out[i], packed[i / stride]) << "N = " << n << ", output " << i / stride;
                else
                    ASSERT_EQ(out[i], 99.0f) << "N = " << n << ", stride " << stride << ", float " << i;
            }
        }
    }
}

// Only these two lengths are held to this; callers with longer inputs must expect them to be
// overwritten, which is why other tests pass copies.
TEST_P(Kernels, ForwardOfLengthFourAndEightLeavesItsInputUnchanged) {
    for (int m : {2, 3}) {
        const std::size_t n = std::size_t(1) << m;
        std::vector<float> x = random_signal(n, 600 + m);
        const std::vector<float> before = x;
        std::vector<float> out(n), work(n);
        forward_dct(out.data(), 1, x.data(), work.data(), m);
        EXPECT_EQ(x, before) << "N = " << n;
    }
}

TEST_P(Kernels, DegreesOutsideTwoToTwelveWriteNothing) {
    for (int m : {-1, 0, 1, 13}) {
        // Each buffer has its own fill value, so a stray write shows in whichever one it hits,
        // input included.
        std::vector<float> in(16, 1.0f), out(16, 5.0f), work(16, 6.0f);
        inverse_dct(out.data(), in.data(), 1, work.data(), m);
        forward_dct(out.data(), 1, in.data(), work.data(), m);
        EXPECT_EQ(out, std::vector<float>(16, 5.0f)) << "m = " << m;
        EXPECT_EQ(work, std::vector<float>(16, 6.0f)) << "m = " << m;
        EXPECT_EQ(in, std::vector<float>(16, 1.0f)) << "m = " << m;
    }
}

TEST_P(Kernels, StorePcm16RoundsTiesToEvenAndSaturates) {
    const float inf = std::numeric_limits<float>::infinity();
    // 2.5 and 1.5 both go to 2, the even neighbour, and 32767.5 rounds up to 32768 before
    // saturating to 32767. The value 1e12 also exceeds 32 bits, where the SSE conversion returns
    // the most negative integer; limiting only after that conversion would give -32768. NaN must
    // give 0.
    const struct {
        float in;
        std::int16_t out;
    } cases[] = {
        {32767.5f, 32767}, {-0.5f, 0},      {2.5f, 2},        {1e12f, 32767},    {-1e12f, -32768},
        {0.5f, 0},         {1.5f, 2},       {-1.5f, -2},      {-2.5f, -2},       {2.4999f, 2},
        {32766.5f, 32766}, {32767.0f, 32767}, {-32768.0f, -32768}, {-32768.5f, -32768},
        {-32767.5f, -32768}, {-32769.0f, -32768}, {inf, 32767}, {-inf, -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    const std::uint32_t count = sizeof cases / sizeof cases[0];
    std::vector<float> in;
    for (const auto& c : cases) in.push_back(c.in);
    std::vector<std::int16_t> out(2 * count, 1234);
    store_pcm16(out.data(), 2, in.data(), count);
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(out[2 * i], cases[i].out) << "input " << cases[i].in;
        EXPECT_EQ(out[2 * i + 1], 1234) << "stride 2 leaves the other channel alone";
    }
}

// Bit-identical results are not required of the two variants, but after
// rounding to 16 bits an occasional sample may differ by one unit only.
TEST(KernelVariants, AgreeWithinOneUnitAfterRounding) {
    library_startup();
    const std::uint32_t saved = processor_features;
    for (int m = 2; m <= 12; ++m) {
        const std::size_t n = std::size_t(1) << m;
        // Outputs of the order of 10^4, inside the 16-bit range.
        std::vector<float> x = random_signal(n, 700 + m);
        // Each output sums N terms of random sign, so its typical size grows with √N. Dividing by
        // √N keeps the level similar at each length: the factor is 20000 for N = 4 and 625 for N =
        // 4096.
        for (float& v : x) v *= 40000.0f / std::sqrt(float(n));
        std::vector<float> a(n), b(n), work(n);
        inverse_dct_scalar(a.data(), x.data(), 1, work.data(), m);
        inverse_dct_sse(b.data(), x.data(), 1, work.data(), m);
        std::vector<std::int16_t> pa(n), pb(n);
        store_pcm16_scalar(pa.data(), 1, a.data(), std::uint32_t(n));
        store_pcm16_sse(pb.data(), 1, b.data(), std::uint32_t(n));
        // The 16-bit values are promoted to int before the subtraction, so even opposite extremes
        // cannot overflow.
        for (std::size_t i = 0; i < n; ++i) ASSERT_LE(std::abs(pa[i] - pb[i]), 1) << "N = " << n;
    }
    processor_features = saved;
}

// The generator supplies the test name suffix, which GoogleTest requires to be unique and free of
// punctuation.
INSTANTIATE_TEST_SUITE_P(BothVariants, Kernels, ::testing::Values(Variant::SCALAR, Variant::SSE),
                         [](const ::testing::TestParamInfo<Variant>& p) { return name_of(p.param); });

// ---- start-up ----

struct FakeProcessor {
    // The defaults describe a processor that qualifies for SSE, so a plain {} is the positive
    // case. The case table initializes these members by position; reordering them would change
    // what its rows mean.
    bool toggles = true;
    bool cpuid_faults = false;
    bool leaf1_faults = false;
    std::uint32_t max_leaf = 1;
    const char* vendor = "GenuineIntel";
    std::uint32_t leaf1_edx = 1u << 25;
};
// The two probe functions have no parameter for the processor, so they read it from here; it must
// be assigned before each probe.
FakeProcessor fake;

bool fake_toggle() { return fake.toggles; }
bool fake_cpuid(std::uint32_t leaf, platform::CpuidResult* r) {
    // A fault returns false and leaves *r unwritten.
    if (fake.cpuid_faults || (leaf == 1 && fake.leaf1_faults)) return false;
    *r = {};
    if (leaf == 0) {
        // Packs four characters per word, lowest byte first: "Genu" becomes 0x756E6547. The cast
        // to an unsigned byte prevents sign extension into the higher bytes. The vendor string
        // must have at least 12 characters.
        std::uint32_t words[3] = {};
        for (int i = 0; i < 12; ++i)
            words[i / 4] |= std::uint32_t(std::uint8_t(fake.vendor[i])) << (8 * (i % 4));
        *r = {fake.max_leaf, words[0], words[2], words[1]};  // EBX, ECX, EDX
    } else if (leaf == 1) {
        r->edx = fake.leaf1_edx;
    }
    return true;
}

// Each rejected row spoils one condition and keeps the others satisfied, so a 0 can only come from
// that condition. With highest leaf 0, for instance, leaf 1 would still report SSE if asked.
TEST(FeatureDetection, OnlyGenuineIntelWithTheSseBitGetsSse) {
    const ProcessorProbe probe = {fake_toggle, fake_cpuid};
    const struct {
        const char* what;
        FakeProcessor processor;
        std::uint32_t expected;
    } cases[] = {
        {"GenuineIntel with SSE", {}, FEATURE_SSE},
        {"GenuineIntel, EDX bit 25 clear", {true, false, false, 1, "GenuineIntel", ~(1u << 25)}, 0},
        {"AuthenticAMD with SSE", {true, false, false, 1, "AuthenticAMD", 1u << 25}, 0},
        {"vendor differs in the last register", {true, false, false, 1, "GenuineIntek", 1u << 25}, 0},
        {"no CPUID: the alignment-check flag is fixed", {false, false, false, 1, "GenuineIntel", 1u << 25}, 0},
        {"CPUID faults", {true, true, false, 1, "GenuineIntel", 1u << 25}, 0},
        {"highest leaf 0", {true, false, false, 0, "GenuineIntel", 1u << 25}, 0},
        {"leaf 1 faults", {true, false, true, 1, "GenuineIntel", 1u << 25}, 0},
    };
    for (const auto& c : cases) {
        fake = c.processor;
        EXPECT_EQ(features_from_probe(probe), c.expected) << c.what;
    }
}

// This machine's processor through the real platform queries: the word is
// FEATURE_SSE exactly when CPUID names "GenuineIntel" and leaf 1 reports
// SSE, and 0 otherwise (an Intel processor with SSE that is not detected
// fails here as surely as another vendor that is).
TEST(FeatureDetection, RealProcessorFollowsTheVendorRule) {
    const std::uint32_t saved = processor_features;
    detect_processor_features();
    platform::CpuidResult leaf0{}, leaf1{};
    std::uint32_t expected = 0;
    // Short-circuit order matters: CPUID runs only once the flag is known to toggle, and leaf 1
    // only once leaf 0 reports that it exists. The constants spell the vendor in the order EBX,
    // EDX, ECX.
    if (platform::can_toggle_alignment_check_flag() && platform::execute_cpuid(0, &leaf0) && leaf0.eax >= 1 &&
        leaf0.ebx == 0x756E6547 && leaf0.edx == 0x49656E69 && leaf0.ecx == 0x6C65746E &&
        platform::execute_cpuid(1, &leaf1) && (leaf1.edx & (1u << 25)))
        expected = FEATURE_SSE;
    EXPECT_EQ(processor_features, expected);
    processor_features = saved;
}

TEST(LibraryStartup, RepeatedStartupAndShutdownKeepBitIdenticalTables) {
    library_startup();
    const std::uint32_t features = processor_features;
    // Holds copies laid end to end, 2 + 4 + 8 and so on, since comparing through the table
    // pointers later would compare the tables with themselves.
    std::vector<float> tables;
    for (int i = 1; i <= COSINE_TABLE_COUNT; ++i)
        tables.insert(tables.end(), cosine_tables[i], cosine_tables[i] + (1 << i));
    const std::vector<float> dct4(DCT4_MATRIX, DCT4_MATRIX + 16), idct4(IDCT4_MATRIX, IDCT4_MATRIX + 16);
    const double quarter = COS_QUARTER_PI;
    library_shutdown();
    library_startup();
    library_shutdown();
    // Read after the last shutdown, so the tables must stay readable and intact then, not just
    // after a start-up.
    std::vector<float> again;
    for (int i = 1; i <= COSINE_TABLE_COUNT; ++i)
        again.insert(again.end(), cosine_tables[i], cosine_tables[i] + (1 << i));
    // Compares bytes, so a change in the last bit or in the sign of a zero fails too.
    EXPECT_EQ(std::memcmp(tables.data(), again.data(), tables.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(dct4.data(), DCT4_MATRIX, sizeof DCT4_MATRIX), 0);
    EXPECT_EQ(std::memcmp(idct4.data(), IDCT4_MATRIX, sizeof IDCT4_MATRIX), 0);
    EXPECT_EQ(quarter, COS_QUARTER_PI);
    EXPECT_EQ(features, processor_features);
}

TEST(LibraryStartup, TablesHoldTheirFormulas) {
    library_startup();
    const double pi = 3.14159265358979323846;
    // Table i has 2^i entries at the odd multiples of π/(4·2^i); table 1 holds cos(π/8) and
    // cos(3π/8).
    for (int i = 1; i <= COSINE_TABLE_COUNT; ++i) {
        const int length = 1 << i;
        for (int k = 0; k < length; ++k)
            ASSERT_NEAR(cosine_tables[i][k], std::cos((2 * k + 1) * pi / (4.0 * length)), 1e-7)
                << "table " << i << ", entry " << k;
    }
    // Forward rows run over samples and columns over frequencies; the inverse matrix is the
    // transpose. Only the forward one has its DC column halved, matching ReferenceDct.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(DCT4_MATRIX[r * 4 + c], std::cos((2 * r + 1) * c * pi / 8) * (c == 0 ? 0.5 : 1.0), 1e-7);
            EXPECT_NEAR(IDCT4_MATRIX[r * 4 + c], std::cos(r * (2 * c + 1) * pi / 8), 1e-7);
        }
    EXPECT_DOUBLE_EQ(COS_QUARTER_PI, std::sqrt(0.5));
    EXPECT_DOUBLE_EQ(TWO_COS_QUARTER_PI, 2 * std::sqrt(0.5));
}

#if defined(__i386__) || defined(__x86_64__)
// Mask of the two-bit rounding field: both bits set means toward zero, both clear means to
// nearest.
constexpr std::uint32_t MXCSR_ROUNDING_BITS = 0x6000;

// With SSE the MXCSR rounding goes back to nearest and nothing else of MXCSR
// changes; without SSE MXCSR is not touched. The x87 comes back at 0x037F.
TEST(FloatingPointState, ResetSetsRoundToNearest) {
    library_startup();
    const std::uint32_t saved_features = processor_features;
    const std::uint32_t saved_mxcsr = platform::read_mxcsr();
    const std::uint32_t toward_zero = saved_mxcsr | MXCSR_ROUNDING_BITS | 0x8000;  // and flush-to-zero

    // Without the SSE feature the reset must leave MXCSR exactly as just written, while the x87
    // control word is still set.
    processor_features = 0;
    platform::write_mxcsr(toward_zero);
    reset_fpu_state();
    EXPECT_EQ(platform::read_mxcsr(), toward_zero);
    EXPECT_EQ(platform::read_x87_control_word(), 0x037F);

    processor_features = FEATURE_SSE;
    // MXCSR still holds the toward-zero setting here, so this call has to clear it. Flush-to-zero
    // must survive, which shows that only the rounding field was changed.
    thread_startup();
    EXPECT_EQ(platform::read_mxcsr(), toward_zero & ~MXCSR_ROUNDING_BITS);
    // The second value is the telling one: truncation would give -3, rounding to even gives -4.
    // The first gives 2 either way.
    const float ties[2] = {2.5f, -3.5f};
    std::int16_t out[2] = {};
    store_pcm16(out, 1, ties, 2);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], -4);

    // The checks above are EXPECTs, which do not leave the function on failure, so these restores
    // still run and later tests get the original rounding mode.
    platform::write_mxcsr(saved_mxcsr);
    processor_features = saved_features;
}
#endif

}  // namespace
