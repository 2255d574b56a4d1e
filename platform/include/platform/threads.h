// Threads, per-thread message queues, manual-reset events, waits and a
// re-entrant lock: what the streaming player needs of the operating system.
//
// Handles of threads and events can be waited on together. A thread handle
// becomes signalled when its routine has returned. Every handle is released
// with close_handle; closing a thread's handle does not stop the thread.
#ifndef QX_PLATFORM_THREADS_H
#define QX_PLATFORM_THREADS_H

#include <cstdint>

namespace platform {

using Handle = void*;
using ThreadRoutine = std::uint32_t (*)(void* argument);

inline constexpr std::uint32_t WAIT_NO_TIMEOUT = 0xFFFFFFFF;  // wait forever
inline constexpr std::uint32_t WAIT_RESULT_TIMEOUT = 0x102;
inline constexpr std::uint32_t WAIT_RESULT_FAILED = 0xFFFFFFFF;
inline constexpr std::uint32_t MAX_WAIT_HANDLES = 64;

// Starts routine(argument) on a new thread with the default stack size.
// Returns its handle and stores its id, or null when no thread could be made.
Handle create_thread(ThreadRoutine routine, void* argument, std::uint32_t* thread_id);

// As create_thread, for a thread whose routine lies in a plug-in library:
// the thread holds that library loaded until its routine has returned.
// Unloading the library while such a thread runs then leaves the library
// (and the thread) in place until the process ends, instead of taking the
// code away from under the thread; and nobody has to wait for the thread
// inside the unload, where Windows holds the loader lock that the thread's
// exit needs. Null when no thread could be made.
Handle create_library_thread(ThreadRoutine routine, void* argument, std::uint32_t* thread_id);

// Id of the calling thread, as create_thread reports it for threads that it
// started.
std::uint32_t current_thread_id();

// A manual-reset event in the given state, or null on failure.
Handle create_manual_reset_event(bool initially_set);
// An auto-reset event: a wait that it ends takes it back to not set (only
// that one waiter goes on). Not set at first; null on failure.
Handle create_auto_reset_event();
bool set_event(Handle event);
bool reset_event(Handle event);

// Releases a thread or event handle.
void close_handle(Handle handle);

// Waits until handle is signalled: 0, WAIT_RESULT_TIMEOUT or WAIT_RESULT_FAILED.
std::uint32_t wait_for_one(Handle handle, std::uint32_t timeout_ms);

// Waits until any of count handles (at most MAX_WAIT_HANDLES) is signalled.
// Returns the lowest index among the signalled ones, WAIT_RESULT_TIMEOUT or
// WAIT_RESULT_FAILED.
std::uint32_t wait_for_any(const Handle* handles, std::uint32_t count, std::uint32_t timeout_ms);

// As wait_for_any, but also wakes when a message arrives in the calling
// thread's queue: then the result is count. A message that was already in
// the queue when the thread last looked at it does not wake the wait.
std::uint32_t wait_for_any_or_message(const Handle* handles, std::uint32_t count,
                                      std::uint32_t timeout_ms);

struct ThreadMessage {
    std::uint32_t message;
    std::uintptr_t wparam;
    std::uintptr_t lparam;
};

// Posts a message to a thread's queue. Fails when the thread does not exist,
// has ended, or has not yet looked at its queue (a thread gets its queue when
// it first calls peek_thread_message).
bool post_thread_message(std::uint32_t thread_id, std::uint32_t message, std::uintptr_t wparam,
                         std::uintptr_t lparam);

enum class PeekMode { KEEP, REMOVE };

// Looks at the calling thread's queue, creating it if needed. Returns true and
// the oldest message when there is one; with PeekMode::REMOVE it is removed.
bool peek_thread_message(ThreadMessage* message, PeekMode mode);

// A lock that the thread holding it may take again (each enter needs a leave).
class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void enter();
    void leave();

private:
    // Big enough for a Win32 critical section and a POSIX recursive mutex.
    alignas(8) unsigned char storage_[64];
};

// Holds a RecursiveLock for the lifetime of a scope.
class LockGuard {
public:
    explicit LockGuard(RecursiveLock& lock) : lock_(lock) { lock_.enter(); }
    ~LockGuard() { lock_.leave(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    RecursiveLock& lock_;
};

}  // namespace platform

#endif
