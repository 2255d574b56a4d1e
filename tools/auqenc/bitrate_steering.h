// auqenc --bitrate: the lossy quality of each key group chosen so that the
// file keeps to an average bit rate, from the sizes of the groups written
// before it (QualitySteering), so that the file is the same whatever the
// number of threads.
#ifndef QX_AUQENC_BITRATE_STEERING_H
#define QX_AUQENC_BITRATE_STEERING_H

#include <cstdint>
#include <vector>

#include "stream_encoder.h"
#include "wav_reader.h"

namespace auqenc {

// kbit/s of the lossy code at a quality (-50..100: below 0 only for the
// steering) on typical music at 44100 Hz stereo, coded channel by channel,
// and the quality for a rate.
double typical_kbps(double quality);
double quality_for_typical_kbps(double kbps);

class BitrateSteering : public QualitySteering {
public:
    BitrateSteering(double kbps, const PcmFormat& format);
    double quality_for(std::size_t k) override;
    void group_written(std::size_t k, double quality, std::uint64_t frames, std::uint64_t bytes) override;

private:
    struct Written {
        double quality;
        std::uint64_t frames;
        std::uint64_t bytes;
    };
    double target_kbps_;
    // typical_kbps scaled to the format's sample rate and channels.
    double format_scale_;
    std::uint32_t sample_rate_;
    std::vector<Written> written_;
    // Sums over written_[0..counted_): bits, bits the typical curve
    // predicts for them, seconds. quality_for(k) counts the groups before
    // k - STEERING_LAG, a number that only grows.
    std::size_t counted_ = 0;
    double bits_ = 0, predicted_bits_ = 0, seconds_ = 0;
};

}  // namespace auqenc

#endif
