// The mixer: renders the frames between two ticks in blocks of
// MIX_BLOCK_FRAMES. Every playing channel steps through its sample at its
// 20.12 step, interpolates linearly, scales by its left and right volume and
// adds into a block accumulator, to which the decaying declick residue is
// added; the sums are written as 16-bit samples through the automatic gain
// (output_gain.h), which also sets the gain that the next block's volumes
// are scaled by.
//
// Each channel's frames are cut into runs that cannot reach the sample's end
// (or loop end), so the inner loops (mix_loops.h) test nothing per frame.
// Integer arithmetic only; nothing is allocated.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "impulse_filter.h"
#include "mix_loops.h"
#include "output_gain.h"
#include "pitch.h"
#include "playback_common.h"
#include "player.h"

namespace trk {
namespace {

constexpr std::int32_t ACTIVE_VOLUME = 32;  // a side sounds above this magnitude (unless the rules say otherwise)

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
    // arithmetic does. pos lies before end: the frames before it are
    // ceil((end - pos) / step), in 32 bits (a 64-bit division costs twice as
    // much, and a library call on 32-bit targets).
    return static_cast<int>((end - pos - 1) / step + 1);
}

// A channel's volumes for this block and the jump it makes since the last
// block, which the declick residue takes up. The record of the last block
// keeps the volumes before the automatic gain: a change of the gain is not
// a jump of the channel (it is gradual by itself) and enters no residue.
struct ChannelBlock {
    std::int32_t volume_left, volume_right;  // before the gain
    std::int32_t lv, rv;                     // with the gain
    int sides;
    std::int32_t jump_left = 0, jump_right = 0;
};

ChannelBlock channel_block(const Channel& ch, std::int32_t gain, std::int32_t active_volume) {
    ChannelBlock block;
    block.volume_left = ch.left_volume >> 6;
    block.volume_right = ch.right_volume >> 6;
    // At unity gain (x * 4096) >> 12 is x: no multiplication.
    block.lv = gain == UNITY ? block.volume_left : (block.volume_left * gain) >> 12;
    block.rv = gain == UNITY ? block.volume_right : (block.volume_right * gain) >> 12;
    block.sides = ((block.lv < -active_volume || block.lv > active_volume) ? SIDES_LEFT : 0) |
                  ((block.rv < -active_volume || block.rv > active_volume) ? SIDES_RIGHT : 0);
    return block;
}

bool moved_since_last_block(const Channel& ch, const ChannelBlock& block) {
    return ch.mixed_position != ch.position || ch.mixed_sample != ch.sample ||
           ch.mixed_left_volume != block.volume_left || ch.mixed_right_volume != block.volume_right;
}

// The jump from what the channel last produced to what it produces now.
void record_jump(const Channel& ch, std::int32_t now, ChannelBlock* block) {
    block->jump_left += ch.last_left - ((now * block->lv) >> 12);
    block->jump_right += ch.last_right - ((now * block->rv) >> 12);
}

bool plays(const Channel& ch, std::uint32_t end) {
    return end != 0 && (ch.sample->play_flags & SAMPLE_READY) && ch.step != 0;
}

// The channel's record for the next block.
void keep_record(Channel* ch, const ChannelBlock& block, const std::int32_t* last) {
    ch->mixed_sample = ch->sample;
    ch->mixed_position = ch->position;
    ch->last_left = (block.sides & SIDES_LEFT) ? last[0] : 0;
    ch->last_right = (block.sides & SIDES_RIGHT) ? last[1] : 0;
    ch->mixed_left_volume = block.volume_left;
    ch->mixed_right_volume = block.volume_right;
}

// Blocks shorter than this (the ticks of one to three frames at the highest
// tempi) are mixed frame by frame in place: cutting them into runs for the
// inner loops would cost more than the frames themselves.
constexpr int SHORT_BLOCK_FRAMES = 4;

// One channel of a short block: the same frames as the runs of
// mix_channel, each frame testing the end itself, and the channel's record.
// The value at the channel's position, which the declick needs, is also the
// first frame's sample when it lies before the end, so it is interpolated
// once. A side that does not sound adds 0 and keeps 0 as its last output
// (masks rather than tests: the sides change from channel to channel).
void mix_short_channel(Channel* ch, const ChannelBlock& block, std::int32_t* acc, int k, std::int32_t* jump) {
    const Sample* s = ch->sample;
    const std::uint32_t end = sample_end(s);
    std::uint32_t pos = ch->position;
    std::int32_t v = pos < end ? interpolate_at(s, pos) : 0;
    if (moved_since_last_block(*ch, block)) {
        jump[0] += ch->last_left - ((v * block.lv) >> 12);
        jump[1] += ch->last_right - ((v * block.rv) >> 12);
    }
    const std::int32_t left_mask = (block.sides & SIDES_LEFT) ? -1 : 0;
    const std::int32_t right_mask = (block.sides & SIDES_RIGHT) ? -1 : 0;
    std::int32_t last[2] = {0, 0};
    if (plays(*ch, end)) {
        const std::uint32_t step = ch->step;
        for (int i = 0; i < k; ++i) {
            if (pos >= end) {
                const std::uint32_t span = loop_span(s);
                if (span == 0) break;  // a sample without loop has run out
                pos = wrap_into_loop(pos, end - span, span);
                v = interpolate_at(s, pos);
            } else if (i > 0) {
                v = interpolate_at(s, pos);
            }
            last[0] = ((v * block.lv) >> 12) & left_mask;
            last[1] = ((v * block.rv) >> 12) & right_mask;
            acc[2 * i] += last[0];
            acc[2 * i + 1] += last[1];
            pos += step;
        }
        ch->position = pos;
    }
    keep_record(ch, block, last);
}

// A voice with IT's resonant filter: frame by frame, each interpolated value
// through the filter. What it produces now, for the declick, is the
// filter's last output.
void mix_filtered_channel(Channel* ch, const ChannelBlock& block, std::int32_t* acc, int k) {
    const Sample* s = ch->sample;
    const std::uint32_t end = sample_end(s);
    ItFilter* filter = &ch->voice.filter;
    std::int32_t last[2] = {0, 0};
    if (plays(*ch, end)) {
        const std::uint32_t span = loop_span(s);
        const std::uint32_t loop_start = end - span;
        std::uint32_t pos = ch->position;
        for (int i = 0; i < k; ++i) {
            if (pos >= end) {
                if (span == 0) break;  // a sample without loop has run out
                pos = wrap_into_loop(pos, loop_start, span);
            }
            const std::int32_t v = run_it_filter(filter, interpolate_at(s, pos));
            if (block.sides & SIDES_LEFT) {
                last[0] = (v * block.lv) >> 12;
                acc[2 * i] += last[0];
            }
            if (block.sides & SIDES_RIGHT) {
                last[1] = (v * block.rv) >> 12;
                acc[2 * i + 1] += last[1];
            }
            pos += ch->step;
        }
        ch->position = pos;
    }
    keep_record(ch, block, last);
}

// Renders one channel's k frames into acc and keeps its record.
void mix_channel(Channel* ch, const ChannelBlock* block, std::int32_t* acc, int k, const MixLoopTable& loops) {
    const Sample* s = ch->sample;
    const std::uint32_t end = sample_end(s);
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
        ch->position = pos;
    }
    keep_record(ch, *block, last);
}

// The residue decays by 1/64 per frame (arithmetic shift: a positive residue
// below 64 stays, a negative one creeps to 0); each frame's value is added
// to that frame's sums.
void add_residue(ModulePlayer* player, std::int32_t* acc, int k) {
    std::int32_t left = player->declick_left, right = player->declick_right;
    for (int i = 0; i < k; ++i) {
        acc[2 * i] += left;
        acc[2 * i + 1] += right;
        left -= left >> 6;
        right -= right >> 6;
    }
    player->declick_left = left;
    player->declick_right = right;
}

// IT voices carry their step's finer bits: the whole units they add up to
// over a block move the position after it (and the record with it, so that
// the declick sees no jump). At most 1/16 sample a block, so that a long
// note stays in phase as with a finer step.
void carry_step_fraction(Channel* ch, int k) {
    const std::uint32_t sum = ch->voice.position_fraction + ch->voice.step_fraction * static_cast<std::uint32_t>(k);
    const std::uint32_t carry = sum >> STEP_FRACTION_BITS;
    ch->voice.position_fraction = sum & ((1u << STEP_FRACTION_BITS) - 1);
    if (ch->mixed_position == ch->position) ch->mixed_position += carry;
    ch->position += carry;
}

// The residue of each frame as the start of that frame's sums. While a side
// lies outside -64..63 it decays frame by frame (tested every eight frames:
// the frame by frame decay is exact everywhere); from there on it has a
// closed form, which needs no frame's value before it: a side of 0..63
// stays, one of -64..-1 climbs by 1 per frame to 0.
void start_with_residue(ModulePlayer* player, std::int32_t* acc, int k) {
    std::int32_t left = player->declick_left, right = player->declick_right;
    const auto decays = [](std::int32_t v) { return static_cast<std::uint32_t>(v) + 64 >= 128; };
    int i = 0;
    const auto decay = [&] {
        acc[2 * i] = left;
        acc[2 * i + 1] = right;
        left -= left >> 6;
        right -= right >> 6;
        ++i;
    };
    while (i + 8 <= k && (decays(left) || decays(right))) {
        for (int j = 0; j < 8; ++j) decay();
    }
    while (i < k && (decays(left) || decays(right))) decay();
    const int settled = i;
    if (left >= 0 && right >= 0) {
        // Both stay: one pair of values for the rest of the block.
        const std::uint64_t pair =
            static_cast<std::uint32_t>(left) | (std::uint64_t{static_cast<std::uint32_t>(right)} << 32);
        for (; i < k; ++i) std::memcpy(acc + 2 * i, &pair, sizeof pair);
    } else {
        for (; i < k; ++i) {
            const std::int32_t n = i - settled;
            acc[2 * i] = left < 0 ? std::min(left + n, 0) : left;
            acc[2 * i + 1] = right < 0 ? std::min(right + n, 0) : right;
        }
    }
    const std::int32_t n = k - settled;
    player->declick_left = left < 0 ? std::min(left + n, 0) : left;
    player->declick_right = right < 0 ? std::min(right + n, 0) : right;
}

// The voices a block mixes: the pattern channels', then IT's background
// voices.
int voice_count(const ModulePlayer* player) {
    return playing_channel_count(player) + (player->voices ? player->voice_count : 0);
}

Channel* voice_at(ModulePlayer* player, int v) {
    const int count = playing_channel_count(player);
    return v < count ? &player->channels[v] : &player->voices[v - count];
}

// The side threshold below which a side is left out of the mix.
std::int32_t active_volume(const ModulePlayer* player) {
    return player->rules.quiet_sides_sound ? 0 : ACTIVE_VOLUME;
}

// What a voice produces now, for the declick: the filter's last output on a
// filtered IT voice, else the value at its position.
std::int32_t value_now(const Channel& ch) {
    return ch.voice.filter.on ? it_filter_output(ch.voice.filter)
                              : current_value(ch.sample, sample_end(ch.sample), ch.position);
}

// A block of SHORT_BLOCK_FRAMES or more: the jumps that the voices make
// since the last block go into the residue first, the residue starts the
// sums, then each voice's runs add to them.
void mix_long_block(ModulePlayer* player, std::int32_t* acc, int k, const MixLoopTable& loops) {
    ChannelBlock blocks[MAX_VOICES];
    std::int32_t jump_left = 0, jump_right = 0;
    const int voices = voice_count(player);
    const std::int32_t active = active_volume(player);
    for (int v = 0; v < voices; ++v) {
        const Channel& ch = *voice_at(player, v);
        ChannelBlock& block = blocks[v];
        block = channel_block(ch, player->gain, active);
        if (moved_since_last_block(ch, block)) record_jump(ch, value_now(ch), &block);
        jump_left += block.jump_left;
        jump_right += block.jump_right;
    }
    player->declick_left += jump_left;
    player->declick_right += jump_right;
    start_with_residue(player, acc, k);
    for (int v = 0; v < voices; ++v) {
        Channel* ch = voice_at(player, v);
        if (ch->voice.filter.on) {
            mix_filtered_channel(ch, blocks[v], acc, k);
        } else {
            mix_channel(ch, &blocks[v], acc, k, loops);
        }
        if (ch->voice.step_fraction != 0) carry_step_fraction(ch, k);
    }
}

// A block of a few frames: one pass over the channels, each adding the jump
// it makes since the last block to the residue and mixing its frames; the
// residue enters the sums last, which gives the same integer sums as
// entering first.
void mix_short_block(ModulePlayer* player, std::int32_t* acc, int k) {
    for (int i = 0; i < 2 * k; ++i) acc[i] = 0;
    const int voices = voice_count(player);
    const std::int32_t active = active_volume(player);
    std::int32_t jump[2] = {0, 0};
    for (int v = 0; v < voices; ++v) {
        Channel* ch = voice_at(player, v);
        ChannelBlock block = channel_block(*ch, player->gain, active);
        if (ch->voice.filter.on) {
            if (moved_since_last_block(*ch, block)) record_jump(*ch, value_now(*ch), &block);
            jump[0] += block.jump_left;
            jump[1] += block.jump_right;
            mix_filtered_channel(ch, block, acc, k);
        } else {
            mix_short_channel(ch, block, acc, k, jump);
        }
        if (ch->voice.step_fraction != 0) carry_step_fraction(ch, k);
    }
    player->declick_left += jump[0];
    player->declick_right += jump[1];
    add_residue(player, acc, k);
}

void mix_block(ModulePlayer* player, std::uint8_t* out, int k, const MixKernels& kernels) {
    std::int32_t acc[2 * MIX_BLOCK_FRAMES];
    if (k < SHORT_BLOCK_FRAMES) {
        mix_short_block(player, acc, k);
    } else {
        mix_long_block(player, acc, k, kernels.loops);
    }
    store_with_gain(player, acc, out, k, kernels.store);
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
