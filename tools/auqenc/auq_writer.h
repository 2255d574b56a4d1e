// Writes "Vetra" containers: the 64-byte file header and a tree of tagged
// records. RecordWriter builds any record tree (tests use it for damaged
// files too); write_auq_file lays out a complete AUQ file.
#ifndef QX_AUQENC_AUQ_WRITER_H
#define QX_AUQENC_AUQ_WRITER_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "container/file_object.h"
#include "container/sound_info.h"

namespace auqenc {

using Bytes = std::vector<std::uint8_t>;

// The length field that means "to the end of the enclosing record".
inline constexpr std::uint64_t LENGTH_TO_PARENT_END = ~0ull;

class RecordWriter {
public:
    // Starts with the 64-byte container header (magic and file type).
    RecordWriter();

    // Opens a record whose length is filled in by end_record (or left as
    // given with a fixed length_field, e.g. LENGTH_TO_PARENT_END).
    void begin_record(const char* tag);
    void begin_record(const char* tag, std::uint64_t length_field);
    void end_record();
    // A whole record with the given data.
    void add_record(const char* tag, const Bytes& data);
    void add_record(const char* tag, const Bytes& data, std::uint64_t length_field);
    void add_bytes(const Bytes& data) { out_.insert(out_.end(), data.begin(), data.end()); }

    const Bytes& bytes() const { return out_; }
    Bytes& bytes() { return out_; }

private:
    struct Open {
        std::size_t header_at;
        bool fixed;
    };
    Bytes out_;
    std::vector<Open> open_;
};

// Text records: single-byte text as it is (the caller has it in the ANSI
// code page), or UTF-16 little-endian after the bytes FF FE, converted
// from the UTF-8 text given (bytes that are not UTF-8 count as Latin-1).
enum class TextEncoding { ANSI, UTF16 };
Bytes text_record_data(const std::string& text, TextEncoding encoding);

struct EncodedBlock {
    auq::StreamBlockHeader header;
    Bytes payload;
};

struct AuqFileLayout {
    std::uint32_t file_version = 0x00020000;
    auq::SoundInfoRecord sound_info = {};
    std::string copyright;  // no record when empty
    std::string description;
    TextEncoding text_encoding = TextEncoding::ANSI;
};

// A complete AUQ file: the container header, "Header  " ("FileHdr ",
// "SoundInf", the texts) and "Stream  " with one "SoundStm" per block.
Bytes write_auq_file(const AuqFileLayout& layout, const std::vector<EncodedBlock>& blocks);

// The 8 header bytes of a "SoundStm" record.
Bytes stream_block_header_bytes(const auq::StreamBlockHeader& header);

// Offsets past which the container's 32-bit reader cannot address a file.
inline constexpr std::uint64_t MAX_AUQ_FILE_BYTES = 0xFFFFFFFFull;

// Writes the file that write_auq_file lays out, byte for byte, one block
// at a time into a stream. On a stream that cannot seek back (a pipe) the
// "Stream  " record's length is the value that means "to the end of the
// file", and a total_samples that the layout got wrong stays so.
class AuqStreamWriter {
public:
    // Writes the container header, the "Header  " record and the start of
    // "Stream  ". False with the system's reason.
    bool begin(std::FILE* out, const AuqFileLayout& layout, bool seekable, std::string& error);
    // Appends one "SoundStm" record. False when writing fails or the file
    // would outgrow MAX_AUQ_FILE_BYTES.
    bool put_block(const EncodedBlock& block, std::string& error);
    // Fills in the stream's length and, when total_frames differs from the
    // layout's total_samples, that too.
    bool finish(std::uint32_t total_frames, std::string& error);
    std::uint64_t bytes_written() const { return bytes_; }

private:
    bool put(const void* data, std::size_t size, std::string& error);
    bool patch(std::uint64_t at, const Bytes& data, std::string& error);

    std::FILE* out_ = nullptr;
    bool seekable_ = false;
    std::uint64_t bytes_ = 0;
    std::uint64_t stream_start_ = 0;      // first byte of the "Stream  " record's data
    std::uint64_t total_samples_at_ = 0;  // offset of SoundInf's total_samples
    std::uint32_t announced_frames_ = 0;
};

}  // namespace auqenc

#endif
