/*
 * Streams PCM into the caller's file while counting bytes, since a WAV header states sizes known
 * only at the end. start() writes a header for zero data, write() appends up to the limit, and
 * finish() seeks back to overwrite that header. Raw mode skips header, limit, padding and seek.
 */
#include "wav_writer.h"

#include <cstring>

#include "container/little_endian.h"
#include "platform/tool_io.h"

WavWriter::WavWriter(std::FILE* file, bool raw, unsigned channels, unsigned bits, unsigned rate,
                     std::uint64_t max_data_bytes)
    : file_(file), raw_(raw), channels_(channels), bits_(bits), rate_(rate) {
    const std::uint64_t frame = channels * (bits / 8u);
    // Rounds down to whole frames: 10 with 4-byte frames becomes 8. A zero frame would divide by
    // zero, so it gives 0.
    max_data_bytes_ = frame ? max_data_bytes / frame * frame : 0;
}

bool WavWriter::put(const void* data, std::size_t bytes) {
    if (bytes && std::fwrite(data, 1, bytes, file_) != bytes) {
        error_ = platform::last_error_text();
        return false;
    }
    return true;
}

bool WavWriter::start() { return raw_ || write_header(0); }

bool WavWriter::write_header(std::uint32_t data_bytes) {
    unsigned char h[44];
    const unsigned block_align = channels_ * (bits_ / 8);
    std::memcpy(h, "RIFF", 4);
    // The RIFF length counts the pad byte after odd data, the data length not.
    auq::store_u32le(h + 4, 36 + data_bytes + (data_bytes & 1u));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    auq::store_u32le(h + 16, 16);
    auq::store_u16le(h + 20, 1);  // PCM
    auq::store_u16le(h + 22, channels_);
    auq::store_u32le(h + 24, rate_);
    auq::store_u32le(h + 28, rate_ * block_align);
    auq::store_u16le(h + 32, block_align);
    auq::store_u16le(h + 34, bits_);
    std::memcpy(h + 36, "data", 4);
    auq::store_u32le(h + 40, data_bytes);
    return put(h, sizeof h);
}

WavWriter::Written WavWriter::write(const void* data, std::uint32_t bytes) {
    std::uint64_t take = bytes;
    // Reaching the limit exactly still returns ALL; the next non-empty write takes 0 bytes and
    // returns FULL.
    const bool full = !raw_ && data_bytes_ + take > max_data_bytes_;
    if (full) take = max_data_bytes_ - data_bytes_;
    if (!put(data, static_cast<std::size_t>(take))) return Written::FAILED;
    data_bytes_ += take;
    return full ? Written::FULL : Written::ALL;
}

bool WavWriter::finish() {
    bool ok = true;
    if (!raw_) {
        const unsigned char pad = 0;
        // The pad must precede the seek, while the position is still after the data; data_bytes_
        // leaves it out.
        ok = (!(data_bytes_ & 1) || put(&pad, 1)) && std::fseek(file_, 0, SEEK_SET) == 0 &&
             write_header(static_cast<std::uint32_t>(data_bytes_));
    }
    if (ok && std::fflush(file_) != 0) ok = false;
    // put() keeps its own error text; this covers fseek and fflush.
    if (!ok && error_.empty()) error_ = platform::last_error_text();
    return ok;
}
