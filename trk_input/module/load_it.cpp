// IT loader: a fixed header with the channel settings and the order list,
// then tables of file offsets to the instruments, the sample headers and the
// packed patterns; each sample header points at its data, which may be
// compressed (it_sample_codec.h). Everything is found through those offsets,
// so the parts may lie anywhere in the file and in any order.
//
// Samples are laid out for the mixer as the other loaders do: ping-pong
// loops unrolled, the fade tail after a sample without loop. A sample with a
// sustain loop gets a second layout with that loop (ItSample::sustain).
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "byte_reader.h"
#include "it_sample_codec.h"
#include "module.h"
#include "sample_layout.h"

namespace trk {

namespace {

constexpr char IT_SIGNATURE[] = "IMPM";
constexpr char INSTRUMENT_SIGNATURE[] = "IMPI";
constexpr char SAMPLE_SIGNATURE[] = "IMPS";
constexpr std::uint32_t SIGNATURE_BYTES = 4;
constexpr std::uint32_t IT_NAME_BYTES = 26;
constexpr std::uint32_t ORDER_LIST_OFFSET = 0xC0;  // the header ends here; the order list follows
constexpr std::uint32_t OFFSET_BYTES = 4;          // one entry of the offset tables
// Instruments in the format of trackers from version 2.0 on; older files
// store a different, shorter envelope layout.
constexpr std::int32_t NEW_INSTRUMENT_FORMAT = 0x200;
constexpr std::uint32_t ENVELOPES_OFFSET = 0x130;     // in an instrument: volume, panning, pitch
constexpr std::uint32_t ENVELOPE_BYTES = 82;          // flags, count, 4 loop nodes, 25 x 3, 1 spare
constexpr std::uint32_t INSTRUMENT_BYTES = ENVELOPES_OFFSET + 3 * ENVELOPE_BYTES;  // read of the 554 written
constexpr std::uint32_t SAMPLE_HEADER_BYTES = 0x50;
constexpr std::uint32_t PATTERN_HEADER_BYTES = 8;
// A pattern whose offset is 0 is an empty pattern of 64 rows, and so is
// one that the order list names but the file does not have.
constexpr std::int32_t EMPTY_PATTERN_ROWS = 64;
constexpr std::uint32_t CHANNEL_MASK = 63;

// Header flag word and special word.
constexpr std::int32_t HEADER_FLAG_BITS =
    IT_SONG_STEREO | IT_SONG_INSTRUMENTS | IT_SONG_LINEAR_SLIDES | IT_SONG_OLD_EFFECTS | IT_SONG_LINK_PORTAMENTO;
constexpr std::int32_t SPECIAL_MESSAGE = 1;

// Sample header flag byte.
constexpr std::uint8_t SAMPLE_HAS_DATA = 1;
constexpr std::uint8_t SAMPLE_16BIT_DATA = 2;
constexpr std::uint8_t SAMPLE_STEREO_DATA = 4;
constexpr std::uint8_t SAMPLE_COMPRESSED = 8;
constexpr std::uint8_t SAMPLE_LOOP_BIT = 16;
constexpr std::uint8_t SAMPLE_SUSTAIN_BIT = 32;
constexpr std::uint8_t SAMPLE_PING_PONG_BIT = 64;
constexpr std::uint8_t SAMPLE_SUSTAIN_PING_PONG_BIT = 128;
// Sample header conversion byte. The other bits only ever served the
// tracker's own loaders of other formats.
constexpr std::uint8_t CONVERT_SIGNED = 1;
constexpr std::uint8_t CONVERT_BIG_ENDIAN = 2;  // 16-bit words high byte first
constexpr std::uint8_t CONVERT_DELTA = 4;       // differences; on compressed data: IT215
// Default pan bytes: bit 7 says whether an instrument's pan is ignored, a
// sample's used (the two are opposite).
constexpr std::uint8_t PAN_BIT = 128;
// Instrument filter bytes: bit 7 says the value is set.
constexpr std::uint8_t FILTER_SET_BIT = 128;

// Envelope flag byte.
constexpr std::uint8_t ENVELOPE_ON_BIT = 1;
constexpr std::uint8_t ENVELOPE_LOOP_BIT = 2;
constexpr std::uint8_t ENVELOPE_SUSTAIN_BIT = 4;
constexpr std::uint8_t ENVELOPE_CARRY_BIT = 8;  // later trackers: a new note continues the envelope
constexpr std::uint8_t ENVELOPE_FILTER_BIT = 128;

// Ranges of the format; larger values from a file are brought into them.
constexpr std::int32_t MAX_IT_VOLUME = 64;
constexpr std::int32_t MAX_IT_GLOBAL_VOLUME = 128;
constexpr std::int32_t MAX_IT_PAN = 64;
constexpr std::int32_t MAX_PITCH_PAN_SEPARATION = 32;
constexpr std::int32_t MAX_RANDOM_VOLUME = 100;
constexpr std::int32_t MAX_VIBRATO = 64;
constexpr std::int32_t MAX_VIBRATO_TYPE = 3;
constexpr std::int32_t MAX_C5_SPEED = 9999999;
// A fade-out of 1024 ends the note within one tick; anything larger does
// the same.
constexpr std::int32_t MAX_FADEOUT = 1024;
constexpr std::int32_t MAX_ENVELOPE_VOLUME = 64;
constexpr std::int32_t MAX_ENVELOPE_SWING = 32;  // panning and pitch: -32..32
constexpr std::uint8_t MAX_VOLUME_COLUMN = 212;
// ChannelSetting::pan runs 0..255: IT's 0..64 in steps of 4, 64 at 255.
constexpr std::int32_t SHARED_PAN_STEP = 4;
constexpr std::int32_t MAX_SHARED_PAN = 255;
constexpr std::int32_t SHARED_CENTRE_PAN = 128;  // for surround, which has no place on the scale

// Samples may share their data (their headers hold offsets), so the loader
// bounds their sum: at most as many samples as the file's bits, the most a
// compressed stream can decode to. No file of distinct samples comes near.
constexpr std::uint64_t MAX_SAMPLES_PER_FILE_BYTE = 8;

// Pattern cells: the channel byte (0 ends the row) and the mask bits.
constexpr std::uint8_t CHANNEL_HAS_MASK = 128;
constexpr std::uint8_t MASK_NOTE = 1, MASK_INSTRUMENT = 2, MASK_VOLUME = 4, MASK_COMMAND = 8;
constexpr std::uint8_t MASK_FIELDS = 0x0F;
// Bits 4-7 name the same fields as bits 0-3, given by the channel's last
// values instead of bytes that follow.
constexpr int MASK_REMEMBERED_SHIFT = 4;
constexpr std::uint8_t FILE_NOTE_OFF = 255, FILE_NOTE_CUT = 254;

std::int32_t at_most(std::int32_t value, std::int32_t limit) { return value < limit ? value : limit; }
std::int32_t clamp(std::int32_t value, std::int32_t low, std::int32_t high) {
    return value < low ? low : (value > high ? high : value);
}

// The header's values in the fields that S3M shares: the channel settings
// on their 0..255 pan scale, the global volume on 0..64 (ItSong keeps the
// exact values), and mono playback when the stereo flag is clear.
void set_shared_settings(Module* module) {
    const ItSong& song = module->it;
    for (int c = 0; c < MAX_CHANNELS; ++c) {
        ChannelSetting& setting = module->channel_settings[c];
        const std::uint8_t pan = song.channel_pan[c] & ~IT_CHANNEL_DISABLED;
        setting.pan = static_cast<std::uint8_t>(pan <= MAX_IT_PAN ? at_most(pan * SHARED_PAN_STEP, MAX_SHARED_PAN)
                                                                  : SHARED_CENTRE_PAN);
        setting.volume = song.channel_volume[c];
        setting.flags = static_cast<std::uint8_t>(((song.channel_pan[c] & IT_CHANNEL_DISABLED) ? CHANNEL_MUTED : 0) |
                                                  (pan == IT_PAN_SURROUND ? CHANNEL_SURROUND : 0));
    }
    module->initial_global_volume = song.global_volume / 2;
    if (!(song.flags & IT_SONG_STEREO)) module->playback_flags |= PLAY_MONO;
}

// The counts and offsets that the header gives.
struct ItHeader {
    std::uint32_t order_count, instrument_count, sample_count, pattern_count;
    std::uint32_t message_length, message_offset;
    std::uint64_t instrument_offsets, sample_offsets, pattern_offsets;  // where each table starts
};

// The fixed header and the order list; false when the file is not an IT
// file or its offset tables do not fit.
bool read_header(Module* module, ByteReader& r, ItHeader& h) {
    char signature[SIGNATURE_BYTES];
    r.copy(signature, SIGNATURE_BYTES);
    r.text(module->module_name, IT_NAME_BYTES);
    r.skip(2);  // row highlight, an editor setting
    h.order_count = r.u16le();
    h.instrument_count = r.u16le();
    h.sample_count = r.u16le();
    h.pattern_count = r.u16le();
    ItSong& song = module->it;
    song.created_with = r.u16le();
    song.compatible_with = r.u16le();
    song.flags = r.u16le() & HEADER_FLAG_BITS;
    song.special = r.u16le();
    song.global_volume = at_most(r.u8(), MAX_IT_GLOBAL_VOLUME);
    song.mix_volume = at_most(r.u8(), MAX_IT_GLOBAL_VOLUME);
    module->initial_speed = r.u8();
    module->initial_tempo = r.u8();
    song.separation = at_most(r.u8(), MAX_IT_GLOBAL_VOLUME);
    song.pitch_wheel_depth = r.u8();
    h.message_length = r.u16le();
    h.message_offset = r.u32le();
    r.skip(4);  // reserved
    r.copy(song.channel_pan, MAX_CHANNELS);
    r.copy(song.channel_volume, MAX_CHANNELS);
    for (std::uint8_t& volume : song.channel_volume) volume = static_cast<std::uint8_t>(at_most(volume, MAX_IT_VOLUME));
    if (std::memcmp(signature, IT_SIGNATURE, SIGNATURE_BYTES) != 0) return false;
    if (r.overrun())
        return refuse(module, "the IT header is cut off: the file is %s bytes, the header %s", grouped(r.size()).text,
                      grouped(ORDER_LIST_OFFSET).text);
    if (h.order_count == 0) return refuse(module, "the song has no orders");

    // The order list as read; entries past the 256 the model holds are
    // beyond what any position can reach.
    module->song_length = at_most(static_cast<std::int32_t>(h.order_count), MAX_ORDERS);
    r.copy(module->orders, static_cast<std::uint32_t>(module->song_length));
    h.instrument_offsets = std::uint64_t{ORDER_LIST_OFFSET} + h.order_count;
    h.sample_offsets = h.instrument_offsets + std::uint64_t{OFFSET_BYTES} * h.instrument_count;
    h.pattern_offsets = h.sample_offsets + std::uint64_t{OFFSET_BYTES} * h.sample_count;
    const std::uint64_t tables_end = h.pattern_offsets + std::uint64_t{OFFSET_BYTES} * h.pattern_count;
    if (r.overrun() || tables_end > r.size())
        return refuse(module, "the order list and the offset tables end %s past the end of the file",
                      byte_count(tables_end - r.size()).text);

    if (song.flags & IT_SONG_LINEAR_SLIDES) module->flags |= FLAG_LINEAR_FREQUENCIES;
    if (h.instrument_count == 0) song.flags &= ~IT_SONG_INSTRUMENTS;
    set_shared_settings(module);
    return true;
}

std::uint32_t offset_entry(const std::uint8_t* bytes, std::uint64_t table, std::uint32_t index) {
    const std::uint8_t* p = bytes + table + std::uint64_t{OFFSET_BYTES} * index;
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// A reader over `length` bytes at `offset`, or false when they are not all
// in the file.
bool record_at(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t offset, std::uint32_t length,
               ByteReader* record) {
    if (offset > size || size - offset < length) return false;
    *record = ByteReader(bytes + offset, length);
    return true;
}

// The song message: what of it lies in the file (a message that starts
// outside it is left out, as nothing in playback depends on it).
bool read_message(Module* module, const std::uint8_t* bytes, std::uint32_t size, const ItHeader& h) {
    if (!(module->it.special & SPECIAL_MESSAGE) || h.message_length == 0 || h.message_offset >= size) return true;
    const std::uint32_t room = size - h.message_offset;
    const std::uint32_t length = h.message_length < room ? h.message_length : room;
    auto* text = static_cast<char*>(allocate_zeroed(std::uint64_t{length} + 1));
    if (!text) return false;
    std::memcpy(text, bytes + h.message_offset, length);
    module->it.message = text;
    return true;
}

// ------------------------------------------------------------ instruments

// One envelope: flags, node count, loop and sustain nodes, 25 nodes of a
// value byte and a tick word. Values are kept in range, ticks never step
// back, and a loop whose nodes are not in use is switched off.
void read_envelope(ByteReader& r, ItEnvelope* e, std::int32_t low, std::int32_t high, bool may_filter) {
    const std::uint8_t flags = r.u8();
    e->node_count = at_most(r.u8(), IT_ENVELOPE_NODES);
    e->loop_start = r.u8();
    e->loop_end = r.u8();
    e->sustain_start = r.u8();
    e->sustain_end = r.u8();
    for (ItEnvelopeNode& node : e->nodes) {
        node.value = static_cast<std::int16_t>(clamp(static_cast<std::int8_t>(r.u8()), low, high));
        node.tick = r.u16le();
    }
    r.skip(1);
    for (int k = 1; k < e->node_count; ++k)
        if (e->nodes[k].tick < e->nodes[k - 1].tick) e->nodes[k].tick = e->nodes[k - 1].tick;

    e->flags = 0;
    if ((flags & ENVELOPE_ON_BIT) && e->node_count > 0) e->flags |= ENVELOPE_ON;
    if ((flags & ENVELOPE_LOOP_BIT) && e->loop_start <= e->loop_end && e->loop_end < e->node_count)
        e->flags |= ENVELOPE_LOOP;
    if ((flags & ENVELOPE_SUSTAIN_BIT) && e->sustain_start <= e->sustain_end && e->sustain_end < e->node_count)
        e->flags |= ENVELOPE_SUSTAIN;
    if (may_filter && (flags & ENVELOPE_FILTER_BIT)) e->flags |= ENVELOPE_FILTER;
    if (flags & ENVELOPE_CARRY_BIT) e->flags |= ENVELOPE_CARRY;
}

std::int32_t filter_value(std::uint8_t byte) { return (byte & FILTER_SET_BIT) ? byte & ~FILTER_SET_BIT : -1; }

// The 120 keys: a note and a sample each. A key whose note lies outside
// the 120 plays nothing.
void read_keys(ByteReader& r, ItKey* keys) {
    for (int k = 0; k < IT_NOTE_COUNT; ++k) {
        keys[k].note = r.u8();
        keys[k].sample = r.u8();
        if (keys[k].note >= IT_NOTE_COUNT) keys[k] = ItKey{static_cast<std::uint8_t>(k), 0};
    }
}

bool read_instrument(Instrument* ins, ByteReader r) {
    char signature[SIGNATURE_BYTES];
    r.copy(signature, SIGNATURE_BYTES);
    if (std::memcmp(signature, INSTRUMENT_SIGNATURE, SIGNATURE_BYTES) != 0) return false;
    r.skip(12 + 1);  // DOS file name, a zero byte
    ItInstrument& it = ins->it;
    const std::uint8_t nna = r.u8(), dct = r.u8(), dca = r.u8();
    it.new_note_action = nna <= IT_NNA_FADE ? std::int32_t{nna} : std::int32_t{IT_NNA_CUT};
    it.duplicate_check_type = dct <= IT_DCT_INSTRUMENT ? std::int32_t{dct} : std::int32_t{IT_DCT_OFF};
    it.duplicate_check_action = dca <= IT_DCA_FADE ? std::int32_t{dca} : std::int32_t{IT_DCA_CUT};
    it.fadeout = at_most(r.u16le(), MAX_FADEOUT);
    it.pitch_pan_separation =
        clamp(static_cast<std::int8_t>(r.u8()), -MAX_PITCH_PAN_SEPARATION, MAX_PITCH_PAN_SEPARATION);
    it.pitch_pan_center = at_most(r.u8(), IT_NOTE_COUNT - 1);
    it.global_volume = at_most(r.u8(), MAX_IT_GLOBAL_VOLUME);
    const std::uint8_t pan = r.u8();
    it.default_pan = (pan & PAN_BIT) ? -1 : at_most(pan, MAX_IT_PAN);
    it.random_volume = at_most(r.u8(), MAX_RANDOM_VOLUME);
    it.random_pan = at_most(r.u8(), MAX_IT_PAN);
    r.skip(2 + 1 + 1);  // tracker version, sample count (instrument files only), spare
    r.text(ins->name, IT_NAME_BYTES);
    it.filter_cutoff = filter_value(r.u8());
    it.filter_resonance = filter_value(r.u8());
    r.skip(1 + 1 + 2);  // MIDI channel, program, bank
    read_keys(r, it.keys);
    read_envelope(r, &it.volume_envelope, 0, MAX_ENVELOPE_VOLUME, false);
    read_envelope(r, &it.panning_envelope, -MAX_ENVELOPE_SWING, MAX_ENVELOPE_SWING, false);
    read_envelope(r, &it.pitch_envelope, -MAX_ENVELOPE_SWING, MAX_ENVELOPE_SWING, true);
    return !r.overrun();
}

// Instrument mode: every instrument the model has room for. An offset of 0
// is an instrument without samples. Files of trackers before 2.0 store
// instruments in the older layout, which is refused.
bool read_instruments(Module* module, const std::uint8_t* bytes, std::uint32_t size, const ItHeader& h) {
    if (!(module->it.flags & IT_SONG_INSTRUMENTS)) return true;
    if (module->it.compatible_with < NEW_INSTRUMENT_FORMAT)
        return refuse(module, "the instruments are in the layout of trackers before 2.0, which is not read");
    module->instrument_count = at_most(static_cast<std::int32_t>(h.instrument_count), MAX_INSTRUMENTS);
    for (int i = 0; i < module->instrument_count; ++i) {
        auto* ins = static_cast<Instrument*>(allocate_zeroed(sizeof(Instrument)));
        if (!ins) return false;
        module->instruments[i] = ins;
        for (int k = 0; k < IT_NOTE_COUNT; ++k) ins->it.keys[k] = ItKey{static_cast<std::uint8_t>(k), 0};
        ins->it.default_pan = ins->it.filter_cutoff = ins->it.filter_resonance = -1;
        const std::uint32_t offset = offset_entry(bytes, h.instrument_offsets, static_cast<std::uint32_t>(i));
        if (offset == 0) continue;
        ByteReader record(nullptr, 0);
        if (!record_at(bytes, size, offset, INSTRUMENT_BYTES, &record))
            return refuse(module, "instrument %d ends %s past the end of the file", i + 1,
                          byte_count(std::uint64_t{offset} + INSTRUMENT_BYTES - size).text);
        if (!read_instrument(ins, record)) return refuse(module, "instrument %d has no instrument signature", i + 1);
    }
    return true;
}

// ------------------------------------------------------------ samples

// A sample header's description of its data, before it is decoded.
struct StoredSample {
    std::uint8_t flags, convert;
    std::uint32_t length;  // samples per channel
    std::uint32_t data_offset;
    std::uint32_t loop_start, loop_end, sustain_start, sustain_end;
};

void read_sample_header(Sample* s, StoredSample& stored, ByteReader& r) {
    r.skip(SIGNATURE_BYTES + 12 + 1);  // signature (checked by the caller), DOS file name, zero byte
    ItSample& it = s->it;
    it.global_volume = at_most(r.u8(), MAX_IT_VOLUME);
    stored.flags = r.u8();
    s->volume = at_most(r.u8(), MAX_IT_VOLUME);
    r.text(s->name, IT_NAME_BYTES);
    stored.convert = r.u8();
    const std::uint8_t pan = r.u8();
    it.default_pan = (pan & PAN_BIT) ? at_most(pan & ~PAN_BIT, MAX_IT_PAN) : -1;
    stored.length = r.u32le();
    stored.loop_start = r.u32le();
    stored.loop_end = r.u32le();
    const std::uint32_t c5_speed = r.u32le();
    s->middle_c_hz = c5_speed > static_cast<std::uint32_t>(MAX_C5_SPEED) ? MAX_C5_SPEED : static_cast<std::int32_t>(c5_speed);
    stored.sustain_start = r.u32le();
    stored.sustain_end = r.u32le();
    stored.data_offset = r.u32le();
    it.vibrato_speed = at_most(r.u8(), MAX_VIBRATO);
    it.vibrato_depth = at_most(r.u8(), MAX_VIBRATO);
    it.vibrato_rate = at_most(r.u8(), MAX_VIBRATO);
    const std::uint8_t vibrato_type = r.u8();
    it.vibrato_type = vibrato_type <= MAX_VIBRATO_TYPE ? vibrato_type : 0;
}

// A loop of the file, kept when it has samples inside the kept data; its
// end is cut to them.
bool kept_loop(std::uint32_t start, std::uint32_t end, std::uint32_t kept, std::int32_t* out_start,
               std::int32_t* out_end) {
    if (end > kept) end = kept;
    if (start >= end) return false;
    *out_start = static_cast<std::int32_t>(start);
    *out_end = static_cast<std::int32_t>(end);
    return true;
}

// The loops of the header in ItSample terms, over the kept samples.
void describe_loops(ItSample& it, const StoredSample& stored, std::uint32_t kept) {
    it.file_length = static_cast<std::int32_t>(kept);
    if ((stored.flags & SAMPLE_LOOP_BIT) &&
        kept_loop(stored.loop_start, stored.loop_end, kept, &it.loop_start, &it.loop_end)) {
        it.flags |= IT_SAMPLE_LOOP;
        if (stored.flags & SAMPLE_PING_PONG_BIT) it.flags |= IT_SAMPLE_PING_PONG;
    }
    if ((stored.flags & SAMPLE_SUSTAIN_BIT) &&
        kept_loop(stored.sustain_start, stored.sustain_end, kept, &it.sustain_start, &it.sustain_end)) {
        it.flags |= IT_SAMPLE_SUSTAIN_LOOP;
        if (stored.flags & SAMPLE_SUSTAIN_PING_PONG_BIT) it.flags |= IT_SAMPLE_SUSTAIN_PING_PONG;
    }
    if (stored.flags & SAMPLE_STEREO_DATA) it.flags |= IT_SAMPLE_STEREO;
}

// Samples of room that a layout of `kept` samples with a ping-pong loop of
// `mirrored` samples needs: the mirror, and the fade tail or the copy of the
// loop start after the end.
std::uint64_t layout_samples(std::uint32_t kept, std::uint32_t mirrored) {
    return std::uint64_t{kept} + mirrored + FADE_TAIL_SAMPLES + 1;
}

// Lays out `data`, which holds `kept` decoded samples, with the loop
// [start, end) (none when end is 0), unrolling a ping-pong loop into the
// forward loop that plays the same: the loop, then its mirror image without
// the loop's first sample, since the turn at the end plays the last sample
// twice and the turn at the start its first sample once (both reference
// players render a ping-pong loop of 2, 3, 4, 5 as 2 3 4 5 5 4 3 2 3 ...).
template <typename T>
void lay_out_with_loop(Sample* s, T* data, std::int32_t kept, std::int32_t start, std::int32_t end, bool ping_pong) {
    s->play_flags = SAMPLE_READY | (sizeof(T) == 2 ? SAMPLE_16BIT : 0);
    s->type = sizeof(T) == 2 ? 16 : 0;
    if (end <= start) {
        s->loop_start = s->loop_length = 0;
        lay_out_sample(s, kept);
        return;
    }
    std::int32_t length = end - start;
    if (ping_pong) {
        for (std::int32_t k = 0; k + 1 < length; ++k) data[end + k] = data[end - 1 - k];
        length = 2 * length - 1;
        // Positions are 20.12: the unrolled loop ends within the data kept.
        if (start + length > MAX_SAMPLE_DATA) length = MAX_SAMPLE_DATA - start;
    }
    s->type |= ping_pong ? 2 : 1;
    s->play_flags |= SAMPLE_LOOPED;
    s->loop_start = start;
    s->loop_length = length;
    lay_out_sample(s, kept);
}

void lay_out(Sample* s, std::int32_t kept, std::int32_t start, std::int32_t end, bool ping_pong) {
    if (s->play_flags & SAMPLE_16BIT)
        lay_out_with_loop(s, static_cast<std::int16_t*>(s->data), kept, start, end, ping_pong);
    else
        lay_out_with_loop(s, static_cast<std::int8_t*>(s->data), kept, start, end, ping_pong);
}

// Uncompressed data: byte order, differences and sign, per channel.
template <typename T>
void convert_pcm(T* data, std::uint32_t count, std::uint8_t convert) {
    using U = std::make_unsigned_t<T>;
    if (sizeof(T) == 2 && (convert & CONVERT_BIG_ENDIAN)) {
        for (std::uint32_t i = 0; i < count; ++i) {
            const U v = static_cast<U>(data[i]);
            data[i] = static_cast<T>(static_cast<U>((v >> 8) | (v << 8)));
        }
    }
    if (convert & CONVERT_DELTA) {
        U sum = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            sum = static_cast<U>(sum + static_cast<U>(data[i]));
            data[i] = static_cast<T>(sum);
        }
    }
}

template <typename T>
void make_signed(T* data, std::uint32_t count, std::uint8_t convert) {
    using U = std::make_unsigned_t<T>;
    if (convert & CONVERT_SIGNED) return;
    const U sign = static_cast<U>(U{1} << (8 * sizeof(T) - 1));
    for (std::uint32_t i = 0; i < count; ++i) data[i] = static_cast<T>(static_cast<U>(static_cast<U>(data[i]) ^ sign));
}

// A stereo sample plays as the mean of its channels.
template <typename T>
void mix_down(T* left, const T* right, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) left[i] = static_cast<T>((std::int32_t{left[i]} + right[i]) >> 1);
}

// One channel's `kept` samples into out: decoded, or copied and converted.
template <typename T>
bool read_channel(const std::uint8_t* bytes, std::uint32_t size, std::uint64_t start, const StoredSample& stored,
                  std::uint32_t kept, T* out) {
    if (stored.flags & SAMPLE_COMPRESSED) {
        const ItCompression kind = (stored.convert & CONVERT_DELTA) ? ItCompression::IT215 : ItCompression::IT214;
        if (!decode_it_compressed(bytes, size, start, stored.length, sizeof(T), kind, out, kept)) return false;
    } else {
        std::memcpy(out, bytes + start, std::uint64_t{kept} * sizeof(T));
        convert_pcm(out, kept, stored.convert);
    }
    make_signed(out, kept, stored.convert);
    return true;
}

// Where each channel's data start; false when they are not all in the file.
bool locate_channels(const std::uint8_t* bytes, std::uint32_t size, const StoredSample& stored, int width,
                     std::uint64_t* right_start) {
    const std::uint64_t start = stored.data_offset;
    const int channels = (stored.flags & SAMPLE_STEREO_DATA) ? 2 : 1;
    if (stored.flags & SAMPLE_COMPRESSED) {
        const std::uint64_t end = it_compressed_end(bytes, size, start, stored.length, width);
        if (end == 0) return false;
        *right_start = end;
        return channels == 1 || it_compressed_end(bytes, size, end, stored.length, width) != 0;
    }
    const std::uint64_t channel_bytes = std::uint64_t{stored.length} * static_cast<std::uint32_t>(width);
    *right_start = start + channel_bytes;
    return start <= size && channel_bytes * static_cast<std::uint32_t>(channels) <= size - start;
}

template <typename T>
bool decode_data(Sample* s, const std::uint8_t* bytes, std::uint32_t size, const StoredSample& stored,
                 std::uint64_t right_start, std::uint32_t kept) {
    T* data = static_cast<T*>(s->data);
    if (!read_channel(bytes, size, stored.data_offset, stored, kept, data)) return false;
    if (!(stored.flags & SAMPLE_STEREO_DATA)) return true;
    T* right = static_cast<T*>(allocate_zeroed(std::uint64_t{kept} * sizeof(T)));
    const bool ok = right && read_channel(bytes, size, right_start, stored, kept, right);
    if (ok) mix_down(data, right, kept);
    std::free(right);
    return ok;
}

// The sustain layout: a copy of the samples up to the sustain loop's end,
// with that loop.
bool make_sustain_layout(Sample* s) {
    const ItSample& it = s->it;
    if (!(it.flags & IT_SAMPLE_SUSTAIN_LOOP)) return true;
    const bool ping_pong = (it.flags & IT_SAMPLE_SUSTAIN_PING_PONG) != 0;
    const std::uint32_t width = (s->play_flags & SAMPLE_16BIT) ? 2 : 1;
    const std::uint32_t kept = static_cast<std::uint32_t>(it.sustain_end);
    const std::uint32_t mirrored = ping_pong ? static_cast<std::uint32_t>(it.sustain_end - it.sustain_start) : 0;
    auto* sustain = static_cast<Sample*>(allocate_zeroed(sizeof(Sample)));
    if (!sustain) return false;
    *sustain = *s;
    sustain->it.sustain = nullptr;
    s->it.sustain = sustain;
    sustain->data = allocate_zeroed(layout_samples(kept, mirrored) * width);
    if (!sustain->data) return false;
    std::memcpy(sustain->data, s->data, std::uint64_t{kept} * width);
    lay_out(sustain, static_cast<std::int32_t>(kept), it.sustain_start, it.sustain_end, ping_pong);
    return true;
}

// The sample's data, decoded and laid out; a sample without data stays
// without (not SAMPLE_READY). `budget` is what the samples still to decode
// may hold together.
bool read_sample_data(Sample* s, const std::uint8_t* bytes, std::uint32_t size, const StoredSample& stored,
                      std::uint64_t* budget) {
    if (!(stored.flags & SAMPLE_HAS_DATA) || stored.length == 0) return true;
    const int width = (stored.flags & SAMPLE_16BIT_DATA) ? 2 : 1;
    std::uint64_t right_start = 0;
    if (!locate_channels(bytes, size, stored, width, &right_start)) return false;

    // Positions are 20.12 fixed point: keep at most MAX_SAMPLE_DATA samples.
    const std::uint32_t limit = static_cast<std::uint32_t>(MAX_SAMPLE_DATA);
    const std::uint32_t kept = stored.length < limit ? stored.length : limit;
    const std::uint64_t channel_samples = std::uint64_t{kept} * ((stored.flags & SAMPLE_STEREO_DATA) ? 2 : 1);
    if (channel_samples > *budget) return false;
    *budget -= channel_samples;
    describe_loops(s->it, stored, kept);
    const bool ping_pong = (s->it.flags & IT_SAMPLE_PING_PONG) != 0;
    const std::uint32_t mirrored = ping_pong ? static_cast<std::uint32_t>(s->it.loop_end - s->it.loop_start) : 0;
    s->data = allocate_zeroed(layout_samples(kept, mirrored) * static_cast<std::uint32_t>(width));
    if (!s->data) return false;
    s->play_flags = width == 2 ? SAMPLE_16BIT : 0;
    const bool decoded = width == 2 ? decode_data<std::int16_t>(s, bytes, size, stored, right_start, kept)
                                    : decode_data<std::int8_t>(s, bytes, size, stored, right_start, kept);
    if (!decoded || !make_sustain_layout(s)) return false;
    const bool looped = (s->it.flags & IT_SAMPLE_LOOP) != 0;
    lay_out(s, static_cast<std::int32_t>(kept), looped ? s->it.loop_start : 0, looped ? s->it.loop_end : 0, ping_pong);
    return true;
}

// Every sample the model has room for; an offset of 0 is a sample without
// data.
bool read_samples(Module* module, const std::uint8_t* bytes, std::uint32_t size, const ItHeader& h) {
    module->it.sample_count = at_most(static_cast<std::int32_t>(h.sample_count), MAX_IT_SAMPLES);
    std::uint64_t budget = MAX_SAMPLES_PER_FILE_BYTE * size;
    for (int n = 0; n < module->it.sample_count; ++n) {
        auto* s = static_cast<Sample*>(allocate_zeroed(sizeof(Sample)));
        if (!s) return false;
        module->samples[n] = s;
        s->it.default_pan = -1;
        const std::uint32_t offset = offset_entry(bytes, h.sample_offsets, static_cast<std::uint32_t>(n));
        if (offset == 0) continue;
        ByteReader r(nullptr, 0);
        if (!record_at(bytes, size, offset, SAMPLE_HEADER_BYTES, &r))
            return refuse(module, "the header of sample %d ends %s past the end of the file", n + 1,
                          byte_count(std::uint64_t{offset} + SAMPLE_HEADER_BYTES - size).text);
        if (std::memcmp(r.here(), SAMPLE_SIGNATURE, SIGNATURE_BYTES) != 0)
            return refuse(module, "sample %d has no sample signature", n + 1);
        StoredSample stored{};
        read_sample_header(s, stored, r);
        const std::uint64_t budget_before = budget;
        if (!read_sample_data(s, bytes, size, stored, &budget)) {
            if (budget == budget_before && !s->data)
                return refuse(module, "the data of sample %d do not fit in the file", n + 1);
            return refuse(module, "the data of sample %d cannot be decoded", n + 1);
        }
    }
    return true;
}

// ------------------------------------------------------------ patterns

// One pattern of the file: its rows and packed data (none for an empty one).
struct StoredPattern {
    std::int32_t rows;
    const std::uint8_t* packed;
    std::uint32_t packed_bytes;
};

// One channel's entry of a row, with the values the mask gives it
// (remembered values included).
struct ChannelEntry {
    std::uint32_t row, channel;
    std::uint8_t mask;  // bits 0-3 with their bits 4-7 folded in: what the entry sets
    std::uint8_t note, instrument, volume, command, param;
};

// Walks the packed rows, calling visit for every channel entry that sets
// something, until the rows or the data end; an entry cut off by the end of
// the data is dropped. The values a mask bit 4-7 refers to are the channel's
// last ones in this pattern.
template <typename Visit>
void walk_pattern(const StoredPattern& p, Visit visit) {
    ByteReader r(p.packed, p.packed_bytes);
    std::uint8_t last_mask[MAX_CHANNELS] = {}, last_note[MAX_CHANNELS] = {}, last_instrument[MAX_CHANNELS] = {},
                 last_volume[MAX_CHANNELS] = {}, last_command[MAX_CHANNELS] = {}, last_param[MAX_CHANNELS] = {};
    std::uint32_t row = 0;
    while (row < static_cast<std::uint32_t>(p.rows) && r.remaining() > 0) {
        const std::uint8_t channel_byte = r.u8();
        if (channel_byte == 0) {
            ++row;
            continue;
        }
        const std::uint32_t ch = (channel_byte - 1u) & CHANNEL_MASK;
        if (channel_byte & CHANNEL_HAS_MASK) last_mask[ch] = r.u8();
        const std::uint8_t mask = last_mask[ch];
        if (mask & MASK_NOTE) last_note[ch] = r.u8();
        if (mask & MASK_INSTRUMENT) last_instrument[ch] = r.u8();
        if (mask & MASK_VOLUME) last_volume[ch] = r.u8();
        if (mask & MASK_COMMAND) {
            last_command[ch] = r.u8();
            last_param[ch] = r.u8();
        }
        if (r.overrun()) return;
        const std::uint8_t sets = static_cast<std::uint8_t>((mask | (mask >> MASK_REMEMBERED_SHIFT)) & MASK_FIELDS);
        if (sets)
            visit(ChannelEntry{row, ch, sets, last_note[ch], last_instrument[ch], last_volume[ch], last_command[ch],
                               last_param[ch]});
    }
}

std::uint8_t cell_note(std::uint8_t file_note) {
    if (file_note < IT_NOTE_COUNT) return static_cast<std::uint8_t>(file_note + 1);
    if (file_note == FILE_NOTE_OFF) return IT_CELL_NOTE_OFF;
    if (file_note == FILE_NOTE_CUT) return IT_CELL_NOTE_CUT;
    return IT_CELL_NOTE_FADE;
}

std::uint8_t cell_volume(std::uint8_t file_volume) {
    return file_volume <= MAX_VOLUME_COLUMN ? static_cast<std::uint8_t>(file_volume + IT_CELL_VOLUME_BASE) : 0;
}

void store_entry(PatternCell* cells, std::uint32_t channels, const ChannelEntry& e) {
    if (e.channel >= channels) return;
    PatternCell& cell = cells[e.row * channels + e.channel];
    if (e.mask & MASK_NOTE) cell.note = cell_note(e.note);
    if (e.mask & MASK_INSTRUMENT) cell.instrument = e.instrument;
    if (e.mask & MASK_VOLUME) cell.volume = cell_volume(e.volume);
    if (e.mask & MASK_COMMAND) {
        cell.effect = e.command;
        cell.param = e.param;
    }
}

// The patterns of the file, and the empty patterns that the order list
// names beyond them; every pattern's header and data must be in the file.
bool locate_patterns(Module* module, const std::uint8_t* bytes, std::uint32_t size, const ItHeader& h,
                     StoredPattern* stored) {
    std::int32_t count = at_most(static_cast<std::int32_t>(h.pattern_count), MAX_PATTERNS);
    for (int k = 0; k < module->song_length; ++k) {
        const std::uint8_t p = module->orders[k];
        if (p != IT_ORDER_SKIP && p != IT_ORDER_END && p >= count) count = p + 1;
    }
    module->pattern_count = count;
    for (int p = 0; p < count; ++p) {
        stored[p] = StoredPattern{EMPTY_PATTERN_ROWS, nullptr, 0};
        if (static_cast<std::uint32_t>(p) >= h.pattern_count) continue;
        const std::uint32_t offset = offset_entry(bytes, h.pattern_offsets, static_cast<std::uint32_t>(p));
        if (offset == 0) continue;
        ByteReader r(nullptr, 0);
        if (!record_at(bytes, size, offset, PATTERN_HEADER_BYTES, &r))
            return refuse(module, "the header of pattern %d ends %s past the end of the file", p,
                          byte_count(std::uint64_t{offset} + PATTERN_HEADER_BYTES - size).text);
        stored[p].packed_bytes = r.u16le();
        stored[p].rows = r.u16le();
        if (stored[p].rows == 0) return refuse(module, "pattern %d has no rows", p);
        if (size - offset - PATTERN_HEADER_BYTES < stored[p].packed_bytes)
            return refuse(module, "pattern %d ends %s past the end of the file", p,
                          byte_count(std::uint64_t{offset} + PATTERN_HEADER_BYTES + stored[p].packed_bytes - size).text);
        stored[p].packed = bytes + offset + PATTERN_HEADER_BYTES;
    }
    return true;
}

// The file does not say how many channels it uses: it is the highest one
// that any pattern sets something in.
std::int32_t used_channels(const StoredPattern* stored, std::int32_t count) {
    std::uint32_t highest = 0;
    for (int p = 0; p < count; ++p)
        walk_pattern(stored[p], [&highest](const ChannelEntry& e) {
            if (e.channel > highest) highest = e.channel;
        });
    return static_cast<std::int32_t>(highest + 1);
}

// All patterns together declare at most MAX_MODULE_CELLS cells, and hold
// only the rows up to the last one that the packed data sets something in
// (at least one): the rows after it are empty and not stored.
bool read_patterns(Module* module, const std::uint8_t* bytes, std::uint32_t size, const ItHeader& h) {
    StoredPattern stored[MAX_PATTERNS];
    if (!locate_patterns(module, bytes, size, h, stored)) return false;
    module->channel_count = used_channels(stored, module->pattern_count);
    const std::uint32_t channels = static_cast<std::uint32_t>(module->channel_count);
    std::uint64_t module_cells = 0;
    for (int p = 0; p < module->pattern_count; ++p) {
        const std::uint32_t cell_count = static_cast<std::uint32_t>(stored[p].rows) * channels;  // < 2^22
        module_cells += cell_count;
        if (module_cells > static_cast<std::uint64_t>(MAX_MODULE_CELLS))
            return refuse(module, "the patterns up to pattern %d hold %s cells, over the %s a module may have", p,
                          grouped(module_cells).text, grouped(MAX_MODULE_CELLS).text);
        auto* pattern = static_cast<Pattern*>(allocate_zeroed(sizeof(Pattern)));
        if (!pattern) return false;
        module->patterns[p] = pattern;
        pattern->rows = stored[p].rows;
        pattern->packed_size = static_cast<std::int32_t>(stored[p].packed_bytes);
        std::uint32_t stored_rows = 1;
        walk_pattern(stored[p], [&stored_rows](const ChannelEntry& e) {
            if (e.row >= stored_rows) stored_rows = e.row + 1;
        });
        pattern->stored_rows = static_cast<std::int32_t>(stored_rows);
        pattern->cells =
            static_cast<PatternCell*>(allocate_zeroed(std::uint64_t{stored_rows} * channels * sizeof(PatternCell)));
        if (!pattern->cells) return false;
        PatternCell* cells = pattern->cells;
        walk_pattern(stored[p], [cells, channels](const ChannelEntry& e) { store_entry(cells, channels, e); });
    }
    return true;
}

}  // namespace

int load_it(Module* module, const std::uint8_t* bytes, std::uint32_t size) {
    if (!module) return 0;
    // Nothing of a module loaded before survives, description included.
    free_module_data(module);
    LoadRefusal* const refusal = module->refusal;
    std::memset(static_cast<void*>(module), 0, sizeof(Module));
    module->refusal = refusal;
    ByteReader r(bytes, size);
    ItHeader h{};
    const bool ok = bytes && size >= ORDER_LIST_OFFSET && read_header(module, r, h) &&
                    read_message(module, bytes, size, h) && read_patterns(module, bytes, size, h) &&
                    read_instruments(module, bytes, size, h) && read_samples(module, bytes, size, h);
    if (ok) {
        module->kind = MODULE_IT;
        return 1;
    }
    free_module_data(module);
    return 0;
}

}  // namespace trk
