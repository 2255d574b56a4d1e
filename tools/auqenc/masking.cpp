#include "masking.h"

#include <algorithm>
#include <cmath>

namespace auqenc {

namespace {

// The rule's figures (see masking.h).
constexpr double UPWARD_SPREAD_DB_PER_BARK = 10.0;
constexpr double DOWNWARD_SPREAD_DB_PER_BARK = 27.0;
// Masking indices: how far below a masker of each kind the masked noise
// lies, in dB, a + b·Bark.
constexpr double TONE_OFFSET_DB = 6.025, TONE_OFFSET_DB_PER_BARK = 0.275;
constexpr double NOISE_OFFSET_DB = 2.025, NOISE_OFFSET_DB_PER_BARK = 0.175;
constexpr double FULL_SCALE_SPL_DB = 96.0;
constexpr double FULL_SCALE_AMPLITUDE = 32768.0;
constexpr double QUIET_THRESHOLD_CAP_DB = 80.0;

double bark(double hz) { return 13.0 * std::atan(0.00076 * hz) + 3.5 * std::atan((hz / 7500.0) * (hz / 7500.0)); }

// Terhardt's threshold of hearing in quiet, dB SPL.
double quiet_threshold_db(double hz) {
    const double khz = std::max(hz, 20.0) / 1000.0;
    const double db = 3.64 * std::pow(khz, -0.8) - 6.5 * std::exp(-0.6 * (khz - 3.3) * (khz - 3.3)) + 1e-3 * std::pow(khz, 4.0);
    return std::min(db, QUIET_THRESHOLD_CAP_DB);
}

double from_db(double db) { return std::pow(10.0, db / 10.0); }

}  // namespace

MaskingRule::MaskingRule(std::uint32_t sample_rate) {
    for (int m = MIN_MASK_DEGREE; m <= MAX_MASK_DEGREE; ++m) layouts_.push_back(make_layout(m, sample_rate));
}

MaskingRule::Layout MaskingRule::make_layout(int m, std::uint32_t sample_rate) {
    Layout layout;
    const std::uint32_t n = 1u << m;
    const double bin_hz = sample_rate / 2.0 / n;
    layout.band_of_bin.resize(n);
    std::vector<double> band_bark, band_low_hz;
    int last_whole_bark = -1;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double hz = (i + 0.5) * bin_hz;
        const int whole_bark = static_cast<int>(bark(hz));
        if (whole_bark != last_whole_bark) {
            layout.first_bin.push_back(i);
            last_whole_bark = whole_bark;
        }
        layout.band_of_bin[i] = static_cast<std::uint16_t>(layout.first_bin.size() - 1);
    }
    const std::size_t bands = layout.first_bin.size();
    for (std::size_t b = 0; b < bands; ++b) {
        const std::uint32_t first = layout.first_bin[b];
        const std::uint32_t end = b + 1 < bands ? layout.first_bin[b + 1] : n;
        const std::uint32_t count = end - first;
        layout.bin_count.push_back(count);
        band_bark.push_back(bark((first + end) * 0.5 * bin_hz));
        // The band's quietest bin sets its threshold in quiet.
        double quiet_db = QUIET_THRESHOLD_CAP_DB;
        for (std::uint32_t i = first; i < end; ++i) quiet_db = std::min(quiet_db, quiet_threshold_db((i + 0.5) * bin_hz));
        layout.quiet_threshold.push_back(
            static_cast<float>(FULL_SCALE_AMPLITUDE * FULL_SCALE_AMPLITUDE * from_db(quiet_db - FULL_SCALE_SPL_DB)));
        layout.tonal_offset.push_back(
            static_cast<float>(from_db(-(TONE_OFFSET_DB + TONE_OFFSET_DB_PER_BARK * band_bark.back()))));
        layout.noise_offset.push_back(
            static_cast<float>(from_db(-(NOISE_OFFSET_DB + NOISE_OFFSET_DB_PER_BARK * band_bark.back()))));
        double expected_noise_peak = 0;  // the expected largest of count exponential powers of mean 1
        for (std::uint32_t k = 1; k <= count; ++k) expected_noise_peak += 1.0 / k;
        layout.tone_peak.push_back(static_cast<float>(std::max(1.0, count / 2.0)));
        layout.noise_peak.push_back(static_cast<float>(expected_noise_peak));
    }
    layout.spread.resize(bands * bands);
    for (std::size_t to = 0; to < bands; ++to) {
        for (std::size_t from = 0; from < bands; ++from) {
            const double dz = band_bark[to] - band_bark[from];
            const double db = dz >= 0 ? -UPWARD_SPREAD_DB_PER_BARK * dz : DOWNWARD_SPREAD_DB_PER_BARK * dz;
            layout.spread[to * bands + from] = static_cast<float>(from_db(db));
        }
    }
    return layout;
}

void MaskingRule::allowed_noise(const float* power, int m, float scale, float* allowed) const {
    const Layout& layout = layouts_[m - MIN_MASK_DEGREE];
    const std::size_t bands = layout.first_bin.size();
    float energy[64], peak[64];
    for (std::size_t b = 0; b < bands; ++b) {
        const std::uint32_t first = layout.first_bin[b], end = first + layout.bin_count[b];
        float e = 0, p = 0;
        for (std::uint32_t i = first; i < end; ++i) {
            e += power[i];
            p = std::max(p, power[i]);
        }
        energy[b] = e;
        peak[b] = p;
    }
    // Below 1 the threshold in quiet stays (finer steps than it needs gain
    // nothing audible); above 1 it rises with the rest.
    const float quiet_scale = std::max(scale, 1.0f);
    for (std::size_t b = 0; b < bands; ++b) {
        float spread = 0;
        const float* row = &layout.spread[b * bands];
        for (std::size_t j = 0; j < bands; ++j) spread += row[j] * energy[j];
        // Tonality 0 (noise) .. 1 (a lone tone) from the peak-to-mean ratio.
        float tonality = 0.5f;
        const float tone = layout.tone_peak[b], noise = layout.noise_peak[b];
        if (tone > noise * 1.01f && energy[b] > 0) {
            const float ratio = peak[b] * static_cast<float>(layout.bin_count[b]) / energy[b];
            tonality = std::log(std::max(ratio, noise) / noise) / std::log(tone / noise);
            tonality = std::min(1.0f, tonality);
        }
        const float offset = std::pow(layout.tonal_offset[b], tonality) * std::pow(layout.noise_offset[b], 1.0f - tonality);
        const float mask = std::max(spread * offset * scale, layout.quiet_threshold[b] * quiet_scale);
        const float per_bin = mask / static_cast<float>(layout.bin_count[b]);
        const std::uint32_t first = layout.first_bin[b], end = first + layout.bin_count[b];
        for (std::uint32_t i = first; i < end; ++i) allowed[i] = per_bin;
    }
}

}  // namespace auqenc
