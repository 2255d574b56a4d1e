// Writes the seed inputs of the trk_load_it fuzz target: small IT files that
// reach the loader's branches (sample and instrument mode, every stored form
// of sample data, both loops, envelopes, packed cells with remembered masks
// and values). Run by hand when the seeds should change:
//   build/make_trk_it_seeds tests/data/fuzz/trk_load_it
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "it_writer.h"

using namespace test_modules;

namespace {

// A fixed linear congruential generator, so that the seeds never change
// unless this program does.
struct Lcg {
    std::uint32_t state;
    // The low eight bits are dropped because, in a generator modulo a power of two, they repeat
    // with short periods. The result runs from 0 to bound - 1, so bound must be positive.
    int next(int bound) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(bound));
    }
};

// A sawtooth that starts at -amplitude and stays just below +amplitude. wave(400, 40, 100) climbs
// from -100 to 39 * 200 / 40 - 100 = 95 and then jumps back.
std::vector<int> wave(int n, int period, int amplitude) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(((i % period) * 2 * amplitude) / period - amplitude);
    return v;
}

// Cells of every kind in a few channels, so that masks and remembered
// values vary.
void fill_pattern(ItPatternSpec& p, int channels, int instruments, Lcg& g) {
    // Later draws depend on how many were made before them, so adding, removing or reordering a
    // call to next changes the cells that follow and with them the bytes of the seeds.
    for (int row = 0; row < p.rows; ++row) {
        for (int ch = 0; ch < channels; ++ch) {
            if (g.next(3) == 0) continue;
            ItCell c;
            // Kinds 0 to 4 give a note from 36 to 83, 5 a note off, 6 a note cut, and 7 leaves the
            // note unset.
            const int kind = g.next(8);
            if (kind < 5) c.note = 36 + g.next(48);
            if (kind == 5) c.note = 255;
            if (kind == 6) c.note = 254;
            if (g.next(2)) c.instrument = 1 + g.next(instruments);
            if (g.next(2)) c.volume = g.next(213);
            if (g.next(2)) {
                c.command = 1 + g.next(26);
                c.param = g.next(256);
            }
            p.cell(row, ch, c);
        }
    }
}

std::string sample_mode() {
    ItWriter it;
    it.name("seed sample mode").speed(4).tempo(150).channel(1, 0, 48).channel(2, 100, 64);
    it.sample(1, wave(400, 40, 100)).loop(40, 400);
    auto& s2 = it.sample(2, wave(300, 30, 20000));
    s2.sixteen_bit = true;
    s2.loop(10, 200, true);
    auto& s3 = it.sample(3, wave(200, 25, 60));
    s3.is_signed = false;
    s3.default_pan = 48;
    s3.vibrato_speed = 10;
    s3.vibrato_depth = 4;
    Lcg g{1};
    fill_pattern(it.pattern(0, 32), 4, 3, g);
    fill_pattern(it.pattern(1, 16), 3, 3, g);
    it.pattern(1).packing = ItPacking::explicit_values;
    // 254 is the format's skip marker and 255 its end marker, so the last entry stands behind the
    // end of the song.
    it.orders({0, 254, 1, 255, 1});
    it.message("seed\rmessage");
    return it.bytes();
}

std::string compressed() {
    ItWriter it;
    // Just over one block each, of slow ramps, which compress to a few bits
    // per sample.
    it.sample(1, wave(0x8000 + 300, 600, 20)).compression = ItSampleCompression::it214;
    // A 16-bit block holds 0x4000 samples, half the 8-bit count, so the last 100 fall into a
    // second block.
    auto& s2 = it.sample(2, wave(0x4000 + 100, 900, 300));
    s2.sixteen_bit = true;
    s2.compression = ItSampleCompression::it214;
    auto& s3 = it.sample(3, wave(700, 50, 100));
    s3.compression = ItSampleCompression::it215;
    s3.right = wave(700, 33, 60);
    auto& s4 = it.sample(4, wave(500, 60, 25000));
    s4.sixteen_bit = true;
    s4.compression = ItSampleCompression::it215;
    s4.sustain(100, 400, true);
    Lcg g{2};
    fill_pattern(it.pattern(0, 16), 2, 4, g);
    return it.bytes();
}

std::string instruments() {
    ItWriter it;
    it.use_instruments().name("seed instruments");
    it.sample(1, wave(300, 30, 100)).loop(100, 300).sustain(20, 60);
    auto& s2 = it.sample(2, wave(200, 20, 12000));
    s2.sixteen_bit = true;
    s2.big_endian = true;
    s2.delta = true;
    auto& a = it.instrument(1);
    a.all_keys(1);
    // Must follow all_keys, which fills the whole table. Key 60 plays note 48 of sample 2 and key
    // 119 note 107, an octave down.
    for (int k = 60; k < 120; ++k) a.keys[static_cast<std::size_t>(k)] = {k - 12, 2};
    a.new_note_action = 3;
    a.duplicate_check_type = 1;
    a.duplicate_check_action = 2;
    a.fadeout = 128;
    a.random_volume = 20;
    a.random_pan = 10;
    a.filter_cutoff = 0x80 | 90;
    a.filter_resonance = 0x80 | 30;
    a.volume_envelope = {{{0, 64}, {5, 40}, {20, 20}, {40, 0}}, IT_ENVELOPE_ON_BIT | IT_ENVELOPE_LOOP_BIT | IT_ENVELOPE_SUSTAIN_BIT, 1, 2, 0, 1};
    a.panning_envelope = {{{0, -20}, {10, 20}}, IT_ENVELOPE_ON_BIT};
    a.pitch_envelope = {{{0, 0}, {30, 32}, {60, -32}}, IT_ENVELOPE_ON_BIT | IT_ENVELOPE_FILTER_BIT};
    auto& b = it.instrument(2);
    b.all_keys(2);
    b.default_pan = 16;
    b.pitch_pan_separation = -8;
    b.pitch_envelope = {{{0, -10}, {8, 10}}, IT_ENVELOPE_ON_BIT | IT_ENVELOPE_LOOP_BIT, 0, 1};
    Lcg g{3};
    // Instrument numbers up to 3 are drawn while the file defines two instruments, so cells can
    // name one that does not exist.
    fill_pattern(it.pattern(0, 24), 6, 3, g);
    // Pattern 1 is not made, yet the order list below names it.
    fill_pattern(it.pattern(2, 8), 2, 2, g);
    it.orders({0, 1, 2, 255});
    return it.bytes();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_trk_it_seeds FOLDER\n");
        return 1;
    }
    const std::string folder = argv[1];
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"seed_it_sample_mode.it", sample_mode()},
        {"seed_it_compressed.it", compressed()},
        {"seed_it_instruments.it", instruments()},
    };
    for (const auto& [name, bytes] : seeds) {
        // The folder must exist already, since ofstream does not create it. Binary mode keeps
        // line-feed bytes from being translated on Windows.
        std::ofstream out(folder + "/" + name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // A failed open leaves the stream in a failed state, in which write does nothing, so this
        // test catches it as well.
        if (!out) {
            std::fprintf(stderr, "cannot write %s/%s\n", folder.c_str(), name.c_str());
            return 1;
        }
        std::printf("%s: %zu bytes\n", name.c_str(), bytes.size());
    }
    return 0;
}
