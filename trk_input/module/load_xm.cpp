// XM loader: a fixed header with the order list, then packed patterns, then
// instruments, each with its sample headers followed by their delta-coded
// data. Envelopes are expanded into per-tick tables and ping-pong loops are
// unrolled here, so that playback never has to.
#include <cstring>

#include "byte_reader.h"
#include "module.h"
#include "sample_layout.h"

namespace trk {

namespace {

// The file starts with "Extended Module:", a name, the byte 0x1A, a tracker
// name and a version; the header size field at offset 60 counts from there.
constexpr std::uint32_t XM_MIN_BYTES = 60;
constexpr std::uint32_t XM_HEADER_SIZE_BASE = 60;  // patterns follow at 60 + header size
constexpr std::uint32_t XM_HEADER_BYTES = 336;      // 60 + 276: through the order list
constexpr char XM_ID_TEXT[] = "Extended Module:";
constexpr std::uint32_t XM_ID_TEXT_BYTES = 16;
constexpr std::uint8_t XM_ID_BYTE = 0x1A;
constexpr std::int32_t XM_MIN_VERSION = 0x0103;
constexpr std::uint32_t PATTERN_HEADER_BYTES = 9;
constexpr std::uint32_t INSTRUMENT_SHORT_BYTES = 29;  // size, name, type, sample count
constexpr std::uint32_t INSTRUMENT_FULL_BYTES = 243;  // through the reserved word
constexpr std::uint32_t SAMPLE_HEADER_BYTES = 40;
// The type byte of a sample header.
constexpr std::int32_t XM_LOOP_BITS = 3;      // 0 none, 1 forward, 2 ping-pong
constexpr std::int32_t XM_PING_PONG_BIT = 2;
constexpr std::int32_t XM_16BIT_BIT = 16;
// Sample data get this much room after them: the ping-pong mirror and the
// fade tail are written there.
constexpr std::uint64_t SAMPLE_SLACK_BYTES = 512;
constexpr int MAX_ENVELOPE_TICK = ENVELOPE_TICKS - 1;

// Fills cells from the packed block. A cell is stored only when all its
// bytes lie inside the block: a cell cut off by the end of the block is
// dropped, and cells beyond the pattern's last one are ignored, since files
// with trailing bytes in a block play fine otherwise.
void unpack_cells(ByteReader packed, PatternCell* cells, std::uint32_t cell_count) {
    for (std::uint32_t i = 0; i < cell_count && packed.remaining() > 0; ++i) {
        std::uint8_t field[5] = {0, 0, 0, 0, 0};
        const std::uint8_t b = packed.u8();
        if (b & 0x80) {
            for (int k = 0; k < 5; ++k)
                if (b & (1u << k)) field[k] = packed.u8();
        } else {
            field[0] = b;
            for (int k = 1; k < 5; ++k) field[k] = packed.u8();
        }
        if (packed.overrun()) return;
        cells[i] = PatternCell{field[0], field[1], field[2], field[3], field[4]};
    }
}

// Clamps an envelope's points into the table's range and expands them
// piecewise linearly into one value per tick; ticks after the last point
// hold its value, ticks before the first 0. A single point holds its value
// everywhere: trackers play an envelope switched on with one point at that
// point's level (drum kits are saved that way), never silent.
void expand_envelope(EnvelopePoint* points, std::int32_t count, std::uint8_t* table) {
    for (int k = 0; k < ENVELOPE_POINTS; ++k) {
        if (points[k].tick > MAX_ENVELOPE_TICK) points[k].tick = MAX_ENVELOPE_TICK;
        if (points[k].value > 255) points[k].value = 255;
    }
    if (count == 1) {
        std::memset(table, points[0].value, ENVELOPE_TICKS);
        return;
    }
    for (int k = 0; k + 1 < count; ++k) {
        const std::int32_t x0 = points[k].tick, y0 = points[k].value;
        const std::int32_t x1 = points[k + 1].tick, y1 = points[k + 1].value;
        const std::int32_t d = x1 - x0;
        if (d > 0) {
            for (std::int32_t m = 0; m < d; ++m)
                table[x0 + m] = static_cast<std::uint8_t>(y0 + (m * (y1 - y0)) / d);
        }
        if (k == count - 2) {
            for (std::int32_t t = x1; t <= MAX_ENVELOPE_TICK; ++t) table[t] = static_cast<std::uint8_t>(y1);
        }
    }
}

// Point numbers (clamped to 0..11 before) become the ticks of those points.
void envelope_points_to_ticks(const EnvelopePoint* points, std::int32_t& sustain, std::int32_t& loop_start,
                              std::int32_t& loop_end, std::int32_t& flags) {
    sustain = points[sustain].tick;
    loop_start = points[loop_start].tick;
    loop_end = points[loop_end].tick;
    if (loop_start == loop_end) flags &= ~ENVELOPE_LOOP;
}

std::int32_t clamp_point_number(std::int32_t n) { return n > ENVELOPE_POINTS - 1 ? ENVELOPE_POINTS - 1 : n; }

void read_envelope_points(ByteReader& r, EnvelopePoint* points) {
    for (int k = 0; k < ENVELOPE_POINTS; ++k) {
        points[k].tick = r.u16le();
        points[k].value = r.u16le();
    }
}

// Decodes the sample's stored bytes in place and lays it out for the mixer.
// `stored_bytes` bytes have been copied into data; the allocation holds
// stored_bytes + ping-pong loop bytes + 512.
template <typename T>
void decode_sample(Sample* s, T* data, std::uint32_t stored_bytes, std::uint64_t loop_start_bytes,
                   std::uint64_t loop_length_bytes) {
    const std::uint32_t width = sizeof(T);
    std::int32_t file_samples = static_cast<std::int32_t>(stored_bytes / width);  // odd last byte ignored
    // Running sums wrap at the sample width.
    T sum = 0;
    for (std::int32_t k = 0; k < file_samples; ++k) {
        sum = static_cast<T>(sum + data[k]);
        data[k] = sum;
    }

    bool looped = (s->play_flags & SAMPLE_LOOPED) != 0;
    if (s->type & XM_PING_PONG_BIT) {
        // Ping-pong: the loop is followed by its mirror image and becomes a
        // forward loop twice as long. The allocation has the room.
        const std::uint64_t start = loop_start_bytes / width, n = loop_length_bytes / width;
        for (std::uint64_t k = 0; k < n; ++k) data[start + n + k] = data[start + n - 1 - k];
        loop_length_bytes *= 2;
    }
    std::uint64_t loop_start = loop_start_bytes / width, loop_length = loop_length_bytes / width;
    if (loop_length == 0) looped = false;

    // Positions are 20.12 fixed point: keep at most MAX_SAMPLE_DATA samples.
    if (looped && loop_start >= static_cast<std::uint64_t>(MAX_SAMPLE_DATA)) {
        looped = false;
    } else if (looped && loop_start + loop_length > static_cast<std::uint64_t>(MAX_SAMPLE_DATA)) {
        loop_length = MAX_SAMPLE_DATA - loop_start;
    }
    if (!looped) {
        loop_start = loop_length = 0;
        if (file_samples > MAX_SAMPLE_DATA) file_samples = MAX_SAMPLE_DATA;
        s->play_flags &= ~SAMPLE_LOOPED;
    }
    s->loop_start = static_cast<std::int32_t>(loop_start);
    s->loop_length = static_cast<std::int32_t>(loop_length);
    lay_out_sample(s, file_samples);
}

// The fixed header through the order list; false when the file is not an
// XM this player can play.
bool read_header(Module* module, ByteReader& r, std::uint32_t size) {
    r.copy(module->id_text, 17);
    r.text(module->module_name, 20);
    module->id_byte = r.u8();
    r.text(module->tracker_name, 20);
    module->version = r.u16le();
    if (std::memcmp(module->id_text, XM_ID_TEXT, XM_ID_TEXT_BYTES) != 0 || module->id_byte != XM_ID_BYTE) return false;
    if (module->version < XM_MIN_VERSION)
        return refuse(module, "XM version %X.%02X is older than the 1.03 this player reads",
                      (module->version >> 8) & 0xFF, module->version & 0xFF);
    if (size < XM_HEADER_BYTES)
        return refuse(module, "the XM header is cut off: the file is %s bytes, the header %s",
                      grouped(size).text, grouped(XM_HEADER_BYTES).text);

    const std::uint32_t header_size = r.u32le();
    module->header_size = static_cast<std::int32_t>(header_size);
    module->song_length = r.u16le();
    module->restart_position = r.u16le();
    module->channel_count = r.u16le();
    module->pattern_count = r.u16le();
    module->instrument_count = r.u16le();
    module->flags = r.u16le();
    module->initial_speed = r.u16le();
    module->initial_tempo = r.u16le();
    r.copy(module->orders, MAX_ORDERS);
    if (module->song_length < 1 || module->song_length > MAX_ORDERS)
        return refuse(module, "the song is %d orders long (1 to %d are played)", module->song_length, MAX_ORDERS);
    if (module->channel_count < 1 || module->channel_count > MAX_CHANNELS)
        return refuse(module, "%d channels (1 to %d are played)", module->channel_count, MAX_CHANNELS);
    if (module->pattern_count < 1 || module->pattern_count > MAX_PATTERNS)
        return refuse(module, "%d patterns (1 to %d are played)", module->pattern_count, MAX_PATTERNS);
    if (module->instrument_count < 1 || module->instrument_count > MAX_INSTRUMENTS)
        return refuse(module, "%d instruments (1 to %d are played)", module->instrument_count, MAX_INSTRUMENTS);
    // Only a looping song would continue there; keep it a valid position.
    if (module->restart_position >= module->song_length) module->restart_position = 0;
    const std::uint64_t patterns_start = std::uint64_t{XM_HEADER_SIZE_BASE} + header_size;
    if (!r.seek(patterns_start))
        return refuse(module, "the header ends %s past the end of the file", byte_count(patterns_start - size).text);
    return true;
}

// Every pattern: its header, then its packed cells. All patterns together
// declare at most MAX_MODULE_CELLS cells, whatever their headers say, and
// hold only the rows that their packed data can reach: every cell takes at
// least one byte of it, so a block of n bytes fills at most n cells, row
// after row, and the rows after those are empty. (One row is kept even for
// an empty block, so that every pattern has its cells.)
bool read_patterns(Module* module, ByteReader& r) {
    const std::uint32_t channels = static_cast<std::uint32_t>(module->channel_count);
    std::uint64_t module_cells = 0;
    for (int p = 0; p < module->pattern_count; ++p) {
        auto* pattern = static_cast<Pattern*>(allocate_zeroed(sizeof(Pattern)));
        if (!pattern) return false;
        module->patterns[p] = pattern;
        if (r.remaining() < PATTERN_HEADER_BYTES)
            return refuse(module, "the header of pattern %d ends %s past the end of the file", p,
                          byte_count(PATTERN_HEADER_BYTES - r.remaining()).text);
        pattern->header_length = r.u32le();
        pattern->packing_type = r.u8();
        pattern->rows = r.u16le();
        pattern->packed_size = r.u16le();
        if (pattern->rows == 0) return refuse(module, "pattern %d has no rows", p);
        const std::uint32_t cell_count = static_cast<std::uint32_t>(pattern->rows) * channels;  // < 2^22
        module_cells += cell_count;
        if (module_cells > static_cast<std::uint64_t>(MAX_MODULE_CELLS))
            return refuse(module, "the patterns up to pattern %d hold %s cells, over the %s a module may have", p,
                          grouped(module_cells).text, grouped(MAX_MODULE_CELLS).text);
        const std::uint32_t packed_size = static_cast<std::uint32_t>(pattern->packed_size);
        if (r.remaining() < packed_size)
            return refuse(module, "pattern %d ends %s past the end of the file", p,
                          byte_count(packed_size - r.remaining()).text);
        const std::uint32_t reached_rows = (packed_size + channels - 1) / channels;
        const std::uint32_t rows = static_cast<std::uint32_t>(pattern->rows);
        const std::uint32_t stored_rows = reached_rows < 1 ? 1 : reached_rows < rows ? reached_rows : rows;
        const std::uint32_t stored_cells = stored_rows * channels;
        pattern->stored_rows = static_cast<std::int32_t>(stored_rows);
        pattern->cells = static_cast<PatternCell*>(allocate_zeroed(std::uint64_t{stored_cells} * sizeof(PatternCell)));
        if (!pattern->cells) return false;
        unpack_cells(r.sub(packed_size), pattern->cells, stored_cells);
    }
    return true;
}

// The part of an instrument header that only instruments with samples
// have: sample header size, note map, envelopes, vibrato, fade-out. The
// point numbers are clamped and the envelopes that are on expanded.
void read_instrument_details(Instrument* ins, ByteReader& r) {
    ins->sample_header_size = static_cast<std::int32_t>(r.u32le());
    r.copy(ins->sample_map, NOTE_COUNT);
    read_envelope_points(r, ins->volume_points);
    read_envelope_points(r, ins->panning_points);
    ins->volume_point_count = r.u8();
    ins->panning_point_count = r.u8();
    ins->volume_sustain = r.u8();
    ins->volume_loop_start = r.u8();
    ins->volume_loop_end = r.u8();
    ins->panning_sustain = r.u8();
    ins->panning_loop_start = r.u8();
    ins->panning_loop_end = r.u8();
    ins->volume_flags = r.u8();
    ins->panning_flags = r.u8();
    ins->vibrato_type = r.u8();
    ins->vibrato_sweep = r.u8();
    ins->vibrato_depth = r.u8();
    ins->vibrato_rate = r.u8();
    ins->fadeout = r.u16le();
    ins->reserved = r.u16le();

    if (ins->volume_point_count > ENVELOPE_POINTS) ins->volume_point_count = ENVELOPE_POINTS;
    if (ins->panning_point_count > ENVELOPE_POINTS) ins->panning_point_count = ENVELOPE_POINTS;
    ins->volume_sustain = clamp_point_number(ins->volume_sustain);
    ins->volume_loop_start = clamp_point_number(ins->volume_loop_start);
    ins->volume_loop_end = clamp_point_number(ins->volume_loop_end);
    ins->panning_sustain = clamp_point_number(ins->panning_sustain);
    ins->panning_loop_start = clamp_point_number(ins->panning_loop_start);
    ins->panning_loop_end = clamp_point_number(ins->panning_loop_end);
    if (ins->volume_flags & ENVELOPE_ON) {
        expand_envelope(ins->volume_points, ins->volume_point_count, ins->volume_table);
        envelope_points_to_ticks(ins->volume_points, ins->volume_sustain, ins->volume_loop_start,
                                 ins->volume_loop_end, ins->volume_flags);
    }
    if (ins->panning_flags & ENVELOPE_ON) {
        expand_envelope(ins->panning_points, ins->panning_point_count, ins->panning_table);
        envelope_points_to_ticks(ins->panning_points, ins->panning_sustain, ins->panning_loop_start,
                                 ins->panning_loop_end, ins->panning_flags);
    }
}

// A sample header's byte counts. The loop fields stay in bytes until the
// data are decoded; sums of them are taken in 64 bits so that none wraps.
struct StoredSample {
    std::uint32_t length, loop_start, loop_length;
};

// One sample header into a new Sample; false on a header that is cut off
// or a loop that does not fit the sample.
bool read_sample_header(Sample* s, StoredSample& stored, ByteReader& r, std::uint32_t header_size) {
    const std::uint32_t header_start = r.position();
    if (r.remaining() < SAMPLE_HEADER_BYTES) return false;
    stored.length = r.u32le();
    stored.loop_start = r.u32le();
    stored.loop_length = r.u32le();
    s->volume = r.u8();
    s->finetune = static_cast<std::int8_t>(r.u8());
    s->type = r.u8();
    s->panning = r.u8();
    s->relative_note = static_cast<std::int8_t>(r.u8());
    s->reserved = r.u8();
    r.text(s->name, 22);
    if (!r.seek(std::uint64_t{header_start} + header_size)) return false;
    if (stored.loop_length == 0 || stored.length == 0) {
        stored.loop_start = stored.loop_length = 0;
        s->type &= ~XM_LOOP_BITS;
    } else if ((s->type & XM_LOOP_BITS) &&
               std::uint64_t{stored.length} < std::uint64_t{stored.loop_start} + stored.loop_length) {
        return false;
    }
    return true;
}

// A sample's stored bytes, decoded and laid out for the mixer.
bool read_sample_data(Sample* s, const StoredSample& stored, ByteReader& r) {
    const std::uint64_t data_size =
        std::uint64_t{stored.length} + ((s->type & XM_PING_PONG_BIT) ? stored.loop_length : 0);
    if (data_size == 0) return true;
    s->data = allocate_zeroed(data_size + SAMPLE_SLACK_BYTES);
    if (!s->data) return false;
    r.copy(s->data, stored.length);
    s->play_flags = SAMPLE_READY;
    if (s->type & XM_LOOP_BITS) s->play_flags |= SAMPLE_LOOPED;
    if (s->type & XM_16BIT_BIT) {
        s->play_flags |= SAMPLE_16BIT;
        decode_sample(s, static_cast<std::int16_t*>(s->data), stored.length, stored.loop_start, stored.loop_length);
    } else {
        decode_sample(s, static_cast<std::int8_t*>(s->data), stored.length, stored.loop_start, stored.loop_length);
    }
    return true;
}

// Instrument i: its header, its sample headers, then their data, and the
// note map onto the samples made.
bool read_instrument(Module* module, int i, ByteReader& r, std::uint32_t size) {
    auto* ins = static_cast<Instrument*>(allocate_zeroed(sizeof(Instrument)));
    if (!ins) return false;
    module->instruments[i] = ins;
    const std::uint32_t start = r.position();
    if (r.remaining() < INSTRUMENT_SHORT_BYTES)
        return refuse(module, "the header of instrument %d ends %s past the end of the file", i + 1,
                      byte_count(INSTRUMENT_SHORT_BYTES - r.remaining()).text);
    const std::uint32_t instrument_header_size = r.u32le();
    ins->header_size = static_cast<std::int32_t>(instrument_header_size);
    r.text(ins->name, 22);
    ins->type = r.u8();
    ins->sample_count = r.u16le();
    if (ins->sample_count > SAMPLES_PER_INSTRUMENT)
        return refuse(module, "instrument %d has %d samples (at most %d are played)", i + 1, ins->sample_count,
                      SAMPLES_PER_INSTRUMENT);
    const std::uint64_t header_end = std::uint64_t{start} + instrument_header_size;
    if (ins->sample_count != 0 && size - start < INSTRUMENT_FULL_BYTES)
        return refuse(module, "the header of instrument %d ends %s past the end of the file", i + 1,
                      byte_count(INSTRUMENT_FULL_BYTES - (size - start)).text);
    if (ins->sample_count != 0) read_instrument_details(ins, r);
    if (!r.seek(header_end))
        return refuse(module, "the header of instrument %d ends %s past the end of the file", i + 1,
                      byte_count(header_end - size).text);
    if (ins->sample_count == 0) return true;

    Sample** samples = module->samples + i * SAMPLES_PER_INSTRUMENT;
    StoredSample stored[SAMPLES_PER_INSTRUMENT] = {};
    std::uint64_t data_bytes = 0;
    for (int k = 0; k < ins->sample_count; ++k) {
        samples[k] = static_cast<Sample*>(allocate_zeroed(sizeof(Sample)));
        if (!samples[k]) return false;
        const std::uint32_t header_start = r.position();
        const std::uint32_t sample_header_size = static_cast<std::uint32_t>(ins->sample_header_size);
        if (!read_sample_header(samples[k], stored[k], r, sample_header_size)) {
            const std::uint64_t sample_header_end = std::uint64_t{header_start} +
                                             (sample_header_size > SAMPLE_HEADER_BYTES ? sample_header_size
                                                                                       : SAMPLE_HEADER_BYTES);
            if (sample_header_end > size)
                return refuse(module, "the header of sample %d of instrument %d ends %s past the end of the file",
                              k, i + 1, byte_count(sample_header_end - size).text);
            return refuse(module, "the loop of sample %d of instrument %d ends past the sample's end", k, i + 1);
        }
        data_bytes += stored[k].length;
    }
    // Every sample's data must be in the file: checked for all samples of
    // the instrument before anything is allocated for them.
    if (data_bytes > r.remaining())
        return refuse(module, "the sample data of instrument %d end %s past the end of the file", i + 1,
                      byte_count(data_bytes - r.remaining()).text);
    for (int k = 0; k < ins->sample_count; ++k)
        if (!read_sample_data(samples[k], stored[k], r)) return false;

    for (int k = 0; k < NOTE_COUNT; ++k) {
        const std::uint8_t number = ins->sample_map[k];
        ins->note_samples[k] = number < SAMPLES_PER_INSTRUMENT ? samples[number] : nullptr;
    }
    return true;
}

}  // namespace

int load_xm(Module* module, const std::uint8_t* bytes, std::uint32_t size) {
    if (!module) return 0;
    ByteReader r(bytes, size);
    bool ok = bytes && size >= XM_MIN_BYTES && read_header(module, r, size) && read_patterns(module, r);
    for (int i = 0; ok && i < module->instrument_count; ++i) ok = read_instrument(module, i, r, size);
    if (ok) return 1;
    free_module_data(module);
    return 0;
}

}  // namespace trk
