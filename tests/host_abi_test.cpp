// The plug-ins as the real player calls them. Its compiler keeps the stack
// aligned to 4 bytes only, it may run with an FPU state of its own, and it
// hands over paths in the ANSI code page. The host library calls every
// export through a thunk that lines the stack up as asked and checks what
// the calling convention promises (32-bit Windows); these tests check the
// thunk itself and play through every plug-in build at every alignment.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "module_writer.h"
#include "platform/foreign_call.h"
#include "platform/processor.h"
#include "platform/text.h"
#include "plugin_pcm.h"
#include "plugin_host.h"
#include "stack_offsets.h"
#include "test_paths.h"

namespace {

// ---- the checking thunk ----

#if defined(__i386__) && defined(_WIN32)

extern "C" {
__attribute__((used)) std::uint32_t abi_entry_esp asm("abi_entry_esp") = 0;
std::uint32_t abi_good(std::uint32_t, std::uint32_t) asm("abi_good");
void abi_changes_ebx() asm("abi_changes_ebx");
void abi_changes_esi() asm("abi_changes_esi");
void abi_changes_edi() asm("abi_changes_edi");
void abi_changes_ebp() asm("abi_changes_ebp");
void abi_keeps_its_arguments() asm("abi_keeps_its_arguments");
void abi_pops_too_much() asm("abi_pops_too_much");
void abi_sets_direction_flag() asm("abi_sets_direction_flag");
void abi_leaves_x87_value() asm("abi_leaves_x87_value");
}

// Callees of two stdcall arguments: one that keeps every promise (and
// records its stack pointer), and one for each promise a callee can break.
asm(R"(
    .text
abi_good:
    movl %esp, abi_entry_esp
    movl 4(%esp), %eax
    addl 8(%esp), %eax
    ret $8
abi_changes_ebx:
    movl $1, %ebx
    ret $8
abi_changes_esi:
    movl $1, %esi
    ret $8
abi_changes_edi:
    movl $1, %edi
    ret $8
abi_changes_ebp:
    movl $1, %ebp
    ret $8
abi_keeps_its_arguments:
    ret
abi_pops_too_much:
    ret $12
abi_sets_direction_flag:
    std
    ret $8
abi_leaves_x87_value:
    fld1
    ret $8
)");

TEST(CheckedCall, LinesUpTheStackAsAsked) {
    const std::uint32_t args[] = {2, 40};
    for (unsigned offset : {0u, 4u, 8u, 12u}) {
        std::string broken;
        const std::uint32_t result =
            platform::call_checked_stdcall(reinterpret_cast<const void*>(abi_good), args, 2, offset, &broken);
        EXPECT_EQ(result, 42u);
        EXPECT_EQ(broken, "");
        // The call pushed the return address.
        EXPECT_EQ((abi_entry_esp + 4) % 16, offset);
    }
}

TEST(CheckedCall, NamesEveryBrokenPromiseAndRepairsTheHost) {
    const struct {
        void (*callee)();
        const char* says;
    } cases[] = {
        {abi_changes_ebx, "it changed EBX"},
        {abi_changes_esi, "it changed ESI"},
        {abi_changes_edi, "it changed EDI"},
        {abi_changes_ebp, "it changed EBP"},
        {abi_keeps_its_arguments, "ESP is off by -8 bytes"},
        {abi_pops_too_much, "ESP is off by 4 bytes"},
        {abi_sets_direction_flag, "direction flag set"},
        {abi_leaves_x87_value, "values on the x87 register stack"},
    };
    const std::uint32_t args[] = {1, 2};
    for (const auto& c : cases) {
        std::string broken;
        platform::call_checked_stdcall(reinterpret_cast<const void*>(c.callee), args, 2, 4, &broken);
        EXPECT_NE(broken.find(c.says), std::string::npos) << "got: " << broken;
        // The x87 value stays where the callee left it; take it off again.
        if (c.callee == abi_leaves_x87_value) asm volatile("fstp %%st(0)" ::: "st");
    }
    // A good call afterwards still sees a sound host.
    std::string broken;
    EXPECT_EQ(platform::call_checked_stdcall(reinterpret_cast<const void*>(abi_good), args, 2, 8, &broken), 3u);
    EXPECT_EQ(broken, "");
}

#endif

// ---- i_trk at every alignment and in any FPU state of the host ----

// Every mixer loop: 8- and 16-bit samples, forward and ping-pong loops and
// one-shots, hard left, hard right and centre, volume changes on the way.
std::string mixer_workout() {
    using test_modules::note;
    using test_modules::XmSample;
    test_modules::XmWriter xm(4);
    std::vector<int> wave8, wave16;
    for (int i = 0; i < 64; ++i) {
        wave8.push_back((i * 37) % 200 - 100);
        wave16.push_back((i * 9973) % 60000 - 30000);
    }
    XmSample left = XmSample::pcm8(wave8);
    left.loop(1, 8, 48).panning = 0;
    XmSample right = XmSample::pcm16(wave16);
    right.loop(2, 4, 50).panning = 255;
    XmSample centre = XmSample::pcm16(std::vector<int>(4000, 12000));
    xm.instrument(1).add_sample(left);
    xm.instrument(2).add_sample(right);
    xm.instrument(3).add_sample(centre);
    auto& p = xm.pattern(0, 16);
    p.cell(0, 0, {note("C-4"), 1, 0, 0, 0});
    p.cell(0, 1, {note("E-5"), 2, 0, 0, 0});
    p.cell(0, 2, {note("G-3"), 3, 0, 0, 0});
    p.cell(4, 3, {note("C-6"), 2, 0x30, 0x4, 0x48});  // vibrato
    p.cell(8, 0, {note("D#4"), 1, 0x20, 0xA, 0x02});  // volume slide down
    p.cell(12, 2, {note("A-2"), 3, 0, 0x8, 0x40});    // panning
    return xm.bytes();
}

// The PCM of file played through plugin, or "refused".
std::string play_to_end(const host::Plugin& plugin, const std::string& path) {
    std::string error;
    const std::string pcm = test_plugins::play_file(plugin, path, error);
    return error.empty() ? pcm : "refused";
}

// i_trk as it chooses its mixer's loops, and with each set forced.
const char* const TRK_PLUGINS[] = {"i_trk", "forced_scalar/i_trk", "forced_sse2/i_trk", "forced_avx2/i_trk"};

// Whether this processor can run the loops of the build.
bool can_run(const std::string& plugin) {
    if (plugin == "forced_sse2/i_trk") return platform::processor_has_sse2();
    if (plugin == "forced_avx2/i_trk") return platform::processor_has_avx2();
    return true;
}

// The loops a build of i_trk mixes with here: the forced set, or the one
// that the plug-in's processor queries (the platform code this host runs
// too) choose.
const char* loops_of(const std::string& plugin) {
    if (plugin == "forced_scalar/i_trk") return "scalar";
    if (plugin == "forced_sse2/i_trk") return "SSE2";
    if (plugin == "forced_avx2/i_trk") return "AVX2";
    return platform::processor_has_avx2() ? "AVX2" : platform::processor_has_sse2() ? "SSE2" : "scalar";
}

using TrkParam = std::tuple<const char*, int>;
class TrkStack : public ::testing::TestWithParam<TrkParam> {};

// Every set of loops, called at every stack alignment the player may use
// (the AVX2 loops spill 32-byte values, which a 4-byte-aligned stack only
// holds in frames they realign themselves), renders the bytes that the
// plain loops render on an aligned stack.
TEST_P(TrkStack, RendersTheSameBytesAtEveryAlignment) {
    const std::string name = std::get<0>(GetParam());
    if (!can_run(name)) GTEST_SKIP() << "this processor cannot run the loops of " << name;
    const std::string song = test_paths::write_file("workout.xm", mixer_workout());
    host::Plugin reference;
    ASSERT_TRUE(reference.load(test_paths::plugin("forced_scalar/i_trk"))) << reference.error();
    reference.set_stack_offset(0);
    reference.message(PLUGIN_MSG_STARTUP);
    const std::string aligned = play_to_end(reference, song);
    ASSERT_GT(aligned.size(), 100000u);
    ASSERT_NE(aligned.find_first_not_of('\0'), std::string::npos);
    reference.message(PLUGIN_MSG_SHUTDOWN);

    host::Plugin plugin;
    ASSERT_TRUE(plugin.load(test_paths::plugin(name))) << plugin.error();
    plugin.set_stack_offset(std::get<1>(GetParam()));
    RecordProperty("mix_loops", loops_of(name));
    const int offset = std::get<1>(GetParam());
    if (offset == host::STACK_OFFSET_CYCLE) {
        std::printf("%s: the %s loops, called directly\n", name.c_str(), loops_of(name));
    } else {
        std::printf("%s: the %s loops, called at ESP mod 16 = %d\n", name.c_str(), loops_of(name), offset);
    }
    plugin.message(PLUGIN_MSG_STARTUP);
    EXPECT_TRUE(play_to_end(plugin, song) == aligned) << "the " << loops_of(name) << " loops";
    plugin.message(PLUGIN_MSG_SHUTDOWN);
}

INSTANTIATE_TEST_SUITE_P(Host, TrkStack,
                         ::testing::Combine(::testing::ValuesIn(TRK_PLUGINS),
                                            ::testing::ValuesIn(test_stack::offsets())),
                         [](const ::testing::TestParamInfo<TrkParam>& p) {
                             const std::string plugin = std::get<0>(p.param);
                             const std::string build =
                                 plugin == "i_trk" ? "detected" : plugin.substr(7, plugin.find('/') - 7);
                             return build + test_stack::name(std::get<1>(p.param));
                         });

bool have_sse() {
    platform::CpuidResult r{};
    return platform::execute_cpuid(0, &r) && r.eax >= 1 && platform::execute_cpuid(1, &r) &&
           (r.edx & (1u << 25)) != 0;
}

// The host's thread may run in any precision and rounding mode; i_trk
// touches neither and must not depend on them.
TEST(TrkFpu, OutputDoesNotDependOnTheHostsFpuState) {
    const std::string song = test_paths::write_file("workout.xm", mixer_workout());
    host::Plugin plugin;
    ASSERT_TRUE(plugin.load(test_paths::plugin("i_trk"))) << plugin.error();
    plugin.message(PLUGIN_MSG_STARTUP);
    const std::uint16_t x87 = platform::read_x87_control_word();
    const bool sse = have_sse();
    const std::uint32_t mxcsr = sse ? platform::read_mxcsr() : 0;
    const std::string reference = play_to_end(plugin, song);

    const struct {
        std::uint16_t x87;     // precision control bits 8-9, rounding bits 10-11
        std::uint32_t mxcsr_rounding;  // bits 13-14
    } states[] = {
        {0x007F, 0x6000},  // 24-bit mantissa; round toward zero
        {0x0E7F, 0x2000},  // 53-bit mantissa, round toward zero; round down
        {0x0B7F, 0x4000},  // 64-bit mantissa, round up; round up
    };
    for (const auto& s : states) {
        platform::write_x87_control_word(s.x87);
        if (sse) platform::write_mxcsr((mxcsr & ~0x6000u) | s.mxcsr_rounding);
        const std::string pcm = play_to_end(plugin, song);
        platform::write_x87_control_word(x87);
        if (sse) platform::write_mxcsr(mxcsr);
        EXPECT_TRUE(pcm == reference) << "x87 control word " << s.x87;
    }
    plugin.message(PLUGIN_MSG_SHUTDOWN);
}

// ---- i_auq: reopening and closing while the worker reads ahead ----

std::string fixture(const std::string& name) { return test_paths::shared("fixtures/auq/" + name); }

using AuqParam = std::tuple<const char*, int>;
class AuqStack : public ::testing::TestWithParam<AuqParam> {};

TEST_P(AuqStack, ReopensAndClosesWhileTheWorkerReads) {
    if (!test_paths::have_shared()) QX_SKIP_WITHOUT_SHARED("the shared fixtures folder is not here");
    const std::string want = test_paths::read_file(fixture("ll16_stereo_real.pcm"));
    ASSERT_FALSE(want.empty());
    host::Plugin plugin;
    ASSERT_TRUE(plugin.load(test_paths::plugin(std::get<0>(GetParam())))) << plugin.error();
    plugin.set_stack_offset(std::get<1>(GetParam()));
    ASSERT_EQ(plugin.message(PLUGIN_MSG_STARTUP), 1);
    std::vector<std::uint8_t> chunk(32768);
    std::uint32_t bytes = 0;
    // 57 blocks: the worker is still reading when the file closes.
    ASSERT_EQ(plugin.exports().open(fixture("ll8_runlengths.auq").c_str()), 1);
    ASSERT_EQ(plugin.exports().get_wave_image(chunk.data(), &bytes), WAVE_MORE_FOLLOWS);
    EXPECT_NE(plugin.exports().close(), 0);
    // A lossy file left open while the next one opens.
    ASSERT_EQ(plugin.exports().open(fixture("y105_joint_d11.auq").c_str()), 1);
    ASSERT_EQ(plugin.exports().get_wave_image(chunk.data(), &bytes), WAVE_MORE_FOLLOWS);
    EXPECT_TRUE(play_to_end(plugin, fixture("ll16_stereo_real.auq")) == want);
    // Open and close with nothing read.
    ASSERT_EQ(plugin.exports().open(fixture("y5_stereo_d9_real.auq").c_str()), 1);
    EXPECT_NE(plugin.exports().close(), 0);
    plugin.message(PLUGIN_MSG_SHUTDOWN);
}

INSTANTIATE_TEST_SUITE_P(Host, AuqStack,
                         ::testing::Combine(::testing::Values("i_auq", "forced_scalar/i_auq", "forced_sse/i_auq"),
                                            ::testing::ValuesIn(test_stack::offsets())),
                         [](const ::testing::TestParamInfo<AuqParam>& p) {
                             const std::string plugin = std::get<0>(p.param);
                             const std::string build =
                                 plugin == "i_auq" ? "detected" : plugin.substr(7, plugin.find('/') - 7);
                             return build + test_stack::name(std::get<1>(p.param));
                         });

// ---- paths in the ANSI code page ----

// The player converts the file's name to the ANSI code page; letters of the
// Latin-1 range have an ANSI form and must open as they are.
TEST(AnsiPath, NamesWithLatinLettersOpen) {
#if !defined(_WIN32)
    GTEST_SKIP() << "ANSI code pages are a Windows matter";
#else
    if (!test_paths::have_shared()) QX_SKIP_WITHOUT_SHARED("the shared fixtures folder is not here");
    namespace fs = std::filesystem;
    const struct {
        const char* plugin;
        std::u16string name;
        std::string bytes;
    } cases[] = {
        {"i_auq", u"T\u00ebst \u00fc \u00c5ngstr\u00f6m.auq", test_paths::read_file(fixture("ctr_allones.auq"))},
        {"i_trk", u"M\u00fcsik \u00e9t\u00e9.xm", mixer_workout()},
    };
    for (const auto& c : cases) {
        const fs::path wide = fs::path(test_paths::scratch_folder()) / fs::path(c.name);
        {
            std::ofstream out(wide, std::ios::binary);
            out.write(c.bytes.data(), static_cast<std::streamsize>(c.bytes.size()));
        }
        ASSERT_TRUE(fs::exists(wide));
        std::string utf16le;
        for (char16_t unit : c.name) {
            utf16le += static_cast<char>(unit & 0xFF);
            utf16le += static_cast<char>(unit >> 8);
        }
        std::vector<char> ansi(2 * c.name.size() + 1);
        platform::utf16le_to_ansi(reinterpret_cast<const std::uint8_t*>(utf16le.data()),
                                  static_cast<std::uint32_t>(c.name.size()), ansi.data(),
                                  static_cast<std::uint32_t>(ansi.size()));
        ASSERT_EQ(std::string(ansi.data()).find('?'), std::string::npos) << "no ANSI form in this code page";
        const std::string path = test_paths::scratch_folder() + "\\" + ansi.data();
        host::Plugin plugin;
        ASSERT_TRUE(plugin.load(test_paths::plugin(c.plugin))) << plugin.error();
        plugin.message(PLUGIN_MSG_STARTUP);
        const std::string pcm = play_to_end(plugin, path);
        EXPECT_NE(pcm, "refused") << c.plugin;
        EXPECT_GT(pcm.size(), 10000u) << c.plugin;
        plugin.message(PLUGIN_MSG_SHUTDOWN);
    }
#endif
}

}  // namespace
