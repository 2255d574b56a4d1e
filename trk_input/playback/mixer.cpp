// The mixer: renders the frames between two ticks in blocks of
// MIX_BLOCK_FRAMES. Every playing channel steps through its sample at its
// 20.12 step, interpolates linearly, scales by its left and right volume and
// adds into a block accumulator, to which the decaying declick residue is
// added; the sums are clipped to 16 bits and the automatic gain reacts to
// the clipping once per block.
//
// Each channel's frames are cut into runs that cannot reach the sample's end
// (or loop end), so the inner loops (mix_loops.h) test nothing per frame.
// Integer arithmetic only; nothing is allocated.
#include <cstdint>

#include "mix_loops.h"
#include "playback_common.h"
#include "player.h"

namespace trk {
namespace {

constexpr std::int32_t ACTIVE_VOLUME = 32;  // a side sounds above this magnitude
constexpr int CLIPPED_SIDES_LIMIT = 8;

// Where a sample stops playing, in 20.12; 0 for a sample that cannot play.
// The loaders keep lengths below 2^20, so length x 4096 fits 32 bits; the
// test keeps that true whatever the record says.
std::uint32_t sample_end(const Sample* s) {
    if (!s || !s->data || s->length <= 0 || s->length >= MAX_SAMPLE_LENGTH) return 0;
    return static_cast<std::uint32_t>(s->length) * SAMPLE_POSITION_ONE;
}

// The loop span in 20.12, or 0 when the sample does not loop (or its loop
// does not fit inside the sample, which the loaders never produce).
std::uint32_t loop_span(const Sample* s) {
    if (!(s->play_flags & SAMPLE_LOOPED) || s->loop_length <= 0 || s->loop_length > s->length) return 0;
    return static_cast<std::uint32_t>(s->loop_length) * SAMPLE_POSITION_ONE;
}

// A position at or past the end of a looped sample, brought back into the
// loop: the same as subtracting span until pos < end. A position less than
// one span past the end (the usual case) needs no division.
std::uint32_t wrap_into_loop(std::uint32_t pos, std::uint32_t loop_start, std::uint32_t span) {
    const std::uint32_t into_loop = pos - loop_start;
    if (into_loop - span < span) return pos - span;
    return loop_start + into_loop % span;
}

std::int32_t interpolate_at(const Sample* s, std::uint32_t pos) {
    const std::uint32_t j = pos >> 12;
    std::int32_t s0, s1;
    if (s->play_flags & SAMPLE_16BIT) {
        const auto* d = static_cast<const std::int16_t*>(s->data) + j;
        s0 = d[0];
        s1 = d[1];
    } else {
        const auto* d = static_cast<const std::int8_t*>(s->data) + j;
        s0 = d[0] * 256;
        s1 = d[1] * 256;
    }
    return s0 + (((s1 - s0) * static_cast<std::int32_t>(pos & 4095)) >> 12);
}

// The value a channel produces at its position now (before any frame of the
// block), for the declick.
std::int32_t current_value(const Sample* s, std::uint32_t end, std::uint32_t position) {
    if (end == 0 || position >= end) return 0;
    return interpolate_at(s, position);
}

// Frames of the k - done still to mix that start before end: all of them
// when the last one does (the common case, found without a division).
int frames_before_end(std::uint32_t pos, std::uint32_t step, std::uint32_t end, int remaining) {
    const std::uint64_t last = pos + std::uint64_t{step} * static_cast<std::uint32_t>(remaining - 1);
    if (last < end) return remaining;
    // The last of them may carry pos past 2^32, which wraps as the 20.12
    // arithmetic does.
    const std::uint64_t to_end = (std::uint64_t{end - pos} + step - 1) / step;
    return static_cast<int>(to_end);
}

// A channel's volumes for this block and the jump it makes since the last
// block, which the declick residue takes up.
struct ChannelBlock {
    std::int32_t lv, rv;
    int sides;
    std::int32_t jump_left = 0, jump_right = 0;
};

ChannelBlock channel_block(const Channel& ch, std::int32_t gain) {
    ChannelBlock block;
    block.lv = ((ch.left_volume >> 6) * gain) >> 12;
    block.rv = ((ch.right_volume >> 6) * gain) >> 12;
    block.sides = ((block.lv < -ACTIVE_VOLUME || block.lv > ACTIVE_VOLUME) ? SIDES_LEFT : 0) |
                  ((block.rv < -ACTIVE_VOLUME || block.rv > ACTIVE_VOLUME) ? SIDES_RIGHT : 0);
    return block;
}

bool moved_since_last_block(const Channel& ch, const ChannelBlock& block) {
    return ch.mixed_position != ch.position || ch.mixed_sample != ch.sample || ch.mixed_left_volume != block.lv ||
           ch.mixed_right_volume != block.rv;
}

// The jump from what the channel last produced to what it produces now.
void record_jump(const Channel& ch, std::int32_t now, ChannelBlock* block) {
    block->jump_left += ch.last_left - ((now * block->lv) >> 12);
    block->jump_right += ch.last_right - ((now * block->rv) >> 12);
}

bool plays(const Channel& ch, std::uint32_t end) {
    return end != 0 && (ch.sample->play_flags & SAMPLE_READY) && ch.step != 0;
}

// With fine steps, the bits of the step below its 20.12 part move the
// position on after the frames mixed: over any run of frames the position
// then ends where the finer step takes it, give or take less than one unit
// of the 20.12 position. A position the sequencer set since the last block
// (a new note, an offset, a retrigger) starts without the old fraction.
void carry_step_fraction(Channel* ch, int frames, std::uint32_t* pos) {
    if (ch->position != ch->mixed_position || ch->sample != ch->mixed_sample) ch->position_fraction = 0;
    const std::uint64_t sum = ch->position_fraction + std::uint64_t{ch->step_fraction} * static_cast<std::uint32_t>(frames);
    *pos += static_cast<std::uint32_t>(sum >> STEP_FRACTION_BITS);
    ch->position_fraction = static_cast<std::uint32_t>(sum & ((1u << STEP_FRACTION_BITS) - 1));
}

// The channel's record for the next block.
void keep_record(Channel* ch, const ChannelBlock& block, const std::int32_t* last) {
    ch->mixed_sample = ch->sample;
    ch->mixed_position = ch->position;
    ch->last_left = (block.sides & SIDES_LEFT) ? last[0] : 0;
    ch->last_right = (block.sides & SIDES_RIGHT) ? last[1] : 0;
    ch->mixed_left_volume = block.lv;
    ch->mixed_right_volume = block.rv;
}

// Blocks shorter than this (the ticks of one to three frames at the highest
// tempi) are mixed frame by frame in place: cutting them into runs for the
// inner loops would cost more than the frames themselves.
constexpr int SHORT_BLOCK_FRAMES = 4;

// A short block: the same frames as the runs of mix_channel, each frame
// testing the end itself. The value at the channel's position, which the
// declick needs, is also the first frame's sample when it lies before the
// end, so it is interpolated once.
void mix_short_block(Channel* ch, ChannelBlock* block, std::int32_t* acc, int k) {
    const Sample* s = ch->sample;
    const std::uint32_t end = sample_end(s);
    std::uint32_t pos = ch->position;
    const bool before_end = end != 0 && pos < end;
    const std::int32_t now = before_end ? interpolate_at(s, pos) : 0;
    if (moved_since_last_block(*ch, *block)) record_jump(*ch, now, block);
    std::int32_t last[2] = {0, 0};
    if (plays(*ch, end)) {
        const std::uint32_t span = loop_span(s);
        const std::uint32_t loop_start = end - span;
        const std::int32_t lv = block->lv, rv = block->rv;
        int i = 0;
        for (; i < k; ++i) {
            std::int32_t v;
            if (i == 0 && before_end) {
                v = now;
            } else {
                if (pos >= end) {
                    if (span == 0) break;  // a sample without loop has run out
                    pos = wrap_into_loop(pos, loop_start, span);
                }
                v = interpolate_at(s, pos);
            }
            if (block->sides & SIDES_LEFT) {
                last[0] = (v * lv) >> 12;
                acc[2 * i] += last[0];
            }
            if (block->sides & SIDES_RIGHT) {
                last[1] = (v * rv) >> 12;
                acc[2 * i + 1] += last[1];
            }
            pos += ch->step;
        }
        if (ch->step_fraction != 0) carry_step_fraction(ch, i, &pos);
        ch->position = pos;
    }
    keep_record(ch, *block, last);
}

// Renders one channel's k frames into acc and keeps its record.
void mix_channel(Channel* ch, ChannelBlock* block, std::int32_t* acc, int k, const MixLoopTable& loops) {
    const Sample* s = ch->sample;
    const std::uint32_t end = sample_end(s);
    if (moved_since_last_block(*ch, *block)) record_jump(*ch, current_value(s, end, ch->position), block);
    std::int32_t last[2] = {0, 0};
    if (plays(*ch, end)) {
        const std::uint32_t span = loop_span(s);
        const std::uint32_t loop_start = end - span;
        const std::uint32_t step = ch->step;
        const MixLoop loop = loops[(s->play_flags & SAMPLE_16BIT) ? WIDTH_16 : WIDTH_8][block->sides];
        std::uint32_t pos = ch->position;
        int done = 0;
        while (done < k) {
            if (pos >= end) {
                if (span == 0) break;  // a sample without loop has run out
                pos = wrap_into_loop(pos, loop_start, span);
            }
            const int n = frames_before_end(pos, step, end, k - done);
            pos = loop(s->data, pos, step, block->lv, block->rv, acc + 2 * done, n, last);
            done += n;
        }
        if (ch->step_fraction != 0) carry_step_fraction(ch, done, &pos);
        ch->position = pos;
    }
    keep_record(ch, *block, last);
}

// The residue decays by 1/64 per frame (arithmetic shift: a positive residue
// below 64 stays, a negative one creeps to 0); each frame's value is added
// to that frame's sums.
void add_residue(ModulePlayer* player, std::int32_t* acc, int k) {
    std::int32_t left = player->declick_left, right = player->declick_right;
    if (left >= 0 && left < 64 && right >= 0 && right < 64) {
        for (int i = 0; i < k; ++i) {
            acc[2 * i] += left;
            acc[2 * i + 1] += right;
        }
        return;
    }
    for (int i = 0; i < k; ++i) {
        acc[2 * i] += left;
        acc[2 * i + 1] += right;
        left -= left >> 6;
        right -= right >> 6;
    }
    player->declick_left = left;
    player->declick_right = right;
}

// The automatic gain backs off by 1/256 after a block with more than
// CLIPPED_SIDES_LIMIT clipped sides and climbs back by 1/256 + 1 up to unity
// after any other; without it the gain stays at unity.
void adjust_gain(ModulePlayer* player, int clipped_sides) {
    if (player->auto_gain == 0) {
        player->gain = UNITY;
    } else if (clipped_sides > CLIPPED_SIDES_LIMIT) {
        player->gain -= player->gain >> 8;
    } else {
        player->gain += (player->gain >> 8) + 1;
        if (player->gain > UNITY) player->gain = UNITY;
    }
}

// One pass over the channels: each adds the jump it makes since the last
// block to the residue, then mixes its frames. The residue enters the sums
// last, which gives the same integer sums as entering first.
void mix_block(ModulePlayer* player, std::uint8_t* out, int k, const MixKernels& kernels) {
    std::int32_t acc[2 * MIX_BLOCK_FRAMES];
    for (int i = 0; i < 2 * k; ++i) acc[i] = 0;
    const int count = playing_channel_count(player);
    std::int32_t jump_left = 0, jump_right = 0;
    for (int c = 0; c < count; ++c) {
        Channel& ch = player->channels[c];
        ChannelBlock block = channel_block(ch, player->gain);
        if (k < SHORT_BLOCK_FRAMES) {
            mix_short_block(&ch, &block, acc, k);
        } else {
            mix_channel(&ch, &block, acc, k, kernels.loops);
        }
        jump_left += block.jump_left;
        jump_right += block.jump_right;
    }
    player->declick_left += jump_left;
    player->declick_right += jump_right;
    add_residue(player, acc, k);

    adjust_gain(player, kernels.store(acc, out, k));
}

}  // namespace

int mix_frames(ModulePlayer* player, void* out, std::int32_t n) {
    if (!player || !out || player->module.kind == MODULE_NONE) return 0;
    auto* bytes = static_cast<std::uint8_t*>(out);
    const MixKernels& kernels = *player->mix_kernels;
    while (n > 0) {
        const int k = n < MIX_BLOCK_FRAMES ? n : MIX_BLOCK_FRAMES;
        mix_block(player, bytes, k, kernels);
        bytes += 4 * static_cast<std::size_t>(k);
        n -= k;
    }
    return 1;
}

}  // namespace trk
