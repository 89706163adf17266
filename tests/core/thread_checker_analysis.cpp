// Compiled, never run, by the core_thread_checker_analysis test (tests/core/thread_checker_analysis.cmake)
// with clang's -Wthread-safety -Werror: as it is it must compile; with WRONG_THREAD it must not,
// because there a thread other than the loop's touches what only the loop's thread may.

#include <thread>

#include "core/thread_checker.h"
#include "platform/thread_annotations.h"

namespace {

// Thread rule: Tick on the thread that constructs the loop; StartWorker's thread touches nothing
// of the loop's.
class Loop {
public:
    void Tick() {
        QUIBS_CHECK_THREAD(thread_);
        ++ticks_;
        Flush();
    }

    void StartWorker() {
        std::thread worker([this] {
#if defined(WRONG_THREAD)
            ++ticks_;
            Flush();
#else
            (void)this;
#endif
        });
        worker.join();
    }

private:
    void Flush() QUIBS_REQUIRES(thread_) { ticks_ = 0; }

    Quibs::ThreadChecker thread_;
    int ticks_ QUIBS_GUARDED_BY(thread_) = 0;
};

}  // namespace

int main() {
    Loop loop;
    loop.Tick();
    loop.StartWorker();
}
