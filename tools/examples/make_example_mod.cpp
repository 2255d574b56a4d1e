// Writes the bundled example: a short 4-channel MOD ("M.K.") composed here,
// with its instruments synthesised in code, so that the project ships a
// module that is its own work.
//
//   make_example_mod OUT.mod
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int ROWS = 64;
constexpr int CHANNELS = 4;

// Amiga periods of three octaves, C to B.
const int PERIODS[36] = {856, 808, 763, 720, 679, 641, 605, 571, 539, 509, 480, 453,
                         428, 404, 381, 360, 340, 321, 303, 286, 270, 254, 240, 227,
                         214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

struct Instrument {
    const char* name;
    std::vector<std::int8_t> data;
    int volume;
    int loop_start;   // samples
    int loop_length;  // samples, 0 = no loop
};

struct Cell {
    int period = 0;
    int instrument = 0;
    int effect = 0;
    int param = 0;
};

using Pattern = std::vector<Cell>;  // ROWS x CHANNELS

std::int8_t clamp8(double v) {
    if (v > 127) v = 127;
    if (v < -128) v = -128;
    return static_cast<std::int8_t>(std::lround(v));
}

std::vector<Instrument> make_instruments() {
    std::vector<Instrument> list;
    {   // A soft square for the bass: one cycle of 64 samples, looped.
        std::vector<std::int8_t> d(64);
        for (int i = 0; i < 64; ++i) d[i] = clamp8((i < 32 ? 1 : -1) * 70 * (1 - 0.3 * std::sin(i * 0.09)));
        list.push_back({"bass", d, 30, 0, 64});
    }
    {   // A bright lead: two harmonics, one cycle of 32 samples, looped.
        std::vector<std::int8_t> d(32);
        for (int i = 0; i < 32; ++i) {
            const double t = 2 * PI * i / 32;
            d[i] = clamp8(80 * std::sin(t) + 30 * std::sin(3 * t));
        }
        list.push_back({"lead", d, 26, 0, 32});
    }
    {   // Kick drum: a falling sine that dies away.
        std::vector<std::int8_t> d(2400);
        double phase = 0;
        for (int i = 0; i < 2400; ++i) {
            const double f = 0.02 + 0.10 * std::exp(-i / 300.0);
            phase += 2 * PI * f;
            d[i] = clamp8(120 * std::exp(-i / 700.0) * std::sin(phase));
        }
        list.push_back({"kick", d, 36, 0, 0});
    }
    {   // Snare: noise from a fixed generator, decaying.
        std::vector<std::int8_t> d(1800);
        std::uint32_t seed = 12345;
        for (int i = 0; i < 1800; ++i) {
            seed = seed * 1103515245u + 12345u;
            const double noise = static_cast<int>((seed >> 16) & 0xFF) - 128;
            d[i] = clamp8(noise * std::exp(-i / 350.0));
        }
        list.push_back({"snare", d, 28, 0, 0});
    }
    return list;
}

void put(Pattern& p, int row, int channel, int note, int instrument, int effect = 0, int param = 0) {
    Cell& c = p[row * CHANNELS + channel];
    c.period = note < 0 ? 0 : PERIODS[note];
    c.instrument = instrument;
    c.effect = effect;
    c.param = param;
}

std::vector<Pattern> make_patterns(bool endless) {
    // Notes count from 0 = C of the lowest octave of PERIODS.
    const int bass_a[8] = {0, 0, 7, 0, 5, 5, 3, 7};     // C C G C F F Eb G
    const int bass_b[8] = {8, 8, 3, 8, 10, 10, 7, 10};  // Ab Ab Eb Ab Bb Bb G Bb
    const int lead[16] = {24, 27, 31, 29, 27, 26, 24, -1, 22, 24, 26, 27, 26, 24, 22, 19};
    std::vector<Pattern> patterns(2, Pattern(ROWS * CHANNELS));
    for (int p = 0; p < 2; ++p) {
        Pattern& pat = patterns[p];
        for (int row = 0; row < ROWS; row += 8) put(pat, row, 0, 12, 3);        // kick
        for (int row = 4; row < ROWS; row += 8) put(pat, row, 1, 12, 4);        // snare
        put(pat, 62, 1, 12, 4, 0xC, 0x20);                                      // quiet pick-up
        const int* bass = p == 0 ? bass_a : bass_b;
        for (int i = 0; i < 16; ++i) put(pat, i * 4, 2, bass[i % 8], 1);
        for (int i = 0; i < 16; ++i) {
            if (lead[i] < 0) continue;
            const int note = lead[i] + (p == 1 ? -2 : 0);
            put(pat, i * 4, 3, note, 2, 0x4, 0x34);          // a little vibrato
            put(pat, i * 4 + 2, 3, -1, 0, 0xA, 0x02);        // and a fade
        }
        put(pat, 48, 3, 24, 2, 0x0, 0x37);  // arpeggio: a minor chord on one note
    }
    // The endless variant jumps from the end of pattern 1 (order 1) to its
    // own position: players ignore a jump backwards, but not that one.
    if (endless) put(patterns[1], ROWS - 1, 0, -1, 0, 0xB, 0x01);
    return patterns;
}

void put_be16(std::string& out, int v) {
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
    out.push_back(static_cast<char>(v & 0xFF));
}

std::string build_module(bool endless) {
    const auto instruments = make_instruments();
    const auto patterns = make_patterns(endless);
    std::string out;
    std::string title = "qx example tune";
    title.resize(20, '\0');
    out += title;
    for (int i = 0; i < 31; ++i) {
        std::string name;
        int words = 0, volume = 0, loop_start = 0, loop_length = 1;
        if (i < static_cast<int>(instruments.size())) {
            const Instrument& in = instruments[i];
            name = in.name;
            words = static_cast<int>(in.data.size() / 2);
            volume = in.volume;
            loop_start = in.loop_start / 2;
            loop_length = in.loop_length ? in.loop_length / 2 : 1;
        }
        name.resize(22, '\0');
        out += name;
        put_be16(out, words);
        out.push_back(0);  // finetune
        out.push_back(static_cast<char>(volume));
        put_be16(out, loop_start);
        put_be16(out, loop_length);
    }
    const int orders[] = {0, 1, 0, 1};
    out.push_back(static_cast<char>(sizeof orders / sizeof orders[0]));
    out.push_back(127);
    for (int i = 0; i < 128; ++i) out.push_back(static_cast<char>(i < 4 ? orders[i] : 0));
    out += "M.K.";
    for (const Pattern& p : patterns) {
        for (const Cell& c : p) {
            out.push_back(static_cast<char>((c.instrument & 0xF0) | ((c.period >> 8) & 0x0F)));
            out.push_back(static_cast<char>(c.period & 0xFF));
            out.push_back(static_cast<char>(((c.instrument & 0x0F) << 4) | (c.effect & 0x0F)));
            out.push_back(static_cast<char>(c.param));
        }
    }
    for (const Instrument& in : instruments)
        out.append(reinterpret_cast<const char*>(in.data.data()), in.data.size());
    return out;
}

}  // namespace

// make_example_mod [--endless] OUT.mod: --endless writes a tune that loops
// for ever through a position jump (for testing how hosts stop it).
int main(int argc, char** argv) {
    const bool endless = argc == 3 && std::strcmp(argv[1], "--endless") == 0;
    if (argc != 2 && !endless) {
        std::fprintf(stderr, "usage: make_example_mod [--endless] OUT.mod\n");
        return 1;
    }
    const char* path = argv[argc - 1];
    const std::string bytes = build_module(endless);
    std::FILE* f = std::fopen(path, "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "make_example_mod: cannot write %s\n", path);
        return 1;
    }
    return 0;
}
