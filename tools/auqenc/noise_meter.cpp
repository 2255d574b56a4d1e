#include "noise_meter.h"

#include <algorithm>
#include <cmath>

#include "kernels/dct.h"

namespace auqenc {

namespace {

// The noise-to-mask ratio is measured in frames of 2^11 samples (46 ms at
// 44100 Hz), each shaped by a sine window so that a loud low tone does not
// leak into the bands above it and mask their noise.
constexpr int ANALYSIS_DEGREE = 11;

}  // namespace

void CheckTally::add(const CheckTally& other) {
    exact = exact && other.exact;
    signal += other.signal;
    noise += other.noise;
    mask_ratio_db_sum += other.mask_ratio_db_sum;
    mask_bands += other.mask_bands;
    bands_above_mask += other.bands_above_mask;
}

double CheckTally::snr_db() const {
    if (noise == 0) return 200.0;
    if (signal == 0) return -200.0;
    return 10.0 * std::log10(signal / noise);
}

double CheckTally::nmr_db() const {
    return mask_bands ? mask_ratio_db_sum / static_cast<double>(mask_bands) : MIN_MASK_RATIO_DB;
}

double CheckTally::percent_above_mask() const {
    return mask_bands ? 100.0 * static_cast<double>(bands_above_mask) / static_cast<double>(mask_bands) : 0.0;
}

NoiseMeter::NoiseMeter(std::uint32_t sample_rate) : masking_(sample_rate) {
    const std::uint32_t n = 1u << ANALYSIS_DEGREE;
    window_.resize(n);
    // sin² averages 1/2: √2 keeps the powers those of the plain frame.
    for (std::uint32_t i = 0; i < n; ++i)
        window_[i] = static_cast<float>(std::sqrt(2.0) * std::sin(3.14159265358979323846 * (i + 0.5) / n));
    for (std::vector<float>* v : {&frame_, &error_, &spectrum_, &noise_, &work_, &allowed_}) v->resize(n);
    noise_in_.resize(masking_.band_count(ANALYSIS_DEGREE));
    mask_in_.resize(masking_.band_count(ANALYSIS_DEGREE));
}

void NoiseMeter::measure(const float* original, const float* decoded, std::uint32_t frames, CheckTally& tally) {
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double x = original[i], e = decoded[i] - original[i];
        tally.signal += x * x;
        tally.noise += e * e;
        if (e != 0) tally.exact = false;
    }
    const std::uint32_t n = 1u << ANALYSIS_DEGREE;
    const std::vector<std::uint16_t>& band_of = masking_.band_of(ANALYSIS_DEGREE);
    const std::size_t bands = noise_in_.size();
    // Scaled as the encoder's values: a sine of amplitude A shows A.
    const float scale = 2.0f / static_cast<float>(n);
    for (std::uint32_t next = 0; next < frames; next += n) {
        const std::uint32_t first = frames >= n ? std::min(next, frames - n) : 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const bool inside = first + i < frames;
            frame_[i] = inside ? original[first + i] * window_[i] : 0.0f;
            error_[i] = inside ? (decoded[first + i] - original[first + i]) * window_[i] : 0.0f;
        }
        auq::forward_dct(spectrum_.data(), 1, frame_.data(), work_.data(), ANALYSIS_DEGREE);
        auq::forward_dct(noise_.data(), 1, error_.data(), work_.data(), ANALYSIS_DEGREE);
        for (std::uint32_t i = 0; i < n; ++i) {
            spectrum_[i] = spectrum_[i] * scale * spectrum_[i] * scale;
            noise_[i] = noise_[i] * scale * noise_[i] * scale;
        }
        masking_.allowed_noise(spectrum_.data(), ANALYSIS_DEGREE, 1.0f, allowed_.data());
        std::fill(noise_in_.begin(), noise_in_.end(), 0.0);
        std::fill(mask_in_.begin(), mask_in_.end(), 0.0);
        for (std::uint32_t i = 0; i < n; ++i) {
            noise_in_[band_of[i]] += noise_[i];
            mask_in_[band_of[i]] += allowed_[i];
        }
        for (std::size_t b = 0; b < bands; ++b) {
            const double ratio_db = 10.0 * std::log10(noise_in_[b] / mask_in_[b]);
            tally.mask_ratio_db_sum += std::max(ratio_db, MIN_MASK_RATIO_DB);
            ++tally.mask_bands;
            if (ratio_db > 0) ++tally.bands_above_mask;
        }
    }
}

}  // namespace auqenc
