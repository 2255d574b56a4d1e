#include "auq_writer.h"

#include "container/little_endian.h"
#include "container/record_file.h"

#include <cerrno>
#include <cstring>

#include "platform/tool_io.h"
#include "utf.h"

namespace auqenc {

RecordWriter::RecordWriter() : out_(64, 0) {
    std::memcpy(out_.data(), "Vetra\x1A\0\0", 8);
    auq::store_u32le(out_.data() + 8, auq::CONTAINER_FILE_TYPE);
}

void RecordWriter::begin_record(const char* tag) {
    const std::size_t at = out_.size();
    const auq::RecordTag t = auq::record_tag(tag);
    out_.insert(out_.end(), t.bytes, t.bytes + 8);
    out_.resize(out_.size() + 8, 0);
    open_.push_back({at, false});
}

void RecordWriter::begin_record(const char* tag, std::uint64_t length_field) {
    begin_record(tag);
    auq::store_u64le(out_.data() + open_.back().header_at + 8, length_field);
    open_.back().fixed = true;
}

void RecordWriter::end_record() {
    const Open record = open_.back();
    open_.pop_back();
    if (!record.fixed) auq::store_u64le(out_.data() + record.header_at + 8, out_.size() - record.header_at - 16);
}

void RecordWriter::add_record(const char* tag, const Bytes& data) {
    begin_record(tag);
    add_bytes(data);
    end_record();
}

void RecordWriter::add_record(const char* tag, const Bytes& data, std::uint64_t length_field) {
    begin_record(tag, length_field);
    add_bytes(data);
    end_record();
}

Bytes text_record_data(const std::string& text, TextEncoding encoding) {
    if (encoding == TextEncoding::ANSI) return Bytes(text.begin(), text.end());
    Bytes out = {0xFF, 0xFE};
    if (tools::utf8_to_utf16le(text, &out)) return out;
    // Latin-1 characters map to the same code points.
    for (const char c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

Bytes stream_block_header_bytes(const auq::StreamBlockHeader& header) {
    Bytes out = {header.reserved_0, header.block_flags, header.reserved_2, header.reserved_3};
    auq::append_u32le(out, header.sample_count);
    return out;
}

Bytes write_auq_file(const AuqFileLayout& layout, const std::vector<EncodedBlock>& blocks) {
    RecordWriter writer;
    writer.begin_record("Header  ");
    Bytes file_header;
    auq::append_u32le(file_header, layout.file_version);
    file_header.resize(20, 0);
    writer.add_record("FileHdr ", file_header);
    Bytes sound_info(auq::SoundInfoRecord::SIZE_BYTES);
    layout.sound_info.to_bytes(sound_info.data());
    writer.add_record("SoundInf", sound_info);
    if (!layout.copyright.empty())
        writer.add_record("cpyright", text_record_data(layout.copyright, layout.text_encoding));
    if (!layout.description.empty())
        writer.add_record("descript", text_record_data(layout.description, layout.text_encoding));
    writer.end_record();
    writer.begin_record("Stream  ");
    for (const EncodedBlock& block : blocks) {
        writer.begin_record(auq::SOUND_STREAM_TAG.bytes);
        writer.add_bytes(stream_block_header_bytes(block.header));
        writer.add_bytes(block.payload);
        writer.end_record();
    }
    writer.end_record();
    return writer.bytes();
}

bool AuqStreamWriter::put(const void* data, std::size_t size, std::string& error) {
    if (bytes_ + size > MAX_AUQ_FILE_BYTES) {
        error = "the AUQ file would outgrow 4 GiB, more than its reader can address";
        return false;
    }
    if (size && std::fwrite(data, 1, size, out_) != size) {
        error = platform::last_error_text();
        return false;
    }
    bytes_ += size;
    return true;
}

bool AuqStreamWriter::begin(std::FILE* out, const AuqFileLayout& layout, bool seekable, std::string& error) {
    out_ = out;
    seekable_ = seekable;
    bytes_ = 0;
    Bytes head = write_auq_file(layout, {});
    // The empty "Stream  " record closes the head: its length field goes last.
    stream_start_ = head.size();
    if (!seekable_) std::memset(head.data() + head.size() - 8, 0xFF, 8);
    const auq::RecordTag tag = auq::record_tag("SoundInf");
    for (std::size_t at = 0; at + 16 <= head.size(); ++at)
        if (std::memcmp(head.data() + at, tag.bytes, 8) == 0) total_samples_at_ = at + 16 + 28;
    announced_frames_ = layout.sound_info.total_samples;
    return put(head.data(), head.size(), error);
}

bool AuqStreamWriter::put_block(const EncodedBlock& block, std::string& error) {
    Bytes head(16);
    std::memcpy(head.data(), auq::SOUND_STREAM_TAG.bytes, 8);
    auq::store_u64le(head.data() + 8, auq::StreamBlockHeader::SIZE_BYTES + block.payload.size());
    const Bytes block_header = stream_block_header_bytes(block.header);
    head.insert(head.end(), block_header.begin(), block_header.end());
    return put(head.data(), head.size(), error) && put(block.payload.data(), block.payload.size(), error);
}

bool AuqStreamWriter::patch(std::uint64_t at, const Bytes& data, std::string& error) {
    if (std::fseek(out_, static_cast<long>(at), SEEK_SET) != 0 ||
        std::fwrite(data.data(), 1, data.size(), out_) != data.size()) {
        error = platform::last_error_text();
        return false;
    }
    return true;
}

bool AuqStreamWriter::finish(std::uint32_t total_frames, std::string& error) {
    if (!seekable_) return true;
    Bytes length(8);
    auq::store_u64le(length.data() + 0, bytes_ - stream_start_);
    if (!patch(stream_start_ - 8, length, error)) return false;
    if (total_frames != announced_frames_ && total_samples_at_) {
        Bytes total;
        auq::append_u32le(total, total_frames);
        if (!patch(total_samples_at_, total, error)) return false;
    }
    return std::fseek(out_, 0, SEEK_END) == 0;
}

}  // namespace auqenc
