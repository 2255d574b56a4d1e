// Both plug-ins, loaded as the host loads them, answer every host message.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "module_writer.h"
#include "plugin_host.h"
#include "test_paths.h"

namespace {

// Each row drives one full run of the PluginContract suite: plugin picks the library to load and
// names the test instance, and the other fields are what the tests compare the plug-in's answers
// with.
struct Answers {
    const char* plugin;
    const char* extensions;
    bool stores_extension_value;  // i_auq stores 0x01020304 behind q
    const char* description;
    HostFormatRecord idle_format;  // before any file is open
    const char* idle_info_line0;
};

// The result is compared byte for byte with what a plug-in writes, so the whole record is zeroed
// first. Any byte outside the five assigned fields must then be zero in the plug-in's answer too.
HostFormatRecord format_record(std::uint16_t channels, std::uint16_t bits, std::uint32_t rate,
                               std::uint32_t length, std::uint32_t chunk) {
    HostFormatRecord r;
    std::memset(&r, 0, sizeof r);
    r.channels = channels;
    r.bits_per_sample = bits;
    r.sample_rate = rate;
    r.length_seconds = length;
    r.chunk_bytes = chunk;
    return r;
}

// i_trk reports a fixed output format: 44100 Hz with 2 channels of 2 bytes is 176400 bytes a
// second, so its chunk of 44100 bytes holds a quarter of a second. i_auq has no format to report
// before a file is open and gives zeros, except for its chunk size of 32768 bytes.
const Answers PLUGINS[] = {
    {"i_trk", "mod:xm:s3m:it", false, "Module", format_record(2, 16, 44100, 0, 44100), ""},
    {"i_auq", "auq", true, "AUQ (KORVA)", format_record(0, 0, 0, 0, 0x8000),
     "frequency = 0 [Hz]\nchannels = 0 [ch]"},
};

// The fill byte is not zero, so a single NUL or a zeroed field written by a plug-in shows up
// against it.
constexpr unsigned char POISON = 0xCC;
// Differs from both 0 and the 0x01020304 that i_auq stores, so an untouched q cannot pass for a
// written one.
constexpr std::uint32_t Q_SENTINEL = 0xDEADBEEF;

class PluginContract : public ::testing::TestWithParam<Answers> {
protected:
    // A failed ASSERT here keeps the test body from running, but TearDown still runs. That is why
    // TearDown asks loaded() before it sends the shutdown message.
    void SetUp() override {
        ASSERT_TRUE(plugin_.load(test_paths::plugin(GetParam().plugin))) << plugin_.error();
        ASSERT_EQ(plugin_.message(PLUGIN_MSG_STARTUP), 1);
    }
    void TearDown() override {
        if (plugin_.loaded()) {
            EXPECT_EQ(plugin_.message(PLUGIN_MSG_SHUTDOWN), 1);
        }
    }

    // Sends code with a poisoned text buffer and q sentinel.
    std::int32_t send(std::int32_t code) {
        // Refilled for every message, so bytes left by an earlier answer cannot satisfy a later
        // check. An answer, with its NUL, has to fit in these 256 bytes.
        buffer_.assign(256, POISON);
        q_value_ = Q_SENTINEL;
        return plugin_.message(code, buffer_.data(), &q_value_);
    }
    // Reads up to the first NUL, so call it only after a send() whose answer is a terminated text.
    // A freshly poisoned buffer holds no NUL.
    std::string text() const { return std::string(reinterpret_cast<const char*>(buffer_.data())); }

    host::Plugin plugin_;
    std::vector<unsigned char> buffer_;
    std::uint32_t q_value_ = 0;
};

TEST_P(PluginContract, InterfaceId) {
    ASSERT_EQ(send(PLUGIN_MSG_GET_INTERFACE_ID), 1);
    std::uint32_t id;
    // Copied out because buffer_ is an array of bytes; reading it through a cast pointer would
    // break the aliasing rules.
    std::memcpy(&id, buffer_.data(), 4);
    EXPECT_EQ(id, 2324u);
    EXPECT_EQ(buffer_[4], POISON) << "only the 32-bit value is written";
    EXPECT_EQ(q_value_, Q_SENTINEL);
}

TEST_P(PluginContract, ExtensionsAndTheValueBehindQ) {
    ASSERT_EQ(send(PLUGIN_MSG_GET_EXTENSIONS), 1);
    EXPECT_EQ(text(), GetParam().extensions);
    EXPECT_EQ(q_value_, GetParam().stores_extension_value ? 0x01020304u : Q_SENTINEL);
}

TEST_P(PluginContract, Description) {
    ASSERT_EQ(send(PLUGIN_MSG_GET_DESCRIPTION), 1);
    EXPECT_EQ(text(), GetParam().description);
    EXPECT_EQ(q_value_, Q_SENTINEL);
}

TEST_P(PluginContract, FormatRecordWritesAllFortyBytes) {
    ASSERT_EQ(send(PLUGIN_MSG_GET_FORMAT), 1);
    // Compares the whole record, including bytes that belong to no field set in format_record().
    // Index 40 is then the first byte after it.
    EXPECT_EQ(std::memcmp(buffer_.data(), &GetParam().idle_format, 40), 0);
    EXPECT_EQ(buffer_[40], POISON) << "nothing past the record";
    EXPECT_EQ(q_value_, Q_SENTINEL);
}

TEST_P(PluginContract, InformationTexts) {
    ASSERT_EQ(send(PLUGIN_MSG_INFO_TEXT), 1);
    EXPECT_EQ(text(), GetParam().idle_info_line0);
    for (std::int32_t code : {PLUGIN_MSG_INFO_TEXT_1, PLUGIN_MSG_INFO_TEXT_2}) {
        ASSERT_EQ(send(code), 1);
        EXPECT_EQ(buffer_[0], 0) << "an empty text is a single NUL";
        EXPECT_EQ(buffer_[1], POISON);
    }
}

TEST_P(PluginContract, StartupShutdownAndConfigureAnswerOne) {
    // SetUp has already sent a startup, so the first code here repeats it on a running plug-in.
    // The shutdown and second startup check a restart, and the list ends in the started state that
    // TearDown's shutdown expects.
    for (std::int32_t code : {PLUGIN_MSG_STARTUP, PLUGIN_MSG_SHUTDOWN, PLUGIN_MSG_STARTUP,
                              PLUGIN_MSG_CONFIGURE}) {
        EXPECT_EQ(send(code), 1) << std::hex << code;
        EXPECT_EQ(buffer_[0], POISON) << "p is not used";
        EXPECT_EQ(q_value_, Q_SENTINEL) << "q is not used";
    }
}

TEST_P(PluginContract, UnlistedCodesAnswerZeroAndTouchNothing) {
    // A code that gains a meaning in either plug-in has to leave this list, as both are tested
    // against all of it. The negative values and 0x7FFFFFFF cover the ends of the signed 32-bit
    // range.
    const std::int32_t codes[] = {0,      1,      0x100,  0x103,  0x14F,  0x151,
                                  0x10FF, 0x1103, 0x1110, 0x1112, 0x1200, 0x1204,
                                  0x2202, 0x7FFFFFFF, -1, -0x1202};
    for (std::int32_t code : codes) {
        EXPECT_EQ(send(code), 0) << std::hex << code;
        for (unsigned char b : buffer_) ASSERT_EQ(b, POISON) << std::hex << code;
        EXPECT_EQ(q_value_, Q_SENTINEL);
    }
}

TEST_P(PluginContract, AccessTitleAnswersZeroAndTouchesNothing) {
    unsigned char a[8], b[8];
    std::memset(a, POISON, sizeof a);
    std::memset(b, POISON, sizeof b);
    EXPECT_EQ(plugin_.exports().access_title(a, b), 0);
    EXPECT_EQ(plugin_.exports().access_title(nullptr, nullptr), 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(a[i], POISON);
        EXPECT_EQ(b[i], POISON);
    }
}

TEST_P(PluginContract, MissingFileDoesNotOpen) {
    // The first three characters serve as the file extension: "mod" out of "mod:xm:s3m:it", and
    // "auq" as it is. A list that began with a shorter or longer extension would give a wrong name
    // here.
    const std::string missing = test_paths::scratch_folder() + "/missing." +
                                std::string(GetParam().extensions).substr(0, 3);
    EXPECT_EQ(plugin_.exports().open(missing.c_str()), 0);
}

// A name that is no regular file is refused at once: a FIFO without a
// writer (natively), a device (both).
TEST_P(PluginContract, OnlyRegularFilesOpen) {
    const std::string extension = std::string(GetParam().extensions).substr(0, 3);
    std::vector<std::string> paths;
#if defined(_WIN32)
    paths = {"NUL", "CON"};
#else
    const std::string fifo = test_paths::scratch_folder() + "/waiting." + extension;
    // mkfifo fails if the name already exists. The extension keeps the two plug-ins' names apart:
    // waiting.mod and waiting.auq.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    paths = {"/dev/zero", fifo};
#endif
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // The open runs on its own thread so that a blocked call fails the test instead of hanging
        // it. Only this flag is polled across threads and needs to be atomic; opened is read after
        // join(), which orders it.
        std::atomic<bool> returned{false};
        std::int32_t opened = -1;
        std::thread opener([&] {
            opened = plugin_.exports().open(path.c_str());
            returned = true;
        });
        // Waits up to 500 steps of 10 ms, about five seconds, and stops early once the open has
        // returned.
        for (int waited = 0; waited < 5000 && !returned; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Taken before the FIFO is released below; afterwards a blocked open would also count as
        // returned.
        const bool in_time = returned;
#if !defined(_WIN32)
        // Opening the write end completes a reader's blocked open, and closing it again gives that
        // reader an end of file. Without this, join() would wait forever on the FIFO. O_NONBLOCK
        // keeps this open from blocking in turn when no reader is there.
        if (!returned) ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // lets a blocked open go on
#endif
        opener.join();
        EXPECT_TRUE(in_time) << "the open waited";
        EXPECT_EQ(opened, 0);
        // The answer is not checked, because a refused open can still leave a player to release,
        // as AFailedOpenLeavesAPlayerWithoutModule shows for i_trk.
        plugin_.exports().close();
    }
}

TEST_P(PluginContract, EmptyFileDoesNotOpen) {
    const std::string path = test_paths::write_file(std::string("empty.") + GetParam().extensions, "");
    EXPECT_EQ(plugin_.exports().open(path.c_str()), 0);
    plugin_.exports().close();
}

INSTANTIATE_TEST_SUITE_P(BothPlugins, PluginContract, ::testing::ValuesIn(PLUGINS),
                         [](const auto& test) { return std::string(test.param.plugin); });

// A message whose answer goes through p, sent with a null p, is answered 0
// with nothing written (and q, the other pointer, untouched).
struct NullBufferCase {
    const char* plugin;
    std::int32_t code;
};

// Seven codes for each plug-in. A new message that answers through p needs a row for both.
const NullBufferCase NULL_BUFFER_CASES[] = {
    {"i_trk", PLUGIN_MSG_INFO_TEXT},
    {"i_trk", PLUGIN_MSG_INFO_TEXT_1},
    {"i_trk", PLUGIN_MSG_INFO_TEXT_2},
    {"i_trk", PLUGIN_MSG_GET_FORMAT},
    {"i_trk", PLUGIN_MSG_GET_INTERFACE_ID},
    {"i_trk", PLUGIN_MSG_GET_EXTENSIONS},
    {"i_trk", PLUGIN_MSG_GET_DESCRIPTION},
    {"i_auq", PLUGIN_MSG_INFO_TEXT},
    {"i_auq", PLUGIN_MSG_INFO_TEXT_1},
    {"i_auq", PLUGIN_MSG_INFO_TEXT_2},
    {"i_auq", PLUGIN_MSG_GET_FORMAT},
    {"i_auq", PLUGIN_MSG_GET_INTERFACE_ID},
    {"i_auq", PLUGIN_MSG_GET_EXTENSIONS},
    {"i_auq", PLUGIN_MSG_GET_DESCRIPTION},
};

// A suite of its own because a parameterized fixture has one parameter type, and these rows are
// not Answers. It has no SetUp, so the test loads, starts and shuts down its own plug-in.
class NullBuffer : public ::testing::TestWithParam<NullBufferCase> {};

TEST_P(NullBuffer, IsAnsweredZero) {
    host::Plugin plugin;
    ASSERT_TRUE(plugin.load(test_paths::plugin(GetParam().plugin))) << plugin.error();
    ASSERT_EQ(plugin.message(PLUGIN_MSG_STARTUP), 1);
    // q is a valid pointer, so the 0 can only come from the null p.
    std::uint32_t q = Q_SENTINEL;
    EXPECT_EQ(plugin.message(GetParam().code, nullptr, &q), 0);
    EXPECT_EQ(q, Q_SENTINEL);
    EXPECT_EQ(plugin.message(PLUGIN_MSG_SHUTDOWN), 1);
}

INSTANTIATE_TEST_SUITE_P(MessagesWritingThroughP, NullBuffer, ::testing::ValuesIn(NULL_BUFFER_CASES),
                         [](const auto& row) {
                             // The hexadecimal code makes each row's test name unique, which the
                             // test library requires. A five-letter plug-in name, "_0x" and at
                             // most eight digits take 17 bytes with the NUL, well within 48.
                             char name[48];
                             std::snprintf(name, sizeof name, "%s_0x%X", row.param.plugin,
                                           static_cast<unsigned>(row.param.code));
                             return std::string(name);
                         });

// The other place where a message gives a buffer: q of
// PLUGIN_MSG_GET_EXTENSIONS (for the plug-in that writes through it). A null
// there is answered 0, and nothing is written through the pointer that was
// given.
struct NullOtherBufferCase {
    const char* plugin;
    const char* what;
    // A plain function pointer, so a row's lambda must not capture anything. The raw export takes
    // the code last, unlike Plugin::message(), which takes it first.
    std::int32_t (*call)(const host::PluginExports& in, void* buffer, std::uint32_t* value);
};

const NullOtherBufferCase NULL_OTHER_BUFFER_CASES[] = {
    {"i_auq", "extensions_null_q",
     [](const host::PluginExports& in, void* p, std::uint32_t*) { return in.message(p, nullptr, PLUGIN_MSG_GET_EXTENSIONS); }},
};

class NullOtherBuffer : public ::testing::TestWithParam<NullOtherBufferCase> {};

TEST_P(NullOtherBuffer, IsAnsweredZeroWithNothingWritten) {
    host::Plugin plugin;
    ASSERT_TRUE(plugin.load(test_paths::plugin(GetParam().plugin))) << plugin.error();
    ASSERT_EQ(plugin.message(PLUGIN_MSG_STARTUP), 1);
    std::vector<unsigned char> buffer(64 * 1024, POISON);
    std::uint32_t value = Q_SENTINEL;
    EXPECT_EQ(GetParam().call(plugin.exports(), buffer.data(), &value), 0);
    for (unsigned char b : buffer) ASSERT_EQ(b, POISON);
    EXPECT_EQ(value, Q_SENTINEL);
    EXPECT_EQ(plugin.message(PLUGIN_MSG_SHUTDOWN), 1);
}

INSTANTIATE_TEST_SUITE_P(OtherBuffers, NullOtherBuffer, ::testing::ValuesIn(NULL_OTHER_BUFFER_CASES),
                         [](const auto& row) { return std::string(row.param.plugin) + "_" + row.param.what; });

// Sends neither startup nor shutdown, so these tests also rely on i_trk opening and playing files
// without them.
class TrkFront : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugin_.load(test_paths::plugin("i_trk"))) << plugin_.error(); }
    host::Plugin plugin_;
};

TEST_F(TrkFront, WithoutAPlayerNothingPlays) {
    const auto& in = plugin_.exports();
    std::vector<unsigned char> chunk(44100, POISON);
    // Starts from a nonzero count, so the 0 expected below proves that the call stored one.
    std::uint32_t bytes = 12345;
    EXPECT_EQ(in.get_wave_image(chunk.data(), &bytes), 1);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(chunk[0], POISON);
    EXPECT_EQ(in.seek(0), 0);
    EXPECT_EQ(in.close(), 0) << "no player to release";
}

// A chunk call without a buffer, or without a place for the byte count,
// while a song plays: the answer is the end of the stream (1), with nothing
// in the buffer and a count of 0, so that a host looping on "more follows"
// stops. The song stays where it was: the next real call gives the first
// chunk. (auq_player_front_test asks i_auq the same; this suite opens no
// AUQ file, whose worker thread would keep the native library loaded.)
TEST_F(TrkFront, AChunkWithoutBufferEndsTheStreamWithNothingWritten) {
    test_modules::XmWriter song(2);
    // The loop spans all 100 samples, so the note keeps sounding instead of running out.
    song.instrument(1).add_sample(test_modules::XmSample::pcm8(std::vector<int>(100, 50))).loop(1, 0, 100);
    song.pattern(0, 64).cell(0, 0, {test_modules::note("C-4"), 1, 0, 0, 0});
    const std::string path = test_paths::write_file("song.xm", song.bytes());
    const auto& in = plugin_.exports();
    ASSERT_EQ(in.open(path.c_str()), 1);
    std::vector<unsigned char> first(44100);
    std::uint32_t bytes = 0;
    // The reference chunk comes from an open of its own. The answer 0 means that more follows, so
    // the song must be longer than one chunk.
    ASSERT_EQ(in.get_wave_image(first.data(), &bytes), 0);
    in.close();

    ASSERT_EQ(in.open(path.c_str()), 1);
    // Overwrites the count left by the reference call, so the 0 below has to come from the call
    // without a buffer.
    bytes = Q_SENTINEL;
    EXPECT_EQ(in.get_wave_image(nullptr, &bytes), 1);
    EXPECT_EQ(bytes, 0u);
    std::vector<unsigned char> buffer(44100, POISON);
    EXPECT_EQ(in.get_wave_image(buffer.data(), nullptr), 1);
    for (unsigned char b : buffer) ASSERT_EQ(b, POISON);
    EXPECT_EQ(in.get_wave_image(nullptr, nullptr), 1);
    ASSERT_EQ(in.get_wave_image(buffer.data(), &bytes), 0);
    EXPECT_TRUE(buffer == first) << "the song moved on without a buffer";
    in.close();
}

TEST_F(TrkFront, AFailedOpenLeavesAPlayerWithoutModule) {
    const auto& in = plugin_.exports();
    const std::string path = test_paths::write_file("noise.mod", std::string(2000, 'x'));
    // Only close() tells this state from having no player at all: chunks and seeks answer alike in
    // both, but the first close() here gives 1 and the next one 0.
    EXPECT_EQ(in.open(path.c_str()), 0);
    std::vector<unsigned char> chunk(44100, POISON);
    std::uint32_t bytes = 12345;
    EXPECT_EQ(in.get_wave_image(chunk.data(), &bytes), 1);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(in.seek(12345), 0);
    EXPECT_EQ(in.close(), 1) << "the player of the failed open is released";
    EXPECT_EQ(in.close(), 0);
}

TEST_F(TrkFront, FormatRecordIsTheSameBeforeAndAfterAnOpen) {
    // Taken once, before both cases, so a change left behind by the refused file would also show
    // in the second case.
    const HostFormatRecord before = plugin_.format();
    test_modules::XmWriter song(2);
    song.instrument(1).add_sample(test_modules::XmSample::pcm8(std::vector<int>(100, 50))).loop(1, 0, 100);
    song.pattern(0, 2).cell(0, 0, {test_modules::note("C-4"), 1, 0, 0, 0});
    const struct {
        const char* name;
        std::string bytes;
        std::int32_t opened;
    } cases[] = {{"noise.xm", std::string(400, 'x'), 0}, {"song.xm", song.bytes(), 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = test_paths::write_file(c.name, c.bytes);
        EXPECT_EQ(plugin_.exports().open(path.c_str()), c.opened);
        // Asked while the file is still open, before close() could put a changed record back.
        const HostFormatRecord after = plugin_.format();
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
        plugin_.exports().close();
    }
}

}  // namespace
