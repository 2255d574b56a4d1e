// Loads the input as an IT module. Besides the sanitizers, a loaded model is
// checked against what playback relies on, and its size against the file's:
// a file cannot make the loader keep more samples than it has bits, or more
// pattern cells than the module's bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "module.h"

// A broken promise ends the run, naming it.
#define REQUIRE(condition)                                                                               \
    do {                                                                                                 \
        if (!(condition)) {                                                                              \
            std::fprintf(stderr, "%s:%d: the model breaks: %s\n", __FILE__, __LINE__, #condition);       \
            std::abort();                                                                                \
        }                                                                                                \
    } while (0)

namespace {

void check_sample(const trk::Sample* s) {
    REQUIRE((s->data != nullptr) == ((s->play_flags & trk::SAMPLE_READY) != 0));
    if (!s->data) return;
    REQUIRE(s->length >= 1 && s->length < trk::MAX_SAMPLE_LENGTH);
    if (s->play_flags & trk::SAMPLE_LOOPED)
        REQUIRE(s->loop_length >= 1 && s->loop_start >= 0 && s->loop_start + s->loop_length == s->length);
    // The sample after the last playing one must exist (ASan checks it).
    volatile std::uint8_t last = (s->play_flags & trk::SAMPLE_16BIT)
                                     ? static_cast<const std::uint8_t*>(s->data)[s->length * 2 + 1]
                                     : static_cast<const std::uint8_t*>(s->data)[s->length];
    (void)last;
}

void check_envelope(const trk::ItEnvelope& e) {
    REQUIRE(e.node_count >= 0 && e.node_count <= trk::IT_ENVELOPE_NODES);
    if (e.flags & trk::ENVELOPE_ON) REQUIRE(e.node_count >= 1);
    if (e.flags & trk::ENVELOPE_LOOP) REQUIRE(e.loop_start <= e.loop_end && e.loop_end < e.node_count);
    if (e.flags & trk::ENVELOPE_SUSTAIN) REQUIRE(e.sustain_start <= e.sustain_end && e.sustain_end < e.node_count);
    for (int k = 1; k < e.node_count; ++k) REQUIRE(e.nodes[k].tick >= e.nodes[k - 1].tick);
}

void check_samples(const trk::Module& m, std::size_t size) {
    std::uint64_t kept = 0;
    for (int i = 0; i < trk::SAMPLE_TABLE_SIZE; ++i) {
        const trk::Sample* s = m.samples[i];
        REQUIRE((i < m.it.sample_count) == (s != nullptr));
        if (!s) continue;
        check_sample(s);
        const trk::ItSample& it = s->it;
        if (s->data) REQUIRE(it.file_length >= 1);
        if (it.flags & trk::IT_SAMPLE_LOOP)
            REQUIRE(it.loop_start < it.loop_end && it.loop_end <= it.file_length);
        REQUIRE(((it.flags & trk::IT_SAMPLE_SUSTAIN_LOOP) != 0) == (it.sustain != nullptr));
        if (it.sustain) {
            REQUIRE(it.sustain_start < it.sustain_end && it.sustain_end <= it.file_length);
            check_sample(it.sustain);
        }
        kept += static_cast<std::uint64_t>(it.file_length) * ((it.flags & trk::IT_SAMPLE_STEREO) ? 2 : 1);
    }
    REQUIRE(kept <= 8 * static_cast<std::uint64_t>(size));
}

void check_patterns(const trk::Module& m) {
    std::uint64_t cells = 0;
    for (int p = 0; p < trk::MAX_PATTERNS; ++p) {
        const trk::Pattern* pattern = m.patterns[p];
        REQUIRE((p < m.pattern_count) == (pattern != nullptr));
        if (!pattern) continue;
        REQUIRE(pattern->rows >= 1 && pattern->cells);
        REQUIRE(pattern->stored_rows >= 0 && pattern->stored_rows <= pattern->rows);
        cells += static_cast<std::uint64_t>(pattern->rows) * static_cast<std::uint64_t>(m.channel_count);
        // The last stored cell exists (ASan checks it).
        const int stored = pattern->stored_rows ? pattern->stored_rows : pattern->rows;
        volatile std::uint8_t note = pattern->cells[stored * m.channel_count - 1].note;
        (void)note;
    }
    REQUIRE(cells <= static_cast<std::uint64_t>(trk::MAX_MODULE_CELLS));
}

void check_instruments(const trk::Module& m) {
    for (int i = 0; i < trk::MAX_INSTRUMENTS; ++i) {
        const trk::Instrument* ins = m.instruments[i];
        REQUIRE((i < m.instrument_count) == (ins != nullptr));
        if (!ins) continue;
        for (const trk::ItKey& key : ins->it.keys) REQUIRE(key.note < trk::IT_NOTE_COUNT);
        check_envelope(ins->it.volume_envelope);
        check_envelope(ins->it.panning_envelope);
        check_envelope(ins->it.pitch_envelope);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    auto* m = static_cast<trk::Module*>(std::calloc(1, sizeof(trk::Module)));
    if (!m) return 0;
    if (trk::load_it(m, data, static_cast<std::uint32_t>(size))) {
        REQUIRE(m->kind == trk::MODULE_IT);
        REQUIRE(m->channel_count >= 1 && m->channel_count <= trk::MAX_CHANNELS);
        REQUIRE(m->song_length >= 1 && m->song_length <= trk::MAX_ORDERS);
        check_samples(*m, size);
        check_patterns(*m);
        check_instruments(*m);
    } else {
        // A refused file leaves nothing behind.
        REQUIRE(m->kind == trk::MODULE_NONE && !m->it.message);
        for (const trk::Sample* s : m->samples) REQUIRE(!s);
        for (const trk::Pattern* p : m->patterns) REQUIRE(!p);
        for (const trk::Instrument* i : m->instruments) REQUIRE(!i);
    }
    trk::free_module_data(m);
    std::free(m);
    return 0;
}
