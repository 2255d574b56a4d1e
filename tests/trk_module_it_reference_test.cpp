// The IT files of the corpus, loaded by the IT loader and by a reference
// library (libxmp, through its public API as a black box): both see the same
// samples (lengths, loops, every decoded sample value up to where playback
// can reach), the same instruments (fields, key tables, envelopes), channel
// settings, orders and pattern cells (notes, instruments, set-volume
// commands). The reference keeps its own units in places; each conversion
// is written where it is compared.
#include <gtest/gtest.h>
#include <xmp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "it_writer.h"
#include "test_paths.h"
#include "trk_module_helpers.h"

namespace {

struct XmpModule {
    xmp_context context = xmp_create_context();
    const xmp_module* module = nullptr;
    ~XmpModule() {
        if (module) xmp_release_module(context);
        xmp_free_context(context);
    }
    bool load(const std::string& path) { return loaded(xmp_load_module(context, path.c_str())); }
    bool load_bytes(const std::string& bytes) {
        return loaded(xmp_load_module_from_memory(context, bytes.data(), static_cast<long>(bytes.size())));
    }
    bool loaded(int result) {
        if (result != 0) return false;
        xmp_module_info info;
        xmp_get_module_info(context, &info);
        module = info.mod;
        return module != nullptr;
    }
};

std::string without_trailing_spaces(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// A 26-byte name field as the reference shows it: every byte of the field,
// NULs as spaces. The model keeps the field's bytes; its text ends at the
// first NUL.
std::string whole_field(const char* field) {
    std::string s(field, 26);
    for (char& c : s)
        if (c == '\0') c = ' ';
    return without_trailing_spaces(s);
}

// What was compared, for the summary line of each file.
struct Counts {
    int samples = 0, sample_values = 0, instruments = 0, envelope_nodes = 0, keys = 0, cells = 0;
};

void compare_samples(const trk::Module& m, const xmp_module& x, Counts& n) {
    ASSERT_EQ(m.it.sample_count, x.smp);
    for (int i = 0; i < x.smp; ++i) {
        SCOPED_TRACE("sample " + std::to_string(i + 1));
        const xmp_sample& xs = x.xxs[i];
        const trk::Sample* s = m.samples[i];
        ASSERT_NE(s, nullptr);
        // The reference keeps sample names with the instrument it makes of
        // each sample in sample mode, and none for a sample without data.
        const bool instrument_mode = (m.it.flags & trk::IT_SONG_INSTRUMENTS) != 0;
        if (xs.len == 0) {
            EXPECT_EQ(s->data, nullptr);
            continue;
        }
        ASSERT_NE(s->data, nullptr);
        EXPECT_EQ(whole_field(s->name), without_trailing_spaces(instrument_mode ? xs.name : x.xxi[i].name));
        EXPECT_EQ(s->it.file_length, xs.len);
        const bool sixteen = (xs.flg & XMP_SAMPLE_16BIT) != 0;
        EXPECT_EQ((s->play_flags & trk::SAMPLE_16BIT) != 0, sixteen);
        const bool looped = (xs.flg & XMP_SAMPLE_LOOP) != 0;
        ASSERT_EQ((s->it.flags & trk::IT_SAMPLE_LOOP) != 0, looped);
        if (looped) {
            EXPECT_EQ(s->it.loop_start, xs.lps);
            EXPECT_EQ(s->it.loop_end, xs.lpe);
            EXPECT_EQ((s->it.flags & trk::IT_SAMPLE_PING_PONG) != 0, (xs.flg & XMP_SAMPLE_LOOP_BIDIR) != 0);
        }
        EXPECT_EQ((s->it.flags & trk::IT_SAMPLE_SUSTAIN_LOOP) != 0, (xs.flg & XMP_SAMPLE_SLOOP) != 0);
        // The layout for the mixer overwrites what follows the loop end,
        // which never plays.
        const int compared = looped ? s->it.loop_end : s->it.file_length;
        const std::size_t bytes = static_cast<std::size_t>(compared) * (sixteen ? 2 : 1);
        EXPECT_EQ(std::memcmp(s->data, xs.data, bytes), 0) << "decoded sample data differ";
        ++n.samples;
        n.sample_values += compared;
    }
}

// The sample settings that the reference keeps per instrument key group.
void compare_sample_settings(const trk::Module& m, const xmp_subinstrument& sub) {
    ASSERT_GE(sub.sid, 0);
    ASSERT_LT(sub.sid, m.it.sample_count);
    const trk::Sample* s = m.samples[sub.sid];
    SCOPED_TRACE("sample " + std::to_string(sub.sid + 1));
    EXPECT_EQ(sub.vol, s->volume);
    EXPECT_EQ(sub.gvl, s->it.global_volume);
    // The reference turns the C-5 speed into semitones and 1/128 steps.
    if (s->middle_c_hz > 0) {
        const double semitones = 12.0 * std::log2(s->middle_c_hz / 8363.0);
        EXPECT_NEAR(sub.xpo + sub.fin / 128.0, semitones, 1.0 / 64);
    }
    EXPECT_EQ(sub.vde, s->it.vibrato_depth * 2);  // the reference's depth steps are half as large
    EXPECT_EQ(sub.vra, s->it.vibrato_speed);
    EXPECT_EQ(sub.vwf, s->it.vibrato_type);
}

void compare_envelope(const xmp_envelope& xe, const trk::ItEnvelope& e, int value_offset, int value_scale,
                      Counts& n) {
    const bool on = (e.flags & trk::ENVELOPE_ON) != 0;
    EXPECT_EQ((xe.flg & XMP_ENVELOPE_ON) != 0, on);
    if (!on) return;  // the reference keeps no more of an envelope that is off
    EXPECT_EQ((xe.flg & XMP_ENVELOPE_LOOP) != 0, (e.flags & trk::ENVELOPE_LOOP) != 0);
    EXPECT_EQ((xe.flg & XMP_ENVELOPE_SLOOP) != 0, (e.flags & trk::ENVELOPE_SUSTAIN) != 0);
    EXPECT_EQ((xe.flg & XMP_ENVELOPE_FLT) != 0, (e.flags & trk::ENVELOPE_FILTER) != 0);
    if (e.flags & trk::ENVELOPE_LOOP) {
        EXPECT_EQ(xe.lps, e.loop_start);
        EXPECT_EQ(xe.lpe, e.loop_end);
    }
    if (e.flags & trk::ENVELOPE_SUSTAIN) {
        EXPECT_EQ(xe.sus, e.sustain_start);
        EXPECT_EQ(xe.sue, e.sustain_end);
    }
    ASSERT_EQ(xe.npt, e.node_count);
    for (int k = 0; k < e.node_count; ++k) {
        SCOPED_TRACE("node " + std::to_string(k));
        EXPECT_EQ(xe.data[2 * k], e.nodes[k].tick);
        EXPECT_EQ(xe.data[2 * k + 1], (e.nodes[k].value + value_offset) * value_scale);
        ++n.envelope_nodes;
    }
}

// The reference counts duplicate check actions like new-note actions
// (cut 0, off 2, fade 3).
int reference_action(int duplicate_check_action) {
    return duplicate_check_action == trk::IT_DCA_CUT ? XMP_INST_DCA_CUT
           : duplicate_check_action == trk::IT_DCA_NOTE_OFF ? XMP_INST_DCA_OFF
                                                             : XMP_INST_DCA_FADE;
}

void compare_instruments(const trk::Module& m, const xmp_module& x, Counts& n) {
    if (!(m.it.flags & trk::IT_SONG_INSTRUMENTS)) {
        // Sample mode: the reference makes one instrument per sample.
        EXPECT_EQ(m.instrument_count, 0);
        for (int i = 0; i < x.ins; ++i)
            if (x.xxi[i].nsm > 0) compare_sample_settings(m, x.xxi[i].sub[0]);
        return;
    }
    ASSERT_EQ(m.instrument_count, x.ins);
    for (int i = 0; i < x.ins; ++i) {
        SCOPED_TRACE("instrument " + std::to_string(i + 1));
        const xmp_instrument& xi = x.xxi[i];
        const trk::Instrument* ins = m.instruments[i];
        const trk::ItInstrument& it = ins->it;
        EXPECT_EQ(whole_field(ins->name), without_trailing_spaces(xi.name));
        EXPECT_EQ(xi.vol, it.global_volume / 2);  // the reference's scale is 0..64
        EXPECT_EQ(xi.rls, it.fadeout * 64);
        compare_envelope(xi.aei, it.volume_envelope, 0, 1, n);
        compare_envelope(xi.pei, it.panning_envelope, 32, 1, n);  // the reference's panning is 0..64
        // Pitch in 1/100 semitone (one step is half a semitone); a filter
        // envelope on 0..256 (the corpus has one, all its nodes at 0).
        if (it.pitch_envelope.flags & trk::ENVELOPE_FILTER)
            compare_envelope(xi.fei, it.pitch_envelope, 32, 4, n);
        else
            compare_envelope(xi.fei, it.pitch_envelope, 0, 50, n);
        for (int k = 0; k < trk::IT_NOTE_COUNT; ++k) {
            SCOPED_TRACE("key " + std::to_string(k));
            const trk::ItKey& key = it.keys[k];
            // A key naming a sample beyond the file's plays nothing; the
            // reference keeps such keys.
            if (key.sample > m.it.sample_count) continue;
            ASSERT_EQ(xi.map[k].ins != 0xFF, key.sample != 0);
            if (key.sample == 0) continue;
            ASSERT_LT(xi.map[k].ins, xi.nsm);
            const xmp_subinstrument& sub = xi.sub[xi.map[k].ins];
            EXPECT_EQ(sub.sid, key.sample - 1);
            EXPECT_EQ(xi.map[k].xpo, key.note - k);
            ++n.keys;
        }
        for (int j = 0; j < xi.nsm; ++j) {
            SCOPED_TRACE("key group " + std::to_string(j));
            const xmp_subinstrument& sub = xi.sub[j];
            if (sub.sid >= m.it.sample_count) continue;  // for the keys above
            EXPECT_EQ(sub.nna, it.new_note_action);
            EXPECT_EQ(sub.dct, it.duplicate_check_type);
            EXPECT_EQ(sub.dca, reference_action(it.duplicate_check_action));
            EXPECT_EQ(sub.rvv, it.random_volume | (it.random_pan << 8));
            compare_sample_settings(m, sub);
        }
        ++n.instruments;
    }
}

void compare_song(const trk::Module& m, const xmp_module& x) {
    EXPECT_EQ(m.channel_count, x.chn);
    EXPECT_EQ(m.initial_speed, x.spd);
    EXPECT_EQ(m.initial_tempo, x.bpm);
    EXPECT_EQ(m.it.global_volume, x.gvl);
    EXPECT_EQ(m.song_length, x.len);
    for (int k = 0; k < x.len; ++k) EXPECT_EQ(m.orders[k], x.xxo[k]) << "order " << k;
    for (int ch = 0; ch < x.chn; ++ch) {
        SCOPED_TRACE("channel " + std::to_string(ch));
        const int pan = m.it.channel_pan[ch];
        EXPECT_EQ((x.xxc[ch].flg & XMP_CHANNEL_MUTE) != 0, pan >= trk::IT_CHANNEL_DISABLED);
        EXPECT_EQ((x.xxc[ch].flg & XMP_CHANNEL_SURROUND) != 0, (pan & ~trk::IT_CHANNEL_DISABLED) == trk::IT_PAN_SURROUND);
        if (pan <= 64) {  // the reference moves a disabled channel's pan aside
            const int scaled = (pan & ~trk::IT_CHANNEL_DISABLED) * 4;  // the reference's 0..255
            EXPECT_EQ(x.xxc[ch].pan, scaled > 255 ? 255 : scaled);
        }
        EXPECT_EQ(x.xxc[ch].vol, m.it.channel_volume[ch]);
    }
}

// Notes, instruments and set-volume commands of every cell. The reference
// numbers notes from 1 as the model does, has its own codes for note off,
// cut and fade, and keeps the volume column's other commands elsewhere.
void compare_patterns(const trk::Module& m, const xmp_module& x, Counts& n) {
    for (int p = 0; p < x.pat && p < m.pattern_count; ++p) {
        SCOPED_TRACE("pattern " + std::to_string(p));
        const xmp_pattern* xp = x.xxp[p];
        ASSERT_EQ(m.patterns[p]->rows, xp->rows);
        for (int ch = 0; ch < x.chn; ++ch) {
            const xmp_track* track = x.xxt[xp->index[ch]];
            for (int row = 0; row < xp->rows; ++row) {
                const xmp_event& e = track->event[row];
                const trk::PatternCell& c = trk::pattern_row(*m.patterns[p], row, m.channel_count)[ch];
                SCOPED_TRACE("row " + std::to_string(row) + " channel " + std::to_string(ch));
                int note = c.note;
                if (note == trk::IT_CELL_NOTE_OFF) note = XMP_KEY_OFF;
                if (note == trk::IT_CELL_NOTE_CUT) note = XMP_KEY_CUT;
                if (note == trk::IT_CELL_NOTE_FADE) note = XMP_KEY_FADE;
                EXPECT_EQ(e.note, note);
                EXPECT_EQ(e.ins, c.instrument);
                const int volume = c.volume - trk::IT_CELL_VOLUME_BASE;
                if (c.volume != 0 && volume <= 64) {
                    EXPECT_EQ(e.vol, volume + 1);
                }
                ++n.cells;
            }
        }
    }
}

TEST(ItReference, SamplesInstrumentsAndPatternsMatchTheReferenceLibrary) {
    if (!test_paths::have_shared()) QX_SKIP_WITHOUT_SHARED("the shared folder is not there");
    int files = 0;
    for (const corpus::Entry& e : corpus::listed_s3m_it_files({"IT"})) {
        SCOPED_TRACE(e.file);
        const std::string path = e.folder + e.file;
        const std::string bytes = test_paths::read_file(path);
        if (bytes.empty()) QX_SKIP_WITHOUT_SHARED("the IT corpus is not in " << e.folder);
        trk_test::LoadedModule m;
        ASSERT_EQ(m.load_it(bytes), 1);
        XmpModule x;
        ASSERT_TRUE(x.load(path));
        Counts n;
        compare_song(*m, *x.module);
        compare_samples(*m, *x.module, n);
        compare_instruments(*m, *x.module, n);
        compare_patterns(*m, *x.module, n);
        std::printf("%-40s %3d samples (%7d values), %2d instruments (%4d envelope nodes, %5d keys), %6d cells\n",
                    e.file.c_str(), n.samples, n.sample_values, n.instruments, n.envelope_nodes, n.keys, n.cells);
        ++files;
    }
    EXPECT_EQ(files, 19);
}

// Files of the test writer in the stored forms the corpus lacks (IT215,
// unsigned data, sustain loops): the reference decodes them to the same
// samples, which checks the writer's coder and the loader's decoder against
// a third view. (Uncompressed data stored as differences, conversion bit 2,
// the reference reads as plain values: the loader follows the format
// description there.)
TEST(ItReference, WrittenSamplesMatchTheReferenceLibrary) {
    using test_modules::ItSampleCompression;
    struct Case {
        const char* what;
        bool sixteen_bit, is_signed, delta;
        ItSampleCompression compression;
        std::size_t length;
    };
    const Case cases[] = {
        {"8-bit IT214", false, true, false, ItSampleCompression::it214, 0x8000 * 2 + 99},
        {"16-bit IT214", true, true, false, ItSampleCompression::it214, 0x4000 * 3 + 99},
        {"8-bit IT215", false, true, false, ItSampleCompression::it215, 0x8000 * 2 + 99},
        {"16-bit IT215", true, true, false, ItSampleCompression::it215, 0x4000 * 3 + 99},
        {"8-bit unsigned", false, false, false, ItSampleCompression::none, 1000},
        {"16-bit unsigned", true, false, false, ItSampleCompression::none, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_modules::ItWriter it;
        std::vector<int> v(c.length);
        std::uint32_t state = 12345;
        int x = 0;
        const int high = c.sixteen_bit ? 32767 : 127;
        for (int& y : v) {
            state = state * 1664525u + 1013904223u;
            x += static_cast<int>((state >> 8) % 41) - 20;  // a walk, with a jump now and then
            if ((state >> 28) == 0) x = -x;
            x = x > high ? high : (x < -high ? -high : x);
            y = c.sixteen_bit ? x * 97 % 32768 : x;
        }
        auto& s = it.sample(1, v);
        s.sixteen_bit = c.sixteen_bit;
        s.is_signed = c.is_signed;
        s.delta = c.delta;
        s.compression = c.compression;
        s.sustain(10, 50, true);
        it.pattern(0).cell(0, 0, {test_modules::it_note("C-5"), 1});
        // The reference reads a few bytes past a compressed sample's last
        // block, and loses the last samples when the file ends there; the
        // bytes after the data let it see them.
        const std::string bytes = it.bytes() + std::string(64, '\0');
        trk_test::LoadedModule m;
        ASSERT_EQ(m.load_it(bytes), 1);
        XmpModule ref;
        ASSERT_TRUE(ref.load_bytes(bytes));
        ASSERT_EQ(ref.module->smp, 1);
        const xmp_sample& xs = ref.module->xxs[0];
        const trk::Sample* ours = m.it_sample(1);
        ASSERT_EQ(xs.len, static_cast<int>(c.length));
        EXPECT_EQ(xs.flg & (XMP_SAMPLE_LOOP | XMP_SAMPLE_SLOOP | XMP_SAMPLE_SLOOP_BIDIR),
                  XMP_SAMPLE_SLOOP | XMP_SAMPLE_SLOOP_BIDIR);
        // Without a loop after the sustain loop every value is there to
        // compare in both (each lays out what follows a loop's end anew).
        const std::size_t width = c.sixteen_bit ? 2 : 1;
        EXPECT_EQ(std::memcmp(ours->data, xs.data, c.length * width), 0);
        ASSERT_NE(ours->it.sustain, nullptr);
        EXPECT_EQ(std::memcmp(ours->it.sustain->data, xs.data, 50 * width), 0);
        std::vector<int> reference(c.length);
        for (std::size_t i = 0; i < reference.size(); ++i)
            reference[i] = c.sixteen_bit ? reinterpret_cast<const std::int16_t*>(xs.data)[i]
                                         : reinterpret_cast<const std::int8_t*>(xs.data)[i];
        EXPECT_EQ(reference, v);
    }
}

}  // namespace
