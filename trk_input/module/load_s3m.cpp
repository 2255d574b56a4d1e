// S3M loader: a 96-byte header ("SCRM" at 44) with 32 channel settings, the
// order list, parapointers (file offset / 16) to the instruments and the
// packed patterns, and an optional table of default panning. Each S3M
// instrument becomes one instrument with one sample, as in MOD; its sample
// data (8- or 16-bit, signed or unsigned, mono or stereo) is converted to
// the player's signed mono layout here. Cells keep the command letter
// (1 = A .. 26 = Z) and its info byte; playback reads them by the tracker's
// rules.
#include <cstring>

#include "byte_reader.h"
#include "module.h"
#include "sample_layout.h"

namespace trk {

namespace {

constexpr std::uint32_t S3M_HEADER_BYTES = 0x60;  // through the channel settings
constexpr std::uint32_t S3M_MARKER_OFFSET = 0x1C;
constexpr std::uint8_t S3M_MARKER = 0x1A;
constexpr std::uint8_t S3M_TYPE_MODULE = 16;
constexpr std::uint32_t S3M_SIGNATURE_OFFSET = 0x2C;
constexpr char S3M_SIGNATURE[] = "SCRM";
constexpr std::uint32_t S3M_TITLE_BYTES = 28;
constexpr std::uint32_t S3M_CHANNEL_SETTINGS = 32;
constexpr std::uint32_t PARAGRAPH_BYTES = 16;  // a parapointer counts 16-byte paragraphs
constexpr std::uint32_t S3M_ROWS = 64;
constexpr std::uint8_t END_OF_SONG_ORDER_BYTE = 255;
constexpr std::uint32_t INSTRUMENT_HEADER_BYTES = 0x50;
// Scream Tracker writes at most 99 instruments; the model holds 128.
constexpr std::uint32_t S3M_MAX_INSTRUMENTS = MAX_INSTRUMENTS;

// Header byte 0x33: master volume with bit 7 set for a stereo song.
constexpr std::uint8_t MASTER_STEREO_BIT = 0x80;
constexpr std::uint8_t MASTER_VOLUME_BITS = 0x7F;
// The tracker's mixer takes no master volume below 16. A header that holds
// 0 never set one (other programs' files): it plays at the tracker's
// default, 48.
constexpr std::uint8_t MIN_MASTER_VOLUME = 16;
constexpr std::uint8_t DEFAULT_MASTER_VOLUME = 48;
// Header byte 0x35: 252 says the default panning table follows the
// parapointers.
constexpr std::uint8_t DEFAULT_PAN_PRESENT = 252;
constexpr std::uint8_t PAN_ENTRY_VALID = 0x20;  // in a panning table entry, with the pan in bits 0-3
// Header flags.
constexpr std::uint16_t S3M_FLAG_AMIGA_LIMITS = 16;
constexpr std::uint16_t S3M_FLAG_FAST_VOLUME_SLIDES = 64;
// Scream Tracker 3.00 slides volume on every tick whatever the flags say.
constexpr std::uint16_t S3M_VERSION_FAST_SLIDES = 0x1300;
// The tracker that saved the file, in the version word's upper nibble.
constexpr std::uint16_t S3M_TRACKER_IMPULSE = 3;
// Header word 0x2A: 1 = signed samples, 2 = unsigned (what every tracker
// writes). Other values are read as unsigned.
constexpr std::uint16_t S3M_SIGNED_SAMPLES = 1;

// Channel settings: 255 unused, bit 7 disabled; types 0-7 are the left
// sample channels, 8-15 the right ones, 16-31 AdLib channels.
constexpr std::uint8_t CHANNEL_UNUSED = 255;
constexpr std::uint8_t CHANNEL_DISABLED_BIT = 0x80;
constexpr std::uint8_t FIRST_RIGHT_CHANNEL = 8;
constexpr std::uint8_t FIRST_ADLIB_CHANNEL = 16;
// Default pans of left and right channels (0..15), and the spread of a pan
// nibble over 0..255.
constexpr std::uint8_t LEFT_CHANNEL_PAN = 0x3;
constexpr std::uint8_t RIGHT_CHANNEL_PAN = 0xC;
constexpr std::uint8_t PAN_PER_NIBBLE = 17;
constexpr std::uint8_t CENTRE_PAN = 128;
constexpr std::uint8_t FULL_CHANNEL_VOLUME = 64;

// Instrument types, flags and packing.
constexpr std::uint8_t INSTRUMENT_SAMPLE = 1;
constexpr std::uint8_t SAMPLE_FLAG_LOOP = 1;
constexpr std::uint8_t SAMPLE_FLAG_STEREO = 2;
constexpr std::uint8_t SAMPLE_FLAG_16BIT = 4;
constexpr std::uint8_t SAMPLE_UNPACKED = 0;
// Sample type bits as the model keeps them (forward loop, 16-bit).
constexpr std::int32_t TYPE_FORWARD_LOOP = 1;
constexpr std::int32_t TYPE_16BIT = 16;
constexpr std::int32_t S3M_MAX_VOLUME = 64;
// The middle-C rate of a sample: 0 means the standard rate; others are
// kept where the period arithmetic stays exact in 32 bits.
constexpr std::uint32_t DEFAULT_MIDDLE_C_HZ = 8363;
constexpr std::uint32_t MIN_MIDDLE_C_HZ = 500;
constexpr std::uint32_t MAX_MIDDLE_C_HZ = 1u << 22;

// Packed cells: a byte naming the channel (bits 0-4) and what follows.
constexpr std::uint8_t PACKED_CHANNEL_BITS = 31;
constexpr std::uint8_t PACKED_NOTE = 32;     // note and instrument
constexpr std::uint8_t PACKED_VOLUME = 64;   // volume
constexpr std::uint8_t PACKED_COMMAND = 128; // command and info
// Note bytes: octave in the upper nibble, key in the lower; 255 is no note,
// 254 the note cut. The model's notes cover octaves 0-7.
constexpr std::uint8_t S3M_NO_NOTE = 255;
constexpr std::uint8_t S3M_NOTE_CUT = 254;
constexpr std::uint8_t KEYS_PER_OCTAVE = 12;
constexpr std::uint8_t S3M_OCTAVES = NOTE_COUNT / KEYS_PER_OCTAVE;
// 64 rows of 32 channels' entries of at most 6 bytes, and the row ends: the
// most that a pattern's rows read, whatever its length word says.
constexpr std::uint32_t MAX_PACKED_PATTERN_BYTES = S3M_ROWS * (S3M_CHANNEL_SETTINGS * 6 + 1);
constexpr std::uint8_t VOLUME_COLUMN_SET_VOLUME = 0x10;  // + volume 0..64
// Scream Tracker plays no tempo below 32 (T00..T1F do nothing).
constexpr std::int32_t S3M_MIN_TEMPO = 32;
constexpr std::int32_t S3M_DEFAULT_TEMPO = 125;

struct S3mHeader {
    std::uint32_t order_count, instrument_count, pattern_count;
    std::uint16_t flags, version, sample_format;
    std::uint8_t global_volume, speed, tempo, master, default_pan;
    std::uint8_t channel_settings[S3M_CHANNEL_SETTINGS];
};

bool is_s3m(const std::uint8_t* bytes, std::uint32_t size) {
    return size >= S3M_HEADER_BYTES && bytes[S3M_MARKER_OFFSET] == S3M_MARKER &&
           bytes[S3M_MARKER_OFFSET + 1] == S3M_TYPE_MODULE &&
           std::memcmp(bytes + S3M_SIGNATURE_OFFSET, S3M_SIGNATURE, 4) == 0;
}

S3mHeader read_header(Module* module, ByteReader& r) {
    S3mHeader h{};
    r.text(module->module_name, S3M_TITLE_BYTES);
    module->id_byte = r.u8();
    r.skip(3);  // type, reserved
    h.order_count = r.u16le();
    h.instrument_count = r.u16le();
    h.pattern_count = r.u16le();
    h.flags = r.u16le();
    h.version = r.u16le();
    h.sample_format = r.u16le();
    r.skip(4);  // "SCRM"
    h.global_volume = r.u8();
    h.speed = r.u8();
    h.tempo = r.u8();
    h.master = r.u8();
    r.u8();  // click removal channels (hardware mixing only)
    h.default_pan = r.u8();
    r.seek(0x40);
    r.copy(h.channel_settings, S3M_CHANNEL_SETTINGS);
    return h;
}

// The master volume that header byte 0x33 gives the mixer.
std::int32_t master_volume(std::uint8_t master) {
    const std::uint8_t volume = master & MASTER_VOLUME_BITS;
    if (volume == 0) return DEFAULT_MASTER_VOLUME;
    return volume < MIN_MASTER_VOLUME ? MIN_MASTER_VOLUME : volume;
}

bool header_fits_the_model(const S3mHeader& h) {
    return h.order_count <= MAX_ORDERS && h.instrument_count <= S3M_MAX_INSTRUMENTS &&
           h.pattern_count <= MAX_PATTERNS;
}

// The description fields, the order list and the rules the header sets.
void describe(Module* module, const S3mHeader& h) {
    module->id_text[0] = '\0';
    module->tracker_name[0] = '\0';
    module->version = h.version;
    module->header_size = 0;
    module->song_length = static_cast<std::int32_t>(h.order_count);
    module->restart_position = 0;
    module->pattern_count = static_cast<std::int32_t>(h.pattern_count);
    module->instrument_count = static_cast<std::int32_t>(h.instrument_count);
    module->flags = 0;  // Amiga-style periods
    module->initial_speed = h.speed;
    module->initial_tempo = h.tempo < S3M_MIN_TEMPO ? S3M_DEFAULT_TEMPO : h.tempo;
    module->initial_global_volume = h.global_volume > S3M_MAX_VOLUME ? S3M_MAX_VOLUME : h.global_volume;
    module->master_volume = master_volume(h.master);
    module->playback_flags = 0;
    if ((h.flags & S3M_FLAG_FAST_VOLUME_SLIDES) || h.version == S3M_VERSION_FAST_SLIDES)
        module->playback_flags |= PLAY_FAST_VOLUME_SLIDES;
    if (h.flags & S3M_FLAG_AMIGA_LIMITS) module->playback_flags |= PLAY_AMIGA_LIMITS;
    if (!(h.master & MASTER_STEREO_BIT)) module->playback_flags |= PLAY_MONO;
    if ((h.version >> 12) == S3M_TRACKER_IMPULSE) module->playback_flags |= PLAY_IMPULSE_TRACKER;
}

// The channels that play run up to the last one in use; disabled and AdLib
// channels among them stay silent. Their pans come from the channel type
// (left or right), or from the panning table when it gives one; a mono song
// centres them all.
bool set_up_channels(Module* module, const S3mHeader& h, const std::uint8_t* pan_table) {
    int count = 0;
    for (int c = 0; c < static_cast<int>(S3M_CHANNEL_SETTINGS); ++c)
        if (h.channel_settings[c] != CHANNEL_UNUSED) count = c + 1;
    if (count == 0) return refuse(module, "no channel is in use");
    module->channel_count = count;
    const bool mono = (module->playback_flags & PLAY_MONO) != 0;
    for (int c = 0; c < count; ++c) {
        ChannelSetting& setting = module->channel_settings[c];
        const std::uint8_t type = h.channel_settings[c] & ~CHANNEL_DISABLED_BIT;
        setting.volume = FULL_CHANNEL_VOLUME;
        if ((h.channel_settings[c] & CHANNEL_DISABLED_BIT) || type >= FIRST_ADLIB_CHANNEL) setting.flags = CHANNEL_MUTED;
        std::uint8_t nibble = type < FIRST_RIGHT_CHANNEL ? LEFT_CHANNEL_PAN : RIGHT_CHANNEL_PAN;
        if (pan_table && (pan_table[c] & PAN_ENTRY_VALID)) nibble = pan_table[c] & 15;
        setting.pan = mono ? CENTRE_PAN : static_cast<std::uint8_t>(nibble * PAN_PER_NIBBLE);
    }
    return true;
}

// A packed entry's fields, written over what the cell already holds: a
// second entry for the same channel in a row changes only the fields it
// carries (as both libopenmpt and libxmp read such rows).
void apply_entry(PatternCell* cell, int note, int instrument, int volume, int command, int info) {
    if (note >= 0) {
        cell->note = 0;
        if (note == S3M_NOTE_CUT) {
            cell->note = CELL_NOTE_CUT;
        } else if (note != S3M_NO_NOTE && (note & 15) < KEYS_PER_OCTAVE && (note >> 4) < S3M_OCTAVES) {
            cell->note = static_cast<std::uint8_t>((note >> 4) * KEYS_PER_OCTAVE + (note & 15) + 1);
        }
        cell->instrument = static_cast<std::uint8_t>(instrument);
    }
    if (volume >= 0)
        cell->volume = static_cast<std::uint8_t>(VOLUME_COLUMN_SET_VOLUME + (volume > S3M_MAX_VOLUME ? S3M_MAX_VOLUME : volume));
    if (command >= 0) {
        const bool letter = command >= EFFECT_LETTER_A && command <= EFFECT_LETTER_Z;
        cell->effect = letter ? static_cast<std::uint8_t>(command) : 0;
        cell->param = letter ? static_cast<std::uint8_t>(info) : 0;
    }
}

// 64 rows of packed cells; a row ends at a 0 byte. Cells of channels that do
// not play are read and dropped. The rows run on past the block's stated
// length when it ends early (files whose length word falls short of their
// rows play their last rows from the bytes that follow, as in both peers),
// up to the most bytes that 64 rows of distinct cells can take; the rows
// that the end of the file cuts off stay empty.
void unpack_pattern(const Module* module, ByteReader packed, PatternCell* cells) {
    const std::uint32_t channels = static_cast<std::uint32_t>(module->channel_count);
    for (std::uint32_t row = 0; row < S3M_ROWS && packed.remaining() > 0;) {
        const std::uint8_t what = packed.u8();
        if (what == 0) {
            ++row;
            continue;
        }
        int note = -1, instrument = 0, volume = -1, command = -1, info = 0;
        if (what & PACKED_NOTE) {
            note = packed.u8();
            instrument = packed.u8();
        }
        if (what & PACKED_VOLUME) volume = packed.u8();
        if (what & PACKED_COMMAND) {
            command = packed.u8();
            info = packed.u8();
        }
        if (packed.overrun()) return;
        const std::uint32_t c = what & PACKED_CHANNEL_BITS;
        if (c >= channels || (module->channel_settings[c].flags & CHANNEL_MUTED)) continue;
        apply_entry(&cells[row * channels + c], note, instrument, volume, command, info);
    }
}

// Every pattern: a parapointer of 0 is an empty pattern; the others point at
// a length word and the packed rows, which must start inside the file.
bool read_patterns(Module* module, ByteReader& r, const std::uint16_t* pointers) {
    const std::uint32_t cell_count = S3M_ROWS * static_cast<std::uint32_t>(module->channel_count);
    for (int p = 0; p < module->pattern_count; ++p) {
        auto* pattern = static_cast<Pattern*>(allocate_zeroed(sizeof(Pattern)));
        if (!pattern) return false;
        module->patterns[p] = pattern;
        pattern->rows = S3M_ROWS;
        pattern->cells = static_cast<PatternCell*>(allocate_zeroed(std::uint64_t{cell_count} * sizeof(PatternCell)));
        if (!pattern->cells) return false;
        if (pointers[p] == 0) continue;
        const std::uint64_t start = std::uint64_t{pointers[p]} * PARAGRAPH_BYTES;
        r.seek(start);
        const std::uint32_t packed_size = r.u16le();
        if (r.overrun())
            return refuse(module, "pattern %d starts %s past the end of the file", p,
                          byte_count(start + 2 - r.size()).text);
        pattern->packed_size = static_cast<std::int32_t>(packed_size);
        const std::uint32_t readable = packed_size > MAX_PACKED_PATTERN_BYTES ? packed_size : MAX_PACKED_PATTERN_BYTES;
        unpack_pattern(module, r.sub(readable < r.remaining() ? readable : r.remaining()), pattern->cells);
    }
    return true;
}

// An instrument header's sample fields, in samples.
struct StoredSample {
    std::uint8_t type, packing, flags;
    std::uint32_t data_offset, length, loop_start, loop_end;
};

StoredSample read_instrument_header(Sample* s, ByteReader& r) {
    StoredSample stored{};
    stored.type = r.u8();
    r.skip(12);  // DOS file name
    const std::uint32_t high = r.u8();
    stored.data_offset = ((high << 16) | r.u16le()) * PARAGRAPH_BYTES;
    stored.length = r.u32le();
    stored.loop_start = r.u32le();
    stored.loop_end = r.u32le();
    const std::int32_t volume = r.u8();
    s->volume = volume > S3M_MAX_VOLUME ? S3M_MAX_VOLUME : volume;
    r.u8();
    stored.packing = r.u8();
    stored.flags = r.u8();
    std::uint32_t rate = r.u32le();
    if (rate == 0) rate = DEFAULT_MIDDLE_C_HZ;
    if (rate < MIN_MIDDLE_C_HZ) rate = MIN_MIDDLE_C_HZ;
    if (rate > MAX_MIDDLE_C_HZ) rate = MAX_MIDDLE_C_HZ;
    s->middle_c_hz = static_cast<std::int32_t>(rate);
    r.skip(12);  // the tracker's own working fields
    r.text(s->name, 22);
    s->panning = CENTRE_PAN;
    return stored;
}

// The stored sample value k (channel `part` of a stereo sample) as signed.
template <typename T>
std::int32_t stored_value(const std::uint8_t* data, std::uint32_t index, bool is_signed) {
    if (sizeof(T) == 1) {
        const std::uint8_t b = data[index];
        return is_signed ? static_cast<std::int8_t>(b) : static_cast<std::int32_t>(b) - 128;
    }
    const std::uint16_t w = static_cast<std::uint16_t>(data[2 * index] | (data[2 * index + 1] << 8));
    return is_signed ? static_cast<std::int16_t>(w) : static_cast<std::int32_t>(w) - 32768;
}

// The stored samples as the player's signed mono data: a stereo sample (the
// left channel's samples, then the right one's) plays the mean of both.
template <typename T>
void convert_samples(T* out, const std::uint8_t* stored, std::uint32_t count, bool stereo, bool is_signed) {
    for (std::uint32_t k = 0; k < count; ++k) {
        std::int32_t v = stored_value<T>(stored, k, is_signed);
        if (stereo) v = (v + stored_value<T>(stored, count + k, is_signed)) >> 1;
        out[k] = static_cast<T>(v);
    }
}

// A sample's data, converted and laid out for the mixer. Only unpacked PCM
// instruments have data; AdLib instruments and packed samples stay silent.
// The data must lie inside the file.
bool read_sample_data(Module* module, int i, Sample* s, const StoredSample& stored, ByteReader& r, bool is_signed,
                      std::uint64_t* data_bytes) {
    if (stored.type != INSTRUMENT_SAMPLE || stored.packing != SAMPLE_UNPACKED || stored.length == 0) return true;
    const bool sixteen = (stored.flags & SAMPLE_FLAG_16BIT) != 0;
    const bool stereo = (stored.flags & SAMPLE_FLAG_STEREO) != 0;
    const std::uint64_t bytes = std::uint64_t{stored.length} * (sixteen ? 2 : 1) * (stereo ? 2 : 1);
    if (!r.seek(stored.data_offset) || bytes > r.remaining())
        return refuse(module, "the sample of instrument %d ends %s past the end of the file", i + 1,
                      byte_count(stored.data_offset + bytes - r.size()).text);
    // Parapointers may point many instruments at the same bytes, which would
    // make a small file fill the memory with copies: all samples together
    // hold no more bytes than the file has.
    *data_bytes += bytes;
    if (*data_bytes > r.size())
        return refuse(module, "the samples up to instrument %d hold %s bytes, more than the file's %s", i + 1,
                      grouped(*data_bytes).text, grouped(r.size()).text);
    // Positions are 20.12 fixed point: at most MAX_SAMPLE_DATA samples play.
    const std::uint32_t count = stored.length > static_cast<std::uint32_t>(MAX_SAMPLE_DATA)
                                    ? static_cast<std::uint32_t>(MAX_SAMPLE_DATA)
                                    : stored.length;
    s->data = allocate_zeroed(std::uint64_t{count + FADE_TAIL_SAMPLES} * (sixteen ? 2 : 1));
    if (!s->data) return false;
    s->play_flags = SAMPLE_READY;
    s->type = 0;
    if (sixteen) {
        s->play_flags |= SAMPLE_16BIT;
        s->type |= TYPE_16BIT;
        convert_samples(static_cast<std::int16_t*>(s->data), r.here(), count, stereo, is_signed);
    } else {
        convert_samples(static_cast<std::int8_t*>(s->data), r.here(), count, stereo, is_signed);
    }
    // A loop runs from its start up to (not including) its end, inside the
    // samples kept.
    const std::uint32_t loop_end = stored.loop_end < count ? stored.loop_end : count;
    if ((stored.flags & SAMPLE_FLAG_LOOP) && stored.loop_start < loop_end) {
        s->play_flags |= SAMPLE_LOOPED;
        s->type |= TYPE_FORWARD_LOOP;
        s->loop_start = static_cast<std::int32_t>(stored.loop_start);
        s->loop_length = static_cast<std::int32_t>(loop_end - stored.loop_start);
    }
    lay_out_sample(s, static_cast<std::int32_t>(count));
    return true;
}

// Instrument i from the header its parapointer names (0: an empty slot),
// with its one sample, which every note plays.
bool read_instrument(Module* module, int i, ByteReader& r, std::uint16_t pointer, bool is_signed,
                     std::uint64_t* data_bytes) {
    auto* ins = static_cast<Instrument*>(allocate_zeroed(sizeof(Instrument)));
    if (!ins) return false;
    module->instruments[i] = ins;
    auto* s = static_cast<Sample*>(allocate_zeroed(sizeof(Sample)));
    if (!s) return false;
    module->samples[i * SAMPLES_PER_INSTRUMENT] = s;
    ins->sample_count = 1;
    for (Sample*& entry : ins->note_samples) entry = s;
    s->panning = CENTRE_PAN;
    s->middle_c_hz = static_cast<std::int32_t>(DEFAULT_MIDDLE_C_HZ);
    if (pointer == 0) return true;
    const std::uint64_t header_start = std::uint64_t{pointer} * PARAGRAPH_BYTES;
    if (!r.seek(header_start) || r.remaining() < INSTRUMENT_HEADER_BYTES)
        return refuse(module, "the header of instrument %d ends %s past the end of the file", i + 1,
                      byte_count(header_start + INSTRUMENT_HEADER_BYTES - r.size()).text);
    const StoredSample stored = read_instrument_header(s, r);
    std::memcpy(ins->name, s->name, sizeof ins->name);
    return read_sample_data(module, i, s, stored, r, is_signed, data_bytes);
}

// The order list, the parapointers and the panning table follow the header.
struct Pointers {
    std::uint16_t instruments[S3M_MAX_INSTRUMENTS];
    std::uint16_t patterns[MAX_PATTERNS];
    std::uint8_t pan_table[S3M_CHANNEL_SETTINGS];
    bool has_pan_table;
};

bool read_lists(Module* module, const S3mHeader& h, ByteReader& r, Pointers* p) {
    r.seek(S3M_HEADER_BYTES);
    std::memset(module->orders, END_OF_SONG_ORDER_BYTE, sizeof module->orders);
    r.copy(module->orders, h.order_count);
    for (std::uint32_t i = 0; i < h.instrument_count; ++i) p->instruments[i] = r.u16le();
    for (std::uint32_t i = 0; i < h.pattern_count; ++i) p->patterns[i] = r.u16le();
    if (r.overrun())
        return refuse(module, "the order list and the parapointers end %s past the end of the file",
                      byte_count(S3M_HEADER_BYTES + h.order_count + 2 * (h.instrument_count + h.pattern_count) -
                              std::uint64_t{r.size()})
                          .text);
    p->has_pan_table = h.default_pan == DEFAULT_PAN_PRESENT && r.remaining() >= S3M_CHANNEL_SETTINGS;
    if (p->has_pan_table) r.copy(p->pan_table, S3M_CHANNEL_SETTINGS);
    return true;
}

bool read_s3m(Module* module, const std::uint8_t* bytes, std::uint32_t size) {
    ByteReader r(bytes, size);
    const S3mHeader h = read_header(module, r);
    if (!header_fits_the_model(h)) {
        if (h.order_count > MAX_ORDERS)
            return refuse(module, "%u orders (at most %d are played)", h.order_count, MAX_ORDERS);
        if (h.instrument_count > S3M_MAX_INSTRUMENTS)
            return refuse(module, "%u instruments (at most %u are played)", h.instrument_count, S3M_MAX_INSTRUMENTS);
        return refuse(module, "%u patterns (at most %d are played)", h.pattern_count, MAX_PATTERNS);
    }
    describe(module, h);
    Pointers pointers{};
    if (!read_lists(module, h, r, &pointers)) return false;
    if (!set_up_channels(module, h, pointers.has_pan_table ? pointers.pan_table : nullptr)) return false;
    if (!read_patterns(module, r, pointers.patterns)) return false;
    const bool is_signed = h.sample_format == S3M_SIGNED_SAMPLES;
    std::uint64_t data_bytes = 0;
    for (int i = 0; i < module->instrument_count; ++i)
        if (!read_instrument(module, i, r, pointers.instruments[i], is_signed, &data_bytes)) return false;
    return true;
}

}  // namespace

int load_s3m(Module* module, const std::uint8_t* bytes, std::uint32_t size) {
    if (!module) return 0;
    if (bytes && is_s3m(bytes, size) && read_s3m(module, bytes, size)) return 1;
    free_module_data(module);
    return 0;
}

}  // namespace trk
