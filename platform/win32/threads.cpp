#include "platform/threads.h"

#include <windows.h>

#include <new>

namespace platform {

namespace {

struct ThreadStart {
    ThreadRoutine routine;
    void* argument;
};

DWORD WINAPI thread_entry(LPVOID parameter) {
    ThreadStart start = *static_cast<ThreadStart*>(parameter);
    HeapFree(GetProcessHeap(), 0, parameter);
    return start.routine(start.argument);
}

struct LibraryThreadStart {
    ThreadRoutine routine;
    void* argument;
    HMODULE library;  // one reference, released by the thread as it ends
};

DWORD WINAPI library_thread_entry(LPVOID parameter) {
    LibraryThreadStart start = *static_cast<LibraryThreadStart*>(parameter);
    HeapFree(GetProcessHeap(), 0, parameter);
    const DWORD result = start.routine(start.argument);
    // Never returns into the library, which this may unload.
    FreeLibraryAndExitThread(start.library, result);
}

std::uint32_t translate_wait(DWORD result, std::uint32_t count) {
    if (result == WAIT_TIMEOUT) return WAIT_RESULT_TIMEOUT;
    if (result >= WAIT_OBJECT_0 && result <= WAIT_OBJECT_0 + count) return result - WAIT_OBJECT_0;
    return WAIT_RESULT_FAILED;
}

}  // namespace

Handle create_thread(ThreadRoutine routine, void* argument, std::uint32_t* thread_id) {
    auto* start = static_cast<ThreadStart*>(HeapAlloc(GetProcessHeap(), 0, sizeof(ThreadStart)));
    if (!start) return nullptr;
    start->routine = routine;
    start->argument = argument;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, thread_entry, start, 0, &id);
    if (!thread) {
        HeapFree(GetProcessHeap(), 0, start);
        return nullptr;
    }
    if (thread_id) *thread_id = id;
    return thread;
}

Handle create_library_thread(ThreadRoutine routine, void* argument, std::uint32_t* thread_id) {
    auto* start = static_cast<LibraryThreadStart*>(
        HeapAlloc(GetProcessHeap(), 0, sizeof(LibraryThreadStart)));
    if (!start) return nullptr;
    start->routine = routine;
    start->argument = argument;
    // Taken here, before the thread exists, so that no unload can come
    // between the thread's start and its reference.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(reinterpret_cast<void*>(routine)),
                            &start->library)) {
        HeapFree(GetProcessHeap(), 0, start);
        return nullptr;
    }
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, library_thread_entry, start, 0, &id);
    if (!thread) {
        FreeLibrary(start->library);
        HeapFree(GetProcessHeap(), 0, start);
        return nullptr;
    }
    if (thread_id) *thread_id = id;
    return thread;
}

std::uint32_t current_thread_id() { return GetCurrentThreadId(); }

Handle create_manual_reset_event(bool initially_set) {
    return CreateEventA(nullptr, TRUE, initially_set ? TRUE : FALSE, nullptr);
}

Handle create_auto_reset_event() { return CreateEventA(nullptr, FALSE, FALSE, nullptr); }

bool set_event(Handle event) { return SetEvent(event) != 0; }
bool reset_event(Handle event) { return ResetEvent(event) != 0; }
void close_handle(Handle handle) {
    if (handle) CloseHandle(handle);
}

std::uint32_t wait_for_one(Handle handle, std::uint32_t timeout_ms) {
    return translate_wait(WaitForSingleObject(handle, timeout_ms), 0);
}

std::uint32_t wait_for_any(const Handle* handles, std::uint32_t count, std::uint32_t timeout_ms) {
    if (count == 0 || count > MAX_WAIT_HANDLES) return WAIT_RESULT_FAILED;
    const DWORD result = WaitForMultipleObjects(count, handles, FALSE, timeout_ms);
    return result == WAIT_OBJECT_0 + count ? WAIT_RESULT_FAILED : translate_wait(result, count);
}

std::uint32_t wait_for_any_or_message(const Handle* handles, std::uint32_t count,
                                      std::uint32_t timeout_ms) {
    if (count > MAX_WAIT_HANDLES - 1) return WAIT_RESULT_FAILED;
    return translate_wait(MsgWaitForMultipleObjects(count, handles, FALSE, timeout_ms, QS_ALLINPUT),
                          count);
}

bool post_thread_message(std::uint32_t thread_id, std::uint32_t message, std::uintptr_t wparam,
                         std::uintptr_t lparam) {
    return PostThreadMessageA(thread_id, message, static_cast<WPARAM>(wparam),
                              static_cast<LPARAM>(lparam)) != 0;
}

bool peek_thread_message(ThreadMessage* message, PeekMode mode) {
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, mode == PeekMode::REMOVE ? PM_REMOVE : PM_NOREMOVE))
        return false;
    if (message) {
        message->message = msg.message;
        message->wparam = msg.wParam;
        message->lparam = static_cast<std::uintptr_t>(msg.lParam);
    }
    return true;
}

static_assert(sizeof(CRITICAL_SECTION) <= 64, "RecursiveLock storage too small");

RecursiveLock::RecursiveLock() {
    InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
RecursiveLock::~RecursiveLock() {
    DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
void RecursiveLock::enter() { EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }
void RecursiveLock::leave() { LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_)); }

}  // namespace platform
