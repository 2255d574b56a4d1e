// File objects and the container reader: open's checks on files built
// record by record, lengths that reach past their parent, and the texts.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "auq_stream_builder.h"
#include "auq_writer.h"
#include "container/file_object.h"
#include "container/record_file.h"
#include "test_paths.h"

namespace {

using auqenc::Bytes;
using auqenc::RecordWriter;

// Walks one position through a 10-byte buffer: a read returns the bytes it could deliver, not the
// number asked for, and moves the position by that amount.
TEST(MemoryFile, ReadsSeeksAndStopsAtTheEnd) {
    const char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    auq::MemoryFile file(data, 10);
    char out[16] = {};
    EXPECT_EQ(file.read(out, 4), 4u);
    EXPECT_EQ(file.position(), 4u);
    EXPECT_EQ(out[3], 3);
    // A read of zero bytes returns 0 and must not move the position, so the next read still starts
    // at byte 4.
    EXPECT_EQ(file.read(out, 0), 0u);
    EXPECT_EQ(file.position(), 4u);
    // Only 10 - 4 = 6 bytes remain, so a request for 16 is cut to 6. They land at the start of the
    // buffer again, hence out[0] is now 4.
    EXPECT_EQ(file.read(out, 16), 6u);
    EXPECT_EQ(out[0], 4);
    // A seek past the end stops at the length, 10, rather than failing or keeping 20; the read
    // after it then returns 0.
    file.seek(20);
    EXPECT_EQ(file.position(), 10u);
    EXPECT_EQ(file.read(out, 1), 0u);
    file.seek(9);
    EXPECT_EQ(file.read(out, 5), 1u);
    EXPECT_EQ(file.length(), 10u);
}

// The unique_ptr takes ownership of what create returns. A block of zero bytes is still a real
// object that can be asked for its length and read, not a null result.
TEST(StreamBlock, OwnsAZeroFilledPayload) {
    std::unique_ptr<auq::StreamBlock> empty(auq::StreamBlock::create(0));
    ASSERT_TRUE(empty);
    char out[4];
    EXPECT_EQ(empty->length(), 0u);
    EXPECT_EQ(empty->read(out, 4), 0u);
    std::unique_ptr<auq::StreamBlock> block(auq::StreamBlock::create(5));
    ASSERT_TRUE(block);
    EXPECT_EQ(block->payload_bytes(), 5u);
    EXPECT_EQ(std::memcmp(block->payload(), "\0\0\0\0\0", 5), 0);
    // Writes through payload() are seen by read(), so both work on the same bytes. With the
    // position at 4 of 5, a request for 4 yields just the byte written here.
    block->payload()[4] = 7;
    block->seek(4);
    EXPECT_EQ(block->read(out, 4), 1u);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(block->start_sample, 0u);
}

TEST(StreamBlockHeader, KeyFlagAndSampleCount) {
    // The flag sits in byte 1 and the count in bytes 4 to 7, low byte first: 78 56 34 12 gives
    // 0x12345678. The filler in bytes 0, 2 and 3 must not affect either.
    const std::uint8_t key[8] = {0xAA, 0x01, 0xBB, 0xCC, 0x78, 0x56, 0x34, 0x12};
    // 0xFE sets every bit of the flag byte except the lowest. A check for a non-zero byte would
    // wrongly take this for a key block.
    const std::uint8_t not_key[8] = {0x00, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_TRUE(auq::StreamBlockHeader::from_bytes(key).is_key_block());
    EXPECT_EQ(auq::StreamBlockHeader::from_bytes(key).sample_count, 0x12345678u);
    EXPECT_FALSE(auq::StreamBlockHeader::from_bytes(not_key).is_key_block());
}

TEST(DiskFile, OpensReadsAndCloses) {
    const std::string path = test_paths::write_file("ten.bin", "0123456789");
    auq::DiskFile file;
    EXPECT_FALSE(file.is_open());
    EXPECT_NE(file.close(), 0) << "closing a closed file does nothing and answers non-zero";
    ASSERT_TRUE(file.open(path.c_str()));
    EXPECT_EQ(file.length(), 10u);
    file.seek(6);
    EXPECT_EQ(file.position(), 6u);
    char out[8] = {};
    EXPECT_EQ(file.read(out, 8), 4u);
    EXPECT_EQ(std::string(out, 4), "6789");
    // A second open closes the first file; a failing one leaves it closed.
    ASSERT_TRUE(file.open(path.c_str()));
    // The earlier read left the position at 10, so 0 here shows that the second open starts
    // afresh.
    EXPECT_EQ(file.position(), 0u);
    EXPECT_FALSE(file.open((test_paths::scratch_folder() + "/missing.bin").c_str()));
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.read(out, 4), 0u);
    ASSERT_TRUE(file.open(path.c_str()));
    // Opened with read sharing: a second reader may open it too.
    auq::DiskFile second;
    EXPECT_TRUE(second.open(path.c_str()));
    // The first call closes an open file and the second finds it closed. Both answer non-zero, so
    // the result cannot be used to tell the two cases apart.
    EXPECT_NE(file.close(), 0);
    EXPECT_NE(file.close(), 0);
}

// Pieces of AUQ files.
Bytes le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

// The version fills the first four bytes and zeros follow. A size below the default 20 gives a
// record that is too short, as the 19-byte case in OpenChecks needs.
Bytes file_header(std::uint32_t version = 0x00020000, std::size_t size = 20) {
    Bytes b = le32(version);
    b.resize(size, 0);
    return b;
}

// Writes the whole 40-byte structure first and then cuts it or pads it with zeros, so a short
// record holds a true prefix of the full one.
Bytes sound_info(std::size_t size = 40) {
    auq::SoundInfoRecord info = {};
    info.transform_code = auq::TRANSFORM_LOSSLESS;
    info.architecture_code = auq::ARCHITECTURE_LOSSLESS;
    info.channel_count = 2;
    info.sample_rate = 44100;
    info.total_samples = 1234;
    info.bits_per_sample = 16;
    Bytes b(40);
    info.to_bytes(b.data());
    b.resize(size);
    return b;
}

// Builds an 8-byte block header, with the key flag in byte 1 and the sample count in the last four
// bytes, and appends the payload. Three payload bytes therefore give a record of 11.
Bytes stream_block(std::uint32_t sample_count, const Bytes& payload) {
    Bytes b = {0, auq::KEY_BLOCK, 0, 0};
    const Bytes count = le32(sample_count);
    b.insert(b.end(), count.begin(), count.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Keeps the reader, its source and the source's bytes alive together. The struct can be moved but
// not copied; a move leaves the heap buffer and both objects where they are, so pointers between
// them stay valid.
struct Opened {
    bool ok;
    std::unique_ptr<auq::MemoryFile> file;
    std::unique_ptr<auq::RecordFile> records;
    Bytes bytes;
};

Opened open(const Bytes& bytes) {
    Opened o;
    // The copy comes first because the file is built on the buffer of o.bytes. Callers pass
    // temporaries such as good_file().bytes(), which are gone once the statement ends.
    o.bytes = bytes;
    o.file.reset(new auq::MemoryFile(o.bytes.data(), static_cast<std::uint32_t>(o.bytes.size())));
    o.records.reset(new auq::RecordFile);
    o.ok = o.records->open(o.file.get());
    return o;
}

// A file with every record open needs, in the usual order.
RecordWriter good_file() {
    RecordWriter w;
    w.begin_record("Header  ");
    w.add_record("FileHdr ", file_header());
    w.add_record("SoundInf", sound_info());
    w.end_record();
    w.begin_record("Stream  ");
    w.add_record(auq::SOUND_STREAM_TAG.bytes, stream_block(3, {1, 2, 3}));
    w.end_record();
    return w;
}

// After a successful open the reader already stands inside "Stream  ", so the test descends
// straight to the sound stream without looking for its parent.
TEST(RecordFile, OpensAGoodFileAndStandsInsideTheStream) {
    Opened o = open(good_file().bytes());
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.records->header_flags(), auq::HAVE_FILE_HEADER | auq::HAVE_SOUND_INFO);
    EXPECT_EQ(o.records->sound_info().total_samples, 1234u);
    EXPECT_EQ(o.records->sound_info().channel_count, 2u);
    EXPECT_EQ(o.records->file_header().file_version, 0x00020000u);
    ASSERT_TRUE(o.records->descend(&auq::SOUND_STREAM_TAG));
    // 8 bytes of block header plus 3 bytes of payload. The length covers the record's data and
    // leaves out its own tag and length field.
    EXPECT_EQ(o.records->length(), 11u);
    std::uint8_t head[8];
    EXPECT_EQ(o.records->read(head, 8), 8u);
    EXPECT_EQ(auq::StreamBlockHeader::from_bytes(head).sample_count, 3u);
    o.records->ascend();
    // The search runs forward from the current position. Ascending has left the reader behind the
    // single sound stream record, so a second search finds nothing.
    EXPECT_FALSE(o.records->descend(&auq::SOUND_STREAM_TAG));
}

// Each case alters one aspect of a file that open would otherwise accept or adds something it must
// pass over, so the outcome can be traced to that change.
TEST(RecordFile, OpenChecks) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool expected;
    };
    std::vector<Case> cases;
    {
        Bytes b = good_file().bytes();
        b.resize(63);
        cases.push_back({"shorter than the file header", b, false});
    }
    cases.push_back({"the file header alone", RecordWriter().bytes(), false});
    {
        Bytes b = good_file().bytes();
        b[4] = 'A';
        cases.push_back({"wrong magic", b, false});
    }
    {
        Bytes b = good_file().bytes();
        b[11] = 0x04;
        cases.push_back({"wrong file type", b, false});
    }
    {
        RecordWriter w;
        w.begin_record("Header  ");
        w.add_record("SoundInf", sound_info());
        w.end_record();
        // An empty stream record is enough for open, as the accepted cases further down show, so
        // this refusal is due to the missing "FileHdr " record.
        w.add_record("Stream  ", {});
        cases.push_back({"no file header record", w.bytes(), false});
    }
    // 0x00020100 is the highest version accepted, and one more is refused. 0xFFFFFFFF guards the
    // unsigned comparison: read as a signed number it would be -1 and pass.
    for (const std::uint32_t version : {0x00020100u, 0x00020101u, 0u, 0xFFFFFFFFu}) {
        RecordWriter w;
        w.begin_record("Header  ");
        w.add_record("FileHdr ", file_header(version));
        w.add_record("SoundInf", sound_info());
        w.end_record();
        w.add_record("Stream  ", {});
        cases.push_back({"file version", w.bytes(), version <= 0x00020100u});
    }
    {
        RecordWriter w;
        w.begin_record("Header  ");
        // One byte short of the 20 that the file header record needs.
        w.add_record("FileHdr ", file_header(0x00020000, 19));
        w.add_record("SoundInf", sound_info());
        w.end_record();
        w.add_record("Stream  ", {});
        cases.push_back({"short file header record", w.bytes(), false});
    }
    {
        RecordWriter w;
        w.begin_record("Header  ");
        w.add_record("FileHdr ", file_header());
        // One byte short of 40, so the sound information does not count. With no image information
        // either, open has nothing to accept the file on.
        w.add_record("SoundInf", sound_info(39));
        w.end_record();
        w.add_record("Stream  ", {});
        cases.push_back({"short sound information", w.bytes(), false});
    }
    {
        RecordWriter w;
        w.begin_record("Header  ");
        w.add_record("FileHdr ", file_header());
        // Open needs sound or image information, not both, so a complete 68-byte image record is
        // sufficient by itself.
        w.add_record("ImageInf", Bytes(68, 1));
        w.end_record();
        w.add_record("Stream  ", {});
        cases.push_back({"image information instead of sound information", w.bytes(), true});
    }
    {
        RecordWriter w;
        w.begin_record("Header  ");
        // Looking for "FileHdr " passes over this record, and the reader does not go back for it.
        // Nothing usable follows the file header, so the file is refused.
        w.add_record("SoundInf", sound_info());
        w.add_record("FileHdr ", file_header());
        w.end_record();
        w.add_record("Stream  ", {});
        cases.push_back({"sound information before the file header is skipped", w.bytes(), false});
    }
    {
        RecordWriter w;
        w.begin_record("Header  ");
        w.add_record("FileHdr ", file_header());
        w.add_record("SoundInf", sound_info());
        w.end_record();
        cases.push_back({"no stream record", w.bytes(), false});
    }
    {
        RecordWriter w;
        // With this length the header record runs to the end of the file. "Stream  " then counts
        // as one of its children, and the search beside the header finds none.
        w.begin_record("Header  ", auqenc::LENGTH_TO_PARENT_END);
        w.add_record("FileHdr ", file_header());
        w.add_record("SoundInf", sound_info());
        w.end_record();
        w.add_record("Stream  ", {});
        cases.push_back({"header to the end of the file swallows the stream", w.bytes(), false});
    }
    {
        RecordWriter w;
        // Unknown records are passed over at both levels: this one ahead of "Header  ", and others
        // among its children, before and after "FileHdr ".
        w.add_record("Junk    ", {1, 2, 3});
        w.begin_record("Header  ");
        w.add_record("Other   ", {});
        w.add_record("FileHdr ", file_header());
        w.add_record("PrevwInf", Bytes(68, 2));
        w.add_record("SoundInf", sound_info());
        w.end_record();
        w.add_record("header  ", {});  // tags are case-sensitive
        w.add_record("Stream ", {});   // padded: "Stream  " only with two spaces
        w.add_record("Stream  ", {});
        cases.push_back({"other records before, inside and after the header", w.bytes(), true});
    }
    {
        // A length of 2^32 + 4: only the low half counts, so the record
        // holds 4 bytes and the next record follows them.
        RecordWriter w;
        w.begin_record("Header  ");
        w.add_record("Big     ", {9, 9, 9, 9}, 0x100000004ull);
        w.add_record("FileHdr ", file_header());
        w.add_record("SoundInf", sound_info());
        w.end_record();
        w.add_record("Stream  ", {});
        cases.push_back({"length above 32 bits", w.bytes(), true});
    }
    // The check does not stop the loop, so one failing case does not hide the rest; the text names
    // the case.
    for (const Case& c : cases) {
        Opened o = open(c.bytes);
        EXPECT_EQ(o.ok, c.expected) << c.what;
    }
}

// A header record that is too short sets no flag although its bytes are kept, one that is too long
// is read up to its full size, and an empty text still counts as present.
TEST(RecordFile, ReadsEachHeaderRecordWholeOrSetsNoFlag) {
    RecordWriter w;
    w.begin_record("Header  ");
    w.add_record("FileHdr ", file_header());
    // 67 bytes are one short of 68, so the preview flag is missing from the expected set below.
    w.add_record("PrevwInf", Bytes(67, 2));
    // 69 bytes are one too many; the first 68 fill the structure and the flag is set.
    w.add_record("ImageInf", Bytes(69, 3));
    w.add_record("SoundInf", sound_info());
    w.add_record("cpyright", {});
    w.end_record();
    w.add_record("Stream  ", {});
    Opened o = open(w.bytes());
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.records->header_flags(),
              auq::HAVE_FILE_HEADER | auq::HAVE_IMAGE_INFO | auq::HAVE_SOUND_INFO | auq::HAVE_COPYRIGHT);
    EXPECT_EQ(o.records->preview_info()[66], 2);
    // The last byte never arrived, so it keeps the zero of a freshly made reader.
    EXPECT_EQ(o.records->preview_info()[67], 0);
    EXPECT_EQ(o.records->image_info()[67], 3);
    EXPECT_STREQ(o.records->copyright_text().c_str(), "");
}

// Opens two files with one reader to show that a short record overwrites just the start of the
// structure. The flag, not the contents, tells whether the information is complete.
TEST(RecordFile, ShortSoundInformationKeepsTheBytesThatArrived) {
    auq::RecordFile records;
    const Bytes good = good_file().bytes();
    auq::MemoryFile first(good.data(), static_cast<std::uint32_t>(good.size()));
    ASSERT_TRUE(records.open(&first));
    RecordWriter w;
    w.begin_record("Header  ");
    w.add_record("FileHdr ", file_header());
    // Complete image information lets the second open succeed although its sound information is
    // too short.
    w.add_record("ImageInf", Bytes(68, 0));
    Bytes partial = sound_info(16);
    // Changes the count from 2 to 1, so the value read back shows that it came from the second
    // file.
    partial[12] = 1;  // channel_count
    w.add_record("SoundInf", partial);
    w.end_record();
    w.add_record("Stream  ", {});
    const Bytes second_bytes = w.bytes();
    auq::MemoryFile second(second_bytes.data(), static_cast<std::uint32_t>(second_bytes.size()));
    ASSERT_TRUE(records.open(&second));
    EXPECT_FALSE(records.header_flags() & auq::HAVE_SOUND_INFO);
    EXPECT_EQ(records.sound_info().channel_count, 1u);
    EXPECT_EQ(records.sound_info().total_samples, 1234u) << "the rest stays from the first file";
}

TEST(RecordFile, Texts) {
    // The bytes FF FE at the start select UTF-16, low byte first; without both of them the data is
    // taken as single bytes. Five bytes after the mark, as in the odd case, hold two whole units,
    // and the last byte is dropped.
    const struct {
        const char* what;
        Bytes data;
        const char* expected;
    } cases[] = {
        {"UTF-16", {0xFF, 0xFE, 'A', 0, 'B', 0}, "AB"},
        {"single bytes", {'A', 'B'}, "AB"},
        {"only the byte order mark", {0xFF, 0xFE}, ""},
        {"UTF-16 with an odd trailing byte", {0xFF, 0xFE, 'A', 0, 'B', 0, 'C'}, "AB"},
        {"UTF-16 up to a NUL unit", {0xFF, 0xFE, 'A', 0, 0, 0, 'B', 0}, "A"},
        {"UTF-16 Latin-1 letter", {0xFF, 0xFE, 0xE9, 0x00}, "\xE9"},
        {"single bytes up to a NUL", {'A', 0, 'B'}, "A"},
        {"one byte 0xFF", {0xFF}, "\xFF"},
        {"empty", {}, ""},
    };
    for (const auto& c : cases) {
        RecordWriter w;
        w.begin_record("Header  ");
        w.add_record("FileHdr ", file_header());
        w.add_record("SoundInf", sound_info());
        w.add_record("descript", c.data);
        w.add_record("cpyright", c.data);
        w.end_record();
        w.add_record("Stream  ", {});
        Opened o = open(w.bytes());
        ASSERT_TRUE(o.ok) << c.what;
        // Holds for the empty text too: the flag says that the record was there, not that it has
        // any contents.
        EXPECT_TRUE(o.records->header_flags() & auq::HAVE_DESCRIPTION) << c.what;
        EXPECT_STREQ(o.records->description_text().c_str(), c.expected) << c.what;
        EXPECT_STREQ(o.records->copyright_text().c_str(), c.expected) << c.what;
    }
}

TEST(RecordFile, RecordReachingPastItsParentIsCut) {
    // Inside "Stream  ": a record declaring 100 bytes where 5 remain.
    RecordWriter v;
    v.begin_record("Header  ");
    v.add_record("FileHdr ", file_header());
    v.add_record("SoundInf", sound_info());
    v.end_record();
    v.begin_record("Stream  ");
    // The last argument is written as the length field whatever the size of the data, which is how
    // a record can claim 100 bytes and hold 5.
    v.add_record(auq::SOUND_STREAM_TAG.bytes, {1, 2, 3, 4, 5}, 100);
    v.end_record();
    // Puts more bytes in the file after "Stream  ". The cut at 5 must therefore come from the
    // parent's end, not from the end of the file.
    v.add_record("After   ", {7});
    Opened o = open(v.bytes());
    ASSERT_TRUE(o.ok);
    ASSERT_TRUE(o.records->descend(&auq::SOUND_STREAM_TAG));
    EXPECT_EQ(o.records->length(), 5u);
    std::uint8_t out[100];
    EXPECT_EQ(o.records->read(out, 100), 5u);
    // Seeking is held to the cut length as well: 1000 becomes 5. From position 2 there are 5 - 2 =
    // 3 bytes left, beginning with the value 3.
    o.records->seek(1000);
    EXPECT_EQ(o.records->position(), 5u);
    o.records->seek(2);
    EXPECT_EQ(o.records->read(out, 100), 3u);
    EXPECT_EQ(out[0], 3);
}

// The low half of the field is the length and the high half is ignored, so 0xFFFFFFFF00000003
// means 3. A low half that is too large, or whose sum with the record's start passes 2^32, is cut
// to the 6 bytes left in the parent.
TEST(RecordFile, LengthsThatDoNotFitIn32BitsEndAtTheParentsEnd) {
    const struct {
        const char* what;
        std::uint64_t length_field;
        std::uint32_t expected_length;
    } cases[] = {
        {"all ones", 0xFFFFFFFFFFFFFFFFull, 6},
        {"low half all ones", 0x00000000FFFFFFFFull, 6},
        {"sum with the start wraps", 0x00000000FFFFFFF0ull, 6},
        {"exactly 4 GiB: low half 0", 0x0000000100000000ull, 0},
        {"high half all ones only", 0xFFFFFFFF00000003ull, 3},
    };
    for (const auto& c : cases) {
        RecordWriter v;
        v.begin_record("Header  ");
        v.add_record("FileHdr ", file_header());
        v.add_record("SoundInf", sound_info());
        v.end_record();
        v.begin_record("Stream  ");
        v.add_record(auq::SOUND_STREAM_TAG.bytes, {1, 2, 3, 4, 5, 6}, c.length_field);
        v.end_record();
        Opened o = open(v.bytes());
        ASSERT_TRUE(o.ok) << c.what;
        ASSERT_TRUE(o.records->descend(&auq::SOUND_STREAM_TAG)) << c.what;
        EXPECT_EQ(o.records->length(), c.expected_length) << c.what;
        o.records->ascend();
        // Ascending moves the parent past its child. A child end that had wrapped or had not been
        // cut would put that position outside the parent.
        EXPECT_LE(o.records->position(), o.records->length()) << c.what;
    }
}

TEST(RecordFile, AscendAtTheRootAndAfterCloseDoNothing) {
    Opened o = open(good_file().bytes());
    ASSERT_TRUE(o.ok);
    o.records->ascend();  // out of "Stream  "
    o.records->ascend();  // at the root: nothing
    // The root stays current while a file is open and is recognised by its null parent; current()
    // is null only after close.
    ASSERT_NE(o.records->current(), nullptr);
    EXPECT_EQ(o.records->current()->parent, nullptr);
    EXPECT_FALSE(o.records->descend_any()) << "the source stands after the stream";
    // Returning to the start makes the stream reachable again; the search then passes over "Header
    // " on the way.
    o.records->seek(0);
    EXPECT_TRUE(o.records->descend("Stream  "));
    o.records->close();
    EXPECT_EQ(o.records->current(), nullptr);
    // After close the reader still answers calls: a read gives 0 bytes, a descent fails, and
    // ascend has no effect.
    std::uint8_t out[4];
    EXPECT_EQ(o.records->read(out, 4), 0u);
    EXPECT_FALSE(o.records->descend_any());
    o.records->ascend();
}

// Flags are set anew by each open but texts are not cleared. A caller has to look at the flag
// before using a text, since it may belong to the file opened before.
TEST(RecordFile, TextsOfAnEarlierFileStayWhenALaterOneLacksThem) {
    RecordWriter w;
    w.begin_record("Header  ");
    w.add_record("FileHdr ", file_header());
    w.add_record("SoundInf", sound_info());
    w.add_record("cpyright", {'C'});
    w.end_record();
    w.add_record("Stream  ", {});
    const Bytes with_text = w.bytes();
    const Bytes without = good_file().bytes();
    auq::MemoryFile a(with_text.data(), static_cast<std::uint32_t>(with_text.size()));
    auq::MemoryFile b(without.data(), static_cast<std::uint32_t>(without.size()));
    auq::RecordFile records;
    ASSERT_TRUE(records.open(&a));
    ASSERT_TRUE(records.open(&b));
    EXPECT_FALSE(records.header_flags() & auq::HAVE_COPYRIGHT);
    EXPECT_STREQ(records.copyright_text().c_str(), "C");
}

// Bytes, then zeros up to a length (a long file that is mostly zeros, in
// memory as its start alone), counting the bytes read from it.
class ZeroTailFile : public auq::FileObject {
public:
    // The length is independent of the head's size, so a file of 1 GiB costs no more memory than
    // its first bytes.
    ZeroTailFile(std::string head, std::uint32_t length) : head_(std::move(head)), length_(length) {}
    std::uint32_t read(void* destination, std::uint32_t n) override {
        // The subtraction is unsigned and relies on position_ never exceeding length_. This method
        // keeps to that by cutting n, and seek by stopping at the length.
        const std::uint32_t got = n < length_ - position_ ? n : length_ - position_;
        auto* out = static_cast<char*>(destination);
        // The position advances with each byte, so one read can cross from the head into the
        // zeros: with a head of 64 bytes, 8 bytes read from position 60 are 4 of the head and 4
        // zeros.
        for (std::uint32_t i = 0; i < got; ++i, ++position_)
            out[i] = position_ < head_.size() ? head_[position_] : 0;
        // Counts the bytes delivered, zeros included, and not those asked for. Seeking adds
        // nothing, so skipped data stays out of the total.
        bytes_read_ += got;
        return got;
    }
    std::uint32_t length() override { return length_; }
    std::uint32_t position() override { return position_; }
    void seek(std::uint32_t p) override { position_ = p < length_ ? p : length_; }
    std::uint64_t bytes_read() const { return bytes_read_; }

private:
    std::string head_;
    std::uint32_t length_;
    std::uint32_t position_ = 0;
    std::uint64_t bytes_read_ = 0;
};

// However long the file, open crosses at most MAX_OPEN_RECORDS records on
// its way into "Stream  ": a container header followed by 1 GiB of zeros
// (records of 16 zero bytes) is refused after reading a bounded part of it,
// and so is a "Header  " record that holds more records than that.
TEST(RecordFile, OpenCrossesABoundedNumberOfRecords) {
    const std::string head = auq_test::container(auq_test::lossless_info(), "").substr(0, auq::CONTAINER_HEADER_BYTES);
    // 16 zero bytes form an empty record with a zero tag, so the next one starts right behind it.
    // 1 GiB holds about 67 million of them, which a search without a limit would cross one by one.
    ZeroTailFile zeros(head, 1u << 30);
    auq::RecordFile records;
    EXPECT_FALSE(records.open(&zeros));
    // Allows one record header per record crossed, plus 64 bytes for what is read ahead of them.
    // The product is formed in 64 bits so that it cannot wrap.
    EXPECT_LE(zeros.bytes_read(), std::uint64_t{auq::MAX_OPEN_RECORDS} * auq::RECORD_HEADER_BYTES + 64);

    const std::string full = auq_test::container(auq_test::lossless_info(), "");
    // "FileHdr " is the first child of "Header  ", so its offset is where the header's data
    // begins; the header record itself starts RECORD_HEADER_BYTES earlier.
    const std::size_t header_records = full.find("FileHdr ");
    ASSERT_NE(header_records, std::string::npos);
    // 100 extra records stay below the limit and the file opens. MAX_OPEN_RECORDS of them use up
    // the whole limit by themselves, so the file is refused.
    for (std::uint32_t junk : {100u, auq::MAX_OPEN_RECORDS}) {
        SCOPED_TRACE(junk);
        // Junk records inside "Header  ", after "FileHdr " and "SoundInf".
        std::string file = full;
        const std::size_t header_start = header_records - auq::RECORD_HEADER_BYTES;
        const std::size_t stream_start = file.find("Stream  ");
        std::string header_data = file.substr(header_records, stream_start - header_records);
        for (std::uint32_t i = 0; i < junk; ++i) header_data += auq_test::record("Padding ", "");
        // The header record is built again around the longer data so that its length field covers
        // the added records. Pasting them in alone would leave them outside "Header  ".
        file = file.substr(0, header_start) + auq_test::record("Header  ", header_data) + file.substr(stream_start);
        auq::MemoryFile source(file.data(), static_cast<std::uint32_t>(file.size()));
        // The same reader has just refused the zero-filled file, so the first pass also shows that
        // a failed open does not prevent a later one from succeeding.
        EXPECT_EQ(records.open(&source), junk < auq::MAX_OPEN_RECORDS);
    }
}

}  // namespace
