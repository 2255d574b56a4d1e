// The lossy coding methods (transform codes 5 and 0x105): each channel's
// PCM is cut into sub-blocks, analysed by running the decoder's synthesis
// backwards (forward DCT, lapped split, halving undone, forward rotation
// cascade, channel rotation for joint stereo) and quantised with weight and
// scale codes chosen per sub-block so that the noise follows what the
// masking rule (masking.h) lets the sub-block's spectrum hide, scaled by
// the quality.
#ifndef QX_AUQENC_LOSSY_ENCODER_H
#define QX_AUQENC_LOSSY_ENCODER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sound_encoder.h"

namespace auqenc {

// The quality of auqenc --lossy alone: about 190 kbit/s on typical music.
inline constexpr double DEFAULT_LOSSY_QUALITY = 40.0;

struct LossyOptions {
    // Joint stereo (code 0x105) for two channels; otherwise, and for one
    // channel, every channel is coded on its own (code 5).
    bool joint_stereo = false;
    std::uint32_t degree = 11;  // transform length 2^degree, 8..12
    // 0..100: the noise allowed against the masking rule's threshold,
    // from noise_to_mask_db(0) down to noise_to_mask_db(100) (--bitrate's
    // steering goes on below 0, down to -50).
    double quality = DEFAULT_LOSSY_QUALITY;
};

// The noise-to-mask ratio that a quality asks for, in dB (linear in the
// quality): a ratio of 0 dB is as much noise as the masking rule hides,
// below 0 less.
double noise_to_mask_db(double quality);

inline constexpr std::uint32_t MIN_LOSSY_DEGREE = 8;
inline constexpr std::uint32_t MAX_LOSSY_DEGREE = 12;

// Sample frames per block for lossy files: whole transform blocks.
std::uint32_t lossy_block_frames(std::uint32_t degree);

// 16-bit input at any bit depth auqenc reads (8-bit samples are scaled
// up), since lossy files always decode to 16 bits.
WavAudio widen_to_16_bits(const WavAudio& audio);

// Runs library_startup (the analysis uses the kernels' forward DCT).
std::unique_ptr<SoundEncoder> make_lossy_encoder(const LossyOptions& options);

}  // namespace auqenc

#endif
