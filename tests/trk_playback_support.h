// Shared by the playback tests: a player that frees itself, loaded from the
// bytes that the module writer produces, and ways to step it through render
// one tick at a time.
#ifndef QX_TESTS_TRK_PLAYBACK_SUPPORT_H
#define QX_TESTS_TRK_PLAYBACK_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "module_writer.h"
#include "player.h"

namespace trk_test {

using test_modules::note;
using test_modules::XmCell;
using test_modules::XmSample;
using test_modules::XmWriter;
using test_modules::ModWriter;

class TestPlayer {
public:
    TestPlayer() : p_(trk::create_player()) {}
    explicit TestPlayer(const std::string& bytes) : TestPlayer() { EXPECT_TRUE(load(bytes)); }
    ~TestPlayer() { trk::destroy_player(p_); }
    TestPlayer(const TestPlayer&) = delete;
    TestPlayer& operator=(const TestPlayer&) = delete;

    // Loads as the plug-in does: 44100 Hz, loop mode 0, automatic gain on.
    bool load(const std::string& bytes) {
        if (!trk::load_module(p_, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                              static_cast<std::uint32_t>(bytes.size()))) {
            return false;
        }
        trk::set_mix_rate(p_, trk::DEFAULT_MIX_RATE);
        trk::set_loop_mode(p_, 0);
        trk::set_auto_gain(p_, 1);
        return trk::restart_playback(p_) == 1;
    }

    trk::ModulePlayer* operator->() const { return p_; }
    trk::ModulePlayer* get() const { return p_; }
    trk::Channel& channel(int c) const { return p_->channels[c]; }

    // render for n frames; the result of render, the frames in *written.
    int render(std::int32_t n, std::vector<std::uint32_t>* out = nullptr, std::int32_t* written = nullptr) {
        std::vector<std::uint32_t> local;
        std::vector<std::uint32_t>& buffer = out ? *out : local;
        buffer.assign(static_cast<std::size_t>(n > 0 ? n : 1), 0xDEADBEEFu);
        std::int32_t frames = n;
        const int result = trk::render(p_, buffer.data(), &frames);
        buffer.resize(static_cast<std::size_t>(frames));
        if (written) *written = frames;
        return result;
    }

    // Renders the rest of the current tick, then one frame, which processes
    // exactly the next tick. The result of that last render.
    int next_tick() {
        if (p_->tick_frames_left > 0) render(p_->tick_frames_left);
        return render(1);
    }
    void ticks(int count) {
        for (int i = 0; i < count; ++i) next_tick();
    }

    // Ticks until `row` has moved on (the current row's last tick has run).
    void finish_row() {
        const int order = p_->order_pos, row = p_->row;
        for (int guard = 0; guard < 100000 && p_->order_pos == order && p_->row == row && !p_->ended; ++guard) {
            next_tick();
        }
    }

    // (order position, row) of each row that starts, for `rows` rows or
    // until the song ends.
    std::vector<std::pair<int, int>> row_sequence(int rows) {
        std::vector<std::pair<int, int>> seen;
        for (int r = 0; r < rows && !p_->ended; ++r) {
            seen.emplace_back(p_->order_pos, p_->row);
            finish_row();
        }
        return seen;
    }

private:
    trk::ModulePlayer* p_;
};

// An XM instrument with one 8-bit sample of `length` values `value`, looped
// over all of it when `looped`.
inline test_modules::XmInstrument& constant_instrument(XmWriter& xm, int number, int value, int length = 64,
                                                       bool looped = true) {
    auto& ins = xm.instrument(number);
    auto& s = ins.add_sample(XmSample::pcm8(std::vector<int>(static_cast<std::size_t>(length), value)));
    if (looped) s.loop(1, 0, static_cast<unsigned>(length));
    return ins;
}

inline std::int16_t left_of(std::uint32_t frame) { return static_cast<std::int16_t>(frame & 0xFFFF); }
inline std::int16_t right_of(std::uint32_t frame) { return static_cast<std::int16_t>(frame >> 16); }

}  // namespace trk_test

#endif
