#pragma once

#include <atomic>
#include <cstdint>

#include "platform/thread_annotations.h"
#include "platform/thread_id.h"

// Thread checks are compiled in wherever asserts are (NDEBUG not defined), and also in builds
// that define QUIBS_THREAD_CHECKS (CMake's KVRELAY_THREAD_CHECKS, on in the sanitizer builds, so
// that the suites run with them even though those builds define NDEBUG). Elsewhere a
// ThreadChecker is an empty object and its checks are empty inline calls: they cost nothing.
#if !defined(NDEBUG) || defined(QUIBS_THREAD_CHECKS)
#define QUIBS_THREAD_CHECKS_ON 1
#else
#define QUIBS_THREAD_CHECKS_ON 0
#endif

// At the top of a member whose thread rule names one thread: aborts, naming the member, when the
// calling thread is not the one checker belongs to. Nothing where checks are off. For clang's
// thread-safety analysis it asserts the checker's capability for the rest of the scope, so the
// member may use what is QUIBS_GUARDED_BY the checker and call what QUIBS_REQUIRES it.
#define QUIBS_CHECK_THREAD(checker) (checker).Check(__PRETTY_FUNCTION__)

namespace Quibs {

// The thread an object belongs to, so that its members whose thread rule says "main thread" (or
// "one thread") say it in code, as an event loop asserts that it runs in its own thread. A
// checker belongs to the thread that constructed it. An object made on one thread and handed to
// the thread that will use it (a client accepted on a listen thread) detaches its checker before
// the hand-over; the next thread that checks then becomes its owner.
//
// Declare it [[no_unique_address]] so that it takes no room where checks are off. A failed check
// writes one line to standard error ("thread check failed: <member> called on thread N; its
// object belongs to thread M") and aborts the process; it never returns. Check and Detach are
// safe to call from any thread.
//
// A checker is also a capability for clang's thread-safety analysis (-Wthread-safety), as a mutex
// is: "being on the object's thread". Members that only its thread may touch are declared
// QUIBS_GUARDED_BY(checker), private helpers that only its thread calls QUIBS_REQUIRES(checker),
// and a member that checks (QUIBS_CHECK_THREAD) holds it from there on. A use of such a member in
// code that has not checked, such as a lambda that another thread runs, then fails to compile
// where the analysis can see it; the check at run time stays for what it cannot see.
class QUIBS_CAPABILITY("thread") ThreadChecker {
public:
#if QUIBS_THREAD_CHECKS_ON
    ThreadChecker() : owner_(Platform::CurrentThreadId()) {}
    ThreadChecker(const ThreadChecker&) = delete;
    ThreadChecker& operator=(const ThreadChecker&) = delete;

    // Returns when the calling thread owns the object (a detached checker is owned from now on by
    // the calling thread); otherwise aborts, naming function.
    void Check(const char* function) const QUIBS_ASSERT_CAPABILITY(this) {
        const uint32_t caller = Platform::CurrentThreadId();
        uint32_t owner = owner_.load(std::memory_order_relaxed);
        if (owner == caller) return;
        // A failed exchange leaves the owner another thread became in owner.
        if (owner == kDetached && owner_.compare_exchange_strong(owner, caller)) return;
        Fail(function, caller, owner);
    }

    // Lets the next thread that checks become the owner.
    void Detach() { owner_.store(kDetached); }

private:
    // No thread has this identifier.
    static constexpr uint32_t kDetached = 0;

    [[noreturn]] static void Fail(const char* function, uint32_t caller, uint32_t owner);

    mutable std::atomic<uint32_t> owner_;
#else
    ThreadChecker() = default;
    ThreadChecker(const ThreadChecker&) = delete;
    ThreadChecker& operator=(const ThreadChecker&) = delete;

    void Check(const char* /*function*/) const QUIBS_ASSERT_CAPABILITY(this) {}
    void Detach() {}
#endif
};

}  // namespace Quibs
