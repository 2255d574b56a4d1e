#include "kernels/cosine_tables.h"

#include <cmath>

namespace auq {

namespace {

// Table i at offset 2^i: the offsets stay multiples of 4 from table 2 on,
// so the SSE kernels can load four cosines at a time from aligned memory.
alignas(16) float table_storage[2 << COSINE_TABLE_COUNT];

// π to the precision of the x87's 64-bit mantissa; long double keeps it
// where the compiler offers extended precision.
constexpr long double PI = 3.141592653589793238462643383279502884L;

}  // namespace

float* const cosine_tables[COSINE_TABLE_COUNT + 1] = {
    nullptr,
    table_storage + (1 << 1),  table_storage + (1 << 2),  table_storage + (1 << 3),
    table_storage + (1 << 4),  table_storage + (1 << 5),  table_storage + (1 << 6),
    table_storage + (1 << 7),  table_storage + (1 << 8),  table_storage + (1 << 9),
    table_storage + (1 << 10), table_storage + (1 << 11)};

double COS_QUARTER_PI = 0.0;
double TWO_COS_QUARTER_PI = 0.0;
alignas(16) float DCT4_MATRIX[16];
alignas(16) float IDCT4_MATRIX[16];

void build_cosine_tables() {
    const long double quarter = std::cos(PI * 0.25L);
    COS_QUARTER_PI = static_cast<double>(quarter);
    TWO_COS_QUARTER_PI = static_cast<double>(2.0L * quarter);

    for (int i = 1; i <= COSINE_TABLE_COUNT; ++i) {
        const int length = 1 << i;
        const long double d = PI / (4.0L * length);
        long double angle = d;
        float* table = cosine_tables[i];
        for (int k = 0; k < length; ++k) {
            table[k] = static_cast<float>(std::cos(angle));
            angle += 2.0L * d;
        }
    }

    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const long double forward = std::cos((2 * r + 1) * c * PI / 8.0L);
            DCT4_MATRIX[r * 4 + c] = static_cast<float>(c == 0 ? forward * 0.5L : forward);
            IDCT4_MATRIX[r * 4 + c] = static_cast<float>(std::cos(r * (2 * c + 1) * PI / 8.0L));
        }
    }
}

}  // namespace auq
