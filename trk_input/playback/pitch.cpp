// Periods and steps. The step is worked out in integer arithmetic, exactly in
// Amiga mode and to about 2^-60 in linear mode, so that every build (x87 or
// SSE, any C library, any floating-point state left by another plug-in in the
// host's thread) renders the same PCM.
#include "pitch.h"

namespace trk {
namespace {

// Amiga periods at eighth-semitone steps from the first note of an octave
// at finetune -8 (entry 0) to the same note an octave higher at finetune 0
// (entry 104); finetune 0 of the octave's first note is entry 8.
constexpr std::int32_t FINETUNE_PERIODS[105] = {
    907, 900, 894, 887, 881, 875, 868, 862, 856, 850, 844, 838, 832, 826, 820, 814, 808, 802,
    796, 791, 785, 779, 774, 768, 762, 757, 752, 746, 741, 736, 730, 725, 720, 715, 709, 704,
    699, 694, 689, 684, 678, 675, 670, 665, 660, 655, 651, 646, 640, 636, 632, 628, 623, 619,
    614, 610, 604, 601, 597, 592, 588, 584, 580, 575, 570, 567, 563, 559, 555, 551, 547, 543,
    538, 535, 532, 528, 524, 520, 516, 513, 508, 505, 502, 498, 494, 491, 487, 484, 480, 477,
    474, 470, 467, 463, 460, 457, 453, 450, 447, 443, 440, 437, 434, 431, 428,
};

// Amiga clocks: 4 x clock / P Hz. The MOD clock 3546894.6 is kept as a
// fraction, 35468946 / 10.
constexpr std::uint64_t MOD_CLOCK_TENTHS = 35468946;
constexpr std::uint64_t XM_CLOCK = 3579364;
// 4 x clock x 4096 x 4096: the step is this over period x rate.
constexpr std::uint64_t STEP_SCALE = std::uint64_t{4} << 24;
constexpr std::uint64_t MOD_STEP_NUMERATOR = STEP_SCALE * MOD_CLOCK_TENTHS / 10;
constexpr std::uint64_t XM_STEP_NUMERATOR = STEP_SCALE * XM_CLOCK;

// Scream Tracker: 8363 x 16 x (key period >> octave) / middle-C rate, the
// key periods those of its octave 0; 14317056 / period Hz (four times a
// clock of 3579264 Hz). The numerators carry the 12 fractional bits, and
// the octave shifts the quotient, so that note 12 o + k has the period of
// key k shifted right by o; the tracker then keeps whole period units
// (scream_note_period).
constexpr std::int32_t SCREAM_KEY_PERIODS[KEYS_PER_OCTAVE] = {1712, 1616, 1524, 1440, 1356, 1280,
                                                              1208, 1140, 1076, 1016, 960,  907};
constexpr std::uint64_t SCREAM_BASE_HZ = 8363;
constexpr std::uint64_t SCREAM_CLOCK = 3579264;
constexpr std::uint64_t SCREAM_STEP_NUMERATOR = STEP_SCALE * SCREAM_CLOCK;
// Middle-C rates are kept where the key periods fit 31 bits.
constexpr std::int32_t MIN_MIDDLE_C_HZ = 500;
constexpr std::int32_t MAX_MIDDLE_C_HZ = 1 << 22;

std::int32_t clamp_middle_c(std::int32_t hz) {
    return hz < MIN_MIDDLE_C_HZ ? MIN_MIDDLE_C_HZ : (hz > MAX_MIDDLE_C_HZ ? MAX_MIDDLE_C_HZ : hz);
}

// Equal temperament: 14317056 x 16 x 4096 x 2^(-k / 12) for k = 0..11,
// rounded to nearest (60-digit decimal arithmetic); over a middle-C rate,
// the period of key k in octave 0, whose rate is that middle-C rate x
// 2^((k - 48) / 12) once shifted by the octave.
constexpr std::uint64_t EQUAL_TEMPERED_KEY_PERIODS[KEYS_PER_OCTAVE] = {
    938282582016, 885620827202, 835914749571, 788998459712, 744715378868, 702917716372,
    663465976413, 626228492474, 591080987916, 557906161208, 526593294451, 497037883863,
};
constexpr std::int32_t PERIOD_UNIT = 4096;  // one whole period unit

std::int32_t scream_key_period(NoteTuning model, std::int32_t key, std::int32_t middle_c_hz) {
    const std::uint64_t numerator =
        model == TUNING_EQUAL_TEMPERED
            ? EQUAL_TEMPERED_KEY_PERIODS[key]
            : SCREAM_BASE_HZ * 16 * 4096 * static_cast<std::uint64_t>(SCREAM_KEY_PERIODS[key]);
    return static_cast<std::int32_t>(numerator / static_cast<std::uint64_t>(middle_c_hz));
}

// A note's period as the model keeps it: Scream Tracker's in whole units.
std::int32_t scream_note_period(NoteTuning model, std::int32_t shifted_period) {
    return model == TUNING_SCREAM_TRACKER ? shifted_period & ~(PERIOD_UNIT - 1) : shifted_period;
}

bool middle_c_periods(const ModulePlayer* player) { return player->rules.pitch == PITCH_MIDDLE_C; }
bool it_linear_periods(const ModulePlayer* player) { return player->rules.pitch == PITCH_IT_LINEAR; }
bool it_amiga_periods(const ModulePlayer* player) { return player->rules.pitch == PITCH_IT_AMIGA; }
bool it_periods(const ModulePlayer* player) { return it_linear_periods(player) || it_amiga_periods(player); }
// Both Scream Tracker's and IT's Amiga periods play at 14317056 / period Hz.
bool scream_periods(const ModulePlayer* player) { return middle_c_periods(player) || it_amiga_periods(player); }

NearestNote nearest_scream_note(NoteTuning model, std::int32_t period, std::int32_t middle_c_hz) {
    const std::int32_t hz = clamp_middle_c(middle_c_hz);
    NearestNote nearest =
        nearest_octave_note(period, [model, hz](std::int32_t key) { return scream_key_period(model, key, hz); });
    nearest.period = scream_note_period(model, nearest.period);
    return nearest;
}


// Linear mode: 8363 x 2^((4608 - P) / 768) Hz with P = period / 4096.
constexpr std::int64_t LINEAR_BASE_PERIOD = 4608 * 4096;
constexpr std::int64_t LINEAR_OCTAVE = 768 * 4096;  // period units per octave
constexpr std::uint64_t LINEAR_BASE_HZ = 8363;

// 2^(a / 48) for a = 0..47 and 2^(c / 768) for c = 0..15, in 2.62 fixed
// point, rounded to nearest from 60-digit decimal arithmetic (Python's
// decimal module: (Decimal(x) * Decimal(2).ln()).exp() * 2**62).
constexpr std::uint64_t POW2_48THS[48] = {
    0x4000000000000000, 0x40ee4f8e776d0a1d, 0x41e0167d0557432d, 0x42d561b3e6243d8a,
    0x43ce3e4b65e58b2f, 0x44cab98c934ec3ab, 0x45cae0f1f545eb73, 0x46cec2284317ede2,
    0x47d66b0f1f5aff5b, 0x48e1e9b9d588e19b, 0x49f14c701a5b2965, 0x4b04a1aecef3ca70,
    0x4c1bf828c6dc54b8, 0x4d375ec790e67519, 0x4e56e4ac42f8727f, 0x4f7a993048d088d7,
    0x50a28be635ca2b89, 0x51cecc9a99b0623c, 0x52ff6b54d8a89c75, 0x54347858064182de,
    0x556e0423c3b177f2, 0x56ac1f752150a563, 0x57eedb47835a9fa1, 0x593648d58a03d5de,
    0x5a827999fcef3242, 0x5bd37f50ba107c44, 0x5d296bf7a8083dcd, 0x5e8451cfac061b5f,
    0x5fe4435da33ebf9b, 0x6149536b6002ab64, 0x62b39508aa836d6f, 0x64231b8c4554f671,
    0x6597fa94f5b8f20b, 0x6712460a8fc24072, 0x6892121f065ee159, 0x6a17734f7f56d5e1,
    0x6ba27e656b4eb57a, 0x6d334877a1dce86e, 0x6ec9e6eb81c0b282, 0x70666f76154a7089,
    0x7208f81d3b04a51b, 0x73b19738d2adaab7, 0x75606373ee921c97, 0x771573ce09584349,
    0x78d0df9c404d0ede, 0x7a92be8a92436616, 0x7c5b289d2316d04e, 0x7e2a363183e2bf87,
};
constexpr std::uint64_t POW2_768THS[16] = {
    0x4000000000000000, 0x400ecb3772ac552a, 0x401d99da52dec538, 0x402c6be96af2fb58,
    0x403b416585736951, 0x404a1a4f6d19524d, 0x4058f6a7ecccd5b6, 0x4067d66fcfa4fa00,
    0x4076b9a7e0e7b788, 0x4085a050ec0a036a, 0x40948a6bbcafda60, 0x40a377f91eac4b9f,
    0x40b268f9de0183ba, 0x40c15d6ec6e0d784, 0x40d05558a5aacefb, 0x40df50b846ef302b,
};
// ln 2 / (768 x 4096) in 0.72 fixed point, rounded to nearest.
constexpr std::uint64_t LN2_PER_PERIOD_UNIT_Q72 = 0x3b2607fd45efd;
constexpr std::uint64_t ONE_Q62 = std::uint64_t{1} << 62;

struct U128 {
    std::uint64_t hi, lo;
};

// Full product of two 64-bit numbers: from 32-bit halves where there is no
// 128-bit type (32-bit targets, and the tables built at compile time).
[[maybe_unused]] constexpr U128 multiply_wide_by_halves(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
    const std::uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const std::uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const std::uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    U128 r{};
    r.lo = (middle << 32) | (p00 & 0xFFFFFFFFu);
    r.hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
    return r;
}

constexpr U128 multiply_wide(std::uint64_t a, std::uint64_t b) {
#if defined(__SIZEOF_INT128__)
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return U128{static_cast<std::uint64_t>(p >> 64), static_cast<std::uint64_t>(p)};
#else
    return multiply_wide_by_halves(a, b);
#endif
}

// (a x b) >> 62 for 2.62 numbers whose product stays below 2^126.
constexpr std::uint64_t multiply_q62(std::uint64_t a, std::uint64_t b) {
    const U128 p = multiply_wide(a, b);
    return (p.hi << 2) | (p.lo >> 62);
}

// x >> shift for a 128-bit x, shift 0..127.
U128 shift_right(U128 x, int shift) {
    if (shift >= 64) return U128{0, x.hi >> (shift - 64)};
    if (shift == 0) return x;
    return U128{x.hi >> shift, (x.lo >> shift) | (x.hi << (64 - shift))};
}

// 2^(r / 3145728) for 0 <= r < 3145728 in 2.62 fixed point is the product
// of two factors: 2^((r >> 12) / 768), itself two table factors, and e^t
// for the last 12 bits, t = (r & 4095) x ln 2 / 3145728 < 0.0009, whose
// Taylor series to t^5 leaves an error below 2^-62. Each factor depends on
// 10 or 12 bits of r only, so both are tabulated here, computed exactly as
// the product would compute them: the step costs one multiplication.
constexpr int PERIOD_FRACTION_BITS = 12;
constexpr int UPPER_FACTORS = 768;                         // r >> 12
constexpr int SERIES_FACTORS = 1 << PERIOD_FRACTION_BITS;  // r & 4095

constexpr std::uint64_t upper_factor(std::uint32_t upper) {
    return multiply_q62(POW2_48THS[upper >> 4], POW2_768THS[upper & 15]);
}

constexpr std::uint64_t series_factor(std::uint32_t low) {
    const std::uint64_t t = (std::uint64_t{low} * LN2_PER_PERIOD_UNIT_Q72) >> 10;
    std::uint64_t series = ONE_Q62;
    for (std::uint64_t k = 5; k >= 1; --k) series = ONE_Q62 + multiply_q62(t, series) / k;
    return series;
}

struct Pow2Factors {
    std::uint64_t upper[UPPER_FACTORS];
    std::uint64_t series[SERIES_FACTORS];
};

constexpr Pow2Factors make_pow2_factors() {
    Pow2Factors f{};
    for (int i = 0; i < UPPER_FACTORS; ++i) f.upper[i] = upper_factor(static_cast<std::uint32_t>(i));
    for (int i = 0; i < SERIES_FACTORS; ++i) f.series[i] = series_factor(static_cast<std::uint32_t>(i));
    return f;
}

constexpr Pow2Factors POW2_FACTORS = make_pow2_factors();

std::uint64_t pow2_fraction_q62(std::uint32_t r) {
    return multiply_q62(POW2_FACTORS.upper[r >> PERIOD_FRACTION_BITS],
                        POW2_FACTORS.series[r & (SERIES_FACTORS - 1)]);
}

// The Amiga-style clocks (MOD, XM, S3M) over 1, and over the usual rate.
constexpr std::uint64_t STEP_NUMERATORS[3] = {MOD_STEP_NUMERATOR, XM_STEP_NUMERATOR, SCREAM_STEP_NUMERATOR};
constexpr std::uint64_t STEP_NUMERATORS_AT_DEFAULT_RATE[3] = {MOD_STEP_NUMERATOR / DEFAULT_MIX_RATE,
                                                              XM_STEP_NUMERATOR / DEFAULT_MIX_RATE,
                                                              SCREAM_STEP_NUMERATOR / DEFAULT_MIX_RATE};

std::uint32_t cap_step(std::uint64_t step) { return step > MAX_STEP ? MAX_STEP : static_cast<std::uint32_t>(step); }

bool linear_step(std::int32_t output_period, std::int32_t mix_rate, std::uint32_t* step,
                 std::uint32_t* fraction = nullptr) {
    // 2^((4608 x 4096 - period) / (768 x 4096)) = 2^octaves x 2^(r / 3145728).
    const std::int64_t n = LINEAR_BASE_PERIOD - output_period;
    // octaves = floor(n / (3 x 2^20)) = floor(floor(n / 2^20) / 3): n needs
    // 33 bits, n >> 20 only 12, so no 64-bit division (a library call on
    // 32-bit targets) is needed.
    const std::int32_t megas = static_cast<std::int32_t>(n >> 20);  // arithmetic: floor
    std::int32_t octaves = megas / 3;
    if (megas % 3 < 0) octaves -= 1;
    const std::int64_t r = n - std::int64_t{octaves} * LINEAR_OCTAVE;  // 0 <= r < LINEAR_OCTAVE
    // 8363 x 4096 x 2^octaves x fraction / rate, the fraction carrying 62
    // fractional bits. Below 2^-40 the step is 0; above 2^20 it is capped.
    if (octaves < -40) {
        *step = 0;
        return true;
    }
    if (octaves > 20) {
        *step = MAX_STEP;
        return true;
    }
    const std::uint64_t power = pow2_fraction_q62(static_cast<std::uint32_t>(r));
    const U128 scaled = multiply_wide(LINEAR_BASE_HZ * 4096, power);
    if (fraction) {
        // The same quotient with STEP_FRACTION_BITS more bits: whole < 2^63.
        const int shift = 62 - STEP_FRACTION_BITS - octaves;
        const std::uint64_t fine = (shift >= 0 ? shift_right(scaled, shift) : U128{0, ~0ull}).lo /
                                   static_cast<std::uint64_t>(mix_rate);
        *fraction = static_cast<std::uint32_t>(fine & ((1u << STEP_FRACTION_BITS) - 1));
    }
    const U128 whole = shift_right(scaled, 62 - octaves);
    // whole < 2^26 x 2^63 x 2^20 / 2^62 = 2^47 fits in 64 bits; the nested
    // floor divisions equal one floor division by the product.
    *step = cap_step(mix_rate == DEFAULT_MIX_RATE ? whole.lo / DEFAULT_MIX_RATE
                                                  : whole.lo / static_cast<std::uint32_t>(mix_rate));
    if (*step == MAX_STEP && fraction) *fraction = 0;
    return true;
}

bool amiga_step(const ModulePlayer* player, std::int32_t output_period, std::int32_t mix_rate,
                std::uint32_t* step, std::uint32_t* fraction = nullptr) {
    if (output_period <= 0) return false;
    // 4 x clock / (period / 4096) x 4096 / rate, truncated: one exact
    // fraction, taken in two divisions as floor(floor(a / b) / c) =
    // floor(a / (b x c)): the rate's first, a constant at the usual rate,
    // then the period's, by 32 bits only.
    const int clock = scream_periods(player) ? 2 : player->module.kind == MODULE_MOD ? 0 : 1;
    const std::uint64_t per_rate = mix_rate == DEFAULT_MIX_RATE
                                       ? STEP_NUMERATORS_AT_DEFAULT_RATE[clock]
                                       : STEP_NUMERATORS[clock] / static_cast<std::uint32_t>(mix_rate);
    *step = cap_step(per_rate / static_cast<std::uint32_t>(output_period));
    if (fraction) {
        // The remainder of the one division by period x rate (< 2^62), as a
        // share of that divisor in STEP_FRACTION_BITS bits where its shift
        // cannot overflow.
        const std::uint64_t divisor = static_cast<std::uint64_t>(output_period) * static_cast<std::uint64_t>(mix_rate);
        const std::uint64_t rest = STEP_NUMERATORS[clock] % divisor;
        *fraction = divisor < (std::uint64_t{1} << (64 - STEP_FRACTION_BITS)) && *step != MAX_STEP
                        ? static_cast<std::uint32_t>((rest << STEP_FRACTION_BITS) / divisor)
                        : 0;
    }
    return true;
}

bool linear_periods(const ModulePlayer* player) {
    return (player->module.flags & FLAG_LINEAR_FREQUENCIES) != 0;
}

std::int32_t clamp_finetune(std::int32_t finetune) {
    return finetune < -128 ? -128 : (finetune > 127 ? 127 : finetune);
}

// The periods of the lowest octave's 12 keys (notes 0..11) at every
// finetune (-128..127, row finetune + 128), interpolated between the
// eighth-semitone steps of FINETUNE_PERIODS: four times the Amiga period,
// with 12 fractional bits. Note 12 o + k has the period of key k shifted
// right by o, exactly (every entry has at least 12 zero bits below).
constexpr int FINETUNE_COUNT = 256;
constexpr int FINETUNE_OFFSET = 128;

struct KeyPeriods {
    std::int32_t at[FINETUNE_COUNT][KEYS_PER_OCTAVE];
};

constexpr KeyPeriods make_key_periods() {
    KeyPeriods table{};
    for (int row = 0; row < FINETUNE_COUNT; ++row) {
        const int eighths = row / 16 - FINETUNE_OFFSET / 16;  // floor(finetune / 16)
        const int f = row % 16;                                // finetune & 15
        for (int key = 0; key < KEYS_PER_OCTAVE; ++key) {
            const int i = 8 + 8 * key + eighths;
            table.at[row][key] = (2 * ((16 - f) * FINETUNE_PERIODS[i] + f * FINETUNE_PERIODS[i + 1])) << 12;
        }
    }
    return table;
}

constexpr KeyPeriods KEY_PERIODS = make_key_periods();

// The key periods of a finetune already clamped to -128..127.
const std::int32_t* key_periods(std::int32_t finetune) { return KEY_PERIODS.at[finetune + FINETUNE_OFFSET]; }

// Key and octave of each note 0..118, so that a period needs no division.
struct NoteLayout {
    std::uint8_t key[HIGHEST_NOTE + 1];
    std::uint8_t octave[HIGHEST_NOTE + 1];
};

constexpr NoteLayout make_note_layout() {
    NoteLayout layout{};
    for (int note = 0; note <= HIGHEST_NOTE; ++note) {
        layout.key[note] = static_cast<std::uint8_t>(note % KEYS_PER_OCTAVE);
        layout.octave[note] = static_cast<std::uint8_t>(note / KEYS_PER_OCTAVE);
    }
    return layout;
}

constexpr NoteLayout NOTE_LAYOUT = make_note_layout();

std::int32_t amiga_period(std::int32_t note, std::int32_t finetune) {
    return key_periods(finetune)[NOTE_LAYOUT.key[note]] >> NOTE_LAYOUT.octave[note];
}

std::int32_t linear_period(std::int32_t note, std::int32_t finetune) {
    return (7680 - 64 * note) * 4096 - finetune * 2048;
}

// The limits of a channel's period: the highest and the lowest note at
// finetune 0.
constexpr std::int32_t LINEAR_PERIOD_RANGE[2] = {(7680 - 64 * HIGHEST_NOTE) * 4096, 7680 * 4096};
constexpr std::int32_t AMIGA_PERIOD_RANGE[2] = {
    KEY_PERIODS.at[FINETUNE_OFFSET][HIGHEST_NOTE % KEYS_PER_OCTAVE] >> (HIGHEST_NOTE / KEYS_PER_OCTAVE),
    KEY_PERIODS.at[FINETUNE_OFFSET][0]};

NearestNote nearest_amiga_note(std::int32_t period, std::int32_t finetune) {
    const std::int32_t* keys = key_periods(finetune);
    return nearest_octave_note(period, [keys](std::int32_t key) { return keys[key]; });
}

// ---------------------------------------------------------------- IT
// IT notes run from C-0 (0) to B-9 (119); a sample plays C-5 (60) at its
// C-5 speed, which the file keeps in 0..9999999 Hz.
constexpr int IT_HIGHEST_NOTE = 119;
constexpr std::int32_t IT_MAX_C5_SPEED = 9999999;
constexpr std::int32_t LINEAR_OCTAVE_UNITS = 768 * 4096;  // 3145728
// With linear periods, note n of a sample at 8363 Hz has the XM period of
// note n - 12: C-5 has period 4608, which plays at 8363 Hz.
constexpr std::int32_t IT_LINEAR_NOTE_0 = 8448;

std::int32_t clamp_c5_speed(std::int32_t hz) { return hz < 1 ? 1 : (hz > IT_MAX_C5_SPEED ? IT_MAX_C5_SPEED : hz); }

// x << shift for a 128-bit x, shift 0..63.
U128 shift_left(U128 x, int shift) {
    if (shift == 0) return x;
    return U128{(x.hi << shift) | (x.lo >> (64 - shift)), x.lo << shift};
}

bool at_most(U128 a, U128 b) { return a.hi < b.hi || (a.hi == b.hi && a.lo <= b.lo); }

// 3145728 x log2(hz / 8363), rounded down: the linear period units by which
// a sample of C-5 speed hz plays higher than one of 8363 Hz. Found by a
// binary search over the step's own power table, so that a note plays
// exactly at its speed and every build finds the same value.
std::int32_t linear_tuning(std::int32_t hz) {
    const std::uint64_t speed = static_cast<std::uint64_t>(clamp_c5_speed(hz));
    // The octave k: 8363 x 2^k <= speed < 8363 x 2^(k + 1), -14 < k < 11.
    int octave = 0;
    if (speed >= LINEAR_BASE_HZ) {
        while ((LINEAR_BASE_HZ << (octave + 1)) <= speed) ++octave;
    } else {
        while ((speed << -octave) < LINEAR_BASE_HZ) --octave;
    }
    // The smallest r with 8363 x 2^(r / 3145728) >= speed x 2^-k, compared
    // with 62 fractional bits: 8363 x pow2(r) >= speed x 2^(62 - k). Rounded
    // up, so that the truncated step of a speed equal to the mix rate is
    // exactly one sample per frame.
    const int shift = 62 - octave;  // 52..75
    const U128 bound = shift >= 64 ? U128{speed << (shift - 64), 0} : shift_left(U128{0, speed}, shift);
    // pow2(low) < target <= pow2(high), with pow2(3145728) standing for
    // the next octave's first value.
    std::int32_t low = -1, high = LINEAR_OCTAVE_UNITS;
    while (high - low > 1) {
        const std::int32_t mid = low + (high - low) / 2;
        const U128 value = multiply_wide(pow2_fraction_q62(static_cast<std::uint32_t>(mid)), LINEAR_BASE_HZ);
        if (at_most(bound, value)) {
            high = mid;
        } else {
            low = mid;
        }
    }
    return octave * LINEAR_OCTAVE_UNITS + high;
}

std::int32_t it_linear_period(std::int32_t note, std::int32_t hz) {
    return (IT_LINEAR_NOTE_0 - 64 * note) * 4096 - linear_tuning(hz);
}

// The Amiga period (Scream Tracker's units: 14317056 / period Hz) at which
// the note plays exactly at its pitch, c5 x 2^((note - 60) / 12) Hz: IT
// tunes notes by its own table of powers of two, not by Scream Tracker's
// rounded key periods, and slides the period from there.
constexpr int IT_C5_NOTE = 60;
constexpr std::uint64_t IT_AMIGA_C5_PERIOD_HZ = 4 * SCREAM_CLOCK * 4096;  // period x Hz, 12 fractional bits
constexpr int IT_PERIOD_GUARD_BITS = 16;

std::int32_t it_amiga_period(const ModulePlayer* player, std::int32_t note, std::int32_t hz) {
    const std::uint64_t c5_period =
        (IT_AMIGA_C5_PERIOD_HZ << IT_PERIOD_GUARD_BITS) / static_cast<std::uint64_t>(clamp_c5_speed(hz));
    const std::uint64_t period =
        scale_by_octaves(c5_period, -(note - IT_C5_NOTE) * 64 * 4096) >> IT_PERIOD_GUARD_BITS;
    const std::uint64_t low = static_cast<std::uint64_t>(player->rules.min_period);
    const std::uint64_t high = static_cast<std::uint64_t>(player->rules.max_period);
    return static_cast<std::int32_t>(period < low ? low : (period > high ? high : period));
}

}  // namespace

std::uint64_t scale_by_octaves(std::uint64_t value, std::int32_t units) {
    // value x 2^octaves x 2^(r / 3145728), 0 <= r < 3145728.
    std::int32_t octaves = units / LINEAR_OCTAVE_UNITS;
    std::int32_t r = units - octaves * LINEAR_OCTAVE_UNITS;
    if (r < 0) {
        r += LINEAR_OCTAVE_UNITS;
        octaves -= 1;
    }
    const U128 product = multiply_wide(value, pow2_fraction_q62(static_cast<std::uint32_t>(r)));
    const int shift = 62 - octaves;
    if (value == 0 || shift > 127) return 0;
    if (shift <= 0) return UINT64_MAX;
    const U128 whole = shift_right(product, shift);
    return whole.hi != 0 ? UINT64_MAX : whole.lo;
}

std::int32_t shift_period_pitch(const ModulePlayer* player, std::int32_t period, std::int32_t units) {
    if (!player || units == 0) return period;
    if (!it_amiga_periods(player)) {
        const std::int64_t shifted = std::int64_t{period} - units;
        return shifted < INT32_MIN ? INT32_MIN : (shifted > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(shifted));
    }
    if (period <= 0) return period;
    const std::uint64_t scaled = scale_by_octaves(static_cast<std::uint64_t>(period), -units);
    if (scaled > static_cast<std::uint64_t>(INT32_MAX)) return INT32_MAX;
    return scaled == 0 ? 1 : static_cast<std::int32_t>(scaled);
}

std::int32_t sample_tuning(const ModulePlayer* player, const Sample* sample) {
    if (!player || !sample) return 0;
    return middle_c_periods(player) || it_periods(player) ? sample->middle_c_hz : sample->finetune;
}

std::int32_t note_period(const ModulePlayer* player, std::int32_t note, std::int32_t finetune) {
    if (!player) return 0;
    if (note < 0) note = 0;
    if (it_periods(player)) {
        if (note > IT_HIGHEST_NOTE) note = IT_HIGHEST_NOTE;
        return it_linear_periods(player) ? it_linear_period(note, finetune) : it_amiga_period(player, note, finetune);
    }
    if (note > HIGHEST_NOTE) note = HIGHEST_NOTE;
    if (middle_c_periods(player)) {
        const NoteTuning model = player->rules.tuning;
        return scream_note_period(model, scream_key_period(model, NOTE_LAYOUT.key[note], clamp_middle_c(finetune)) >>
                                             NOTE_LAYOUT.octave[note]);
    }
    // The finetune comes from a signed byte; the clamp keeps the table index
    // inside FINETUNE_PERIODS whatever a caller passes.
    finetune = clamp_finetune(finetune);
    if (linear_periods(player)) return linear_period(note, finetune);
    return amiga_period(note, finetune);
}

std::int32_t lowest_period(const ModulePlayer* player) {
    if (!player) return 0;
    if (middle_c_periods(player) || it_periods(player)) return player->rules.min_period;
    return linear_periods(player) ? LINEAR_PERIOD_RANGE[0] : AMIGA_PERIOD_RANGE[0];
}

std::int32_t highest_period(const ModulePlayer* player) {
    if (!player) return 0;
    if (middle_c_periods(player) || it_periods(player)) return player->rules.max_period;
    return linear_periods(player) ? LINEAR_PERIOD_RANGE[1] : AMIGA_PERIOD_RANGE[1];
}

std::int32_t nearest_note(const ModulePlayer* player, std::int32_t period, std::int32_t finetune) {
    if (!player) return 0;
    // IT has no glissando; its notes are not looked up by period.
    if (it_periods(player)) return 0;
    if (middle_c_periods(player)) return nearest_scream_note(player->rules.tuning, period, finetune).note;
    finetune = clamp_finetune(finetune);
    if (linear_periods(player)) {
        const std::int64_t v = std::int64_t{7680} * 4096 - std::int64_t{finetune} * 2048 - period + 131072;
        return static_cast<std::int32_t>(v / 262144);
    }
    return nearest_amiga_note(period, finetune).note;
}

std::int32_t nearest_note_period(const ModulePlayer* player, std::int32_t period, std::int32_t finetune) {
    if (!player) return 0;
    if (it_periods(player)) return period;
    if (middle_c_periods(player)) return nearest_scream_note(player->rules.tuning, period, finetune).period;
    if (linear_periods(player)) return note_period(player, nearest_note(player, period, finetune), finetune);
    return nearest_amiga_note(period, clamp_finetune(finetune)).period;
}

bool notes_are_their_own_nearest(const ModulePlayer* player) {
    return player && !middle_c_periods(player) && !it_periods(player);
}

bool period_step_fine(const ModulePlayer* player, std::int32_t output_period, std::int32_t mix_rate,
                      std::uint32_t* step, std::uint32_t* fraction) {
    if (!player || !step || !fraction || mix_rate <= 0) return false;
    if (it_linear_periods(player) || (linear_periods(player) && !scream_periods(player)))
        return linear_step(output_period, mix_rate, step, fraction);
    return amiga_step(player, output_period, mix_rate, step, fraction);
}

std::int32_t nearest_note_period(const ModulePlayer* player, std::int32_t period, std::int32_t finetune,
                                 NoteRange* range) {
    if (!player || !range) return 0;
    const bool scream = middle_c_periods(player);
    if (!scream && (linear_periods(player) || it_periods(player))) return nearest_note_period(player, period, finetune);
    const std::int32_t tuning = scream ? clamp_middle_c(finetune) : clamp_finetune(finetune);
    if (tuning == range->finetune && period >= range->low && period < range->high) return range->period;
    const NearestNote nearest =
        scream ? nearest_scream_note(player->rules.tuning, period, tuning) : nearest_amiga_note(period, tuning);
    // Between two notes the period rounds to the nearer one, to the higher
    // note (the smaller period) on a tie: note n takes the periods p with
    // p(n + 1) + p(n) < 2 p <= p(n) + p(n - 1).
    // Scream Tracker's notes are told apart by their periods before the
    // whole units are kept, as the lookup tells them.
    const std::int32_t n = nearest.note;
    const auto search_period = [&](std::int32_t note) {
        return scream ? scream_key_period(player->rules.tuning, NOTE_LAYOUT.key[note], tuning) >> NOTE_LAYOUT.octave[note]
                      : amiga_period(note, tuning);
    };
    const std::int32_t here = search_period(n);
    const auto midpoint = [&](std::int32_t other) {
        return static_cast<std::int32_t>((std::int64_t{here} + search_period(other)) / 2);
    };
    range->low = n == HIGHEST_NOTE ? INT32_MIN : midpoint(n + 1) + 1;
    range->high = n == 0 ? INT32_MAX : midpoint(n - 1) + 1;
    range->finetune = tuning;
    range->period = nearest.period;
    return nearest.period;
}

bool period_step(const ModulePlayer* player, std::int32_t output_period, std::int32_t mix_rate,
                 std::uint32_t* step) {
    if (!player || !step || mix_rate <= 0) return false;
    if (it_linear_periods(player) || (linear_periods(player) && !scream_periods(player)))
        return linear_step(output_period, mix_rate, step);
    return amiga_step(player, output_period, mix_rate, step);
}

}  // namespace trk
