// The constant tables of the transforms. Filled once by build_cosine_tables
// (from library_startup) and read-only afterwards, so that no cosine is ever
// computed while decoding. All zero before start-up.
#ifndef QX_AUQ_KERNELS_COSINE_TABLES_H
#define QX_AUQ_KERNELS_COSINE_TABLES_H

namespace auq {

// Largest table index: table 11 serves the odd half of a 4096-point transform.
inline constexpr int COSINE_TABLE_COUNT = 11;

// cosine_tables[i] for i = 1..11 points at 2^i floats: entry k is
// cos((2k+1)·π / (4·2^i)). Table i serves the odd half of a transform of
// length 2^(i+1). Entry 0 is null. Tables 2..11 are 16-byte aligned.
extern float* const cosine_tables[COSINE_TABLE_COUNT + 1];

extern double COS_QUARTER_PI;      // cos(π/4)
extern double TWO_COS_QUARTER_PI;  // 2·cos(π/4)

// Row r, column c: the contribution of input r to output c of the 4-point
// forward transform, cos((2r+1)·c·π/8), column 0 halved. Row-major.
alignas(16) extern float DCT4_MATRIX[16];
// Row r, column c: the contribution of input r to output c of the 4-point
// inverse transform, cos(r·(2c+1)·π/8). Row-major.
alignas(16) extern float IDCT4_MATRIX[16];

void build_cosine_tables();

}  // namespace auq

#endif
