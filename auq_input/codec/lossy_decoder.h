// The lossy path of the sound decoder (transform codes 5 and 0x105): the
// block's side information and quantised coefficients, and the synthesis of
// its sub-blocks through dequantisation, rotations, the lapped combination
// and the inverse DCT. SoundDecoder owns one and hands it lossy blocks.
#ifndef QX_AUQ_CODEC_LOSSY_DECODER_H
#define QX_AUQ_CODEC_LOSSY_DECODER_H

#include <cstdint>

#include "codec/lossy_synthesis.h"
#include "container/file_object.h"
#include "container/sound_info.h"

namespace auq {

class DecodeContext;

inline constexpr std::uint32_t MIN_LOSSY_DEGREE = 8;
inline constexpr std::uint32_t MAX_LOSSY_DEGREE = 12;
inline constexpr std::uint32_t MAX_DIVISION_CODE = 3;
// Code entries per transform block and channel that the arrays hold: a
// transform block of division code 3 takes 8, one more when the code
// changes, so 9 is the most any block can need (with one more at the end of
// the block, which the first block never needs).
inline constexpr std::uint32_t ENTRIES_PER_TRANSFORM_BLOCK = 10;
// Widths of the side information's fields: a division code per transform
// block (and channel), and per sub-block a weight code, a scale code and,
// in joint stereo, a rotation code that is short for the sub-blocks that
// open and close a run.
inline constexpr std::uint32_t DIVISION_CODE_BITS = 2;
inline constexpr std::uint32_t WEIGHT_CODE_BITS = 32;
inline constexpr std::uint32_t SCALE_CODE_BITS = 16;
inline constexpr std::uint32_t RUN_EDGE_ROTATION_BITS = 2;
inline constexpr std::uint32_t ORDINARY_ROTATION_BITS = 4;

// Fields are public as in a record: the procedures below are the decoder's
// operations on them, and the tests set codes and coefficients directly.
struct LossyDecoder {
    LossyDecoder() = default;
    ~LossyDecoder() { release(); }
    LossyDecoder(const LossyDecoder&) = delete;
    LossyDecoder& operator=(const LossyDecoder&) = delete;

    // Checks a lossy record (architecture -1, 1 or 2 channels, 16 bits,
    // transform_degree 8..12, overlap_blocks 1) and allocates the buffers
    // that do not depend on the block length: 0 = accepted, 1 = refused
    // (also when memory runs out). Starts with release.
    std::int32_t initialize(const SoundInfoRecord& info);
    // Frees every buffer; back to the constructed state.
    void release();

    // Selects the sub-block degree d (6..12): transform length, rotation
    // table, band midpoints. Other degrees are ignored: no band layout
    // exists for them.
    void set_transform_degree(std::int32_t d);

    // One block into sample_count interleaved frames at output (room for
    // sample_count × channel_count samples): 0 = decoded, 1 = failure
    // before any sample was written (a 1 bit or the end of the data where a
    // 0 bit belongs, too few coefficient bytes, a sub-block degree below 6,
    // or no memory for the block).
    std::int32_t decode_lossy_channels(DecodeContext& context, const StreamBlockHeader& header,
                                       std::int16_t* output);
    std::int32_t decode_lossy_stereo(DecodeContext& context, const StreamBlockHeader& header,
                                     std::int16_t* output);

    // The sub-block procedures at the current degree. Each takes its codes
    // and coefficients at the cursors and advances them; the per-channel
    // ones work on current_history and write n samples (n ≤ S) at stride
    // channel_count, the stereo ones on both channels' histories and write
    // n frames at stride 2. A count of 0 writes nothing but still runs the
    // synthesis, so the history advances.
    void begin_run();
    std::int32_t synthesize_sub_block(std::int16_t* output, std::uint32_t n);
    std::int32_t end_run(std::int16_t* output, std::uint32_t n);
    void begin_stereo_run();
    std::int32_t synthesize_stereo_sub_block(std::int16_t* output, std::uint32_t n);
    std::int32_t end_stereo_run(std::int16_t* output, std::uint32_t n);

    std::uint32_t channel_count = 0;
    std::uint32_t transform_degree = 0;  // D of the record
    std::uint32_t overlap_blocks = 0;

    // Buffers of initialize (C = channel_count, L = 2^D).
    std::int32_t* sparse_coefficients = nullptr;  // L
    float* spectrum = nullptr;                    // C·L
    float* pcm_floats = nullptr;                  // L
    float* combined = nullptr;                    // L
    float* coefficient_weights = nullptr;         // L
    float* lap_history = nullptr;                 // C·L·overlap_blocks

    // Block arrays, grown when a block pads to more than block_capacity
    // frames (P) and never shrunk.
    std::uint32_t block_capacity = 0;
    std::int32_t* coefficients = nullptr;       // P·C
    std::uint8_t* coefficient_bytes = nullptr;  // 2·P·C
    std::uint8_t* division_codes = nullptr;     // T·C
    std::uint8_t* rotation_codes = nullptr;     // ENTRIES_PER_TRANSFORM_BLOCK·T
    std::uint32_t* weight_codes = nullptr;      // ENTRIES_PER_TRANSFORM_BLOCK·T·C
    std::uint32_t* scale_codes = nullptr;       // ENTRIES_PER_TRANSFORM_BLOCK·T·C

    const std::uint8_t* division_cursor = nullptr;
    const std::uint8_t* rotation_cursor = nullptr;
    const std::uint32_t* weight_cursor = nullptr;
    const std::uint32_t* scale_cursor = nullptr;
    const std::int32_t* coefficient_cursor = nullptr;
    float* current_history = nullptr;

    std::uint32_t current_degree = 0;
    std::uint32_t transform_length = 0;
    const RotationTable* rotation_table = nullptr;
    std::int32_t band_midpoints[BAND_COUNT] = {};

    // Built by initialize, so that decoding computes no sine or cosine: the
    // rotation table of every sub-block degree, and the channel rotations.
    RotationTable rotation_tables[MAX_SUB_BLOCK_DEGREE - MIN_SUB_BLOCK_DEGREE + 1];
    RotationEntry channel_rotations[4] = {};

    // The weight curve in coefficient_weights belongs to these codes and
    // degree: joint stereo dequantises both channels with one set of codes,
    // and neighbouring sub-blocks often share theirs.
    bool weights_valid = false;
    std::uint32_t weights_code = 0, weights_scale = 0, weights_degree = 0;

private:
    struct RunCursor;

    bool begin_block(DecodeContext& context, const StreamBlockHeader& header, std::uint32_t streams,
                     std::uint32_t* padded_frames, std::uint32_t* transform_blocks);
    bool read_division_code(DecodeContext& context, std::uint32_t* division);
    bool read_channel_side_information(DecodeContext& context, std::uint32_t transform_blocks);
    bool read_stereo_side_information(DecodeContext& context, std::uint32_t transform_blocks);
    void rewind_cursors();
    void select_division(std::uint32_t division, std::uint32_t* active);
    void select_channel_history(std::uint32_t channel);
    void close_channel_run(RunCursor& cursor, std::uint32_t* active);
    void close_stereo_run(RunCursor& cursor);
    void synthesize_channels(std::uint32_t sample_count, std::uint32_t transform_blocks, std::int16_t* output);
    void synthesize_stereo(std::uint32_t sample_count, std::uint32_t transform_blocks, std::int16_t* output);
    void dequantize_into(float* output, const std::int32_t* quantized, std::uint32_t weight_code,
                         std::uint32_t scale_code);
    bool reserve_block(std::uint32_t padded_frames);
    void free_block_arrays();
    bool read_coefficients(DecodeContext& context, std::uint32_t padded_frames, std::uint32_t streams,
                           std::uint32_t stream_length);
    void fill_sparse(std::uint32_t s);
    void dequantize_run_edge_pair(float* values);
    void finish_sub_block(float* values, float* history, std::int16_t* output, std::uint32_t stride,
                          std::uint32_t n, bool keep_history);
};

}  // namespace auq

#endif
