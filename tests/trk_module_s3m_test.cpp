// The S3M loader on files written from the format's layout: what each part of
// the header, the parapointers, the packed patterns and the instrument
// headers becomes in the model, and the files it must refuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "module_writer.h"
#include "s3m_writer.h"
#include "trk_module_helpers.h"

using test_modules::put_u16le;
using test_modules::put_u32le;
using test_modules::put_u8;
using test_modules::s3m_note;
using test_modules::S3mCell;
using test_modules::S3mWriter;
using trk_test::LoadedModule;
using trk_test::values;

namespace {

S3mWriter one_sample_song(int channels = 4) {
    S3mWriter s3m(channels);
    s3m.sample(1).data = {0, 10, 20, 30};
    s3m.cell(0, 0, 0, {s3m_note("C-4"), 1, -1, 0, 0});
    return s3m;
}

TEST(S3mLoader, HeaderAndChannelLayouts) {
    struct Case {
        const char* what;
        std::function<void(S3mWriter&)> change;
        std::function<void(const trk::Module&)> check;
    };
    const Case cases[] = {
        {"the description and the rules the header sets",
         [](S3mWriter& s) {
             s.title = "A title of twenty-seven ch";
             s.speed = 3;
             s.tempo = 150;
             s.global_volume = 80;
             s.flags = 16 | 64;
             s.orders = {0, 254, 0, 255, 0};
         },
         [](const trk::Module& m) {
             EXPECT_STREQ(m.module_name, "A title of twenty-seven ch");
             EXPECT_EQ(m.initial_speed, 3);
             EXPECT_EQ(m.initial_tempo, 150);
             EXPECT_EQ(m.initial_global_volume, 64);  // kept to 64
             EXPECT_EQ(m.playback_flags, trk::PLAY_AMIGA_LIMITS | trk::PLAY_FAST_VOLUME_SLIDES);
             EXPECT_EQ(m.song_length, 5);
             EXPECT_EQ((std::vector<int>{m.orders[0], m.orders[1], m.orders[3], m.orders[5], m.orders[255]}),
                       (std::vector<int>{0, 254, 255, 255, 255}));
             EXPECT_EQ(m.flags, 0);  // Amiga-style periods
         }},
        {"Scream Tracker 3.00 slides volume on every tick; a tempo below 32 is the default",
         [](S3mWriter& s) {
             s.version = 0x1300;
             s.tempo = 20;
         },
         [](const trk::Module& m) {
             EXPECT_EQ(m.playback_flags, trk::PLAY_FAST_VOLUME_SLIDES);
             EXPECT_EQ(m.initial_tempo, 125);
         }},
        {"a file saved by Impulse Tracker plays by some of its rules",
         [](S3mWriter& s) { s.version = 0x3214; },
         [](const trk::Module& m) { EXPECT_EQ(m.playback_flags, trk::PLAY_IMPULSE_TRACKER); }},
        {"left channels pan to 3, right ones to 12 (of 15)",
         [](S3mWriter&) {},
         [](const trk::Module& m) {
             EXPECT_EQ(m.channel_count, 4);
             EXPECT_EQ((std::vector<int>{m.channel_settings[0].pan, m.channel_settings[1].pan,
                                         m.channel_settings[2].pan, m.channel_settings[3].pan}),
                       (std::vector<int>{51, 204, 51, 204}));
             EXPECT_EQ(m.channel_settings[0].volume, 64);
             EXPECT_EQ(m.channel_settings[0].flags, 0);
         }},
        {"the panning table overrides the pans whose entry has bit 5",
         [](S3mWriter& s) {
             std::array<std::uint8_t, 32> pans{};
             pans[0] = 0x20 | 15;
             pans[1] = 0x20 | 0;
             pans[2] = 7;  // bit 5 clear: the channel type's pan
             s.pan_table = pans;
         },
         [](const trk::Module& m) {
             EXPECT_EQ((std::vector<int>{m.channel_settings[0].pan, m.channel_settings[1].pan,
                                         m.channel_settings[2].pan}),
                       (std::vector<int>{255, 0, 51}));
         }},
        {"a mono song centres every channel, whatever the table says",
         [](S3mWriter& s) {
             s.master = 0x30;
             std::array<std::uint8_t, 32> pans{};
             pans[0] = 0x20 | 15;
             s.pan_table = pans;
         },
         [](const trk::Module& m) {
             EXPECT_EQ(m.playback_flags, trk::PLAY_MONO);
             EXPECT_EQ(m.channel_settings[0].pan, 128);
             EXPECT_EQ(m.channel_settings[1].pan, 128);
         }},
        {"channels run to the last one in use; disabled and AdLib ones are muted and their cells dropped",
         [](S3mWriter& s) {
             s.channel_settings[1] = 0x80 | 8;  // disabled
             s.channel_settings[2] = 255;       // unused, inside the range
             s.channel_settings[5] = 16;        // AdLib melody 1
             s.cell(0, 1, 1, {s3m_note("D-4"), 1, -1, 0, 0});
             s.cell(0, 1, 5, {s3m_note("E-4"), 1, -1, 0, 0});
         },
         [](const trk::Module& m) {
             EXPECT_EQ(m.channel_count, 6);
             EXPECT_EQ(m.channel_settings[1].flags, trk::CHANNEL_MUTED);
             EXPECT_EQ(m.channel_settings[5].flags, trk::CHANNEL_MUTED);
             EXPECT_EQ(m.patterns[0]->cells[1 * 6 + 1].note, 0);
             EXPECT_EQ(m.patterns[0]->cells[1 * 6 + 5].note, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        S3mWriter s3m = one_sample_song();
        c.change(s3m);
        LoadedModule m;
        ASSERT_EQ(m.load(s3m.bytes()), 1);
        EXPECT_EQ(m->kind, trk::MODULE_S3M);
        c.check(*m);
        trk_test::expect_mixable(*m);
    }
}

TEST(S3mLoader, MasterVolumeAndStereoFlag) {
    // Header byte 0x33: the master volume in bits 0-6 (the mixer takes none
    // below 16; 0 is one never set and plays at the default 48), bit 7 stereo.
    struct Case {
        std::uint8_t byte;
        int master_volume;
        bool mono;
    };
    const Case cases[] = {
        {0xB0, 48, false}, {0x30, 48, true},  {0xFF, 127, false}, {0x7F, 127, true}, {0xC0, 64, false},
        {0x90, 16, false}, {0x8F, 16, false}, {0x81, 16, false},  {0x80, 48, false}, {0x00, 48, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byte);
        S3mWriter s3m = one_sample_song();
        s3m.master = c.byte;
        LoadedModule m;
        ASSERT_EQ(m.load(s3m.bytes()), 1);
        EXPECT_EQ(m->master_volume, c.master_volume);
        EXPECT_EQ((m->playback_flags & trk::PLAY_MONO) != 0, c.mono);
    }
}

TEST(S3mLoader, PackedCellsBecomeModelCells) {
    S3mWriter s3m(4);
    s3m.sample(1).data = {1, 2};
    s3m.cell(0, 0, 0, {s3m_note("C-4"), 1, 32, 'D', 0x0F});
    s3m.cell(0, 0, 3, {s3m_note("B-7"), 2, 80, 'S', 0xB2});
    s3m.cell(0, 1, 1, {s3m_note("^^"), 0, -1, 0, 0});
    s3m.cell(0, 2, 2, {0x80, 1, 0, 27, 0x11});  // octave 8; command 27 is no letter
    s3m.cell(0, 63, 0, {255, 0, -1, 'A', 3});
    LoadedModule m;
    ASSERT_EQ(m.load(s3m.bytes()), 1);
    auto fields = [&](int row, int channel) {
        const trk::PatternCell& c = m.cell(0, row, channel);
        return std::vector<int>{c.note, c.instrument, c.volume, c.effect, c.param};
    };
    EXPECT_EQ(fields(0, 0), (std::vector<int>{49, 1, 0x10 + 32, 4, 0x0F}));
    EXPECT_EQ(fields(0, 3), (std::vector<int>{96, 2, 0x10 + 64, 19, 0xB2}));  // volume kept to 64
    EXPECT_EQ(fields(1, 1), (std::vector<int>{trk::CELL_NOTE_CUT, 0, 0, 0, 0}));
    EXPECT_EQ(fields(2, 2), (std::vector<int>{0, 1, 0x10, 0, 0}));
    EXPECT_EQ(fields(63, 0), (std::vector<int>{0, 0, 0, 1, 3}));
    EXPECT_EQ(m->patterns[0]->rows, 64);
}

// Pattern 1 of a one-sample song (pattern 0 plays the sample) written from
// raw packed bytes; `fields` of a cell are note, instrument, volume, effect
// and info.
std::vector<int> fields(const LoadedModule& m, int pattern, int row, int channel) {
    const trk::PatternCell& c = m.cell(pattern, row, channel);
    return {c.note, c.instrument, c.volume, c.effect, c.param};
}

TEST(S3mLoader, PackedRowsAsThePeersReadThem) {
    struct Case {
        const char* what;
        std::string packed;                // pattern 1
        int length_word;                   // -1: what the bytes take
        bool last_in_file;                 // nothing follows pattern 1 (a song without samples)
        std::vector<int> row_0, row_1;     // fields of channel 0
    };
    const std::vector<int> empty = {0, 0, 0, 0, 0};
    const Case cases[] = {
        {"rows run on past a length word that stops short of them",
         std::string("\x20\x30\x01\x00\x20\x32\x01\x00", 8), 2 + 4, false,
         {37, 1, 0, 0, 0}, {39, 1, 0, 0, 0}},
        {"a cell that the end of the file cuts off is dropped",
         std::string("\x20\x40\x01\x00\xA0\x41", 6), -1, true, {49, 1, 0, 0, 0}, empty},
        {"a second entry for a channel changes only the fields it carries",
         std::string("\xA0\x40\x01\x01\x20" "\x20\x41\x02" "\x40\x10" "\x80\x04\x05", 13), -1, false,
         {50, 2, 0x10 + 16, 4, 5}, empty},
        {"a later command replaces the earlier one, a note the earlier note",
         std::string("\xA0\x40\x01\x01\x20" "\xA0\xFE\x00\x18\x80", 10), -1, false,
         {trk::CELL_NOTE_CUT, 0, 0, 24, 0x80}, empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        S3mWriter s3m(4);
        if (!c.last_in_file) s3m.sample(1).data = {0, 10, 20, 30};
        s3m.orders = {0, 1};
        s3m.raw_pattern[1] = c.packed;
        if (c.length_word >= 0) s3m.pattern_length[1] = static_cast<std::uint16_t>(c.length_word);
        LoadedModule m;
        ASSERT_EQ(m.load(s3m.bytes()), 1);
        EXPECT_EQ(fields(m, 1, 0, 0), c.row_0);
        EXPECT_EQ(fields(m, 1, 1, 0), c.row_1);
        trk_test::expect_mixable(*m);
    }
}

TEST(S3mLoader, AnEmptyPatternPointer) {
    S3mWriter s3m = one_sample_song();
    s3m.orders = {0, 1};
    s3m.cell(1, 0, 0, {s3m_note("C-4"), 1, -1, 0, 0});
    s3m.pattern_pointer[1] = 0;  // an empty pattern, whatever is written
    LoadedModule m;
    ASSERT_EQ(m.load(s3m.bytes()), 1);
    EXPECT_EQ(m.cell(1, 0, 0).note, 0);
    EXPECT_EQ(m->pattern_count, 2);
    trk_test::expect_mixable(*m);
}

TEST(S3mLoader, SampleLayouts) {
    struct Case {
        const char* what;
        std::function<void(S3mWriter&)> change;
        std::function<void(const trk::Sample*)> check;
    };
    const Case cases[] = {
        {"8-bit unsigned, no loop: the fade tail follows",
         [](S3mWriter& s) { s.sample(1).data = {-128, 0, 100}; },
         [](const trk::Sample* smp) {
             EXPECT_EQ(values(smp, 0, 5), (std::vector<int>{-128, 0, 100, 100, 98}));
             EXPECT_EQ(smp->length, 3 + 255);
             EXPECT_EQ(smp->play_flags, trk::SAMPLE_READY);
         }},
        {"8-bit signed (format 1)",
         [](S3mWriter& s) {
             s.sample_format = 1;
             s.sample(1).data = {-5, 7};
         },
         [](const trk::Sample* smp) { EXPECT_EQ(values(smp, 0, 2), (std::vector<int>{-5, 7})); }},
        {"16-bit unsigned",
         [](S3mWriter& s) {
             s.sample(1).sixteen_bit = true;
             s.sample(1).data = {-32768, 1000, 32767};
         },
         [](const trk::Sample* smp) {
             EXPECT_EQ(smp->play_flags, trk::SAMPLE_READY | trk::SAMPLE_16BIT);
             EXPECT_EQ(values(smp, 0, 3), (std::vector<int>{-32768, 1000, 32767}));
         }},
        {"stereo plays the mean of both channels",
         [](S3mWriter& s) {
             s.sample(1).data = {100, -100, 3};
             s.sample(1).right = {0, -100, 4};
         },
         [](const trk::Sample* smp) { EXPECT_EQ(values(smp, 0, 3), (std::vector<int>{50, -100, 3})); }},
        {"a loop ends before its end point; the sample there repeats the loop start",
         [](S3mWriter& s) {
             s.sample(1).data = {1, 2, 3, 4, 5, 6};
             s.sample(1).looped = true;
             s.sample(1).loop_start = 1;
             s.sample(1).loop_end = 4;
         },
         [](const trk::Sample* smp) {
             EXPECT_EQ(smp->play_flags, trk::SAMPLE_READY | trk::SAMPLE_LOOPED);
             EXPECT_EQ(smp->loop_start, 1);
             EXPECT_EQ(smp->loop_length, 3);
             EXPECT_EQ(smp->length, 4);
             EXPECT_EQ(values(smp, 3, 2), (std::vector<int>{4, 2}));
         }},
        {"a loop end beyond the sample ends at the sample's end",
         [](S3mWriter& s) {
             s.sample(1).data = {1, 2, 3, 4};
             s.sample(1).looped = true;
             s.sample(1).loop_start = 2;
             s.sample(1).loop_end = 100;
         },
         [](const trk::Sample* smp) {
             EXPECT_EQ(smp->loop_length, 2);
             EXPECT_EQ(smp->length, 4);
         }},
        {"a loop that starts at or after its end is no loop",
         [](S3mWriter& s) {
             s.sample(1).data = {1, 2, 3, 4};
             s.sample(1).looped = true;
             s.sample(1).loop_start = 3;
             s.sample(1).loop_end = 3;
         },
         [](const trk::Sample* smp) { EXPECT_EQ(smp->play_flags, trk::SAMPLE_READY); }},
        {"AdLib instruments and packed samples load as silence",
         [](S3mWriter& s) {
             s.sample(1).type = 2;
             s.sample(2).data = {1, 2};
             s.sample(2).packing = 1;
         },
         [](const trk::Sample* smp) {
             EXPECT_EQ(smp->data, nullptr);
             EXPECT_EQ(smp->play_flags, 0);
         }},
        {"volume, middle-C rate and name",
         [](S3mWriter& s) {
             s.sample(1).volume = 99;
             s.sample(1).middle_c_hz = 22050;
         },
         [](const trk::Sample* smp) {
             EXPECT_EQ(smp->volume, 64);
             EXPECT_EQ(smp->middle_c_hz, 22050);
         }},
        {"a middle-C rate of 0 is the standard 8363 Hz; tiny and huge ones are kept in range",
         [](S3mWriter& s) {
             s.sample(1).middle_c_hz = 0;
             s.sample(2).data = {1};
             s.sample(2).middle_c_hz = 1;
             s.sample(3).data = {1};
             s.sample(3).middle_c_hz = 0xFFFFFFFFu;
         },
         [](const trk::Sample* smp) { EXPECT_EQ(smp->middle_c_hz, 8363); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        S3mWriter s3m = one_sample_song();
        c.change(s3m);
        LoadedModule m;
        ASSERT_EQ(m.load(s3m.bytes()), 1);
        c.check(m.sample(1));
        for (int i = 2; i <= m->instrument_count; ++i) {
            EXPECT_GE(m.sample(i)->middle_c_hz, 500);
            EXPECT_LE(m.sample(i)->middle_c_hz, 1 << 22);
        }
        EXPECT_EQ(m->instruments[0]->note_samples[95], m.sample(1));
        trk_test::expect_mixable(*m);
    }
}

TEST(S3mLoader, BrokenFilesAreRefusedWithNothingLeft) {
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    const std::size_t instrument_pointer = 0x60 + 1;  // after one order
    const Case cases[] = {
        {"shorter than the header", [](std::string& b) { b.resize(0x5F); }},
        {"no SCRM", [](std::string& b) { b[0x2C] = 'X'; }},
        {"not a module (type 17)", [](std::string& b) { put_u8(b, 0x1D, 17); }},
        {"257 orders", [](std::string& b) { put_u16le(b, 0x20, 257); }},
        {"129 instruments", [](std::string& b) { put_u16le(b, 0x22, 129); }},
        {"257 patterns", [](std::string& b) { put_u16le(b, 0x24, 257); }},
        {"no channel in use", [](std::string& b) {
             for (int c = 0; c < 32; ++c) put_u8(b, 0x40 + static_cast<std::size_t>(c), 255);
         }},
        {"parapointers beyond the end", [](std::string& b) { b.resize(0x61 + 1); }},
        {"an instrument header beyond the end", [&](std::string& b) { put_u16le(b, instrument_pointer, 0xFFFF); }},
        {"an instrument header cut off", [&](std::string& b) { put_u16le(b, instrument_pointer, static_cast<unsigned>(b.size() / 16)); }},
        {"a pattern beyond the end", [&](std::string& b) { put_u16le(b, instrument_pointer + 2, 0xFFFF); }},
        {"sample data cut off", [](std::string& b) { b.resize(b.size() - 1); }},
        {"a sample length beyond the file", [&](std::string& b) {
             const std::size_t header = static_cast<std::size_t>(static_cast<unsigned char>(b[instrument_pointer]) |
                                                                 static_cast<unsigned char>(b[instrument_pointer + 1]) << 8) * 16;
             put_u32le(b, header + 0x10, 0xFFFFFFFFu);
         }},
        {"sample data pointing beyond the file", [&](std::string& b) {
             const std::size_t header = static_cast<std::size_t>(static_cast<unsigned char>(b[instrument_pointer]) |
                                                                 static_cast<unsigned char>(b[instrument_pointer + 1]) << 8) * 16;
             put_u8(b, header + 0x0D, 0xFF);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = one_sample_song().bytes();
        c.damage(bytes);
        LoadedModule m;
        EXPECT_EQ(m.load(bytes), 0);
        EXPECT_EQ(m->kind, trk::MODULE_NONE);
        for (const trk::Pattern* p : m->patterns) EXPECT_EQ(p, nullptr);
        for (const trk::Sample* s : m->samples) EXPECT_EQ(s, nullptr);
        for (const trk::Instrument* i : m->instruments) EXPECT_EQ(i, nullptr);
    }
}

}  // namespace
