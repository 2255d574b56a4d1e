// The mixer: renders the frames between two ticks in blocks of
// MIX_BLOCK_FRAMES. Every playing channel steps through its sample at its
// 20.12 step, interpolates linearly, scales by its left and right volume and
// adds into a block accumulator that starts from the decaying declick
// residue; the sums are clipped to 16 bits and the automatic gain reacts to
// the clipping once per block.
//
// Each channel's frames are cut into runs that cannot reach the sample's end
// (or loop end), so the inner loops (mix_loops.h) test nothing per frame.
// Integer arithmetic only; nothing is allocated.
#include <cstdint>

#include "mix_loops.h"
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
    return static_cast<std::uint32_t>(s->length) * 4096;
}

// The loop span in 20.12, or 0 when the sample does not loop (or its loop
// does not fit inside the sample, which the loaders never produce).
std::uint32_t loop_span(const Sample* s, std::uint32_t end) {
    if (!(s->play_flags & SAMPLE_LOOPED) || s->loop_length <= 0 || s->loop_length > s->length) return 0;
    (void)end;
    return static_cast<std::uint32_t>(s->loop_length) * 4096;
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
std::int32_t current_value(const Channel& ch) {
    const Sample* s = ch.sample;
    const std::uint32_t end = sample_end(s);
    if (end == 0 || ch.position >= end) return 0;
    return interpolate_at(s, ch.position);
}

// Renders one channel's k frames into acc and keeps its record.
void mix_channel(Channel* ch, std::int32_t lv, std::int32_t rv, std::int32_t* acc, int k) {
    const int sides = ((lv < -ACTIVE_VOLUME || lv > ACTIVE_VOLUME) ? SIDES_LEFT : 0) |
                      ((rv < -ACTIVE_VOLUME || rv > ACTIVE_VOLUME) ? SIDES_RIGHT : 0);
    std::int32_t last[2] = {0, 0};
    const Sample* s = ch->sample;
    const std::uint32_t end = sample_end(s);
    if (end != 0 && (s->play_flags & SAMPLE_READY) && ch->step != 0) {
        const std::uint32_t span = loop_span(s, end);
        const std::uint32_t loop_start = end - span;
        const std::uint32_t step = ch->step;
        const MixLoop loop = mix_loops()[(s->play_flags & SAMPLE_16BIT) ? WIDTH_16 : WIDTH_8][sides];
        std::uint32_t pos = ch->position;
        int done = 0;
        while (done < k) {
            if (pos >= end) {
                if (span == 0) break;  // a sample without loop has run out
                // The same as subtracting span until pos < end.
                pos = loop_start + (pos - loop_start) % span;
            }
            // Frames before pos reaches end; the last of them may carry pos
            // past 2^32, which wraps as the 20.12 arithmetic does.
            const std::uint64_t to_end = (std::uint64_t{end - pos} + step - 1) / step;
            const int n = to_end < static_cast<std::uint64_t>(k - done) ? static_cast<int>(to_end) : k - done;
            pos = loop(s->data, pos, step, lv, rv, acc + 2 * done, n, last);
            done += n;
        }
        ch->position = pos;
    }
    ch->mixed_sample = ch->sample;
    ch->mixed_position = ch->position;
    ch->last_left = (sides & SIDES_LEFT) ? last[0] : 0;
    ch->last_right = (sides & SIDES_RIGHT) ? last[1] : 0;
    ch->mixed_left_volume = lv;
    ch->mixed_right_volume = rv;
}

// The residue decays by 1/64 per frame (arithmetic shift: a positive residue
// below 64 stays, a negative one creeps to 0).
void fill_residue(ModulePlayer* player, std::int32_t* acc, int k) {
    std::int32_t left = player->declick_left, right = player->declick_right;
    if (left >= 0 && left < 64 && right >= 0 && right < 64) {
        for (int i = 0; i < k; ++i) {
            acc[2 * i] = left;
            acc[2 * i + 1] = right;
        }
        return;
    }
    for (int i = 0; i < k; ++i) {
        acc[2 * i] = left;
        acc[2 * i + 1] = right;
        left -= left >> 6;
        right -= right >> 6;
    }
    player->declick_left = left;
    player->declick_right = right;
}

void mix_block(ModulePlayer* player, std::uint8_t* out, int k) {
    std::int32_t acc[2 * MIX_BLOCK_FRAMES];
    const int count = player->module.channel_count < MAX_CHANNELS ? player->module.channel_count : MAX_CHANNELS;
    std::int32_t lvs[MAX_CHANNELS], rvs[MAX_CHANNELS];
    for (int c = 0; c < count; ++c) {
        Channel& ch = player->channels[c];
        const std::int32_t lv = ((ch.left_volume >> 6) * player->gain) >> 12;
        const std::int32_t rv = ((ch.right_volume >> 6) * player->gain) >> 12;
        lvs[c] = lv;
        rvs[c] = rv;
        if (ch.mixed_position != ch.position || ch.mixed_sample != ch.sample || ch.mixed_left_volume != lv ||
            ch.mixed_right_volume != rv) {
            const std::int32_t s = current_value(ch);
            player->declick_left += ch.last_left - ((s * lv) >> 12);
            player->declick_right += ch.last_right - ((s * rv) >> 12);
        }
    }
    fill_residue(player, acc, k);
    for (int c = 0; c < count; ++c) mix_channel(&player->channels[c], lvs[c], rvs[c], acc, k);

    const int clipped = store_frames()(acc, out, k);
    if (player->auto_gain != 0) {
        if (clipped > CLIPPED_SIDES_LIMIT) {
            player->gain -= player->gain >> 8;
        } else {
            player->gain += (player->gain >> 8) + 1;
            if (player->gain > UNITY_GAIN) player->gain = UNITY_GAIN;
        }
    } else {
        player->gain = UNITY_GAIN;
    }
}

}  // namespace

int mix_frames(ModulePlayer* player, void* out, std::int32_t n) {
    if (!player || !out || player->module.kind == MODULE_NONE) return 0;
    auto* bytes = static_cast<std::uint8_t*>(out);
    while (n > 0) {
        const int k = n < MIX_BLOCK_FRAMES ? n : MIX_BLOCK_FRAMES;
        mix_block(player, bytes, k);
        bytes += 4 * static_cast<std::size_t>(k);
        n -= k;
    }
    return 1;
}

}  // namespace trk
