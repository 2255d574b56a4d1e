// The in-memory song that both loaders build: description, order list,
// patterns, instruments and samples laid out for the mixer.
//
// Everything a Module's tables point to is owned by the Module and released
// by free_module_data. Records and sample data are allocated zero-filled
// (std::calloc) and released with std::free.
#ifndef QX_TRK_MODULE_H
#define QX_TRK_MODULE_H

#include <cstdint>

namespace trk {

enum ModuleKind : std::int32_t {
    MODULE_NONE = 0,
    MODULE_MOD = 1,
    MODULE_XM = 3,
    MODULE_S3M = 4,
};

inline constexpr int MAX_CHANNELS = 64;
inline constexpr int MAX_ORDERS = 256;
inline constexpr int MAX_PATTERNS = 256;
inline constexpr int MAX_INSTRUMENTS = 128;
inline constexpr int SAMPLES_PER_INSTRUMENT = 16;
inline constexpr int SAMPLE_TABLE_SIZE = MAX_INSTRUMENTS * SAMPLES_PER_INSTRUMENT;  // 2048
inline constexpr int ENVELOPE_POINTS = 12;
inline constexpr int ENVELOPE_TICKS = 325;  // ticks 0..324
inline constexpr int NOTE_COUNT = 96;       // notes 0..95
inline constexpr int KEY_OFF_NOTE = 96;     // 0-based key off (cell note 97)
// Sample positions are 20.12 fixed point: a playable sample has fewer samples.
inline constexpr std::int32_t MAX_SAMPLE_LENGTH = 1 << 20;
// Samples appended after the data of a sample without loop (the fade tail).
inline constexpr int FADE_TAIL_SAMPLES = 256;
// The loaders keep at most this many samples of a sample's data, so that
// every sample, with its fade tail, plays fewer than MAX_SAMPLE_LENGTH
// samples; a loop that reaches further ends here, one that starts beyond
// is dropped.
inline constexpr std::int32_t MAX_SAMPLE_DATA = MAX_SAMPLE_LENGTH - FADE_TAIL_SAMPLES;
// Cells of all patterns of one module together: 256 patterns of 256 rows
// (the most a common tracker writes) of 64 channels, which is also one
// pattern of the format's 65535 rows. Bounds what a small file can make the
// loader allocate (about 20 MiB).
inline constexpr std::int32_t MAX_MODULE_CELLS = MAX_PATTERNS * 256 * MAX_CHANNELS;

// Module::flags
inline constexpr std::int32_t FLAG_LINEAR_FREQUENCIES = 1;
// Module::playback_flags: rules of the tracker that wrote the file, which
// its loader reads from the header (0 for MOD and XM).
inline constexpr std::int32_t PLAY_FAST_VOLUME_SLIDES = 1;  // volume slides also on a row's first tick
inline constexpr std::int32_t PLAY_AMIGA_LIMITS = 2;        // periods kept inside the Amiga's range
inline constexpr std::int32_t PLAY_MONO = 4;                // every channel centred, panning commands ignored
// Saved by Impulse Tracker, which plays an S3M by some rules of its own
// (equal-tempered notes, an instrument alone restarting a cut note).
inline constexpr std::int32_t PLAY_IMPULSE_TRACKER = 8;
// ChannelSetting::flags
inline constexpr std::uint8_t CHANNEL_MUTED = 1;
inline constexpr std::uint8_t CHANNEL_SURROUND = 2;
// A cell note of the formats with a note cut (S3M's "^^"): the channel's
// note stops at once.
inline constexpr std::uint8_t CELL_NOTE_CUT = 254;
// S3M (and IT) cells keep the command letter as their effect number.
inline constexpr std::uint8_t EFFECT_LETTER_A = 1;
inline constexpr std::uint8_t EFFECT_LETTER_Z = 26;
// Instrument::volume_flags, panning_flags
inline constexpr std::int32_t ENVELOPE_ON = 1;
inline constexpr std::int32_t ENVELOPE_SUSTAIN = 2;
inline constexpr std::int32_t ENVELOPE_LOOP = 4;
// Sample::play_flags
inline constexpr std::int32_t SAMPLE_READY = 1;
inline constexpr std::int32_t SAMPLE_LOOPED = 2;
inline constexpr std::int32_t SAMPLE_16BIT = 4;

struct PatternCell {
    std::uint8_t note;        // 0 none, 1..96 note + 1, 97 key off, 98..255 none
    std::uint8_t instrument;  // 0 none, n = instrument n (1-based)
    std::uint8_t volume;      // volume-column command, 0 none
    std::uint8_t effect;      // effect number 0..35
    std::uint8_t param;
};
static_assert(sizeof(PatternCell) == 5, "a cell is 5 bytes");

struct Pattern {
    std::uint32_t header_length;  // XM pattern header length as read (unused)
    std::int32_t packing_type;    // XM packing type as read (unused)
    std::int32_t rows;            // at least 1
    std::int32_t packed_size;     // XM packed data size as read
    PatternCell* cells;           // rows x channel_count, row after row
};

struct EnvelopePoint {
    std::uint16_t tick;
    std::uint16_t value;
};

struct Sample {
    // Signed 8-bit, or with SAMPLE_16BIT signed 16-bit in the host's order
    // (little-endian: both targets are x86).
    void* data;
    std::int32_t length;       // samples that play
    std::int32_t loop_start;
    std::int32_t loop_length;  // 0 = no loop
    std::int32_t volume;       // 0..64 (a MOD may hold more)
    std::int32_t finetune;     // -128..127
    std::int32_t type;         // bits 0-1 loop kind, bit 4 16-bit data
    std::int32_t panning;      // 0..255
    std::int32_t relative_note;
    std::int32_t reserved;
    char name[23];
    std::int32_t play_flags;  // SAMPLE_READY, SAMPLE_LOOPED, SAMPLE_16BIT
    // The rate in Hz that plays middle C (S3M's C2Spd); 0 for MOD and XM,
    // whose samples are tuned by finetune and relative_note.
    std::int32_t middle_c_hz;
};

struct Instrument {
    std::int32_t header_size;
    char name[23];
    std::int32_t type;
    std::int32_t sample_count;  // 0..16
    std::int32_t sample_header_size;
    std::uint8_t sample_map[NOTE_COUNT];
    EnvelopePoint volume_points[ENVELOPE_POINTS];
    EnvelopePoint panning_points[ENVELOPE_POINTS];
    std::int32_t volume_point_count, panning_point_count;
    std::int32_t volume_sustain, volume_loop_start, volume_loop_end;  // ticks
    std::int32_t panning_sustain, panning_loop_start, panning_loop_end;
    std::int32_t volume_flags, panning_flags;
    std::int32_t vibrato_type, vibrato_sweep, vibrato_depth, vibrato_rate;
    std::int32_t fadeout;
    std::int32_t reserved;
    Sample* note_samples[NOTE_COUNT];  // into Module::samples, not owned
    std::uint8_t volume_table[ENVELOPE_TICKS];
    std::uint8_t panning_table[ENVELOPE_TICKS];
};

// A channel's settings in the header of a format that stores them (S3M);
// zero for MOD and XM, whose channels follow fixed rules.
struct ChannelSetting {
    std::uint8_t pan;     // 0..255
    std::uint8_t volume;  // 0..64
    std::uint8_t flags;   // CHANNEL_MUTED, CHANNEL_SURROUND
};

struct Module {
    ModuleKind kind;
    char id_text[17];
    char module_name[29];  // up to 28 characters (S3M); MOD and XM hold 20
    std::int32_t id_byte;
    char tracker_name[21];
    std::int32_t version;
    std::int32_t header_size;
    std::int32_t song_length;
    std::int32_t restart_position;
    std::int32_t channel_count;  // 1..64
    std::int32_t pattern_count;
    std::int32_t instrument_count;
    std::int32_t flags;
    std::int32_t initial_speed;
    std::int32_t initial_tempo;
    std::uint8_t orders[MAX_ORDERS];
    Pattern* patterns[MAX_PATTERNS];
    Sample* samples[SAMPLE_TABLE_SIZE];  // sample k of instrument i at i * 16 + k
    Instrument* instruments[MAX_INSTRUMENTS];
    // Header values of the formats that store them (S3M); see above.
    std::int32_t playback_flags;
    std::int32_t initial_global_volume;  // 0..64
    ChannelSetting channel_settings[MAX_CHANNELS];
};

// Builds an XM module from the file's bytes. 1 on success; on failure
// everything built is released (free_module_data) and the result is 0.
int load_xm(Module* module, const std::uint8_t* bytes, std::uint32_t size);

// Builds an S3M module, with the same contract as load_xm.
int load_s3m(Module* module, const std::uint8_t* bytes, std::uint32_t size);

// Builds a MOD module, with the same contract as load_xm.
int load_mod(Module* module, const std::uint8_t* bytes, std::uint32_t size);

// The cell note (25..107, 24 below the table, 0 for period 0) that the MOD
// loader stores for an Amiga period.
std::uint8_t mod_period_to_note(std::uint32_t period);

// Releases every pattern, instrument and sample and sets kind to MODULE_NONE;
// the description fields are left as they are. 0 for a null module, else 1.
int free_module_data(Module* module);

// Releases what the module held, then tries the XM, S3M and MOD loaders in
// that order and sets kind. 1 when a module was built, else 0.
int load_module_data(Module* module, const std::uint8_t* bytes, std::uint32_t size);

}  // namespace trk

#endif
