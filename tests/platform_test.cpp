// The semantics that both platform backends must share. The same tests run
// natively (POSIX backend) and under Wine (Win32 backend).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/files.h"
#include "platform/memory.h"
#include "platform/processor.h"
#include "platform/text.h"
#include "platform/threads.h"
#include "test_paths.h"

using namespace platform;

namespace {

// Long enough that a wait which should not end does not end by accident of
// scheduling; only ever spent when a test checks that something does NOT
// happen.
constexpr std::uint32_t SETTLE_MS = 100;

struct EventCloser {
    Handle h;
    ~EventCloser() { close_handle(h); }
};

TEST(Events, ManualResetEventStaysSetUntilReset) {
    Handle event = create_manual_reset_event(false);
    ASSERT_NE(event, nullptr);
    EventCloser closer{event};
    EXPECT_EQ(wait_for_one(event, 0), WAIT_RESULT_TIMEOUT);
    ASSERT_TRUE(set_event(event));
    EXPECT_EQ(wait_for_one(event, 0), 0u);
    EXPECT_EQ(wait_for_one(event, WAIT_NO_TIMEOUT), 0u) << "a manual-reset event stays set";
    ASSERT_TRUE(reset_event(event));
    EXPECT_EQ(wait_for_one(event, 0), WAIT_RESULT_TIMEOUT);
}

TEST(Events, AutoResetEventEndsOneWaitOnly) {
    Handle event = create_auto_reset_event();
    ASSERT_NE(event, nullptr);
    EventCloser closer{event};
    EXPECT_EQ(wait_for_one(event, 0), WAIT_RESULT_TIMEOUT) << "created not set";
    ASSERT_TRUE(set_event(event));
    ASSERT_TRUE(set_event(event));
    EXPECT_EQ(wait_for_one(event, 0), 0u);
    EXPECT_EQ(wait_for_one(event, 0), WAIT_RESULT_TIMEOUT) << "the wait took it";
    // Among several handles only the one that ended the wait is taken.
    Handle manual = create_manual_reset_event(true);
    EventCloser manual_closer{manual};
    const Handle both[2] = {event, manual};
    set_event(event);
    EXPECT_EQ(wait_for_any(both, 2, 0), 0u);
    EXPECT_EQ(wait_for_any(both, 2, 0), 1u);
    EXPECT_EQ(wait_for_one(manual, 0), 0u) << "the manual-reset event stays set";
    set_event(event);
    EXPECT_EQ(wait_for_any_or_message(&event, 1, 0), 0u);
    EXPECT_EQ(wait_for_one(event, 0), WAIT_RESULT_TIMEOUT);
}

TEST(Events, CreatedSetWhenAsked) {
    Handle event = create_manual_reset_event(true);
    EventCloser closer{event};
    EXPECT_EQ(wait_for_one(event, 0), 0u);
}

TEST(Events, WaitForAnyReportsLowestSignalledIndex) {
    Handle events[3] = {create_manual_reset_event(false), create_manual_reset_event(true),
                        create_manual_reset_event(true)};
    EventCloser a{events[0]}, b{events[1]}, c{events[2]};
    EXPECT_EQ(wait_for_any(events, 3, 0), 1u);
    reset_event(events[1]);
    EXPECT_EQ(wait_for_any(events, 3, 0), 2u);
    reset_event(events[2]);
    EXPECT_EQ(wait_for_any(events, 3, SETTLE_MS), WAIT_RESULT_TIMEOUT);
}

struct Gate {
    Handle go;
    Handle reached;
    std::uint32_t value;
};

std::uint32_t wait_for_go(void* argument) {
    auto* gate = static_cast<Gate*>(argument);
    set_event(gate->reached);
    wait_for_one(gate->go, WAIT_NO_TIMEOUT);
    gate->value = 42;
    return 7;
}

TEST(Threads, ThreadHandleIsSignalledWhenTheRoutineReturns) {
    Gate gate{create_manual_reset_event(false), create_manual_reset_event(false), 0};
    EventCloser a{gate.go}, b{gate.reached};
    std::uint32_t id = 0;
    Handle thread = create_thread(wait_for_go, &gate, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, current_thread_id());
    ASSERT_EQ(wait_for_one(gate.reached, WAIT_NO_TIMEOUT), 0u);
    EXPECT_EQ(wait_for_one(thread, SETTLE_MS), WAIT_RESULT_TIMEOUT) << "the thread still waits";
    set_event(gate.go);
    EXPECT_EQ(wait_for_one(thread, WAIT_NO_TIMEOUT), 0u);
    EXPECT_EQ(gate.value, 42u);
    // A wait on several objects ends on the ended thread too.
    Handle both[2] = {gate.reached, thread};
    reset_event(gate.reached);
    EXPECT_EQ(wait_for_any(both, 2, 0), 1u);
    close_handle(thread);
}

// A library thread is an ordinary thread to its users (the library that it
// holds loaded is the one of the routine: here the test program itself).
TEST(Threads, LibraryThreadRunsEndsAndIsSignalledLikeAnyThread) {
    Gate gate{create_manual_reset_event(false), create_manual_reset_event(false), 0};
    EventCloser a{gate.go}, b{gate.reached};
    std::uint32_t id = 0;
    Handle thread = create_library_thread(wait_for_go, &gate, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, current_thread_id());
    ASSERT_EQ(wait_for_one(gate.reached, WAIT_NO_TIMEOUT), 0u);
    EXPECT_EQ(wait_for_one(thread, SETTLE_MS), WAIT_RESULT_TIMEOUT);
    set_event(gate.go);
    EXPECT_EQ(wait_for_one(thread, WAIT_NO_TIMEOUT), 0u);
    EXPECT_EQ(gate.value, 42u);
    close_handle(thread);
}

struct Mailbox {
    Handle ready;       // set once the thread has its queue
    Handle wake_event;  // never set by the test unless asked
    std::uint32_t wait_result = 0;
    ThreadMessage received = {0, 0, 0};
    bool removed = false;
    bool queue_empty_after = false;
};

std::uint32_t receive_one(void* argument) {
    auto* box = static_cast<Mailbox*>(argument);
    ThreadMessage peek;
    peek_thread_message(&peek, PeekMode::KEEP);  // creates the queue
    set_event(box->ready);
    box->wait_result = wait_for_any_or_message(&box->wake_event, 1, WAIT_NO_TIMEOUT);
    box->removed = peek_thread_message(&box->received, PeekMode::REMOVE);
    box->queue_empty_after = !peek_thread_message(&peek, PeekMode::KEEP);
    return 0;
}

TEST(ThreadMessages, PostedMessageWakesTheWaitAndCarriesBothParameters) {
    Mailbox box;
    box.ready = create_manual_reset_event(false);
    box.wake_event = create_manual_reset_event(false);
    EventCloser a{box.ready}, b{box.wake_event};
    std::uint32_t id = 0;
    Handle thread = create_thread(receive_one, &box, &id);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(wait_for_one(box.ready, WAIT_NO_TIMEOUT), 0u);
    ASSERT_TRUE(post_thread_message(id, 0x400, 123456, 0xCAFE));
    ASSERT_EQ(wait_for_one(thread, WAIT_NO_TIMEOUT), 0u);
    close_handle(thread);
    EXPECT_EQ(box.wait_result, 1u) << "the result for a message is the handle count";
    ASSERT_TRUE(box.removed);
    EXPECT_EQ(box.received.message, 0x400u);
    EXPECT_EQ(box.received.wparam, 123456u);
    EXPECT_EQ(box.received.lparam, 0xCAFEu);
    EXPECT_TRUE(box.queue_empty_after);
    EXPECT_FALSE(post_thread_message(id, 0x401, 0, 0)) << "the thread has ended";
}

TEST(ThreadMessages, SignalledHandleEndsTheWaitWithoutAMessage) {
    Mailbox box;
    box.ready = create_manual_reset_event(false);
    box.wake_event = create_manual_reset_event(false);
    EventCloser a{box.ready}, b{box.wake_event};
    Handle thread = create_thread(receive_one, &box, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(wait_for_one(box.ready, WAIT_NO_TIMEOUT), 0u);
    set_event(box.wake_event);
    ASSERT_EQ(wait_for_one(thread, WAIT_NO_TIMEOUT), 0u);
    close_handle(thread);
    EXPECT_EQ(box.wait_result, 0u);
    EXPECT_FALSE(box.removed);
}

TEST(ThreadMessages, PeekKeepLeavesTheMessageAndRemoveTakesItInOrder) {
    ThreadMessage m;
    while (peek_thread_message(&m, PeekMode::REMOVE)) {
    }
    const std::uint32_t self = current_thread_id();
    ASSERT_TRUE(post_thread_message(self, 0x401, 1, 2));
    ASSERT_TRUE(post_thread_message(self, 0x402, 3, 4));
    ASSERT_TRUE(peek_thread_message(&m, PeekMode::KEEP));
    EXPECT_EQ(m.message, 0x401u);
    ASSERT_TRUE(peek_thread_message(&m, PeekMode::REMOVE));
    EXPECT_EQ(m.message, 0x401u);
    ASSERT_TRUE(peek_thread_message(&m, PeekMode::REMOVE));
    EXPECT_EQ(m.message, 0x402u);
    EXPECT_EQ(m.wparam, 3u);
    EXPECT_FALSE(peek_thread_message(&m, PeekMode::REMOVE));
}

TEST(ThreadMessages, PostingToAnUnknownThreadFails) {
    EXPECT_FALSE(post_thread_message(0xFFFFFFF0u, 0x400, 0, 0));
}

struct LockProbe {
    RecursiveLock* lock;
    Handle entered;
};

std::uint32_t take_lock(void* argument) {
    auto* probe = static_cast<LockProbe*>(argument);
    probe->lock->enter();
    set_event(probe->entered);
    probe->lock->leave();
    return 0;
}

TEST(Lock, OwnerMayReenterAndOthersWaitUntilFullyReleased) {
    RecursiveLock lock;
    LockProbe probe{&lock, create_manual_reset_event(false)};
    EventCloser closer{probe.entered};
    lock.enter();
    lock.enter();
    Handle thread = create_thread(take_lock, &probe, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(wait_for_one(probe.entered, SETTLE_MS), WAIT_RESULT_TIMEOUT);
    lock.leave();
    EXPECT_EQ(wait_for_one(probe.entered, SETTLE_MS), WAIT_RESULT_TIMEOUT) << "still held once";
    lock.leave();
    EXPECT_EQ(wait_for_one(probe.entered, WAIT_NO_TIMEOUT), 0u);
    wait_for_one(thread, WAIT_NO_TIMEOUT);
    close_handle(thread);
}

TEST(Heap, BlocksAreZeroFilledAndZeroBytesStillGiveABlock) {
    const std::size_t size = 1 << 20;
    auto* block = static_cast<unsigned char*>(heap_alloc_zeroed(size));
    ASSERT_NE(block, nullptr);
    for (std::size_t i = 0; i < size; i += 4093) ASSERT_EQ(block[i], 0) << i;
    EXPECT_EQ(block[size - 1], 0);
    heap_free(block);
    void* empty = heap_alloc_zeroed(0);
    EXPECT_NE(empty, nullptr);
    heap_free(empty);
    heap_free(nullptr);
}

TEST(Files, ReadSizePositionAndSeek) {
    const std::string path = test_paths::write_file("ten.bin", "0123456789");
    FileHandle f = open_file_for_reading(path.c_str(), FileSharing::SHARE_READ);
    ASSERT_NE(f, INVALID_FILE_HANDLE);
    EXPECT_EQ(file_size(f), 10u);
    char buffer[16] = {};
    EXPECT_EQ(read_file(f, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(file_position(f), 4u);
    seek_file(f, 8);
    EXPECT_EQ(read_file(f, buffer, 16), 2u) << "a read stops at the end of the file";
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(read_file(f, buffer, 16), 0u);
    seek_file(f, 0);
    EXPECT_EQ(file_position(f), 0u);
    EXPECT_NE(close_file(f), 0);
}

TEST(Files, MissingPathsAndFoldersDoNotOpen) {
    const std::string folder = test_paths::scratch_folder();
    const std::string missing = folder + "/no_such_file.bin";
    EXPECT_EQ(open_file_for_reading(missing.c_str(), FileSharing::SHARE_READ), INVALID_FILE_HANDLE);
    EXPECT_EQ(open_file_for_reading(folder.c_str(), FileSharing::EXCLUSIVE), INVALID_FILE_HANDLE);
    EXPECT_EQ(open_file_for_reading("", FileSharing::EXCLUSIVE), INVALID_FILE_HANDLE);
}

// Nothing but a regular file opens, and the open returns at once: a FIFO
// without a writer would block an ordinary open for ever.
TEST(Files, OnlyRegularFilesOpen) {
#if defined(_WIN32)
    const std::vector<std::string> others = {"NUL", "CON", "\\\\.\\pipe\\qx_no_such_pipe"};
#else
    const std::string fifo = test_paths::scratch_folder() + "/song.auq";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> others = {"/dev/null", "/dev/zero", fifo};
#endif
    for (const std::string& path : others) {
        SCOPED_TRACE(path);
        std::atomic<bool> returned{false};
        FileHandle opened = INVALID_FILE_HANDLE;
        std::thread opener([&] {
            opened = open_file_for_reading(path.c_str(), FileSharing::SHARE_READ);
            returned = true;
        });
        for (int waited = 0; waited < 5000 && !returned; waited += 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool in_time = returned;
#if !defined(_WIN32)
        // A blocked open of the FIFO returns once a writer comes.
        if (!returned) close(open(path.c_str(), O_WRONLY | O_NONBLOCK));
#endif
        opener.join();
        EXPECT_TRUE(in_time) << "the open waited";
        EXPECT_EQ(opened, INVALID_FILE_HANDLE);
        if (opened != INVALID_FILE_HANDLE) close_file(opened);
    }
}

// Lengths past 4 GiB: the 32-bit size keeps the low part, the 64-bit one the
// whole (a sparse file, so nothing is written).
TEST(Files, SizesFrom4GiBOn) {
    const std::string path = test_paths::write_file("long.bin", "x");
    const std::uint64_t length = (std::uint64_t{5} << 30) + 123;
    std::error_code error;
    std::filesystem::resize_file(path, length, error);
    if (error) GTEST_SKIP() << "no sparse file of 5 GiB here: " << error.message();
    FileHandle f = open_file_for_reading(path.c_str(), FileSharing::SHARE_READ);
    ASSERT_NE(f, INVALID_FILE_HANDLE);
    EXPECT_EQ(file_size_64(f), length);
    EXPECT_EQ(file_size(f), static_cast<std::uint32_t>(length));
    close_file(f);
    std::filesystem::remove(path, error);
    EXPECT_EQ(file_size_64(INVALID_FILE_HANDLE), ~std::uint64_t{0});
}

TEST(Files, SharingModesDecideWhoElseMayOpen) {
    const std::string path = test_paths::write_file("shared.bin", "abc");
    FileHandle first = open_file_for_reading(path.c_str(), FileSharing::SHARE_READ);
    ASSERT_NE(first, INVALID_FILE_HANDLE);
    FileHandle second = open_file_for_reading(path.c_str(), FileSharing::SHARE_READ);
    EXPECT_NE(second, INVALID_FILE_HANDLE) << "readers who share may open together";
    EXPECT_EQ(open_file_for_reading(path.c_str(), FileSharing::EXCLUSIVE), INVALID_FILE_HANDLE)
        << "an exclusive open fails while others hold the file";
    close_file(second);
    close_file(first);

    FileHandle exclusive = open_file_for_reading(path.c_str(), FileSharing::EXCLUSIVE);
    ASSERT_NE(exclusive, INVALID_FILE_HANDLE);
    EXPECT_EQ(open_file_for_reading(path.c_str(), FileSharing::SHARE_READ), INVALID_FILE_HANDLE)
        << "an exclusive holder keeps readers out: the file is unreadable for them";
    close_file(exclusive);
    FileHandle again = open_file_for_reading(path.c_str(), FileSharing::SHARE_READ);
    EXPECT_NE(again, INVALID_FILE_HANDLE);
    close_file(again);
}

TEST(Files, InvalidHandleReadsNothing) {
    char buffer[4];
    EXPECT_EQ(read_file(INVALID_FILE_HANDLE, buffer, 4), 0u);
}

std::string utf16(const std::u16string& s, bool odd_offset = false) {
    std::string bytes = odd_offset ? std::string(1, 'x') : std::string();
    for (char16_t c : s) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

TEST(Text, Utf16ToAnsi) {
    struct Case {
        std::u16string input;
        std::uint32_t capacity;
        std::string expected;
    };
    const Case cases[] = {
        {u"AB", 16, "AB"},
        {u"A\0B", 16, "A"},              // stops at the first NUL code unit
        {u"", 16, ""},
        {u"Hello", 4, "Hel"},            // truncated, still terminated
        {u"caf\u00e9", 16, "caf\xe9"},   // in the code page
        {u"\u4e2d!", 16, "?!"},          // not in the code page
    };
    for (const Case& c : cases) {
        for (bool odd : {false, true}) {
            const std::string bytes = utf16(c.input, odd);
            char out[32];
            std::memset(out, 0x7F, sizeof out);
            const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data()) + (odd ? 1 : 0);
            const std::uint32_t n =
                utf16le_to_ansi(data, static_cast<std::uint32_t>(c.input.size()), out, c.capacity);
            EXPECT_EQ(std::string(out), c.expected);
            EXPECT_EQ(n, c.expected.size());
        }
    }
    char untouched = 'z';
    EXPECT_EQ(utf16le_to_ansi(reinterpret_cast<const std::uint8_t*>("A\0"), 1, &untouched, 0), 0u);
    EXPECT_EQ(untouched, 'z');
}

// Fake CPUID and XCR0 words: AVX2 only where the processor has AVX and AVX2
// and the system has OSXSAVE on and keeps both the XMM and the YMM state;
// XGETBV is never asked without OSXSAVE.
int xcr0_reads = 0;
std::uint64_t fake_xcr0 = 0;
std::uint64_t read_fake_xcr0() {
    ++xcr0_reads;
    return fake_xcr0;
}

TEST(Processor, Avx2OnlyWhereTheFeatureWordsAllowIt) {
    constexpr std::uint32_t OSXSAVE = 1u << 27, AVX = 1u << 28, AVX2 = 1u << 5;
    const struct {
        std::uint32_t highest, leaf1_ecx, leaf7_ebx;
        std::uint64_t xcr0;
        bool usable, may_read_xcr0;
    } cases[] = {
        {7, OSXSAVE | AVX, AVX2, 0x7, true, true},
        {13, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xE7, true, true},
        {6, OSXSAVE | AVX, AVX2, 0x7, false, false},          // no leaf 7
        {7, AVX, AVX2, 0x7, false, false},                    // the system has not turned XSAVE on
        {7, OSXSAVE, AVX2, 0x7, false, true},                 // no AVX
        {7, OSXSAVE | AVX, ~AVX2, 0x7, false, true},          // AVX without AVX2
        {7, OSXSAVE | AVX, AVX2, 0x3, false, true},           // the YMM state is not kept
        {7, OSXSAVE | AVX, AVX2, 0x5, false, true},           // nor the XMM state
        {7, ~OSXSAVE, 0xFFFFFFFFu, 0xFFFFFFFFu, false, false},
    };
    for (const auto& c : cases) {
        xcr0_reads = 0;
        fake_xcr0 = c.xcr0;
        EXPECT_EQ(avx2_usable(c.highest, c.leaf1_ecx, c.leaf7_ebx, read_fake_xcr0), c.usable)
            << std::hex << "leaf " << c.highest << ", ECX " << c.leaf1_ecx << ", EBX " << c.leaf7_ebx << ", XCR0 "
            << c.xcr0;
        if (!c.may_read_xcr0) {
            EXPECT_EQ(xcr0_reads, 0) << std::hex << "XGETBV without OSXSAVE, ECX " << c.leaf1_ecx;
        }
    }
}

#if defined(__i386__) || defined(__x86_64__)
TEST(Processor, CpuidAndFloatingPointState) {
    EXPECT_TRUE(can_toggle_alignment_check_flag());
    CpuidResult r;
    ASSERT_TRUE(execute_cpuid(0, &r));
    EXPECT_GE(r.eax, 1u);
    char vendor[13];
    std::memcpy(vendor, &r.ebx, 4);
    std::memcpy(vendor + 4, &r.edx, 4);
    std::memcpy(vendor + 8, &r.ecx, 4);
    vendor[12] = 0;
    for (int i = 0; i < 12; ++i) EXPECT_GE(vendor[i], ' ') << vendor;
    reset_x87();
    EXPECT_EQ(read_x87_control_word(), 0x037F);
    const std::uint32_t mxcsr = read_mxcsr();
    write_mxcsr(mxcsr | 0x6000);
    EXPECT_EQ(read_mxcsr() & 0x6000, 0x6000u);
    write_mxcsr(mxcsr);
    EXPECT_EQ(read_mxcsr(), mxcsr);
}

// Checked against what the compiler knows: every x86-64 processor has SSE2,
// and on 32-bit x86 the compiler's own run-time query answers.
TEST(Processor, Sse2IsFoundWhereTheProcessorHasIt) {
#if defined(__SSE2__)
    EXPECT_TRUE(processor_has_sse2());
#else
    __builtin_cpu_init();
    EXPECT_EQ(processor_has_sse2(), __builtin_cpu_supports("sse2") != 0);
#endif
}

// The compiler's run-time query also asks the system (XGETBV) whether it
// saves the AVX state; both must agree, on the machine and under Wine.
TEST(Processor, Avx2IsFoundWhereTheProcessorAndTheSystemHaveIt) {
    __builtin_cpu_init();
    EXPECT_EQ(processor_has_avx2(), __builtin_cpu_supports("avx2") != 0);
    if (processor_has_avx2()) {
        EXPECT_TRUE(processor_has_sse2());
    }
}
#else
TEST(Processor, NoSse2WithoutX86) {
    EXPECT_FALSE(processor_has_sse2());
    EXPECT_FALSE(processor_has_avx2());
}
#endif

}  // namespace
