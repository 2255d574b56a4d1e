#include "bitrate_steering.h"

#include <algorithm>
#include <cmath>

namespace auqenc {

namespace {

// Measured with bench/encoders.sh's songs (three module renders of 150 s,
// 44100 Hz stereo, coded channel by channel at degree 11): the mean
// kbit/s at the qualities -50, -40, ..., 100. The steering may go below
// quality 0 (more noise than --quality offers) to reach a low rate on
// music that is costly at quality 0.
constexpr double LOWEST_QUALITY = -50.0;
constexpr double TYPICAL_KBPS[] = {21.6,  30.1,  41.8,  56.9,  75.1,  95.6,  117.4, 140.7,
                                   165.7, 192.3, 219.7, 247.5, 275.2, 302.2, 328.5, 354.6};
constexpr int TYPICAL_STEPS = 15;
constexpr double QUALITY_STEP = 10.0;
constexpr double TYPICAL_FRAME_RATE = 44100.0 * 2;  // sample rate times channels

// The shortfall or excess of the groups written so far is made good over
// this much sound, and no group asks for less than half or more than twice
// the rate.
constexpr double CORRECTION_SECONDS = 60.0;
constexpr double MOST_CORRECTION = 2.0;

}  // namespace

double typical_kbps(double quality) {
    const double at = (std::min(std::max(quality, LOWEST_QUALITY), 100.0) - LOWEST_QUALITY) / QUALITY_STEP;
    const int i = std::min(static_cast<int>(at), TYPICAL_STEPS - 1);
    return TYPICAL_KBPS[i] + (TYPICAL_KBPS[i + 1] - TYPICAL_KBPS[i]) * (at - i);
}

double quality_for_typical_kbps(double kbps) {
    if (kbps <= TYPICAL_KBPS[0]) return LOWEST_QUALITY;
    for (int i = 0; i < TYPICAL_STEPS; ++i)
        if (kbps <= TYPICAL_KBPS[i + 1])
            return LOWEST_QUALITY + (i + (kbps - TYPICAL_KBPS[i]) / (TYPICAL_KBPS[i + 1] - TYPICAL_KBPS[i])) * QUALITY_STEP;
    return 100.0;
}

BitrateSteering::BitrateSteering(double kbps, const PcmFormat& format)
    : target_kbps_(kbps),
      format_scale_(format.sample_rate * double(format.channel_count) / TYPICAL_FRAME_RATE),
      sample_rate_(format.sample_rate) {}

// The typical curve, times how much the groups written so far came out
// above or below it, predicts the rate of a quality; the quality is the one
// predicted to make up for the groups' excess or shortfall over the next
// CORRECTION_SECONDS.
double BitrateSteering::quality_for(std::size_t k) {
    const std::size_t known = k > STEERING_LAG ? std::min(written_.size(), k - STEERING_LAG) : 0;
    for (; counted_ < known; ++counted_) {
        const double s = static_cast<double>(written_[counted_].frames) / sample_rate_;
        bits_ += 8.0 * written_[counted_].bytes;
        predicted_bits_ += 1000.0 * typical_kbps(written_[counted_].quality) * format_scale_ * s;
        seconds_ += s;
    }
    const double bits = bits_, predicted_bits = predicted_bits_, seconds = seconds_;
    const double actual_over_typical = predicted_bits > 0 ? bits / predicted_bits : 1.0;
    const double behind_bits = 1000.0 * target_kbps_ * seconds - bits;
    double wanted_kbps = target_kbps_ + behind_bits / 1000.0 / CORRECTION_SECONDS;
    wanted_kbps = std::min(std::max(wanted_kbps, target_kbps_ / MOST_CORRECTION), target_kbps_ * MOST_CORRECTION);
    return quality_for_typical_kbps(wanted_kbps / (format_scale_ * actual_over_typical));
}

void BitrateSteering::group_written(std::size_t k, double quality, std::uint64_t frames, std::uint64_t bytes) {
    if (k == written_.size()) written_.push_back({quality, frames, bytes});
}

}  // namespace auqenc
