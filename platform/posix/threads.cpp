#include "platform/threads.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

// One process-wide mutex and condition variable stand behind every handle and
// message queue. Waits are rare and short-listed (a few handles), so a single
// broadcast is simpler than per-object wake-up lists and just as correct.

namespace platform {

namespace {

enum class Kind { EVENT, THREAD };

struct Waitable {
    Kind kind;
    bool signalled = false;
    bool auto_reset = false;  // events only: a wait that this ends resets it
    int references = 1;
    explicit Waitable(Kind k) : kind(k) {}
};

struct MessageQueue {
    std::deque<ThreadMessage> messages;
    bool has_new = false;  // something arrived since the owner last looked
};

// Made before and destroyed after every ordinary static object of the
// program or plug-in that holds this backend. A plug-in's player, whose
// destructor stops its worker thread, is then gone before the state that
// the worker waits on: destroying a condition variable that a thread still
// waits on would block the process's exit for ever.
struct ThreadState {
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<std::uint32_t, MessageQueue> queues;
};
__attribute__((init_priority(101))) ThreadState thread_state;

std::mutex& state_mutex() { return thread_state.mutex; }
std::condition_variable& state_changed() { return thread_state.changed; }
std::unordered_map<std::uint32_t, MessageQueue>& queues() { return thread_state.queues; }
std::uint32_t next_thread_id = 1000;

// Removes the thread's queue when a thread that was never started by
// create_thread (the main thread, a test's helper) ends.
struct ThreadIdentity {
    std::uint32_t id = 0;
    ~ThreadIdentity() {
        if (id == 0) return;
        std::lock_guard<std::mutex> hold(state_mutex());
        queues().erase(id);
    }
};
thread_local ThreadIdentity identity;

std::uint32_t identity_locked() {
    if (identity.id == 0) identity.id = next_thread_id++;
    return identity.id;
}

void release_locked(Waitable* w) {
    if (--w->references == 0) delete w;
}

// A thread's handle is signalled from the destructor of the first
// thread_local object the thread makes, so it runs after every other
// thread_local destructor and after std::thread has released its own state:
// as on Windows, a thread whose handle is signalled has nothing of its own
// left allocated (leak checkers that look right after a wait see a clean
// heap). glibc counts a pending thread_local destructor as a use of the
// shared object that holds it until the destructor has returned, so a
// waiter that wakes and unloads the plug-in cannot unmap the code this
// thread is still running.
void signal_thread_end(Waitable* waitable) {
    std::lock_guard<std::mutex> hold(state_mutex());
    waitable->signalled = true;
    release_locked(waitable);
    state_changed().notify_all();
}

struct ThreadEnd {
    Waitable* handle = nullptr;
    ~ThreadEnd() {
        if (handle) signal_thread_end(handle);
    }
};
thread_local ThreadEnd thread_end;

// The lowest signalled index; an auto-reset event found there is taken.
bool any_signalled_locked(const Handle* handles, std::uint32_t count, std::uint32_t* index) {
    for (std::uint32_t i = 0; i < count; ++i) {
        auto* w = static_cast<Waitable*>(handles[i]);
        if (w->signalled) {
            if (w->auto_reset) w->signalled = false;
            *index = i;
            return true;
        }
    }
    return false;
}

std::uint32_t wait_locked(std::unique_lock<std::mutex>& hold, const Handle* handles,
                          std::uint32_t count, bool wake_on_message, std::uint32_t timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::uint32_t index = 0;
        if (any_signalled_locked(handles, count, &index)) return index;
        if (wake_on_message) {
            auto found = queues().find(identity_locked());
            if (found != queues().end() && found->second.has_new) return count;
        }
        if (timeout_ms == WAIT_NO_TIMEOUT) {
            state_changed().wait(hold);
        } else if (state_changed().wait_until(hold, deadline) == std::cv_status::timeout) {
            if (any_signalled_locked(handles, count, &index)) return index;
            return WAIT_RESULT_TIMEOUT;
        }
    }
}

}  // namespace

Handle create_thread(ThreadRoutine routine, void* argument, std::uint32_t* thread_id) {
    auto* waitable = new (std::nothrow) Waitable(Kind::THREAD);
    if (!waitable) return nullptr;
    std::uint32_t id;
    {
        std::lock_guard<std::mutex> hold(state_mutex());
        id = next_thread_id++;
        waitable->references = 2;  // the handle and the running thread
    }
    try {
        std::thread([=] {
            thread_end.handle = waitable;  // first thread_local of the thread
            {
                std::lock_guard<std::mutex> hold(state_mutex());
                identity.id = id;
            }
            routine(argument);
            std::lock_guard<std::mutex> hold(state_mutex());
            queues().erase(id);
            identity.id = 0;
        }).detach();
    } catch (...) {
        delete waitable;
        return nullptr;
    }
    if (thread_id) *thread_id = id;
    return waitable;
}

// glibc keeps a shared object loaded while a thread still has a
// thread_local destructor of that object to run, and every thread started
// here registers one (its identity) before the routine runs: a dlclose
// while the thread runs leaves the object in place, as the Win32 backend's
// own reference does.
Handle create_library_thread(ThreadRoutine routine, void* argument, std::uint32_t* thread_id) {
    return create_thread(routine, argument, thread_id);
}

std::uint32_t current_thread_id() {
    std::lock_guard<std::mutex> hold(state_mutex());
    return identity_locked();
}

Handle create_manual_reset_event(bool initially_set) {
    auto* event = new (std::nothrow) Waitable(Kind::EVENT);
    if (event) event->signalled = initially_set;
    return event;
}

Handle create_auto_reset_event() {
    auto* event = new (std::nothrow) Waitable(Kind::EVENT);
    if (event) event->auto_reset = true;
    return event;
}

bool set_event(Handle event) {
    auto* w = static_cast<Waitable*>(event);
    if (!w || w->kind != Kind::EVENT) return false;
    std::lock_guard<std::mutex> hold(state_mutex());
    // Only a change can end a wait: nobody waits on an event that is set.
    if (!w->signalled) {
        w->signalled = true;
        state_changed().notify_all();
    }
    return true;
}

bool reset_event(Handle event) {
    auto* w = static_cast<Waitable*>(event);
    if (!w || w->kind != Kind::EVENT) return false;
    std::lock_guard<std::mutex> hold(state_mutex());
    w->signalled = false;
    return true;
}

void close_handle(Handle handle) {
    if (!handle) return;
    std::lock_guard<std::mutex> hold(state_mutex());
    release_locked(static_cast<Waitable*>(handle));
}

std::uint32_t wait_for_one(Handle handle, std::uint32_t timeout_ms) {
    if (!handle) return WAIT_RESULT_FAILED;
    std::unique_lock<std::mutex> hold(state_mutex());
    return wait_locked(hold, &handle, 1, false, timeout_ms);
}

std::uint32_t wait_for_any(const Handle* handles, std::uint32_t count, std::uint32_t timeout_ms) {
    if (count == 0 || count > MAX_WAIT_HANDLES) return WAIT_RESULT_FAILED;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!handles[i]) return WAIT_RESULT_FAILED;
    std::unique_lock<std::mutex> hold(state_mutex());
    return wait_locked(hold, handles, count, false, timeout_ms);
}

std::uint32_t wait_for_any_or_message(const Handle* handles, std::uint32_t count,
                                      std::uint32_t timeout_ms) {
    if (count > MAX_WAIT_HANDLES - 1) return WAIT_RESULT_FAILED;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!handles[i]) return WAIT_RESULT_FAILED;
    std::unique_lock<std::mutex> hold(state_mutex());
    return wait_locked(hold, handles, count, true, timeout_ms);
}

bool post_thread_message(std::uint32_t thread_id, std::uint32_t message, std::uintptr_t wparam,
                         std::uintptr_t lparam) {
    std::lock_guard<std::mutex> hold(state_mutex());
    auto found = queues().find(thread_id);
    if (found == queues().end()) return false;
    found->second.messages.push_back(ThreadMessage{message, wparam, lparam});
    found->second.has_new = true;
    state_changed().notify_all();
    return true;
}

bool peek_thread_message(ThreadMessage* message, PeekMode mode) {
    std::lock_guard<std::mutex> hold(state_mutex());
    MessageQueue& queue = queues()[identity_locked()];
    queue.has_new = false;
    if (queue.messages.empty()) return false;
    if (message) *message = queue.messages.front();
    if (mode == PeekMode::REMOVE) queue.messages.pop_front();
    return true;
}

static_assert(sizeof(std::recursive_mutex) <= 64, "RecursiveLock storage too small");

RecursiveLock::RecursiveLock() { new (storage_) std::recursive_mutex(); }
RecursiveLock::~RecursiveLock() {
    reinterpret_cast<std::recursive_mutex*>(storage_)->~recursive_mutex();
}
void RecursiveLock::enter() { reinterpret_cast<std::recursive_mutex*>(storage_)->lock(); }
void RecursiveLock::leave() { reinterpret_cast<std::recursive_mutex*>(storage_)->unlock(); }

}  // namespace platform
