// Measuring decoded sound against its input the way --report does: the
// signal-to-noise ratio and, for lossy files, the noise-to-mask ratio of
// the masking rule (masking.h) in its bands, frame by frame.
#ifndef QX_AUQENC_NOISE_METER_H
#define QX_AUQENC_NOISE_METER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "masking.h"

namespace auqenc {

// What comparing decoded sound with its input found, for a stretch of the
// stream; stretches add up in stream order.
struct CheckTally {
    bool exact = true;
    double signal = 0;  // energy of the input (as 16-bit samples)
    double noise = 0;   // energy of the difference
    // The noise-to-mask ratios of the masking rule's bands, in analysis
    // frames of each channel: the sum of their dB values (each at least
    // MIN_MASK_RATIO_DB), how many, how many above 0 dB.
    double mask_ratio_db_sum = 0;
    std::uint64_t mask_bands = 0;
    std::uint64_t bands_above_mask = 0;
    void add(const CheckTally& other);
    // 10·log10(signal / noise); 200 when equal.
    double snr_db() const;
    // The mean noise-to-mask ratio in dB (MIN_MASK_RATIO_DB without bands).
    double nmr_db() const;
    // Percentage of the bands whose noise exceeds the mask.
    double percent_above_mask() const;
};

// Bands without noise (or nearly) count as 30 dB below their mask: the
// mean then tells settings apart by the bands that have noise.
inline constexpr double MIN_MASK_RATIO_DB = -30.0;

class NoiseMeter {
public:
    explicit NoiseMeter(std::uint32_t sample_rate);
    // Adds frames samples of one channel, input and decoded (16-bit
    // values): their energies and their bands' noise-to-mask ratios in
    // analysis frames from the first sample on, the last frame moved back
    // to end with the last sample (so that no frame is padded, unless all
    // of it is shorter than a frame). library_startup must have run.
    void measure(const float* original, const float* decoded, std::uint32_t frames, CheckTally& tally);

private:
    MaskingRule masking_;
    std::vector<float> window_, frame_, error_, spectrum_, noise_, work_, allowed_;
    std::vector<double> noise_in_, mask_in_;
};

}  // namespace auqenc

#endif
