// The lossy coding methods (transform codes 5 and 0x105): each channel's
// PCM is cut into sub-blocks, analysed by running the decoder's synthesis
// backwards (forward DCT, lapped split, halving undone, forward rotation
// cascade, channel rotation for joint stereo) and quantised with weight and
// scale codes chosen per sub-block from the signal.
#ifndef QX_AUQENC_LOSSY_ENCODER_H
#define QX_AUQENC_LOSSY_ENCODER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sound_encoder.h"

namespace auqenc {

struct LossyOptions {
    // Joint stereo (code 0x105) for two channels; otherwise, and for one
    // channel, every channel is coded on its own (code 5).
    bool joint_stereo = false;
    std::uint32_t degree = 11;  // transform length 2^degree, 8..12
    // 0..100: the base quantisation step halves every 12.5 points; 100 is
    // a step of one unit of the 16-bit output.
    double quality = 50.0;
};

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
