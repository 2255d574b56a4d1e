// Writes PCM as a canonical RIFF WAV file, or raw to standard output.
#ifndef QX_TOOLS_WAV_WRITER_H
#define QX_TOOLS_WAV_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // path "-" with raw = true writes bare PCM to standard output.
    bool open(const std::string& path, bool raw, unsigned channels, unsigned bits, unsigned rate);
    bool write(const void* data, std::uint32_t bytes);
    // Completes the header's sizes and closes the file.
    bool finish();
    const std::string& error() const { return error_; }

private:
    bool write_header(std::uint32_t data_bytes);

    std::FILE* file_ = nullptr;
    bool raw_ = false;
    bool to_stdout_ = false;
    unsigned channels_ = 0, bits_ = 0, rate_ = 0;
    std::uint64_t data_bytes_ = 0;
    std::string error_;
};

#endif
