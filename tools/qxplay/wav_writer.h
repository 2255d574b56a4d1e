// Writes PCM as a canonical RIFF WAV file, or raw, into a stream that the
// caller opened (and closes).
#ifndef QX_TOOLS_WAV_WRITER_H
#define QX_TOOLS_WAV_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>

// RIFF sizes are 32-bit: the 36 bytes of the header before the data, the
// data and a pad byte must fit.
inline constexpr std::uint64_t WAV_MAX_DATA_BYTES = 0xFFFFFFFFull - 36 - 1;

class WavWriter {
public:
    enum class Written { ALL, FULL, FAILED };

    // raw: bare PCM, no header (for a pipe). max_data_bytes: where the WAV
    // stops taking data (tests set a small one).
    WavWriter(std::FILE* file, bool raw, unsigned channels, unsigned bits, unsigned rate,
              std::uint64_t max_data_bytes = WAV_MAX_DATA_BYTES);

    // Writes a placeholder header, so that even a file cut short by a crash
    // reads as a WAV (of no data).
    bool start();
    // Appends PCM. FULL when only the whole frames that fit below the size
    // limit were taken (the rest is dropped); FAILED on a write error.
    Written write(const void* data, std::uint32_t bytes);
    // Pads the data to an even size and writes the final header.
    bool finish();

    std::uint64_t data_bytes() const { return data_bytes_; }
    const std::string& error() const { return error_; }

private:
    bool write_header(std::uint32_t data_bytes);
    bool put(const void* data, std::size_t bytes);

    std::FILE* file_;
    bool raw_;
    unsigned channels_, bits_, rate_;
    std::uint64_t max_data_bytes_;
    std::uint64_t data_bytes_ = 0;
    std::string error_;
};

#endif
