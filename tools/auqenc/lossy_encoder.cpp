#include "lossy_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "codec/decode_context.h"
#include "codec/lossy_decoder.h"
#include "codec/lossy_synthesis.h"
#include "codec/sound_decoder.h"
#include "container/file_object.h"
#include "container/record_file.h"
#include "kernels/dct.h"
#include "kernels/startup.h"
#include "masking.h"

namespace auqenc {

namespace {

// Code 5 files keep to division codes 0..2: the per-channel side
// information was laid out for at most 5 code entries per transform block
// and channel, and code 3 needs up to 9. Joint stereo has room for 10.
constexpr std::uint32_t MAX_DIVISION_PER_CHANNEL = 2;
constexpr std::uint32_t MAX_DIVISION_JOINT = 3;

// Attack detection: energy of an eighth of a transform block against the
// mean of the four eighths before it. A jump of 12 dB halves the sub-block,
// 18 dB quarters it, 24 dB eighths it.
constexpr int ATTACK_SEGMENTS = 8;
constexpr int ATTACK_MEMORY = 4;
constexpr double ATTACK_RATIOS[3] = {16.0, 64.0, 256.0};

// The quality scale, in noise-to-mask ratios: linear in dB between these.
// Measured on bench/encoders.sh's songs, quality 0 comes to about
// 96 kbit/s and 100 to about 355 kbit/s (bitrate_steering.cpp has the
// figures between).
constexpr double NMR_AT_QUALITY_0 = 1.0;
constexpr double NMR_AT_QUALITY_100 = -20.0;

// The rate search's λ in units of the allowed noise: 2·ln 2 / 12 puts the
// least cost of a coefficient at the step that leaves the allowed noise,
// with the bit estimate's slope of 2 bits per doubling.
constexpr double RATE_WEIGHT = 2.0 * 0.69314718055994531 / 12.0;
// A floor under the masking rule's allowed noise (it never reaches 0; this
// keeps 1/noise finite whatever the input).
constexpr float MIN_ALLOWED_NOISE = 1e-12f;

// Rounding towards zero by this much of a step: a small dead zone. On two
// songs of the module corpus it came out between 0.2 dB better and 0.2 dB
// worse than plain rounding at equal size; kept for the bits it saves on
// values just above half a step.
constexpr double DEAD_ZONE = 0.12;

constexpr std::int32_t COEFFICIENT_MAX = 32767;

// The weight code: six band exponents of 5 bits each, 15 meaning the base
// step, then the emphasis code in the top two bits; the emphasis falls on
// the coefficients 15 mod 16. The scale code is 16 bits.
constexpr std::uint32_t EXPONENT_BANDS = 6;
constexpr std::uint32_t EXPONENT_BITS = 5;
constexpr std::uint32_t BASE_EXPONENT = 15;
constexpr std::uint32_t EMPHASIS_SHIFT = 30;
constexpr std::uint32_t EMPHASIS_CODES = 4;
constexpr std::uint32_t EMPHASIS_SPACING = 16;
constexpr std::uint32_t MAX_SCALE_CODE = 65535;
// Rounds of raising the scale until every coefficient fits.
constexpr int SCALE_ATTEMPTS = 4;

// The 0 bit before the side information and before the coefficients.
constexpr BitField SECTION_BIT = {0, 1};
// prev of the first transform block: no division code yet.
constexpr std::uint32_t NO_DIVISION = 99;

enum class Kind { OPEN, ORDINARY, CLOSE };

struct SubBlock {
    Kind kind;
    std::uint32_t channel;  // its channel in the per-channel path; 0 in joint stereo
    int degree;
    std::uint32_t offset;  // first output frame in the block (ORDINARY and CLOSE)
    // The halves of the sub-block's values after halve_pairs: a at the even
    // indices (combined with the next sub-block), b at the odd ones.
    std::vector<float> a[2], b[2];
    // Coded values per channel (after the channel rotation in joint stereo).
    std::vector<float> x[2];
    // Per coefficient index, 1/D² for the step D whose noise the masking
    // rule allows there at the quality asked for (both channels' in joint
    // stereo: the smaller).
    std::vector<float> step_weight;
    std::uint32_t weight_code = 0, scale_code = 1, rotation_code = 0;
    std::size_t entry_field = 0;  // where its code entry starts in the block's fields
};

// Bits that a quantised value costs, roughly: 0.6 for a 0, 2.5 + 2·log2|q|
// otherwise. The emphasis search asks this for its coefficients at each of
// the four codes, so the values come from a table made once (the same
// values as computed each time).
class BitsTable {
public:
    BitsTable() : bits_(COEFFICIENT_MAX + 1) {
        bits_[0] = 0.6;
        for (std::int32_t q = 1; q <= COEFFICIENT_MAX; ++q) bits_[q] = 2.5 + 2.0 * std::log2(static_cast<double>(q));
    }
    double operator()(std::int32_t q) const { return bits_[static_cast<std::size_t>(q < 0 ? -q : q)]; }

private:
    std::vector<double> bits_;
};

double bits_estimate(std::int32_t q) {
    static const BitsTable table;
    return table(q);
}

std::int32_t quantize(double value, double step) {
    const double magnitude = std::fabs(value) / step;
    double q = std::floor(magnitude + 0.5 - DEAD_ZONE);
    if (q < 0) q = 0;
    if (q > COEFFICIENT_MAX) q = COEFFICIENT_MAX;
    return static_cast<std::int32_t>(value < 0 ? -q : q);
}

class LossyEncoder : public SoundEncoder {
public:
    explicit LossyEncoder(const LossyOptions& options) : options_(options) {
        auq::library_startup();
        for (int m = auq::MIN_SUB_BLOCK_DEGREE; m <= auq::MAX_SUB_BLOCK_DEGREE; ++m)
            auq::build_rotation_table(m, &rotation_tables_[m - auq::MIN_SUB_BLOCK_DEGREE]);
        for (std::uint32_t v = 0; v < 4; ++v) channel_rotations_[v] = auq::channel_rotation(v);
        set_quality(options.quality);
    }

    auq::SoundInfoRecord sound_info(const PcmFormat& format, std::uint32_t total_frames) const override {
        auq::SoundInfoRecord info = {};
        info.transform_code = joint(format) ? auq::TRANSFORM_LOSSY_JOINT : auq::TRANSFORM_LOSSY_CHANNELS;
        info.architecture_code = auq::ARCHITECTURE_LOSSY;
        info.channel_count = format.channel_count;
        info.sample_rate = format.sample_rate;
        info.transform_degree = options_.degree;
        info.total_samples = total_frames;
        info.overlap_blocks = 1;
        info.bits_per_sample = 16;
        return info;
    }

    bool accepts(const PcmFormat& format, std::string& error) const override {
        if (options_.degree < MIN_LOSSY_DEGREE || options_.degree > MAX_LOSSY_DEGREE) {
            error = "the transform degree must be 8 to 12";
            return false;
        }
        if (format.channel_count != 1 && format.channel_count != 2) {
            error = "lossy files have one or two channels";
            return false;
        }
        return true;
    }

    // The last transform block of a block takes the frames that follow it.
    std::uint32_t lookahead_frames() const override { return 1u << options_.degree; }
    // The attack detector starts each key group with the energies of the
    // frames just before it.
    std::uint32_t lookbehind_frames() const override { return ATTACK_MEMORY * attack_segment_frames(); }

    void start(const PcmFormat& format) override {
        masking_.reset(new MaskingRule(format.sample_rate));
        channels_ = format.channel_count;
        joint_ = joint(format);
        for (std::uint32_t c = 0; c < 2; ++c) recent_energy_[c].clear();
        window_ = FrameWindow();
    }

protected:
    // The window is read in place (it outlives the group's coding).
    void load_window(const FrameWindow& window) override { window_ = window; }

    // The attack detector's memory is what it would hold after the frames
    // before the group, so that a group codes the same whether or not the
    // group before it went through this encoder.
    void begin_group(std::uint64_t first_frame) override {
        const std::uint32_t g = attack_segment_frames();
        for (std::uint32_t c = 0; c < channels_; ++c) {
            recent_energy_[c].clear();
            for (std::uint32_t s = ATTACK_MEMORY; s > 0; --s)
                if (first_frame >= std::uint64_t(s) * g) recent_energy_[c].push_back(segment_energy(c, first_frame - std::uint64_t(s) * g));
        }
    }

    BlockCode code_block(std::uint64_t first_frame, std::uint32_t frames) override {
        return encode_block(first_frame, frames);
    }

private:
    void set_quality(double quality) override { nmr_factor_ = std::pow(10.0, noise_to_mask_db(quality) / 10.0); }

    bool joint(const PcmFormat& format) const { return options_.joint_stereo && format.channel_count == 2; }

    // Frame t of channel c counted from the start of the stream, as a
    // 16-bit value (8-bit samples scaled up, as lossy files always decode
    // to 16 bits); past the end, silence (the window holds every frame
    // before the end that a block reads). A block's padded tail takes the
    // frames that follow it, so the last transform block has no artificial
    // edge.
    float sample(std::uint32_t c, std::uint64_t t) const {
        const std::uint64_t j = t - window_.first_frame;
        if (j >= window_.frame_count) return 0.0f;
        const std::size_t at = static_cast<std::size_t>(j) * channels_ + c;
        if (window_.format.bits_per_sample == 8) return static_cast<float>((window_.pcm[at] - 128) * 256);
        return static_cast<float>(static_cast<std::int16_t>(window_.pcm[2 * at] | window_.pcm[2 * at + 1] << 8));
    }

    std::uint32_t attack_segment_frames() const { return (1u << options_.degree) / ATTACK_SEGMENTS; }

    // The energy of the attack segment of channel c from frame first on.
    double segment_energy(std::uint32_t c, std::uint64_t first) const {
        const std::uint32_t g = attack_segment_frames();
        double e = g;  // a floor of one unit per sample keeps silence from looking like an attack
        for (std::uint32_t k = 0; k < g; ++k) {
            const double v = sample(c, first + k);
            e += v * v;
        }
        return e;
    }

    // Division code of one transform block of one channel from its attacks.
    std::uint32_t attack_division(std::uint32_t c, std::uint64_t first) {
        const std::uint32_t g = attack_segment_frames();
        double worst = 0;
        std::vector<double>& recent = recent_energy_[c];
        for (int s = 0; s < ATTACK_SEGMENTS; ++s) {
            const double e = segment_energy(c, first + std::uint64_t(s) * g);
            if (!recent.empty()) {
                double mean = 0;
                for (double r : recent) mean += r;
                mean /= static_cast<double>(recent.size());
                worst = std::max(worst, e / mean);
            }
            recent.push_back(e);
            if (recent.size() > ATTACK_MEMORY) recent.erase(recent.begin());
        }
        std::uint32_t d = 0;
        while (d < 3 && worst >= ATTACK_RATIOS[d]) ++d;
        return d;
    }

    std::uint32_t max_division() const {
        const std::uint32_t by_format = joint_ ? MAX_DIVISION_JOINT : MAX_DIVISION_PER_CHANNEL;
        const std::uint32_t by_bands = options_.degree - auq::MIN_SUB_BLOCK_DEGREE;
        return std::min(by_format, by_bands);
    }

    BlockCode encode_block(std::uint64_t first_frame, std::uint32_t frames) {
        const std::uint32_t l = 1u << options_.degree;
        const std::uint32_t t = (frames + l - 1) / l;  // transform blocks per channel
        BlockCode code;
        code.fields.push_back(SECTION_BIT);
        std::vector<SubBlock> subs = lay_out_sub_blocks(choose_divisions(first_frame, frames, t), t, code.fields);
        code.fields.push_back(SECTION_BIT);
        // Analysis: each output sub-block's samples fix the even half of the
        // sub-block before it and the odd half of its own.
        for (std::uint32_t c = 0; c < channels_; ++c) analyse_channel(subs, c, first_frame, frames);
        std::vector<std::int16_t> coefficients;
        coefficients.reserve(static_cast<std::size_t>(t) * l * channels_);
        for (SubBlock& s : subs) code_sub_block(s, code.fields, coefficients);
        code.bytes = coefficient_bytes(coefficients, t);
        return code;
    }

    // Division codes from the signal, per transform block and stream. A
    // last transform block that is mostly padding is cut as finely as the
    // code allows: its sub-blocks past the end cost next to nothing.
    std::vector<std::uint32_t> choose_divisions(std::uint64_t first_frame, std::uint32_t frames, std::uint32_t t) {
        const std::uint32_t l = 1u << options_.degree;
        const std::uint32_t streams = joint_ ? 1 : channels_;
        std::vector<std::uint32_t> division(static_cast<std::size_t>(t) * streams);
        for (std::uint32_t i = 0; i < t; ++i) {
            const std::uint64_t at = std::uint64_t(first_frame) + std::uint64_t(i) * l;
            const bool mostly_padding = std::uint64_t(i) * l + l * 3 / 4 > frames;
            for (std::uint32_t j = 0; j < streams; ++j) {
                std::uint32_t d = joint_ ? std::max(attack_division(0, at), attack_division(1, at))
                                         : attack_division(j, at);
                if (mostly_padding) d = auq::MAX_DIVISION_CODE;
                division[i * streams + j] = std::min(max_division(), d);
            }
        }
        return division;
    }

    // The sub-blocks in the decoder's order, with the side information that
    // announces them appended to fields (their code entries as placeholders).
    std::vector<SubBlock> lay_out_sub_blocks(const std::vector<std::uint32_t>& division, std::uint32_t t,
                                             std::vector<BitField>& fields) {
        const std::uint32_t streams = joint_ ? 1 : channels_;
        std::vector<SubBlock> subs;
        std::vector<std::uint32_t> prev(streams, NO_DIVISION), position(streams, 0);
        auto add = [&](Kind kind, std::uint32_t j, std::uint32_t d) {
            subs.push_back(placeholder_entry(kind, j, static_cast<int>(options_.degree - d), position[j], fields));
            if (kind != Kind::OPEN) position[j] += 1u << subs.back().degree;
        };
        for (std::uint32_t i = 0; i < t; ++i) {
            for (std::uint32_t j = 0; j < streams; ++j) {
                const std::uint32_t d = division[i * streams + j];
                fields.push_back({d, auq::DIVISION_CODE_BITS});
                bool opening = false;
                if (d != prev[j]) {
                    if (i > 0) add(Kind::CLOSE, j, prev[j]);
                    prev[j] = d;
                    opening = true;
                }
                for (std::uint32_t e = 0; e < (1u << d); ++e) {
                    add(opening ? Kind::OPEN : Kind::ORDINARY, j, d);
                    opening = false;
                }
            }
        }
        if (t > 0)
            for (std::uint32_t j = 0; j < streams; ++j) add(Kind::CLOSE, j, prev[j]);
        return subs;
    }

    // A sub-block at offset, its code entry's fields appended to fields
    // with placeholder values: rotation code (joint only), weight code,
    // scale code.
    SubBlock placeholder_entry(Kind kind, std::uint32_t channel, int degree, std::uint32_t offset,
                               std::vector<BitField>& fields) const {
        SubBlock s;
        s.kind = kind;
        s.channel = channel;
        s.degree = degree;
        s.offset = offset;
        s.entry_field = fields.size();
        if (joint_)
            fields.push_back({0, kind == Kind::ORDINARY ? auq::ORDINARY_ROTATION_BITS : auq::RUN_EDGE_ROTATION_BITS});
        fields.push_back({0, auq::WEIGHT_CODE_BITS});
        fields.push_back({0, auq::SCALE_CODE_BITS});
        return s;
    }

    // The sub-block's coded values and codes; the codes go into its entry
    // in fields, the quantised coefficients after those of the sub-blocks
    // before it.
    void code_sub_block(SubBlock& s, std::vector<BitField>& fields, std::vector<std::int16_t>& coefficients) {
        prepare_values(s);
        choose_codes(s);
        std::size_t f = s.entry_field;
        if (joint_) fields[f++].value = s.rotation_code;
        fields[f++].value = s.weight_code;
        fields[f].value = s.scale_code;
        append_coefficients(s, coefficients);
    }

    // Placement: coefficient i of stream s (the s-th run of L, or 2L in
    // joint stereo, in synthesis order) at byte i·streams + s; high bytes
    // first, sent XOR 0xFF under a low byte of 0x80 or more.
    std::vector<std::uint8_t> coefficient_bytes(const std::vector<std::int16_t>& coefficients, std::uint32_t t) const {
        const std::uint32_t l = 1u << options_.degree;
        const std::uint32_t stream_count = joint_ ? t : t * channels_;
        const std::uint32_t stream_length = joint_ ? 2 * l : l;
        const std::size_t n = coefficients.size();
        std::vector<std::uint8_t> bytes(2 * n, 0);
        for (std::uint32_t s = 0; s < stream_count; ++s) {
            for (std::uint32_t i = 0; i < stream_length; ++i) {
                const std::size_t k = std::size_t(i) * stream_count + s;
                const std::uint16_t v = static_cast<std::uint16_t>(coefficients[std::size_t(s) * stream_length + i]);
                const std::uint8_t low = static_cast<std::uint8_t>(v & 0xFF);
                bytes[k] = static_cast<std::uint8_t>((v >> 8) ^ (low >= 0x80 ? 0xFF : 0));
                bytes[n + k] = low;
            }
        }
        return bytes;
    }

    // Inverts the lapped combination: the samples y of an output sub-block
    // come from combined = (2/S)·DCT-II(y), whose pair (2k, 2k+1) is
    // (a_prev[k] + b[k], a_prev[k] − b[k]). An output sub-block wholly in
    // the block's padded tail is never heard, and a_prev and b serve it
    // alone: they are left at 0, so that its coefficients cost almost
    // nothing.
    void analyse_channel(std::vector<SubBlock>& subs, std::uint32_t c, std::uint64_t first_frame,
                         std::uint32_t frames) {
        SubBlock* previous = nullptr;
        std::vector<float> segment, combined, work;
        for (SubBlock& s : subs) {
            if (!joint_ && s.channel != c) continue;
            const std::uint32_t size = 1u << s.degree;
            s.a[c].assign(size / 2, 0.0f);
            s.b[c].assign(size / 2, 0.0f);
            if (s.kind == Kind::OPEN || s.offset >= frames) {
                previous = s.kind == Kind::CLOSE ? nullptr : &s;
                continue;
            }
            segment.resize(size);
            combined.resize(size);
            work.resize(size);
            for (std::uint32_t k = 0; k < size; ++k) segment[k] = sample(c, std::uint64_t(first_frame) + s.offset + k);
            auq::forward_dct(combined.data(), 1, segment.data(), work.data(), s.degree);
            const float scale = 2.0f / static_cast<float>(size);
            for (std::uint32_t k = 0; k < size / 2; ++k) {
                const float even = combined[2 * k] * scale, odd = combined[2 * k + 1] * scale;
                if (previous) previous->a[c][k] = (even + odd) * 0.5f;
                s.b[c][k] = (even - odd) * 0.5f;
            }
            previous = s.kind == Kind::CLOSE ? nullptr : &s;
        }
    }

    // The values the decoder dequantises: halving undone, the rotation
    // cascade applied forwards, and in joint stereo the channel rotation
    // undone with the best of the four angles.
    void prepare_values(SubBlock& s) {
        const std::uint32_t size = 1u << s.degree;
        const auq::RotationTable& table = rotation_tables_[s.degree - auq::MIN_SUB_BLOCK_DEGREE];
        const std::uint32_t used = joint_ ? 2 : 1;
        for (std::uint32_t u = 0; u < used; ++u) {
            const std::uint32_t c = joint_ ? u : s.channel;
            std::vector<float>& x = s.x[u];
            x.assign(size, 0.0f);
            const std::vector<float>& a = s.a[c];
            const std::vector<float>& b = s.b[c];
            for (std::uint32_t k = 0; k < size / 2; ++k) {
                switch (s.kind) {
                case Kind::OPEN: x[2 * k + 1] = a[k]; break;
                case Kind::ORDINARY:
                    x[2 * k] = a[k] + b[k];
                    x[2 * k + 1] = a[k] - b[k];
                    break;
                case Kind::CLOSE: x[2 * k + 1] = -b[k]; break;
                }
            }
            add_masking(s, x, u);
            auq::apply_forward_rotation(x.data(), table, s.degree);
        }
        if (!joint_) return;
        if (s.kind == Kind::ORDINARY) {
            const std::uint32_t even = best_rotation(s.x[0], s.x[1], 0, size);
            const std::uint32_t odd = best_rotation(s.x[0], s.x[1], 1, size);
            unrotate(s.x[0], s.x[1], 0, channel_rotations_[even]);
            unrotate(s.x[0], s.x[1], 1, channel_rotations_[odd]);
            s.rotation_code = even << 2 | odd;
        } else {
            const std::uint32_t v = best_rotation(s.x[0], s.x[1], 1, size);  // the even values are 0
            unrotate(s.x[0], s.x[1], 0, channel_rotations_[v]);
            unrotate(s.x[0], s.x[1], 1, channel_rotations_[v]);
            s.rotation_code = v;
        }
    }

    // The masking rule on the values of channel number u of the sub-block,
    // as frequencies (before the rotation cascade mixes neighbouring odd
    // values). Opening and closing sub-blocks carry only the odd values,
    // each standing for its pair.
    void add_masking(SubBlock& s, const std::vector<float>& x, std::uint32_t u) {
        const std::uint32_t size = 1u << s.degree;
        power_.resize(size);
        allowed_.resize(size);
        for (std::uint32_t i = 0; i < size; ++i) {
            const float v = s.kind == Kind::ORDINARY ? x[i] : x[i | 1];
            power_[i] = v * v;
        }
        masking_->allowed_noise(power_.data(), s.degree, static_cast<float>(nmr_factor_), allowed_.data());
        if (u == 0) s.step_weight.assign(size, 0.0f);
        // Uniform quantisation with step D leaves noise of power D²/12.
        for (std::uint32_t i = 0; i < size; ++i)
            s.step_weight[i] = std::max(s.step_weight[i], 1.0f / (12.0f * std::max(allowed_[i], MIN_ALLOWED_NOISE)));
    }

    // The decoder turns (p, q) into (p·cos − q·sin, p·sin + q·cos).
    static void unrotate(std::vector<float>& p, std::vector<float>& q, std::uint32_t parity,
                         const auq::RotationEntry& r) {
        for (std::size_t i = parity; i < p.size(); i += 2) {
            const float x0 = p[i], x1 = q[i];
            p[i] = x0 * r.cosine + x1 * r.sine;
            q[i] = -x0 * r.sine + x1 * r.cosine;
        }
    }

    // The angle that packs the most energy into one channel: the smallest
    // product of the two channels' energies (their sum does not change).
    std::uint32_t best_rotation(const std::vector<float>& x0, const std::vector<float>& x1, std::uint32_t parity,
                                std::uint32_t size) const {
        double s00 = 0, s11 = 0, s01 = 0;
        for (std::uint32_t i = parity; i < size; i += 2) {
            s00 += double(x0[i]) * x0[i];
            s11 += double(x1[i]) * x1[i];
            s01 += double(x0[i]) * x1[i];
        }
        std::uint32_t best = 0;
        double best_product = -1;
        for (std::uint32_t v = 0; v < 4; ++v) {
            const double c = channel_rotations_[v].cosine, s = channel_rotations_[v].sine;
            const double e0 = c * c * s00 + 2 * c * s * s01 + s * s * s11;
            const double e1 = s * s * s00 - 2 * c * s * s01 + c * c * s11;
            const double product = e0 * e1;
            if (best_product < 0 || product < best_product * 0.999) {
                best_product = product;
                best = v;
            }
        }
        return best;
    }

    bool coded(const SubBlock& s, std::uint32_t i) const { return s.kind == Kind::ORDINARY || (i & 1); }

    // Distortion relative to the allowed noise plus λ·bits for coefficient
    // i of every coded channel at step. With the bit estimate's 2 bits per
    // doubling of a value, the least cost falls at the step whose noise is
    // what the masking rule allows.
    void add_cost(const SubBlock& s, std::uint32_t i, double step, double& cost) const {
        const std::uint32_t used = joint_ ? 2 : 1;
        for (std::uint32_t u = 0; u < used; ++u) {
            const std::int32_t q = quantize(s.x[u][i], step);
            const double err = s.x[u][i] - q * step;
            cost += err * err * s.step_weight[i] + RATE_WEIGHT * bits_estimate(q);
        }
    }

    // The sub-block's weight code, scale code and dequantisation factors
    // (into factors_). The weight curve has seven control points (the band
    // midpoints, the last one fixed at the scale code's step) and runs
    // linearly in 1/step between them: each control point takes the step
    // that meets the allowed noise on average over the coefficients it
    // steers, each counted by its share in the interpolation.
    void choose_codes(SubBlock& s) {
        const std::uint32_t size = 1u << s.degree;
        std::int32_t midpoints[auq::BAND_COUNT];
        auq::compute_band_midpoints(s.degree, midpoints);
        const double r = std::sqrt(2.0 / size);
        double steps[auq::BAND_COUNT];
        control_steps(s, midpoints, steps);
        // The scale code sets the top control point; it must also leave
        // every lower one within reach of the band exponents.
        double scale = steps[auq::BAND_COUNT - 1] / r;
        for (std::uint32_t p = 0; p < EXPONENT_BANDS; ++p)
            scale = std::min(scale, steps[p] / r * std::pow(2.0, BASE_EXPONENT * 0.5));
        const std::uint32_t b = static_cast<std::uint32_t>(std::lround(std::min(std::max(scale, 1.0), double(MAX_SCALE_CODE))));
        std::uint32_t exponents = 0;
        for (std::uint32_t p = 0; p < EXPONENT_BANDS; ++p) {
            const double e = BASE_EXPONENT + 2.0 * std::log2(steps[p] / (r * b));
            const std::uint32_t exponent = static_cast<std::uint32_t>(std::lround(std::min(std::max(e, 0.0), 31.0)));
            exponents |= exponent << (EXPONENT_BITS * p);
        }
        std::vector<double> factors(size);
        std::vector<float> weights(size);
        const std::uint32_t emphasis = best_emphasis(s, exponents, b, midpoints, factors, weights);
        s.weight_code = exponents | emphasis << EMPHASIS_SHIFT;
        s.scale_code = fitting_scale(s, b, midpoints, factors, weights);
        auq::dequantization_factors(factors.data(), weights.data(), size, s.weight_code, s.scale_code, midpoints);
        factors_.swap(factors);
    }

    // The step for each control point of the weight curve: the power mean
    // of exponent −2 of the allowed steps it steers, which makes the noise
    // meet the allowed noise on average there. The last coefficient, whose
    // step is fixed, counts for none.
    void control_steps(const SubBlock& s, const std::int32_t* midpoints, double* steps) const {
        const std::uint32_t size = 1u << s.degree;
        double weight_sum[auq::BAND_COUNT] = {}, inverse_sum[auq::BAND_COUNT] = {};
        std::uint32_t p = 0;  // the first midpoint above i
        for (std::uint32_t i = 0; i + 1 < size; ++i) {
            while (p < auq::BAND_COUNT && std::int32_t(i) >= midpoints[p]) ++p;
            const double w = s.step_weight[i];
            if (p == 0 || p == auq::BAND_COUNT) {
                const std::uint32_t q = p == 0 ? 0 : auq::BAND_COUNT - 1;
                weight_sum[q] += 1.0;
                inverse_sum[q] += w;
                continue;
            }
            const double t = double(std::int32_t(i) - midpoints[p - 1]) / double(midpoints[p] - midpoints[p - 1]);
            weight_sum[p - 1] += 1.0 - t;
            inverse_sum[p - 1] += (1.0 - t) * w;
            weight_sum[p] += t;
            inverse_sum[p] += t * w;
        }
        // Steps below one unit of the 16-bit output's noise gain nothing.
        const double finest = std::sqrt(2.0 / size);
        for (std::uint32_t q = 0; q < auq::BAND_COUNT; ++q)
            steps[q] = inverse_sum[q] > 0 ? std::max(finest, std::sqrt(weight_sum[q] / inverse_sum[q])) : finest;
    }

    // Emphasis: the code whose finer steps on the coefficients 15 mod 16
    // (the ones that carry the rotation cascade's upper levels, whose error
    // spreads over many frequencies) cost least.
    std::uint32_t best_emphasis(const SubBlock& s, std::uint32_t exponents, std::uint32_t scale,
                                const std::int32_t* midpoints, std::vector<double>& factors,
                                std::vector<float>& weights) const {
        const std::uint32_t size = 1u << s.degree;
        double best_cost = -1;
        std::uint32_t best = 0;
        for (std::uint32_t f = 0; f < EMPHASIS_CODES; ++f) {
            auq::dequantization_factors(factors.data(), weights.data(), size, exponents | f << EMPHASIS_SHIFT, scale,
                                        midpoints);
            double cost = 0;
            for (std::uint32_t i = EMPHASIS_SPACING - 1; i + 1 < size; i += EMPHASIS_SPACING)
                if (coded(s, i)) add_cost(s, i, factors[i], cost);
            if (best_cost < 0 || cost < best_cost) {
                best_cost = cost;
                best = f;
            }
        }
        return best;
    }

    // The scale: the chosen one, raised where a coefficient would not fit
    // 16 bits. The last coefficient's factor is √(2/S) whatever the codes,
    // so it alone may still have to be clipped.
    std::uint32_t fitting_scale(const SubBlock& s, std::uint32_t scale, const std::int32_t* midpoints,
                                std::vector<double>& factors, std::vector<float>& weights) const {
        const std::uint32_t size = 1u << s.degree;
        const std::uint32_t used = joint_ ? 2 : 1;
        std::uint32_t b = std::max<std::uint32_t>(scale, 1);
        for (int attempt = 0; attempt < SCALE_ATTEMPTS; ++attempt) {
            auq::dequantization_factors(factors.data(), weights.data(), size, s.weight_code, b, midpoints);
            double worst = 0;
            for (std::uint32_t i = 0; i + 1 < size; ++i) {
                if (!coded(s, i)) continue;
                for (std::uint32_t u = 0; u < used; ++u)
                    worst = std::max(worst, std::fabs(s.x[u][i]) / (factors[i] * (COEFFICIENT_MAX + 0.5)));
            }
            if (worst <= 1.0 || b == MAX_SCALE_CODE) break;
            b = static_cast<std::uint32_t>(std::min(double(MAX_SCALE_CODE), std::ceil(b * worst * 1.001)));
        }
        return b;
    }

    void append_coefficients(const SubBlock& s, std::vector<std::int16_t>& out) {
        const std::uint32_t size = 1u << s.degree;
        const std::uint32_t used = joint_ ? 2 : 1;
        for (std::uint32_t u = 0; u < used; ++u) {
            for (std::uint32_t i = 0; i < size; ++i) {
                if (!coded(s, i)) continue;
                out.push_back(static_cast<std::int16_t>(quantize(s.x[u][i], factors_[i])));
            }
        }
    }

    LossyOptions options_;
    double nmr_factor_ = 1;  // the noise allowed, relative to the masking rule's
    std::uint32_t channels_ = 0;
    bool joint_ = false;
    FrameWindow window_;
    std::vector<double> recent_energy_[2];
    std::vector<double> factors_;  // of the sub-block whose codes were chosen last
    std::unique_ptr<MaskingRule> masking_;
    std::vector<float> power_, allowed_;  // work areas of add_masking
    auq::RotationTable rotation_tables_[auq::MAX_SUB_BLOCK_DEGREE - auq::MIN_SUB_BLOCK_DEGREE + 1];
    auq::RotationEntry channel_rotations_[4];
};

}  // namespace

double noise_to_mask_db(double quality) { return NMR_AT_QUALITY_0 + (NMR_AT_QUALITY_100 - NMR_AT_QUALITY_0) * quality / 100.0; }

std::uint32_t lossy_block_frames(std::uint32_t degree) {
    // 16384 frames: whole transform blocks at every degree, 64 KiB of
    // stereo PCM per block.
    const std::uint32_t l = 1u << std::min(degree, MAX_LOSSY_DEGREE);
    return std::max<std::uint32_t>(l, 16384 / l * l);
}

WavAudio widen_to_16_bits(const WavAudio& audio) {
    if (audio.bits_per_sample == 16) return audio;
    WavAudio wide = audio;
    wide.bits_per_sample = 16;
    wide.pcm.resize(audio.pcm.size() * 2);
    for (std::size_t i = 0; i < audio.pcm.size(); ++i) {
        const std::int16_t s = static_cast<std::int16_t>((audio.pcm[i] - 128) * 256);
        wide.pcm[2 * i] = static_cast<std::uint8_t>(s & 0xFF);
        wide.pcm[2 * i + 1] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
    }
    return wide;
}

std::unique_ptr<SoundEncoder> make_lossy_encoder(const LossyOptions& options) {
    return std::make_unique<LossyEncoder>(options);
}

}  // namespace auqenc
