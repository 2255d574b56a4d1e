// MOD family loader: a four-character signature at offset 1080 names the
// channel count and whether the file has 31 or 15 samples. Patterns store
// Amiga periods, which become note numbers here; each instrument number in
// a cell becomes an explicit set-volume command in the volume column.
#include <cstring>

#include "byte_reader.h"
#include "module.h"
#include "sample_layout.h"

namespace trk {

namespace {

struct ModSignature {
    char text[5];
    std::int32_t channels;
    std::int32_t samples;
};

// Searched in this order; the first equal one wins.
constexpr ModSignature MOD_SIGNATURES[] = {
    {"M.K.", 4, 31}, {"M!K!", 4, 31}, {"M&K!", 4, 31}, {"FLT4", 4, 31},
    {"FLT8", 4, 31},  // played as 4 channels, not 8
    {"N.T.", 4, 15}, {"CD81", 8, 31}, {"OKTA", 8, 31},
    {"TDZ1", 1, 31}, {"TDZ2", 2, 31}, {"TDZ3", 3, 31}, {"TDZ4", 4, 31}, {"TDZ5", 5, 31},
    {"TDZ6", 6, 31}, {"TDZ7", 7, 31}, {"TDZ8", 8, 31}, {"TDZ9", 9, 31},
    {"1CHN", 1, 31}, {"2CHN", 2, 31}, {"3CHN", 3, 31}, {"4CHN", 4, 31}, {"5CHN", 5, 31},
    {"6CHN", 6, 31}, {"7CHN", 7, 31}, {"8CHN", 8, 31}, {"9CHN", 9, 31},
    {"10CH", 10, 31}, {"11CH", 11, 31}, {"12CH", 12, 31}, {"13CH", 13, 31}, {"14CH", 14, 31},
    {"15CH", 15, 31}, {"16CH", 16, 31}, {"17CH", 17, 31}, {"18CH", 18, 31}, {"19CH", 19, 31},
    {"20CH", 20, 31}, {"21CH", 21, 31}, {"22CH", 22, 31}, {"23CH", 23, 31}, {"24CH", 24, 31},
    {"25CH", 25, 31}, {"26CH", 26, 31}, {"27CH", 27, 31}, {"28CH", 28, 31}, {"29CH", 29, 31},
    {"30CH", 30, 31}, {"31CH", 31, 31}, {"32CH", 32, 31},
    {"16CN", 16, 31}, {"32CN", 32, 31},
    {"    ", 4, 15},
};
static_assert(sizeof(MOD_SIGNATURES) / sizeof(MOD_SIGNATURES[0]) == 52, "52 signatures");

// 84 Amiga periods, seven octaves of twelve, highest period first.
constexpr std::int32_t MOD_PERIODS[84] = {
    1712, 1616, 1525, 1440, 1359, 1283, 1211, 1143, 1078, 1018, 961, 907,
    856,  808,  763,  720,  679,  641,  605,  571,  539,  509,  480, 453,
    428,  404,  381,  360,  340,  321,  303,  286,  270,  254,  240, 227,
    214,  202,  191,  180,  170,  160,  151,  143,  135,  127,  120, 113,
    107,  101,  95,   90,   85,   80,   76,   71,   67,   64,   60,  57,
    53,   50,   48,   45,   42,   40,   38,   36,   34,   32,   30,  28,
    27,   25,   24,   22,   21,   20,   19,   18,   17,   16,   15,  14,
};

constexpr std::uint32_t MOD_HEADER_BYTES = 1084;  // through the signature at 1080
constexpr std::uint32_t SIGNATURE_OFFSET = 1080;
constexpr std::uint32_t MOD_ROWS = 64;
constexpr std::uint32_t CELL_BYTES = 4;
// The title, then 30 bytes a sample header; the song length, a byte the
// players ignore and the 128 orders follow the sample headers.
constexpr std::uint32_t TITLE_BYTES = 20;
constexpr std::uint32_t SAMPLE_HEADER_BYTES = 30;
constexpr std::uint32_t ORDER_LIST_BYTES = 128;
constexpr std::uint32_t PATTERNS_OFFSET_BASE = TITLE_BYTES + 2 + ORDER_LIST_BYTES + 4;  // + 30 per sample
constexpr std::int32_t SAMPLE_LOOPED_TYPE = 1;
constexpr std::int32_t VOLUME_COLUMN_SET_VOLUME = 0x10;  // + volume 0..64
constexpr std::int32_t DEFAULT_SPEED = 6;
constexpr std::int32_t DEFAULT_TEMPO = 125;

const ModSignature* find_signature(const std::uint8_t* bytes) {
    for (const ModSignature& s : MOD_SIGNATURES)
        if (std::memcmp(bytes + SIGNATURE_OFFSET, s.text, 4) == 0) return &s;
    return nullptr;
}

// The sample headers: lengths and loops in words on file, in bytes here.
bool read_sample_headers(Module* module, ByteReader& r, int sample_slots) {
    for (int i = 0; i < sample_slots; ++i) {
        auto* s = static_cast<Sample*>(allocate_zeroed(sizeof(Sample)));
        if (!s) return false;
        module->samples[i * SAMPLES_PER_INSTRUMENT] = s;
        r.text(s->name, 22);
        s->length = r.u16be() * 2;
        const std::int32_t nibble = r.u8() & 0x0F;
        s->finetune = (nibble >= 8 ? nibble - 16 : nibble) * 16;
        s->volume = r.u8();
        s->loop_start = r.u16be() * 2;
        s->loop_length = r.u16be() * 2;
        s->type = 0;
        s->panning = 128;
        // A loop of 0 or 1 word is how trackers write "no loop".
        if (s->loop_length < 3 || s->length == 0) {
            s->loop_start = 0;
            s->loop_length = 0;
        } else {
            s->type |= SAMPLE_LOOPED_TYPE;
            if (s->length < s->loop_start + s->loop_length)
                return refuse(module, "the loop of sample %d ends %s past the sample's end", i + 1,
                              byte_count(static_cast<std::uint32_t>(s->loop_start + s->loop_length - s->length)).text);
        }
    }
    return true;
}

// One instrument per sample, every note playing that sample.
bool make_instruments(Module* module, int sample_slots) {
    for (int i = 0; i < sample_slots; ++i) {
        auto* ins = static_cast<Instrument*>(allocate_zeroed(sizeof(Instrument)));
        if (!ins) return false;
        module->instruments[i] = ins;
        ins->sample_count = 1;
        for (Sample*& entry : ins->note_samples) entry = module->samples[i * SAMPLES_PER_INSTRUMENT];
    }
    return true;
}

// The song length and order list; as many patterns as the highest order
// names, since the file does not say.
void read_orders(Module* module, ByteReader& r) {
    module->song_length = r.u8();
    r.u8();
    std::memset(module->orders, 0, sizeof(module->orders));
    r.copy(module->orders, ORDER_LIST_BYTES);
    std::int32_t highest = 0;
    for (std::uint32_t i = 0; i < ORDER_LIST_BYTES; ++i)
        if (module->orders[i] > highest) highest = module->orders[i];
    module->pattern_count = highest + 1;
}

PatternCell read_cell(const Module* module, ByteReader& r) {
    const std::uint8_t b0 = r.u8(), b1 = r.u8(), b2 = r.u8(), b3 = r.u8();
    PatternCell cell{};
    cell.note = mod_period_to_note((b0 & 0x0Fu) << 8 | b1);
    cell.instrument = static_cast<std::uint8_t>((b0 & 0xF0) | (b2 >> 4));
    // The instrument number becomes "set volume to the sample's default"
    // in the volume column.
    if (cell.instrument != 0 && cell.instrument <= MAX_INSTRUMENTS) {
        const Sample* s = module->samples[(cell.instrument - 1) * SAMPLES_PER_INSTRUMENT];
        if (s) cell.volume = static_cast<std::uint8_t>(VOLUME_COLUMN_SET_VOLUME + s->volume);
    }
    cell.effect = b2 & 0x0F;
    cell.param = b3;
    return cell;
}

// All patterns, 64 rows of 4-byte cells each; they must all be in the file.
bool read_patterns(Module* module, ByteReader& r, int sample_slots) {
    // At most 256 patterns of 32 channels: 2 MiB, no overflow in 32 bits.
    const std::uint32_t pattern_bytes = static_cast<std::uint32_t>(module->channel_count) *
                                        static_cast<std::uint32_t>(module->pattern_count) * MOD_ROWS * CELL_BYTES;
    r.seek(PATTERNS_OFFSET_BASE + SAMPLE_HEADER_BYTES * static_cast<std::uint32_t>(sample_slots));
    if (r.remaining() < pattern_bytes) {
        const std::uint32_t one_pattern = pattern_bytes / static_cast<std::uint32_t>(module->pattern_count);
        const std::uint32_t whole = r.remaining() / one_pattern;
        return refuse(module, "pattern %u ends %s past the end of the file", whole,
                      byte_count(std::uint64_t{whole + 1} * one_pattern - r.remaining()).text);
    }

    const std::uint32_t cells_per_pattern = MOD_ROWS * static_cast<std::uint32_t>(module->channel_count);
    for (int p = 0; p < module->pattern_count; ++p) {
        auto* pattern = static_cast<Pattern*>(allocate_zeroed(sizeof(Pattern)));
        if (!pattern) return false;
        module->patterns[p] = pattern;
        pattern->rows = MOD_ROWS;
        pattern->cells = static_cast<PatternCell*>(allocate_zeroed(std::uint64_t{cells_per_pattern} * sizeof(PatternCell)));
        if (!pattern->cells) return false;
        for (std::uint32_t c = 0; c < cells_per_pattern; ++c) pattern->cells[c] = read_cell(module, r);
    }
    return true;
}

// The samples' data, in order, each laid out for the mixer.
bool read_sample_data(Module* module, ByteReader& r, int sample_slots) {
    for (int i = 0; i < sample_slots; ++i) {
        Sample* s = module->samples[i * SAMPLES_PER_INSTRUMENT];
        if (s->length == 0) continue;
        const std::uint32_t length = static_cast<std::uint32_t>(s->length);  // at most 131070
        if (r.remaining() < length)
            return refuse(module, "sample %d ends %s past the end of the file", i + 1,
                          byte_count(length - r.remaining()).text);
        s->data = allocate_zeroed(std::uint64_t{length} + FADE_TAIL_SAMPLES);
        if (!s->data) return false;
        r.copy(s->data, length);
        s->play_flags = SAMPLE_READY;
        if (s->type & SAMPLE_LOOPED_TYPE) s->play_flags |= SAMPLE_LOOPED;
        lay_out_sample(s, s->length);
    }
    return true;
}

// What a MOD file does not store, as the trackers that wrote it assumed.
void set_mod_defaults(Module* module) {
    module->id_text[0] = '\0';
    module->tracker_name[0] = '\0';
    module->id_byte = 0;
    module->version = 0;
    module->header_size = 0;
    module->restart_position = 0;
    module->flags = 0;
    module->initial_speed = DEFAULT_SPEED;
    module->initial_tempo = DEFAULT_TEMPO;
}

}  // namespace

// Cell note for an Amiga period: the first table period whose halfway point
// towards the next lower period the value reaches (a period exactly halfway
// goes to the lower period's note, as the arithmetic shift rounds down).
// Periods 1..13 lie below the table and give note 24; 0 is no note.
std::uint8_t mod_period_to_note(std::uint32_t period) {
    if (period == 0) return 0;
    for (int i = 0; i < 83; ++i) {
        const std::int32_t halfway = MOD_PERIODS[i] + ((MOD_PERIODS[i + 1] - MOD_PERIODS[i]) >> 1);
        if (static_cast<std::int32_t>(period) >= halfway) return static_cast<std::uint8_t>(i + 25);
    }
    return 24;
}

int load_mod(Module* module, const std::uint8_t* bytes, std::uint32_t size) {
    if (!module) return 0;
    const ModSignature* signature = bytes && size >= MOD_HEADER_BYTES ? find_signature(bytes) : nullptr;
    if (!signature) {
        free_module_data(module);
        return 0;
    }
    ByteReader r(bytes, size);
    r.text(module->module_name, TITLE_BYTES);
    module->channel_count = signature->channels;
    module->instrument_count = signature->samples;
    const int sample_slots = signature->samples;
    bool ok = read_sample_headers(module, r, sample_slots) && make_instruments(module, sample_slots);
    if (ok) {
        read_orders(module, r);
        ok = read_patterns(module, r, sample_slots) && read_sample_data(module, r, sample_slots);
    }
    if (!ok) {
        free_module_data(module);
        return 0;
    }
    set_mod_defaults(module);
    return 1;
}

}  // namespace trk
