// How much noise a spectrum hides: auqenc's masking rule. The lossy encoder
// shapes its quantisation steps by it, and --report measures the decoded
// noise against it (the noise-to-mask ratio).
//
// The rule, for one spectrum of n = 2^m bins spanning 0 Hz to half the
// sample rate, each bin holding a power (the square of a coefficient
// scaled so that a sine of amplitude A shows about A in its bin):
//
// 1. The bins are grouped into masking bands one Bark wide (the critical
//    bands of hearing), Bark(f) = 13·atan(0.00076·f) + 3.5·atan((f/7500)²).
// 2. Each band's power spreads to the other bands: towards higher
//    frequencies it falls by 10 dB per Bark, towards lower ones by 27 dB
//    per Bark (a loud tone hides much more above itself than below).
// 3. What a band hides lies below its spread power by an offset that
//    depends on how tonal the band is: a tone hides noise from
//    6.025 + 0.275·Bark dB below itself, noise from 2.025 + 0.175·Bark dB
//    below itself (textbook masking indices). Tonality comes from the
//    band's peak-to-mean power ratio: that of a lone tone (about half the
//    band's bins) counts as tonal, that of white noise (the expected
//    largest of the band's bins) as noise, and logarithmically between.
// 4. No band hides less than the threshold of hearing in quiet (Terhardt's
//    formula, with a full-scale 16-bit sine taken as 96 dB SPL, and capped
//    at 80 dB where it climbs at the ends of the range).
// 5. A band's mask is shared evenly by its bins.
//
// The result is the noise power each bin may carry unheard. The encoder
// scales the masking of step 3 by its quality setting, and the threshold
// in quiet with it where the setting allows more noise than the rule.
#ifndef QX_AUQENC_MASKING_H
#define QX_AUQENC_MASKING_H

#include <cstdint>
#include <vector>

namespace auqenc {

inline constexpr int MIN_MASK_DEGREE = 6;
inline constexpr int MAX_MASK_DEGREE = 12;

class MaskingRule {
public:
    explicit MaskingRule(std::uint32_t sample_rate);

    // allowed[i] = the noise power that bin i of a spectrum of 2^m bins
    // (m = MIN_MASK_DEGREE..MAX_MASK_DEGREE) with the given powers hides,
    // for i < 2^m, with the masking by the signal scaled by scale (1: the
    // rule as it stands).
    void allowed_noise(const float* power, int m, float scale, float* allowed) const;

    // The bins' bands for degree m: band_of(m)[i] for bin i, bands counted
    // from 0 without gaps; band_count(m) of them.
    const std::vector<std::uint16_t>& band_of(int m) const { return layouts_[m - MIN_MASK_DEGREE].band_of_bin; }
    std::uint32_t band_count(int m) const {
        return static_cast<std::uint32_t>(layouts_[m - MIN_MASK_DEGREE].first_bin.size());
    }

private:
    struct Layout {
        std::vector<std::uint16_t> band_of_bin;
        std::vector<std::uint32_t> first_bin;  // per band, and its bins up to the next band's
        std::vector<std::uint32_t> bin_count;
        std::vector<float> quiet_threshold;    // the threshold in quiet of each band, as band power
        std::vector<float> tonal_offset;       // the masking indices as factors
        std::vector<float> noise_offset;
        std::vector<float> tone_peak;          // peak-to-mean ratio of a lone tone, and of noise
        std::vector<float> noise_peak;
        std::vector<float> spread;             // band_count² factors: spread[to·count + from]
    };
    static Layout make_layout(int m, std::uint32_t sample_rate);

    std::vector<Layout> layouts_;
};

}  // namespace auqenc

#endif
