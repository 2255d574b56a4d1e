/*
 * Walks nested tagged records over one FileObject and presents the innermost entered record as a
 * bounded file of its own. current_ heads a chain of nodes linked by parent up to a root that
 * spans the source after the container header. A descent reads a header where the source stands
 * and pushes a node; ascend moves the source to that node's data_end and pops it. The source's
 * position is the one shared cursor, so moving the source from outside between calls would
 * misplace the next header. open uses this machinery to collect the file's information records
 * and, on success, leaves "Stream  " as the current record.
 */
#include "container/record_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "container/little_endian.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace auq {

namespace {

// No operation shows the texts; past this size a text record is kept only
// in part, so that a crafted record cannot make open allocate its whole
// length (twice, with the conversion).
constexpr std::uint32_t MAX_TEXT_BYTES = 0x100000;  // 1 MiB

// The signature holds zero bytes, so it is compared with memcmp over its full size and not as a
// string.
const std::uint8_t CONTAINER_MAGIC[8] = {'V', 'e', 't', 'r', 'a', 0x1A, 0x00, 0x00};

// Writes the reason (printf-style) when there is a record for it; false,
// for `return refuse(...)`.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
bool refuse(OpenRefusal* refusal, const char* format, ...) {
    if (!refusal) return false;
    std::va_list arguments;
    va_start(arguments, format);
    // vsnprintf cuts a long reason to the buffer and still terminates it.
    std::vsnprintf(refusal->reason, OPEN_REFUSAL_BYTES, format, arguments);
    va_end(arguments);
    return false;
}

// Why a descent on the way to the sound stream did not enter `tag`.
bool refuse_descent(OpenRefusal* refusal, Descent descent, const char* tag, const char* holder) {
    // PAUSED and FAILED say nothing about whether the record exists, so they are told apart before
    // the last line claims that the holder lacks it.
    if (descent == Descent::PAUSED)
        return refuse(refusal, "more than %u records come before the \"%s\" record", MAX_OPEN_RECORDS, tag);
    if (descent == Descent::FAILED) return refuse(refusal, "a record header before \"%s\" cannot be read", tag);
    return refuse(refusal, "%s holds no \"%s\" record", holder, tag);
}

}  // namespace

// Padding counts as part of the tag, so both sides must be space-filled; record_tag sees to that
// for literals.
bool RecordTag::operator==(const RecordTag& other) const { return std::memcmp(bytes, other.bytes, 8) == 0; }

// Short text is padded with spaces ("Stream" and "Stream  " give the same tag), text past eight
// characters is cut, and null gives eight spaces. The result has no terminator.
RecordTag record_tag(const char* text) {
    RecordTag tag;
    std::memset(tag.bytes, ' ', sizeof tag.bytes);
    for (int i = 0; i < 8 && text && text[i]; ++i) tag.bytes[i] = text[i];
    return tag;
}

HeapText::~HeapText() { clear(); }

void HeapText::clear() {
    platform::heap_free(text_);
    // A second clear, such as the destructor's, must not find the freed pointer again.
    text_ = nullptr;
    length_ = 0;
}

// The old text is freed first, so text must not point into this object's own buffer, and a failed
// assign leaves the object empty.
bool HeapText::assign(const char* text, std::uint32_t length) {
    clear();
    if (length == 0xFFFFFFFFu) return false;  // length + 1 would wrap where size_t has 32 bits
    // The extra zeroed byte is the terminator; a text of length 0 still gets a buffer holding just
    // that byte.
    auto* copy = static_cast<char*>(platform::heap_alloc_zeroed(static_cast<std::size_t>(length) + 1));
    if (!copy) return false;
    if (length > 0) std::memcpy(copy, text, length);
    text_ = copy;
    length_ = length;
    return true;
}

RecordFile::~RecordFile() {
    close();
    // close frees the chain alone; the spare node is outside it.
    delete spare_node_;
}

// Frees from the innermost record outwards, reading parent before its node goes. The source is
// neither closed nor deleted.
void RecordFile::close() {
    while (current_) {
        RecordNode* parent = current_->parent;
        delete current_;
        current_ = parent;
    }
}

// Only notes the target; the check waits for source_stands_at. After several seeks in a row, just
// the last target is compared.
void RecordFile::seek_source(std::uint32_t position) {
    source_->seek(position);
    seek_target_ = position;
    seek_unchecked_ = true;
}

bool RecordFile::source_stands_at(std::uint32_t at) {
    // Records are found by where the source stands: after a seek that did
    // not take, nothing read would be what it seems. The next look at the
    // position after a seek tells.
    if (seek_unchecked_) {
        seek_unchecked_ = false;
        // The failure is sticky: reads answer 0 from here on, even after a later seek that works,
        // until open clears the flag.
        if (at != seek_target_) source_failed_ = true;
    }
    return !source_failed_;
}

std::uint32_t RecordFile::read(void* destination, std::uint32_t byte_count) {
    if (!source_ || !current_) return 0;
    const std::uint32_t at = source_->position();
    if (!source_stands_at(at) || at >= current_->data_end) return 0;
    // Keeps a read inside the record: with data_end 500 and the source at 490, a request for 32
    // bytes is cut to 10.
    const std::uint32_t available = current_->data_end - at;
    return source_->read(destination, byte_count < available ? byte_count : available);
}

// The usable length, after cutting to the parent's end, which can be less than declared_length.
std::uint32_t RecordFile::length() {
    if (!source_ || !current_) return 0;
    return current_->data_end - current_->data_start;
}

std::uint32_t RecordFile::position() {
    if (!source_ || !current_) return 0;
    const std::uint32_t at = source_->position();
    // A source standing before the data gives 0 instead of a wrapped, huge offset.
    return at > current_->data_start ? at - current_->data_start : 0;
}

void RecordFile::seek(std::uint32_t position) {
    if (!source_ || !current_) return;
    // Summed in 64 bits: with data_start 100, position 0xFFFFFFF0 would wrap to 0x54, before the
    // record, but here it exceeds data_end and stops there.
    const std::uint64_t target = static_cast<std::uint64_t>(position) + current_->data_start;
    seek_source(target < current_->data_end ? static_cast<std::uint32_t>(target) : current_->data_end);
}

// Searches the current record's children from where the source stands, which must be a record
// header: right after a descent or an ascend. A null wanted enters the first child found. Records
// skipped on the way are not revisited.
Descent RecordFile::descend_within(const RecordTag* wanted, std::uint32_t* records_left) {
    if (!source_ || !current_) return Descent::NONE;
    for (;;) {
        if (records_left) {
            // Charged before the header is read, so the attempt that finds the end costs one too.
            // A pause reads nothing and leaves the source at the next header, where a new
            // allowance can carry on. A null records_left means no limit.
            if (*records_left == 0) return Descent::PAUSED;
            --*records_left;
        }
        // The header, read as read() would (up to the current record's
        // end), with a single look at the source's position.
        const std::uint32_t at = source_->position();
        const std::uint32_t parent_end = current_->data_end;
        std::uint8_t head[RECORD_HEADER_BYTES];
        const std::uint32_t left = at < parent_end ? parent_end - at : 0;
        const std::uint32_t header_bytes = left < RECORD_HEADER_BYTES ? left : RECORD_HEADER_BYTES;
        if (!source_stands_at(at)) return Descent::FAILED;
        const std::uint32_t got = source_->read(head, header_bytes);
        // Fewer bytes than the parent still has room for means the source gave out: FAILED. A
        // complete read that is shorter than a header means the parent has no further record:
        // NONE.
        if (got < header_bytes) return Descent::FAILED;
        if (got < RECORD_HEADER_BYTES) return Descent::NONE;
        const std::uint32_t low = load_u32le(head + 8);
        const std::uint32_t high = load_u32le(head + 12);
        const std::uint32_t data_start = at + RECORD_HEADER_BYTES;
        std::uint32_t data_end = parent_end;
        // All ones in both halves leaves the record open-ended, up to the parent's end. Otherwise,
        // with data_start 200 and parent_end 1000, a low half of 300 ends the record at 500, while
        // 900 would reach 1100 and is cut to 1000.
        if (low != 0xFFFFFFFFu || high != 0xFFFFFFFFu) {
            // Only the low half counts. A sum past 32 bits lies past the
            // parent's end too, so it is cut there like any other overlong
            // record.
            const std::uint64_t end = static_cast<std::uint64_t>(data_start) + low;
            if (end < parent_end) data_end = static_cast<std::uint32_t>(end);
        }
        // A record of another tag is stepped over without being entered.
        if (wanted && std::memcmp(head, wanted->bytes, 8) != 0) {
            // data_end lies past this header even for an empty record, so each skip moves forward
            // and the loop reaches the parent's end.
            seek_source(data_end);
            continue;
        }
        // A walk enters and leaves one record after another: the node of
        // the last one left serves again.
        RecordNode* node = spare_node_ ? spare_node_ : new (std::nothrow) RecordNode;
        // The node now belongs to the chain; left here as well, it would be deleted twice.
        spare_node_ = nullptr;
        if (!node) return Descent::NONE;
        std::memcpy(node->tag.bytes, head, 8);
        // Kept as stored, all ones included; the bounds used for reading are data_start and
        // data_end.
        node->declared_length = static_cast<std::uint64_t>(high) << 32 | low;
        node->parent = current_;
        node->data_start = data_start < data_end ? data_start : data_end;
        node->data_end = data_end;
        current_ = node;
        return Descent::ENTERED;
    }
}

// The root has no parent and stays until close. For other records the source goes to data_end
// however much was read, so the next descent meets the following sibling's header.
void RecordFile::ascend() {
    if (!current_ || !current_->parent) return;
    if (source_) seek_source(current_->data_end);
    RecordNode* parent = current_->parent;
    if (spare_node_) delete current_;
    else spare_node_ = current_;
    current_ = parent;
}

// Takes the text from the current position, so it is called right after entering the record. A
// record starting with the bytes FF FE is converted from UTF-16; other text is kept byte for byte
// up to its first NUL. On failure text is left empty.
bool RecordFile::read_text(HeapText& text) {
    const std::uint32_t total = length();
    const std::uint32_t wanted = total < MAX_TEXT_BYTES ? total : MAX_TEXT_BYTES;
    auto* raw = static_cast<std::uint8_t*>(platform::heap_alloc_zeroed(static_cast<std::size_t>(wanted) + 1));
    if (!raw) {
        text.clear();
        return false;
    }
    const std::uint32_t got = read(raw, wanted);
    bool ok;
    if (got >= 2 && raw[0] == 0xFF && raw[1] == 0xFE) {
        // The two mark bytes are left out and an odd last byte is dropped: 9 bytes give 3 units.
        // The capacity of 7 then allows two bytes per unit, as double-byte code pages need, and a
        // terminator.
        const std::uint32_t units = (got - 2) / 2;
        const std::uint32_t capacity = 2 * units + 1;
        auto* ansi = static_cast<char*>(platform::heap_alloc_zeroed(capacity));
        if (!ansi) {
            platform::heap_free(raw);
            text.clear();
            return false;
        }
        const std::uint32_t n = platform::utf16le_to_ansi(raw + 2, units, ansi, capacity);
        ok = text.assign(ansi, n);
        platform::heap_free(ansi);
    } else {
        const void* nul = std::memchr(raw, 0, got);
        const std::uint32_t n =
            nul ? static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(nul) - raw) : got;
        ok = text.assign(reinterpret_cast<const char*>(raw), n);
    }
    platform::heap_free(raw);
    return ok;
}

// Folds NONE, PAUSED and FAILED into false; a caller that must recognise a pause looks at
// records_left, as open does.
bool RecordFile::descend_counted(const RecordTag* wanted, std::uint32_t* records_left) {
    return descend_within(wanted, records_left) == Descent::ENTERED;
}

// The source must stand at the container header and stay alive while this object uses it. False
// with an empty reason means a null source or no memory for the root.
bool RecordFile::open(FileObject* source, OpenRefusal* refusal) {
    close();
    header_flags_ = 0;
    source_ = nullptr;
    source_failed_ = false;
    if (refusal) refusal->reason[0] = '\0';
    if (!source) return false;

    std::uint8_t head[CONTAINER_HEADER_BYTES];
    const std::uint32_t head_bytes = source->read(head, CONTAINER_HEADER_BYTES);
    // Tested before the length, so a 10-byte file of another kind is called foreign, while one too
    // short to hold the signature is called cut off.
    if (head_bytes >= sizeof CONTAINER_MAGIC && std::memcmp(head, CONTAINER_MAGIC, sizeof CONTAINER_MAGIC) != 0)
        return refuse(refusal, "not a Vetra container");
    if (head_bytes < CONTAINER_HEADER_BYTES)
        return refuse(refusal, "the container header is cut off: %u of its %u bytes are in the file", head_bytes,
                      CONTAINER_HEADER_BYTES);
    if (load_u32le(head + 8) != CONTAINER_FILE_TYPE)
        return refuse(refusal, "a Vetra container of file type 0x%08X, not a sound file (0x%08X)",
                      static_cast<unsigned>(load_u32le(head + 8)), static_cast<unsigned>(CONTAINER_FILE_TYPE));

    source_ = source;
    auto* root = new (std::nothrow) RecordNode;
    if (!root) return false;
    // The zeroed parent marks the root, which is where ascend stops.
    std::memset(root, 0, sizeof *root);
    root->data_start = source->position();
    // A check still pending from the previous source must not be applied to this one.
    seek_unchecked_ = false;
    root->data_end = source->length();
    if (root->data_start > root->data_end) root->data_start = root->data_end;
    current_ = root;

    // One allowance covers all the descents below, so it bounds the headers read in total,
    // wherever they sit.
    std::uint32_t records_left = MAX_OPEN_RECORDS;
    const RecordTag header = record_tag("Header  ");
    const RecordTag file_header_tag = record_tag("FileHdr ");
    const Descent to_header = descend_within(&header, &records_left);
    if (to_header != Descent::ENTERED) return refuse_descent(refusal, to_header, "Header  ", "the container");
    const Descent to_file_header = descend_within(&file_header_tag, &records_left);
    if (to_file_header != Descent::ENTERED)
        return refuse_descent(refusal, to_file_header, "FileHdr ", "the \"Header  \" record");
    std::uint8_t file_header[FileHeaderRecord::SIZE_BYTES];
    const std::uint32_t file_header_bytes = read(file_header, sizeof file_header);
    if (file_header_bytes < sizeof file_header)
        return refuse(refusal, "the \"FileHdr \" record is cut off: %u of its %u bytes", file_header_bytes,
                      FileHeaderRecord::SIZE_BYTES);
    file_header_.file_version = load_u32le(file_header);
    std::memcpy(file_header_.unexamined, file_header + 4, sizeof file_header_.unexamined);
    ascend();
    // Set before the version test, so a file refused as too new still has its header marked as
    // present.
    header_flags_ |= HAVE_FILE_HEADER;
    if (file_header_.file_version > FileHeaderRecord::MAX_FILE_VERSION)
        return refuse(refusal, "file version 0x%08X is newer than 0x%08X, the newest this reader knows",
                      static_cast<unsigned>(file_header_.file_version),
                      static_cast<unsigned>(FileHeaderRecord::MAX_FILE_VERSION));
    // The full size stands for "no short record met"; a cut-off record stores a smaller count.
    std::uint32_t short_sound_info = SoundInfoRecord::SIZE_BYTES;  // bytes of a cut-off "SoundInf"

    const RecordTag preview = record_tag("PrevwInf");
    const RecordTag image = record_tag("ImageInf");
    const RecordTag sound = record_tag("SoundInf");
    const RecordTag copyright = record_tag("cpyright");
    const RecordTag description = record_tag("descript");
    // Takes the remaining children in whatever order they come; unknown tags are simply left
    // again, and a repeated record overwrites the earlier one's data.
    while (descend_counted(nullptr, &records_left)) {
        const RecordTag& tag = current_->tag;
        if (tag == preview) {
            if (read(preview_info_, IMAGE_INFO_BYTES) == IMAGE_INFO_BYTES) header_flags_ |= HAVE_PREVIEW_INFO;
        } else if (tag == image) {
            if (read(image_info_, IMAGE_INFO_BYTES) == IMAGE_INFO_BYTES) header_flags_ |= HAVE_IMAGE_INFO;
        } else if (tag == sound) {
            // Bytes of a short record replace only their part of the field.
            std::uint8_t bytes[SoundInfoRecord::SIZE_BYTES];
            sound_info_.to_bytes(bytes);
            const std::uint32_t got = read(bytes, sizeof bytes);
            if (got == sizeof bytes) header_flags_ |= HAVE_SOUND_INFO;
            else short_sound_info = got;
            sound_info_ = SoundInfoRecord::from_bytes(bytes);
        } else if (tag == copyright) {
            header_flags_ |= HAVE_COPYRIGHT;
            read_text(copyright_text_);
        } else if (tag == description) {
            header_flags_ |= HAVE_DESCRIPTION;
            read_text(description_text_);
        }
        ascend();
    }
    // The header loop ends at the end of "Header  " or when the allowance
    // ran out: then the file is refused.
    if (records_left == 0)
        return refuse(refusal, "more than %u records come before the \"Stream  \" record", MAX_OPEN_RECORDS);
    // Leaves "Header  ", so that "Stream  " is looked for among the records after it.
    ascend();
    // Either kind of information is enough to go on. With neither, a cut-off "SoundInf" is
    // reported as such and not as absent.
    if (!(header_flags_ & (HAVE_IMAGE_INFO | HAVE_SOUND_INFO))) {
        if (short_sound_info < SoundInfoRecord::SIZE_BYTES)
            return refuse(refusal, "the \"SoundInf\" record is cut off: %u of its %u bytes", short_sound_info,
                          SoundInfoRecord::SIZE_BYTES);
        return refuse(refusal, "the \"Header  \" record holds no \"SoundInf\" record");
    }
    const RecordTag stream = record_tag("Stream  ");
    // The descent is not undone: on success the source stands at the first header inside "Stream
    // ", ready for the caller's own descents.
    const Descent to_stream = descend_within(&stream, &records_left);
    if (to_stream != Descent::ENTERED) return refuse_descent(refusal, to_stream, "Stream  ", "the container");
    return true;
}

}  // namespace auq
