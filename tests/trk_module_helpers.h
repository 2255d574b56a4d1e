// Shared by the module loader tests: a module that frees itself, sample
// values as plain numbers, and the promises the loaders make to the mixer.
#ifndef QX_TESTS_TRK_MODULE_HELPERS_H
#define QX_TESTS_TRK_MODULE_HELPERS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "module.h"

namespace trk_test {

class LoadedModule {
public:
    LoadedModule() : m_(static_cast<trk::Module*>(std::calloc(1, sizeof(trk::Module)))) {}
    ~LoadedModule() {
        trk::free_module_data(m_);
        std::free(m_);
    }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // load_module_data on the bytes: XM first, then MOD.
    int load(const std::string& bytes) {
        return trk::load_module_data(m_, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                     static_cast<std::uint32_t>(bytes.size()));
    }
    // load_it on the bytes.
    int load_it(const std::string& bytes) {
        return trk::load_it(m_, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                            static_cast<std::uint32_t>(bytes.size()));
    }
    trk::Module* operator->() const { return m_; }
    trk::Module& operator*() const { return *m_; }

    const trk::Sample* sample(int instrument_1based, int k = 0) const {
        return m_->samples[(instrument_1based - 1) * trk::SAMPLES_PER_INSTRUMENT + k];
    }
    // IT sample n (1-based).
    const trk::Sample* it_sample(int number) const { return m_->samples[number - 1]; }
    const trk::PatternCell& cell(int pattern, int row, int channel) const {
        return trk::pattern_row(*m_->patterns[pattern], row, m_->channel_count)[channel];
    }

private:
    trk::Module* m_;
};

// Sample values first..first+count-1 as read by the mixer (8- or 16-bit).
inline std::vector<int> values(const trk::Sample* s, int first, int count) {
    std::vector<int> out;
    for (int i = first; i < first + count; ++i) {
        if (s->play_flags & trk::SAMPLE_16BIT) out.push_back(static_cast<const std::int16_t*>(s->data)[i]);
        else out.push_back(static_cast<const std::int8_t*>(s->data)[i]);
    }
    return out;
}

// What the mixer relies on, for one sample: data exactly when ready, a
// length that 20.12 positions can address, a loop inside the sample and at
// least one sample long, and the sample at `length` readable (under ASan an
// allocation too short for it fails here).
inline void expect_mixable_sample(const trk::Sample* s) {
    ASSERT_EQ(s->data != nullptr, (s->play_flags & trk::SAMPLE_READY) != 0);
    if (!s->data) return;
    ASSERT_GE(s->length, 1);
    ASSERT_LT(s->length, trk::MAX_SAMPLE_LENGTH);
    if (s->play_flags & trk::SAMPLE_LOOPED) {
        ASSERT_GE(s->loop_length, 1);
        ASSERT_GE(s->loop_start, 0);
        ASSERT_EQ(s->loop_start + s->loop_length, s->length);
    }
    volatile int sink = values(s, s->length, 1)[0];
    (void)sink;
}

// What playback may rely on in an IT envelope: loops on nodes in use, a
// node when it is on, ticks that never step back.
inline void expect_playable_envelope(const trk::ItEnvelope& e) {
    ASSERT_GE(e.node_count, 0);
    ASSERT_LE(e.node_count, trk::IT_ENVELOPE_NODES);
    if (e.flags & trk::ENVELOPE_ON) {
        ASSERT_GE(e.node_count, 1);
    }
    if (e.flags & trk::ENVELOPE_LOOP) {
        ASSERT_LE(e.loop_start, e.loop_end);
        ASSERT_LT(e.loop_end, e.node_count);
    }
    if (e.flags & trk::ENVELOPE_SUSTAIN) {
        ASSERT_LE(e.sustain_start, e.sustain_end);
        ASSERT_LT(e.sustain_end, e.node_count);
    }
    for (int k = 1; k < e.node_count; ++k) ASSERT_GE(e.nodes[k].tick, e.nodes[k - 1].tick);
}

// What the mixer relies on, for every sample of the module (and an IT
// sample's sustain layout), every pattern's cells there to read, and the
// envelopes of IT instruments.
inline void expect_mixable(const trk::Module& m) {
    for (int i = 0; i < trk::MAX_INSTRUMENTS; ++i) {
        const trk::Instrument* ins = m.instruments[i];
        if (!ins) continue;
        SCOPED_TRACE("instrument " + std::to_string(i + 1));
        expect_playable_envelope(ins->it.volume_envelope);
        expect_playable_envelope(ins->it.panning_envelope);
        expect_playable_envelope(ins->it.pitch_envelope);
    }
    for (int i = 0; i < trk::SAMPLE_TABLE_SIZE; ++i) {
        const trk::Sample* s = m.samples[i];
        if (!s) continue;
        SCOPED_TRACE("sample table entry " + std::to_string(i));
        expect_mixable_sample(s);
        if (s->it.sustain) {
            SCOPED_TRACE("sustain layout");
            ASSERT_TRUE(s->it.flags & trk::IT_SAMPLE_SUSTAIN_LOOP);
            ASSERT_TRUE(s->it.sustain->play_flags & trk::SAMPLE_LOOPED);
            expect_mixable_sample(s->it.sustain);
        }
    }
    for (int p = 0; p < trk::MAX_PATTERNS; ++p) {
        if (p < m.pattern_count) {
            ASSERT_NE(m.patterns[p], nullptr) << "pattern " << p;
            ASSERT_NE(m.patterns[p]->cells, nullptr) << "pattern " << p;
            ASSERT_GE(m.patterns[p]->rows, 1) << "pattern " << p;
            // The rows stored are the first ones, and the last stored cell is
            // readable.
            const int stored = m.patterns[p]->stored_rows;
            ASSERT_GE(stored, 0) << "pattern " << p;
            ASSERT_LE(stored, m.patterns[p]->rows) << "pattern " << p;
            volatile int note = m.patterns[p]->cells[(stored ? stored : m.patterns[p]->rows) * m.channel_count - 1].note;
            (void)note;
        } else {
            ASSERT_EQ(m.patterns[p], nullptr) << "pattern " << p;
        }
    }
}

}  // namespace trk_test

#endif
