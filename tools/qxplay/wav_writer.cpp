#include "wav_writer.h"

#include <cerrno>
#include <cstring>

#include "platform/host.h"

namespace {

// RIFF sizes are 32-bit; the header takes 36 bytes of the RIFF length.
constexpr std::uint64_t MAX_DATA_BYTES = 0xFFFFFFFFull - 36;

void put_u16(unsigned char* p, unsigned v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put_u32(unsigned char* p, std::uint32_t v) {
    put_u16(p, v & 0xFFFF);
    put_u16(p + 2, v >> 16);
}

}  // namespace

WavWriter::~WavWriter() {
    if (file_ && !to_stdout_) std::fclose(file_);
}

bool WavWriter::open(const std::string& path, bool raw, unsigned channels, unsigned bits, unsigned rate) {
    raw_ = raw;
    channels_ = channels;
    bits_ = bits;
    rate_ = rate;
    if (path == "-") {
        platform::set_stdout_binary();
        file_ = stdout;
        to_stdout_ = true;
    } else {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) {
            error_ = std::strerror(errno);
            return false;
        }
    }
    return raw_ || write_header(0);
}

bool WavWriter::write_header(std::uint32_t data_bytes) {
    unsigned char h[44];
    const unsigned block_align = channels_ * (bits_ / 8);
    std::memcpy(h, "RIFF", 4);
    put_u32(h + 4, 36 + data_bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);  // PCM
    put_u16(h + 22, channels_);
    put_u32(h + 24, rate_);
    put_u32(h + 28, rate_ * block_align);
    put_u16(h + 32, block_align);
    put_u16(h + 34, bits_);
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, data_bytes);
    if (std::fwrite(h, 1, sizeof h, file_) != sizeof h) {
        error_ = std::strerror(errno);
        return false;
    }
    return true;
}

bool WavWriter::write(const void* data, std::uint32_t bytes) {
    if (!raw_ && data_bytes_ + bytes > MAX_DATA_BYTES) {
        error_ = "the sound exceeds the 4 GiB size limit of a WAV file (use --max-seconds)";
        return false;
    }
    if (bytes && std::fwrite(data, 1, bytes, file_) != bytes) {
        error_ = std::strerror(errno);
        return false;
    }
    data_bytes_ += bytes;
    return true;
}

bool WavWriter::finish() {
    if (!file_) return false;
    bool ok = true;
    if (!raw_) {
        // An odd data size is padded to keep the RIFF chunks word-aligned.
        if (data_bytes_ & 1) ok = std::fputc(0, file_) != EOF;
        ok = ok && std::fseek(file_, 0, SEEK_SET) == 0 &&
             write_header(static_cast<std::uint32_t>(data_bytes_));
        if (ok && (data_bytes_ & 1)) {
            // The RIFF length counts the pad byte, the data length does not.
            unsigned char riff[4];
            put_u32(riff, static_cast<std::uint32_t>(36 + data_bytes_ + 1));
            ok = std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(riff, 1, 4, file_) == 4;
        }
    }
    if (std::fflush(file_) != 0) ok = false;
    if (!to_stdout_ && std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
    if (!ok && error_.empty()) error_ = std::strerror(errno);
    return ok;
}
