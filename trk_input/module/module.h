// The in-memory song that both loaders build: description, order list,
// patterns, instruments and samples laid out for the mixer.
//
// Everything a Module's tables point to is owned by the Module and released
// by free_module_data. Records and sample data are allocated zero-filled
// (std::calloc) and released with std::free.
#ifndef QX_TRK_MODULE_H
#define QX_TRK_MODULE_H

#include <cstdint>

#include "load_refusal.h"

namespace trk {

enum ModuleKind : std::int32_t {
    MODULE_NONE = 0,
    MODULE_MOD = 1,
    MODULE_XM = 3,
    MODULE_S3M = 4,
    MODULE_IT = 5,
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
// Cells that the patterns of one module may declare together: 256 patterns
// of 256 rows (the most a common tracker writes) of 64 channels, which is
// also one pattern of the format's 65535 rows. What a module holds of them
// is bounded by its file: rows after the last one that the file's pattern
// data reaches are empty and not stored (Pattern::stored_rows).
inline constexpr std::int32_t MAX_MODULE_CELLS = MAX_PATTERNS * 256 * MAX_CHANNELS;
// The most of a file that is read to load a module: a longer file is
// refused without being read. Reading costs time (a file of this size takes
// 50 to 90 ms to read, natively and under Wine, near what an open may take)
// and memory: the player holds the file and the module made from it at once
// while it loads (about twice this, on a 32-bit host whose address space the
// player shares). It is ten times the largest module of the corpus. The
// trackers' own limits keep their files far below it (a MOD holds 31
// samples of at most 128 KiB; the tracker that writes S3M files 99 samples
// of at most 64 KB and 100 patterns of at most 64 KiB), while the XM and S3M
// formats set no limit on sample lengths: there 32 MiB holds 16 samples of
// the longest the mixer plays (MAX_SAMPLE_LENGTH 16-bit samples), or 8 in
// stereo.
inline constexpr std::uint32_t MAX_MODULE_FILE_BYTES = 32u << 20;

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
    PatternCell* cells;           // stored_rows x channel_count, row after row
    // Rows held in cells, from the first; the rows after them are empty. 0
    // (as a loader that stores every row may leave it) means all of them.
    std::int32_t stored_rows;
};

// The channel_count cells of row `row` of the pattern (0 <= row < rows): the
// stored ones, or an empty row beyond them.
const PatternCell* pattern_row(const Pattern& pattern, std::int32_t row, std::int32_t channel_count);

struct EnvelopePoint {
    std::uint16_t tick;
    std::uint16_t value;
};

// ---------------------------------------------------------------- IT
// What IT files add to the model. The IT loader fills these groups; for MOD
// and XM they stay zero. Counts and ranges are those of the format.

// IT samples are numbered from 1 and stored flat: sample n at Module::samples
// entry n - 1. Notes, instruments and the note-sample tables address them
// with one byte, so no file can reach more.
inline constexpr int MAX_IT_SAMPLES = 255;
inline constexpr int IT_NOTE_COUNT = 120;  // C-0 .. B-9
inline constexpr int IT_ENVELOPE_NODES = 25;

// PatternCell of an IT module: `note` 0 none, 1..120 note + 1 (C-0 = 1), and
// these three; `instrument` as read (a sample number in sample mode);
// `volume` 0 none, else IT_CELL_VOLUME_BASE + the volume-column byte
// (0..212: volume 0..64, panning 128..192 and the slide commands between);
// `effect` the command as read (1..26 = A..Z, 0 none), `param` as read.
inline constexpr std::uint8_t IT_CELL_NOTE_FADE = 253;
inline constexpr std::uint8_t IT_CELL_NOTE_CUT = 254;
inline constexpr std::uint8_t IT_CELL_NOTE_OFF = 255;
inline constexpr std::uint8_t IT_CELL_VOLUME_BASE = 1;
// Module::orders of an IT module hold the list as read, with these markers.
inline constexpr std::uint8_t IT_ORDER_SKIP = 254;
inline constexpr std::uint8_t IT_ORDER_END = 255;

// ItSong::flags, as the header's flag word has them.
inline constexpr std::int32_t IT_SONG_STEREO = 1;
inline constexpr std::int32_t IT_SONG_INSTRUMENTS = 4;
inline constexpr std::int32_t IT_SONG_LINEAR_SLIDES = 8;
inline constexpr std::int32_t IT_SONG_OLD_EFFECTS = 16;
inline constexpr std::int32_t IT_SONG_LINK_PORTAMENTO = 32;  // G shares E/F memory
// ItSong::channel_pan values besides 0..64.
inline constexpr std::uint8_t IT_PAN_SURROUND = 100;
inline constexpr std::uint8_t IT_CHANNEL_DISABLED = 128;  // added to the pan
// ItEnvelope::flags beside ENVELOPE_ON, ENVELOPE_SUSTAIN (the sustain loop)
// and ENVELOPE_LOOP.
inline constexpr std::int32_t ENVELOPE_FILTER = 8;  // the pitch envelope drives the filter
// A note of the same instrument continues the envelope where the last note
// left it instead of starting it again (a flag of trackers after 2.14).
inline constexpr std::int32_t ENVELOPE_CARRY = 16;
// ItInstrument: new-note actions (NNA), duplicate check types and actions.
enum ItNewNoteAction : std::int32_t { IT_NNA_CUT = 0, IT_NNA_CONTINUE = 1, IT_NNA_NOTE_OFF = 2, IT_NNA_FADE = 3 };
enum ItDuplicateCheck : std::int32_t { IT_DCT_OFF = 0, IT_DCT_NOTE = 1, IT_DCT_SAMPLE = 2, IT_DCT_INSTRUMENT = 3 };
enum ItDuplicateAction : std::int32_t { IT_DCA_CUT = 0, IT_DCA_NOTE_OFF = 1, IT_DCA_FADE = 2 };

struct ItSong {
    std::int32_t flags;  // IT_SONG_*
    std::int32_t special;
    std::int32_t created_with, compatible_with;  // tracker versions, 0x0214 = 2.14
    std::int32_t global_volume;                  // 0..128
    std::int32_t mix_volume;                     // 0..128
    std::int32_t separation;                     // 0..128
    std::int32_t pitch_wheel_depth;
    std::int32_t sample_count;                   // samples built, 0..255
    std::uint8_t channel_pan[MAX_CHANNELS];      // 0..64 or IT_PAN_SURROUND, + IT_CHANNEL_DISABLED
    std::uint8_t channel_volume[MAX_CHANNELS];   // 0..64
    char* message;  // the song message, NUL-terminated (lines end in CR), or null
};

struct ItEnvelopeNode {
    std::int16_t value;  // 0..64 volume, -32..32 panning and pitch
    std::uint16_t tick;  // never below the previous node's
};

// Node numbers as the file has them: when a loop flag is set, its start and
// end are nodes in use and start <= end; ENVELOPE_ON implies a node.
struct ItEnvelope {
    std::int32_t flags;  // ENVELOPE_ON, ENVELOPE_LOOP, ENVELOPE_SUSTAIN, ENVELOPE_FILTER, ENVELOPE_CARRY
    std::int32_t node_count;  // 0..25
    std::int32_t loop_start, loop_end;
    std::int32_t sustain_start, sustain_end;
    ItEnvelopeNode nodes[IT_ENVELOPE_NODES];
};

// One key of an instrument: the note it plays (0..119) and the sample (1..,
// 0 none; a number above ItSong::sample_count plays nothing).
struct ItKey {
    std::uint8_t note;
    std::uint8_t sample;
};

struct ItInstrument {
    std::int32_t new_note_action;         // ItNewNoteAction
    std::int32_t duplicate_check_type;    // ItDuplicateCheck
    std::int32_t duplicate_check_action;  // ItDuplicateAction
    std::int32_t fadeout;                 // subtracted per tick from 1024
    std::int32_t pitch_pan_separation;    // -32..32
    std::int32_t pitch_pan_center;        // note 0..119
    std::int32_t global_volume;           // 0..128
    std::int32_t default_pan;             // 0..64, -1 when the instrument sets none
    std::int32_t random_volume;           // percent, 0..100
    std::int32_t random_pan;              // 0..64
    std::int32_t filter_cutoff;           // 0..127, -1 when not set
    std::int32_t filter_resonance;        // 0..127, -1 when not set
    ItKey keys[IT_NOTE_COUNT];
    ItEnvelope volume_envelope, panning_envelope, pitch_envelope;
};

// ItSample::flags: the loops of the file, in its own sample numbers.
inline constexpr std::int32_t IT_SAMPLE_LOOP = 1;
inline constexpr std::int32_t IT_SAMPLE_SUSTAIN_LOOP = 2;
inline constexpr std::int32_t IT_SAMPLE_PING_PONG = 4;
inline constexpr std::int32_t IT_SAMPLE_SUSTAIN_PING_PONG = 8;
inline constexpr std::int32_t IT_SAMPLE_STEREO = 16;  // stored stereo, loaded as the mean of both

struct Sample;

struct ItSample {
    std::int32_t flags;                         // IT_SAMPLE_*
    std::int32_t file_length;                   // samples decoded from the file
    std::int32_t loop_start, loop_end;          // with IT_SAMPLE_LOOP, start < end <= file_length
    std::int32_t sustain_start, sustain_end;    // with IT_SAMPLE_SUSTAIN_LOOP, likewise
    std::int32_t global_volume;                 // 0..64
    std::int32_t default_pan;                   // 0..64, -1 when the sample sets none
    std::int32_t vibrato_speed, vibrato_depth;  // 0..64
    std::int32_t vibrato_rate;                  // 0..64
    std::int32_t vibrato_type;                  // 0 sine, 1 ramp down, 2 square, 3 random
    // With IT_SAMPLE_SUSTAIN_LOOP: the sample laid out for the mixer with
    // the sustain loop as its loop (ping-pong unrolled), which plays while
    // the key is held; the sample itself is laid out with the other loop,
    // or none. Owned; null otherwise.
    Sample* sustain;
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
    char name[27];            // 22 characters in MOD and XM, 26 in IT
    std::int32_t play_flags;  // SAMPLE_READY, SAMPLE_LOOPED, SAMPLE_16BIT
    // The rate in Hz that plays middle C (S3M's C2Spd, IT's C-5 speed); 0
    // for MOD and XM, whose samples are tuned by finetune and relative_note.
    std::int32_t middle_c_hz;
    ItSample it;
};

struct Instrument {
    std::int32_t header_size;
    char name[27];  // 22 characters in XM, 26 in IT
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
    ItInstrument it;
};

// A channel's settings in the header of a format that stores them (S3M,
// IT); zero for MOD and XM, whose channels follow fixed rules.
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
    // S3M: the master volume by which Scream Tracker's mixer multiplies the
    // channels' sum (of 128), 16..127 as load_s3m reads it; 0 for the other
    // formats, which carry none.
    std::int32_t master_volume;
    ChannelSetting channel_settings[MAX_CHANNELS];
    ItSong it;
    // Where the loaders write why they refused the file; null for none.
    // The caller sets it and every loader keeps it; load_module_data
    // clears the record first.
    LoadRefusal* refusal;
};

// Builds an XM module from the file's bytes. 1 on success; on failure
// everything built is released (free_module_data) and the result is 0.
int load_xm(Module* module, const std::uint8_t* bytes, std::uint32_t size);

// Builds an S3M module, with the same contract as load_xm.
int load_s3m(Module* module, const std::uint8_t* bytes, std::uint32_t size);
// Builds an IT module, with the same contract as load_xm, and sets kind to
// MODULE_IT; whatever the module held before is released first.
int load_it(Module* module, const std::uint8_t* bytes, std::uint32_t size);

// Builds a MOD module, with the same contract as load_xm.
int load_mod(Module* module, const std::uint8_t* bytes, std::uint32_t size);

// The cell note (25..107, 24 below the table, 0 for period 0) that the MOD
// loader stores for an Amiga period.
std::uint8_t mod_period_to_note(std::uint32_t period);

// Releases every pattern, instrument and sample and sets kind to MODULE_NONE;
// the description fields are left as they are. 0 for a null module, else 1.
int free_module_data(Module* module);

// Releases what the module held, then tries the XM, S3M, IT and MOD loaders
// in that order and sets kind. 1 when a module was built, else 0 (also for
// more than MAX_MODULE_FILE_BYTES, which no loader looks at).
int load_module_data(Module* module, const std::uint8_t* bytes, std::uint32_t size);

}  // namespace trk

#endif
