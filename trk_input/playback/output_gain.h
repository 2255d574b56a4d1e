// The automatic gain. The mixer scales every channel's volumes by
// ModulePlayer::gain (4096 = unity) and hands each block's 32-bit sums to
// store_with_gain before any of them is written. A block that fits 16 bits
// is stored as it is; one that does not is scaled down first, with a gain
// that falls gradually ahead of its loud frames, and the next blocks go on
// from the gain it ended at, recovering slowly. Private to the playback
// library.
#ifndef QX_TRK_OUTPUT_GAIN_H
#define QX_TRK_OUTPUT_GAIN_H

#include <cstdint>

#include "mix_loops.h"
#include "player.h"

namespace trk {

// The fastest fall of the gain inside a block: from one frame to the next
// it loses at most 1/2^GAIN_FALL_SHIFT of its value (-0.28 dB).
inline constexpr int GAIN_FALL_SHIFT = 5;
// The recovery, in 24-bit fixed point (gain x 4096 + gain_fraction, unity
// U = 2^24): after a block of k frames that fits, the gain g rises by
// g x (U - g + GAIN_RECOVERY_MARGIN) / U x k / 2^GAIN_RECOVERY_SHIFT. Near
// unity its distance to unity shrinks with a time constant of 2^17 frames
// (2.97 s at 44100 Hz); further down it rises by at most 2.9 dB per second.
// It heads for a target 1/64 above unity, so that it arrives at unity
// exactly.
inline constexpr int GAIN_RECOVERY_SHIFT = 17;
inline constexpr std::int32_t GAIN_RECOVERY_MARGIN = (4096 << 12) >> 6;
// The gain between blocks never goes below 1/64 (-36 dB), the most that 64
// channels at full volume can need; a block that needs more is scaled down
// further on its own.
inline constexpr std::int32_t GAIN_FLOOR = 4096 >> 6;

// Writes the k frames of acc (left, right pairs), mixed at player->gain, to
// out with store. With player->auto_gain set, a block whose sums leave
// -32767..32767 is scaled down so that none is clipped, and player->gain
// (with gain_fraction) becomes the gain of the block's last frame; after a
// block that fits, the gain recovers. Without automatic gain the sums are
// stored clipped and the gain is unity. acc may be rewritten.
void store_with_gain(ModulePlayer* player, std::int32_t* acc, std::uint8_t* out, int k, StoreFrames store);

}  // namespace trk

#endif
