// What qxplay and auqenc build on: outputs that replace nothing until they
// are complete, the WAV writer at its size limit, UTF-8 and UTF-16 text.
// The same tests run natively and under Wine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "output_file.h"
#include "platform/tool_io.h"
#include "test_paths.h"
#include "utf.h"
#include "wav_writer.h"

namespace {

// Lists the names in folder itself, not below it, that hold ".tmp-"; the tests take these for the
// unfinished output of an OutputFile.
std::vector<std::string> temporaries_in(const std::string& folder) {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos) left.push_back(entry.path().string());
    return left;
}

// Goes through the same path twice, first dropping the OutputFile and then committing it; either
// way no temporary file may remain.
TEST(OutputFile, ReplacesNothingUntilCommitted) {
    const std::string path = test_paths::write_file("out.wav", "precious");
    {
        tools::OutputFile out;
        std::string why;
        ASSERT_TRUE(out.open(path, tools::Overwrite::ALLOW, &why)) << why;
        std::fputs("new", out.stream());
        EXPECT_EQ(test_paths::read_file(path), "precious") << "written in place before the end";
        EXPECT_EQ(temporaries_in(test_paths::scratch_folder()).size(), 1u);
    }  // dropped without commit: an error or an interruption
    EXPECT_EQ(test_paths::read_file(path), "precious");
    EXPECT_TRUE(temporaries_in(test_paths::scratch_folder()).empty());

    tools::OutputFile out;
    std::string why;
    ASSERT_TRUE(out.open(path, tools::Overwrite::ALLOW, &why)) << why;
    std::fputs("new", out.stream());
    ASSERT_TRUE(out.commit(&why)) << why;
    EXPECT_EQ(test_paths::read_file(path), "new");
    EXPECT_TRUE(temporaries_in(test_paths::scratch_folder()).empty());
}

// A file that appears under the output's name while the output is written
// is not replaced without -f.
TEST(OutputFile, KeepsAFileThatAppearedMeanwhile) {
    // The name is still free when open checks it under REFUSE, so only a second check within
    // commit can notice the file written below.
    const std::string path = test_paths::scratch_folder() + "/late.auq";
    tools::OutputFile out;
    std::string why;
    ASSERT_TRUE(out.open(path, tools::Overwrite::REFUSE, &why)) << why;
    std::fputs("new", out.stream());
    test_paths::write_file("late.auq", "someone else's");
    EXPECT_FALSE(out.commit(&why));
    EXPECT_EQ(test_paths::read_file(path), "someone else's");
    EXPECT_TRUE(temporaries_in(test_paths::scratch_folder()).empty());
}

// A hard link is the input under an unrelated name, so comparing path texts would miss it. ALLOW
// lifts only the refusal of existing files: the input and a folder stay refused.
TEST(OutputFile, RefusesTheInputUnderAnyNameAndExistingFilesWithoutForce) {
    const std::string folder = test_paths::scratch_folder();
    const std::string in = test_paths::write_file("in.mod", "module");
    std::error_code ec;
    std::filesystem::create_hard_link(in, folder + "/hard.wav", ec);
    ASSERT_FALSE(ec) << ec.message();
    std::string why;
    for (const std::string& output : {in, folder + "/./in.mod", folder + "/hard.wav"}) {
        EXPECT_FALSE(tools::output_is_safe(output, {in}, tools::Overwrite::ALLOW, &why)) << output;
        EXPECT_NE(why.find("is the input"), std::string::npos) << why;
    }
    // Neither "-" nor the absent file matches the output, so the reason given is that it exists.
    EXPECT_FALSE(tools::output_is_safe(folder + "/hard.wav", {"-", folder + "/other"}, tools::Overwrite::REFUSE, &why));
    EXPECT_NE(why.find("already exists"), std::string::npos) << why;
    EXPECT_TRUE(tools::output_is_safe(folder + "/hard.wav", {"-"}, tools::Overwrite::ALLOW, &why));
    EXPECT_TRUE(tools::output_is_safe(folder + "/new.wav", {in}, tools::Overwrite::REFUSE, &why));
    EXPECT_FALSE(tools::output_is_safe(folder, {in}, tools::Overwrite::ALLOW, &why)) << "a folder";
}

// Only what follows the last dot of the file name is replaced: a dot in a folder name or at the
// very start does not begin an extension, and the new one is appended.
TEST(OutputFile, DerivesTheOutputName) {
    EXPECT_EQ(tools::with_extension("song.mod", ".wav"), "song.wav");
    EXPECT_EQ(tools::with_extension("dir.v2/song", ".wav"), "dir.v2/song.wav");
    EXPECT_EQ(tools::with_extension("dir\\a.b.xm", ".wav"), "dir\\a.b.wav");
    EXPECT_EQ(tools::with_extension(".hidden", ".auq"), ".hidden.auq");
}

// Reads a little-endian number; at + 3 must lie within s. unsigned char keeps bytes from 0x80 up
// from turning negative, and the top byte is widened first so that the shift by 24 does not reach
// the sign bit of an int.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
    return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8 |
           static_cast<unsigned char>(s[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// At the size limit the writer keeps the whole frames that fit and still
// finishes a valid header for them.
TEST(WavWriter, KeepsWhatFitsBelowTheSizeLimit) {
    const std::string path = test_paths::scratch_folder() + "/full.wav";
    std::FILE* f = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    // Two channels of 16 bits make 4 bytes a frame, so 1003 bytes hold 250 whole frames, 1000
    // bytes, and 3 stay unused.
    WavWriter writer(f, false, 2, 16, 8000, 1003);  // room for 250 frames
    ASSERT_TRUE(writer.start());
    std::vector<std::uint8_t> chunk(600, 0x11);
    EXPECT_EQ(writer.write(chunk.data(), 600), WavWriter::Written::ALL);
    // Of these 600 bytes only 400 still fit after the first 600.
    EXPECT_EQ(writer.write(chunk.data(), 600), WavWriter::Written::FULL);
    EXPECT_EQ(writer.data_bytes(), 1000u);
    ASSERT_TRUE(writer.finish());
    std::fclose(f);
    const std::string wav = test_paths::read_file(path);
    // 44 bytes of header and 1000 of data; the RIFF length leaves out the first 8 bytes, 1044 - 8
    // = 1036.
    ASSERT_EQ(wav.size(), 1044u);
    EXPECT_EQ(u32_at(wav, 4), 1036u);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32_at(wav, 40), 1000u);
}

// The 3 data bytes and one pad byte after a 44-byte header make 48. The RIFF length, 48 - 8 = 40,
// includes the pad, while the data length stays 3.
TEST(WavWriter, PadsOddDataAndCountsThePadInTheRiffLength) {
    const std::string path = test_paths::scratch_folder() + "/odd.wav";
    std::FILE* f = std::fopen(path.c_str(), "w+b");
    ASSERT_NE(f, nullptr);
    WavWriter writer(f, false, 1, 8, 8000);
    ASSERT_TRUE(writer.start());
    const std::uint8_t three[3] = {1, 2, 3};
    EXPECT_EQ(writer.write(three, 3), WavWriter::Written::ALL);
    ASSERT_TRUE(writer.finish());
    std::fclose(f);
    const std::string wav = test_paths::read_file(path);
    ASSERT_EQ(wav.size(), 48u);
    EXPECT_EQ(u32_at(wav, 4), 40u);
    EXPECT_EQ(u32_at(wav, 40), 3u);
}

std::string units(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Utf, Utf8ToUtf16leAndBack) {
    std::vector<std::uint8_t> out;
    // A, é U+00E9, € U+20AC, 𝄞 U+1D11E.
    ASSERT_TRUE(tools::utf8_to_utf16le("A\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e", &out));
    // The explicit length 10 keeps the zero bytes of the literal. U+1D11E becomes a surrogate
    // pair: 0x1D11E - 0x10000 = 0xD11E, whose upper ten bits give D834 and lower ten DD1E, each
    // stored low byte first.
    EXPECT_EQ(units(out), std::string("A\0\xE9\0\xAC\x20\x34\xD8\x1E\xDD", 10));
    EXPECT_EQ(tools::utf16le_to_utf8(out.data(), out.size() / 2), "A\xc3\xa9\xe2\x82\xac\xf0\x9d\x84\x9e");
    // In order: a stray continuation byte, an overlong NUL, an encoded surrogate, a value above
    // U+10FFFF, a sequence cut short, and a bad byte after a good letter, where a partial result
    // would show.
    const char* malformed[] = {"\x80", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe6\x97", "a\xff"};
    for (const char* text : malformed) {
        std::vector<std::uint8_t> kept = {1};
        EXPECT_FALSE(tools::utf8_to_utf16le(text, &kept)) << text;
        EXPECT_EQ(kept.size(), 1u) << "out as it was";
    }
    // D83D is a high surrogate with no low one after it. The count of 4 takes in the y, so it is
    // the NUL that ends the text.
    const std::uint8_t lone[] = {0x3D, 0xD8, 'x', 0, 0, 0, 'y', 0};
    EXPECT_EQ(tools::utf16le_to_utf8(lone, 4), "\xef\xbf\xbdx") << "U+FFFD for a lone surrogate, NUL ends";
}

TEST(ToolIo, FilesWithNamesOutsideTheAnsiCodePage) {
    const std::string name = test_paths::scratch_folder() + "/T\xc3\xabst \xe6\x97\xa5\xe6\x9c\xac.txt";
    std::FILE* f = platform::open_stdio_file(name, "wb");
    ASSERT_NE(f, nullptr) << platform::last_error_text();
    std::fputs("text", f);
    std::fclose(f);
    EXPECT_EQ(platform::path_kind(name, nullptr), platform::PathKind::REGULAR);
    platform::FileIdentity a, b;
    ASSERT_TRUE(platform::file_identity(name, &a));
    ASSERT_TRUE(platform::file_identity(test_paths::scratch_folder() + "/./T\xc3\xabst \xe6\x97\xa5\xe6\x9c\xac.txt", &b));
    EXPECT_EQ(a, b);
    std::string ansi, why;
    ASSERT_TRUE(platform::path_for_ansi_calls(name, &ansi, &why)) << why;
    // The plug-ins open files with the ANSI calls (fopen stands in for them).
    std::FILE* g = std::fopen(ansi.c_str(), "rb");
    ASSERT_NE(g, nullptr) << ansi;
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, g), 4u);
    std::fclose(g);
    EXPECT_STREQ(text, "text");
    // Both streams are closed by now; Windows does not normally delete a file that fopen holds
    // open.
    EXPECT_TRUE(platform::remove_file(name));
    EXPECT_EQ(platform::path_kind(name, nullptr), platform::PathKind::MISSING);
}

}  // namespace
