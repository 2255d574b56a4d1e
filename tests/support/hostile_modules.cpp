#include "hostile_modules.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "module_writer.h"
#include "s3m_writer.h"

namespace test_modules {

namespace {

// The XM header's tempo field is 16 bits; at 65535 BPM a tick lasts
// 44100 x 5 / (2 x 65535) < 2 frames, i.e. one frame at 44100 Hz.
constexpr int FRAME_TICK_TEMPO = 65535;
// The highest speed an XM header gives (Fxx takes 32 and above as tempo):
// the most ticks per row, so slides and modulators move on every tick.
constexpr int SLOW_ROWS_SPEED = 31;
constexpr int XM_CHANNELS = 64;
constexpr int MOD_CHANNELS = 32;
constexpr int PATTERN_ROWS = 16;
constexpr int MOD_SONG_ORDERS = 128;

// XM effect numbers beyond F, as the files store them (letters G.. = 16..).
constexpr int FX_GLOBAL_VOLUME_SLIDE = 0x11;  // H
constexpr int FX_PANNING_SLIDE = 0x19;        // P
constexpr int FX_MULTI_RETRIGGER = 0x1B;      // R
constexpr int FX_TREMOR = 0x1D;               // T
constexpr int FX_EXTRA_FINE = 0x21;           // X
constexpr int FX_PANBRELLO = 0x22;            // Y
constexpr int FX_EXTENDED = 0xE;

struct Command {
    int effect, param;
};

// Commands that do something on every tick, and the fine ones that act on
// the row's first, chosen so that every channel keeps sounding.
constexpr Command XM_EFFECTS[] = {
    {0x4, 0x8F},                    // vibrato, fast and deep
    {0x0, 0x37},                    // arpeggio
    {0x1, 0x01},                    // portamento up
    {0x2, 0x01},                    // portamento down
    {0x3, 0x08},                    // tone portamento
    {0x5, 0x01},                    // tone portamento + volume slide
    {0x6, 0x10},                    // vibrato + volume slide
    {0x7, 0x8F},                    // tremolo
    {0xA, 0x10},                    // volume slide
    {FX_PANNING_SLIDE, 0x12},       //
    {FX_TREMOR, 0x11},              //
    {FX_MULTI_RETRIGGER, 0x81},     // every tick, volume unchanged
    {FX_PANBRELLO, 0x4F},           //
    {FX_GLOBAL_VOLUME_SLIDE, 0x10}, //
    {FX_EXTENDED, 0x91},            // retrigger on every tick
    {FX_EXTRA_FINE, 0x11},          // extra fine portamento up
    {FX_EXTENDED, 0xA1},            // fine volume up
    {FX_EXTENDED, 0x22},            // fine portamento down
};
constexpr int XM_EFFECT_COUNT = sizeof XM_EFFECTS / sizeof XM_EFFECTS[0];

// Volume-column commands: vibrato speed and depth, slides, panning, tone
// portamento, a plain volume.
constexpr int XM_VOLUME_COMMANDS[] = {0xB8, 0xA6, 0x61, 0x71, 0xD1, 0xE1, 0xF2, 0x50, 0x81, 0x91};
constexpr int XM_VOLUME_COMMAND_COUNT = sizeof XM_VOLUME_COMMANDS / sizeof XM_VOLUME_COMMANDS[0];

constexpr Command MOD_EFFECTS[] = {
    {0x4, 0x8F}, {0x0, 0x37}, {0x1, 0x01}, {0x2, 0x01}, {0x3, 0x08}, {0x5, 0x01}, {0x6, 0x10},
    {0x7, 0x8F}, {0xA, 0x10}, {0xE, 0x91}, {0xE, 0x11}, {0xE, 0xA1}, {0x9, 0x01}, {0xC, 0x30},
};
constexpr int MOD_EFFECT_COUNT = sizeof MOD_EFFECTS / sizeof MOD_EFFECTS[0];

// One period of a sine; two samples make a square (a sine of two samples
// would be silent).
std::vector<int> sine_wave(int length, int amplitude) {
    if (length == 2) return {amplitude, -amplitude};
    std::vector<int> v;
    const double pi = std::acos(-1.0);
    for (int i = 0; i < length; ++i) {
        v.push_back(static_cast<int>(std::lround(amplitude * std::sin(2 * pi * i / length))));
    }
    return v;
}

// Envelopes with sustain and loop, so that they advance on every tick and
// jump back; a fade-out after key off; auto-vibrato with a sweep.
void busy_instrument(XmInstrument& ins, int vibrato_type) {
    ins.volume_envelope = XmEnvelope({{0, 64}, {3, 20}, {6, 60}, {9, 10}, {12, 48}},
                                     ENVELOPE_ON_BIT | ENVELOPE_SUSTAIN_BIT | ENVELOPE_LOOP_BIT, 3, 1, 3);
    ins.panning_envelope = XmEnvelope({{0, 0}, {5, 64}, {10, 16}}, ENVELOPE_ON_BIT | ENVELOPE_LOOP_BIT, 0, 0, 2);
    ins.vibrato_type = vibrato_type;
    ins.vibrato_sweep = 16;
    ins.vibrato_depth = 15;
    ins.vibrato_rate = 63;
    ins.fadeout = 64;
}

struct XmShape {
    bool amiga = true;
    bool glissando = true;
    int speed = SLOW_ROWS_SPEED;
    // Every row starts a note on every channel (with speed 1: every tick).
    bool notes_every_row = false;
    // Loops of one or two samples, played high: the mixer wraps the loop on
    // every output frame.
    bool tiny_loops = false;
};

XmCell xm_cell(const XmShape& shape, int row, int channel) {
    XmCell cell;
    const Command effect = XM_EFFECTS[(channel + row) % XM_EFFECT_COUNT];
    cell.effect = effect.effect;
    cell.param = effect.param;
    cell.volume = XM_VOLUME_COMMANDS[(channel + 3 * row) % XM_VOLUME_COMMAND_COUNT];
    const int base = shape.tiny_loops ? note("C-6") : note("C-3");
    if (row == 0 || shape.notes_every_row) {
        cell.note = base + (channel * 5 + row * 7) % 24;
        cell.instrument = 1 + channel % 3;
    }
    if (row == 0) {
        // Glissando is a channel setting that lasts; it is switched on (or
        // explicitly off) on the first row.
        cell.effect = FX_EXTENDED;
        cell.param = 0x30 | (shape.glissando ? 1 : 0);
    } else if (!shape.notes_every_row && row == PATTERN_ROWS / 2 && channel % 2 == 0) {
        // A new target for the tone portamento of the rows after.
        cell.note = base + 12 + channel % 12;
        cell.effect = 0x3;
        cell.param = 0x20;
    } else if (!shape.notes_every_row && row == PATTERN_ROWS - 4 && channel % 4 == 1) {
        cell.note = KEY_OFF;  // the fade-out and the envelopes' release
    }
    return cell;
}

std::string busy_xm(const XmShape& shape) {
    XmWriter xm(XM_CHANNELS);
    xm.flags(shape.amiga ? 0 : 1).speed(shape.speed).tempo(FRAME_TICK_TEMPO);
    xm.orders({0});
    XmPattern& pattern = xm.pattern(0, PATTERN_ROWS);
    for (int row = 0; row < PATTERN_ROWS; ++row) {
        for (int c = 0; c < XM_CHANNELS; ++c) pattern.cell(row, c, xm_cell(shape, row, c));
    }
    // The song never ends: B00 on the last row jumps back to its start.
    XmCell& jump = pattern.cells[{PATTERN_ROWS - 1, 0}];
    jump.effect = 0xB;
    jump.param = 0;
    // Instrument 1: 8-bit forward loop, sine auto-vibrato. 2: 16-bit
    // ping-pong loop, square. 3: 8-bit without loop (plays out and stays
    // silent until retriggered), random auto-vibrato.
    const int loop = shape.tiny_loops ? 1 : 64;
    XmInstrument& one = xm.instrument(1);
    busy_instrument(one, 0);
    one.add_sample(XmSample::pcm8(sine_wave(shape.tiny_loops ? 2 : 64, 100))).loop(1, 0, shape.tiny_loops ? 2 : 64);
    XmInstrument& two = xm.instrument(2);
    busy_instrument(two, 1);
    XmSample& wide = two.add_sample(XmSample::pcm16(sine_wave(shape.tiny_loops ? 2 : 128, 20000)));
    wide.loop(2, 0, static_cast<unsigned>(loop));
    wide.finetune = -77;
    wide.relative_note = 5;
    XmInstrument& three = xm.instrument(3);
    busy_instrument(three, 4);
    XmSample& plain = three.add_sample(XmSample::pcm8(sine_wave(shape.tiny_loops ? 2 : 600, 90)));
    plain.finetune = 53;
    if (shape.tiny_loops) plain.loop(1, 1, 1);
    return xm.bytes();
}

std::string busy_mod() {
    ModWriter mod(MOD_CHANNELS);
    std::vector<std::int8_t> wave;
    for (int v : sine_wave(64, 100)) wave.push_back(static_cast<std::int8_t>(v));
    mod.sample(1, wave).loop(0, 32);
    mod.sample(2, wave).finetune = -5;
    mod.orders(std::vector<std::uint8_t>(MOD_SONG_ORDERS, 0));
    const char* const notes[] = {"C-2", "E-2", "G-3", "A#3", "D-4", "F#2", "B-3", "C-3"};
    for (int row = 0; row < 64; ++row) {
        for (int c = 0; c < MOD_CHANNELS; ++c) {
            Command effect = MOD_EFFECTS[(c + row) % MOD_EFFECT_COUNT];
            // Speed 1 (every tick a row) and the highest tempo, on row 0.
            if (row == 0 && c == 0) effect = {0xF, 0x01};
            if (row == 0 && c == 1) effect = {0xF, 0xFF};
            mod.note(0, row, c, notes[(c + row) % 8], 1 + (c + row) % 2, static_cast<unsigned>(effect.effect),
                     static_cast<unsigned>(effect.param));
        }
    }
    return mod.bytes();
}

// Scream Tracker commands: vibrato, tremolo, arpeggio, slides of volume
// and pitch (plain, fine and extra fine), tone portamento with and without
// volume slide, retrigger, fine vibrato, tremor, sample offset, glissando,
// panning, global volume.
constexpr Command S3M_COMMANDS[] = {
    {'H', 0x8F}, {'R', 0x8F}, {'J', 0x37}, {'D', 0x01}, {'E', 0x01}, {'F', 0x01}, {'G', 0x08},
    {'K', 0x10}, {'L', 0x01}, {'Q', 0x11}, {'U', 0xFF}, {'I', 0x11}, {'O', 0x01}, {'S', 0x11},
    {'X', 0x40}, {'E', 0xE1}, {'F', 0xF1}, {'D', 0x00}, {'V', 0x30},
};
constexpr int S3M_COMMAND_COUNT = sizeof S3M_COMMANDS / sizeof S3M_COMMANDS[0];
constexpr int S3M_CHANNELS = 32;
constexpr int S3M_SONG_ORDERS = 128;

std::string busy_s3m() {
    S3mWriter s3m(S3M_CHANNELS);
    s3m.speed = 1;
    s3m.tempo = 255;
    s3m.orders = std::vector<std::uint8_t>(S3M_SONG_ORDERS, 0);
    s3m.sample(1).data = sine_wave(64, 100);
    s3m.sample(1).looped = true;
    s3m.sample(1).loop_end = 64;
    s3m.sample(2).data = sine_wave(2, 20000);  // a loop of two samples, played high
    s3m.sample(2).sixteen_bit = true;
    s3m.sample(2).looped = true;
    s3m.sample(2).loop_end = 2;
    s3m.sample(2).middle_c_hz = 44100;
    const char* const notes[] = {"C-3", "E-4", "G-5", "A#3", "D-6", "F#2", "B-4", "C-7"};
    for (int row = 0; row < 64; ++row) {
        for (int c = 0; c < S3M_CHANNELS; ++c) {
            const Command command = S3M_COMMANDS[(c + row) % S3M_COMMAND_COUNT];
            s3m.cell(0, row, c, {s3m_note(notes[(c + row) % 8]), 1 + (c + row) % 2, (c * 7 + row) % 65,
                                 command.effect, command.param});
        }
    }
    return s3m.bytes();
}

HostileFile file(std::string name, std::string extension, std::string what, const std::string& bytes) {
    return {std::move(name), std::move(extension), std::move(what), std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

}  // namespace

std::vector<HostileFile> hostile_modules() {
    std::vector<HostileFile> files;
    XmShape shape;
    files.push_back(file("xm64_frame_ticks_amiga_glissando", "xm",
                         "64 channels, one frame per tick, Amiga periods, glissando, envelopes, auto-vibrato, every "
                         "effect",
                         busy_xm(shape)));
    shape.glissando = false;
    files.push_back(file("xm64_frame_ticks_amiga", "xm", "the same without glissando", busy_xm(shape)));
    shape.amiga = false;
    shape.glissando = true;
    files.push_back(file("xm64_frame_ticks_linear_glissando", "xm", "the same with linear periods and glissando",
                         busy_xm(shape)));
    shape = XmShape{};
    shape.speed = 1;
    shape.notes_every_row = true;
    files.push_back(file("xm64_frame_ticks_note_every_tick", "xm",
                         "speed 1 and a note with instrument on every channel of every row: every tick triggers "
                         "64 notes",
                         busy_xm(shape)));
    shape = XmShape{};
    shape.tiny_loops = true;
    files.push_back(file("xm64_frame_ticks_tiny_loops", "xm",
                         "loops of one or two samples played high: every frame wraps every channel's loop",
                         busy_xm(shape)));
    files.push_back(file("mod32_speed1", "mod", "32 channels at speed 1 and tempo 255, a note on every cell",
                         busy_mod()));
    files.push_back(file("s3m32_speed1_every_command", "s3m",
                         "32 channels at speed 1 and tempo 255, a note, a volume and a command on every cell, "
                         "loops of two samples played high",
                         busy_s3m()));
    return files;
}

HostileFile xm_declaring_every_cell() {
    XmWriter xm(64);
    // Packed data up to the note only: the empty cells before it, then the
    // note with its instrument; nothing for the rest of the pattern.
    for (int p = 0; p < 256; ++p) {
        const int channel = p % 8;
        xm.pattern(p, 256).raw_packed = std::string(static_cast<std::size_t>(channel), '\x80') +
                                        pack_xm_cell({note("C-4"), 1, 0, 0, 0}, XmPacking::usual);
    }
    std::vector<std::uint8_t> orders(256);
    for (int i = 0; i < 256; ++i) orders[i] = static_cast<std::uint8_t>(i);
    xm.orders(orders);
    xm.instrument(1).add_sample(XmSample::pcm8(sine_wave(64, 100))).loop(1, 0, 64);
    return file("xm_declaring_every_cell", "xm", "256 patterns of 256 rows of 64 channels, one note in each",
                xm.bytes());
}

LongModule mod_then_zeros(std::uint64_t length) {
    ModWriter mod(4);
    std::vector<std::int8_t> wave;
    for (int v : sine_wave(64, 100)) wave.push_back(static_cast<std::int8_t>(v));
    mod.sample(1, wave).loop(0, 32);
    mod.orders({0});
    mod.note(0, 0, 0, "C-3", 1, 0, 0);
    const std::string bytes = mod.bytes();
    char name[64];
    if (length % (1 << 20) == 0)
        std::snprintf(name, sizeof name, "mod then zeros to %.0f MiB", static_cast<double>(length >> 20));
    else
        std::snprintf(name, sizeof name, "mod then zeros to %.0f MiB + %.0f bytes", static_cast<double>(length >> 20),
                      static_cast<double>(length % (1 << 20)));
    return {name, "mod", std::vector<std::uint8_t>(bytes.begin(), bytes.end()), length};
}

std::vector<LongModule> long_modules(std::uint64_t cap) {
    return {mod_then_zeros(cap), mod_then_zeros(cap + 1), mod_then_zeros(std::uint64_t{1} << 30),
            mod_then_zeros(std::uint64_t{3} << 29)};
}

}  // namespace test_modules
