// The "Vetra" container reader: a stack of open records over a FileObject,
// itself a FileObject whose bytes are the data of the record on top.
#ifndef QX_AUQ_CONTAINER_RECORD_FILE_H
#define QX_AUQ_CONTAINER_RECORD_FILE_H

#include <cstdint>

#include "container/file_object.h"
#include "container/sound_info.h"

namespace auq {

inline constexpr std::uint32_t CONTAINER_HEADER_BYTES = 64;
inline constexpr std::uint32_t CONTAINER_FILE_TYPE = 0x03000100;
inline constexpr std::uint32_t RECORD_HEADER_BYTES = 16;
inline constexpr std::uint32_t IMAGE_INFO_BYTES = 68;
// The most records that open crosses on its way to "Stream  " (before
// "Header  ", inside it and after it): a real file has a handful. More, and
// the file is refused, so that an open costs little whatever the file's
// length.
inline constexpr std::uint32_t MAX_OPEN_RECORDS = 4096;

// header_flags bits: which header records the open file provided.
inline constexpr std::uint32_t HAVE_FILE_HEADER = 0x01;
inline constexpr std::uint32_t HAVE_PREVIEW_INFO = 0x02;  // read whole
inline constexpr std::uint32_t HAVE_IMAGE_INFO = 0x04;    // read whole
inline constexpr std::uint32_t HAVE_SOUND_INFO = 0x08;    // read whole
inline constexpr std::uint32_t HAVE_COPYRIGHT = 0x10;
inline constexpr std::uint32_t HAVE_DESCRIPTION = 0x20;

// An eight-byte record tag, compared byte for byte: "Header  ", "SoundStm".
struct RecordTag {
    char bytes[8];
    bool operator==(const RecordTag& other) const;
    bool operator!=(const RecordTag& other) const { return !(*this == other); }
};
// Builds a tag from an eight-character literal; shorter ones are space-padded.
RecordTag record_tag(const char* text);

// The records of the sound stream, one block each.
inline constexpr RecordTag SOUND_STREAM_TAG = {{'S', 'o', 'u', 'n', 'd', 'S', 't', 'm'}};

// One open record.
struct RecordNode {
    RecordTag tag;
    std::uint64_t declared_length;  // the length field as stored
    RecordNode* parent;             // null for the root
    std::uint32_t data_start;       // absolute source offset of the first data byte
    std::uint32_t data_end;         // absolute source offset just after the data
};

// A NUL-terminated text on the process heap, owned.
class HeapText {
public:
    HeapText() = default;
    ~HeapText();
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;

    // Replaces the text with a copy of length bytes (false and empty when
    // memory runs out).
    bool assign(const char* text, std::uint32_t length);
    void clear();
    const char* c_str() const { return text_ ? text_ : ""; }
    std::uint32_t length() const { return length_; }

private:
    char* text_ = nullptr;
    std::uint32_t length_ = 0;
};

// Why open refused a file, for a caller that tells a user: one short
// sentence, written only when the caller passes a record. No allocation.
inline constexpr int OPEN_REFUSAL_BYTES = 160;
struct OpenRefusal {
    char reason[OPEN_REFUSAL_BYTES];  // empty: no reason known
};

// How descend_within ended.
enum class Descent {
    ENTERED,  // a matching record was entered
    NONE,     // the current record holds no further (matching) record
    PAUSED,   // the allowance of records ran out first
    FAILED,   // the source gave fewer bytes of a record header than it holds
};

class RecordFile final : public FileObject {
public:
    RecordFile() = default;
    ~RecordFile() override;
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Checks the file header at the source's position, reads the header
    // records and enters "Stream  ". True when the file is a container with
    // the header records a player needs; the reader then stands at the first
    // record inside "Stream  ". False also when the way there crosses more
    // than MAX_OPEN_RECORDS records. A failed open leaves its nodes for
    // close. With a refusal record, a false result leaves the reason there.
    bool open(FileObject* source, OpenRefusal* refusal = nullptr);
    // Drops every open record, the root included.
    void close();
    // Enters the next record of the current one whose tag is wanted (any
    // tag for null), skipping the others. False when the current record
    // holds no further (matching) record.
    bool descend(const RecordTag* wanted) { return descend_within(wanted, nullptr) == Descent::ENTERED; }
    // As descend, reading at most *records_left record headers (the one
    // entered included; null for no limit) and counting them off. PAUSED
    // when the allowance ran out: the reader stands at the next record's
    // header and a later call goes on from there.
    Descent descend_within(const RecordTag* wanted, std::uint32_t* records_left);
    bool descend(const char* wanted_tag) {
        const RecordTag tag = record_tag(wanted_tag);
        return descend(&tag);
    }
    bool descend_any() { return descend(static_cast<const RecordTag*>(nullptr)); }
    // Leaves the current record, positioning the source just after its data.
    // Does nothing at the root.
    void ascend();

    // The record on top of the stack (the root when none is entered); null
    // when closed.
    const RecordNode* current() const { return current_; }

    // Relative to the current record's data.
    std::uint32_t read(void* destination, std::uint32_t byte_count) override;
    std::uint32_t length() override;
    std::uint32_t position() override;
    void seek(std::uint32_t position) override;

    std::uint32_t header_flags() const { return header_flags_; }
    const FileHeaderRecord& file_header() const { return file_header_; }
    const std::uint8_t* preview_info() const { return preview_info_; }
    const std::uint8_t* image_info() const { return image_info_; }
    const SoundInfoRecord& sound_info() const { return sound_info_; }
    const HeapText& copyright_text() const { return copyright_text_; }
    const HeapText& description_text() const { return description_text_; }

    // True once the source stood elsewhere than the reader left it (a seek
    // that did not take): reads then give nothing and descents fail.
    // Cleared by open.
    bool source_failed() const { return source_failed_; }

private:
    bool read_text(HeapText& text);
    // descend, counting the records read against what open may cross.
    bool descend_counted(const RecordTag* wanted, std::uint32_t* records_left);
    void seek_source(std::uint32_t position);
    bool source_stands_at(std::uint32_t at);

    FileObject* source_ = nullptr;
    bool source_failed_ = false;
    bool seek_unchecked_ = false;  // no look at the position since the last seek
    std::uint32_t seek_target_ = 0;
    RecordNode* current_ = nullptr;
    RecordNode* spare_node_ = nullptr;  // the last node left, kept for the next descend
    std::uint32_t header_flags_ = 0;
    FileHeaderRecord file_header_ = {};
    std::uint8_t preview_info_[IMAGE_INFO_BYTES] = {};
    std::uint8_t image_info_[IMAGE_INFO_BYTES] = {};
    SoundInfoRecord sound_info_ = {};
    HeapText copyright_text_;
    HeapText description_text_;
};

}  // namespace auq

#endif
