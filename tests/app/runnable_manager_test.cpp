/*
 * Registers recording runnables with a manager, runs passes by calling Update or OnActivate, and
 * then compares the shared log and the counters in each recorder. The manager and the runnables
 * know each other by raw pointer, so the order in which they are destroyed matters: most tests
 * declare the manager first, which lets the runnables go while it still exists, and one reverses
 * this on purpose. Later tests change the list during a pass, from a callback or from a second
 * thread.
 */
#include "app/runnable_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/i_runnable.h"

namespace Quibs {
namespace {

// Records its updates and activations; optionally runs an action inside Update.
class Probe : public IRunnable {
public:
    // Probes given the same log append to it in turn, which shows the order across several of
    // them. The vector is not owned and must outlive the updates.
    explicit Probe(std::vector<Probe*>* log = nullptr) : log_(log) {}

    void Update(float frameSeconds) override {
        ++updates;
        lastSeconds = frameSeconds;
        if (log_ != nullptr) {
            // The tests only compare these pointers and never follow them.
            log_->push_back(this);
        }
        // The action comes last, so the update is already recorded when it destroys or registers
        // something. Calling an empty std::function would throw, hence the check.
        if (onUpdate) {
            onUpdate();
        }
    }
    void OnActivate(bool active) override {
        ++activations;
        lastActive = active;
    }

    int updates = 0;
    float lastSeconds = 0;
    int activations = 0;
    bool lastActive = false;
    std::function<void()> onUpdate;

private:
    std::vector<Probe*>* log_;
};

TEST(RunnableTest, NewRunnableIsUnregisteredAndEnabled) {
    Probe probe;
    EXPECT_FALSE(probe.IsRegistered());
    EXPECT_TRUE(probe.IsEnabled());
    EXPECT_EQ(probe.Manager(), nullptr);
}

TEST(RunnableManagerTest, RegisterListsOnceAndUpdatesInOrder) {
    std::vector<Probe*> log;
    RunnableManager manager;
    Probe a(&log), b(&log);
    manager.Register(&a);
    manager.Register(&b);
    manager.Register(&a);  // already listed: unchanged
    EXPECT_EQ(manager.RunnableCount(), 2);
    EXPECT_TRUE(a.IsRegistered());
    EXPECT_EQ(a.Manager(), &manager);

    manager.Update(0.25f);
    // Two entries, not three: registering a again gave it neither a second update nor a place
    // behind b.
    EXPECT_EQ(log, (std::vector<Probe*>{&a, &b}));
    EXPECT_EQ(a.lastSeconds, 0.25f);
}

TEST(RunnableManagerTest, DisabledRunnableIsUpdatedButNotActivated) {
    RunnableManager manager;
    Probe on, off;
    // Disabled before registration, yet it is still listed and updated; only the activation passes
    // it by.
    off.SetEnabled(false);
    manager.Register(&on);
    manager.Register(&off);
    manager.Update(0.1f);
    manager.OnActivate(true);
    EXPECT_EQ(off.updates, 1);
    EXPECT_EQ(off.activations, 0);
    EXPECT_EQ(on.activations, 1);
    EXPECT_TRUE(on.lastActive);
}

TEST(RunnableManagerTest, DestroyedRunnableLeavesNullUntilNextPass) {
    std::vector<Probe*> log;
    RunnableManager manager;
    Probe a(&log), c(&log);
    auto b = std::make_unique<Probe>(&log);
    manager.Register(&a);
    manager.Register(b.get());
    manager.Register(&c);
    b.reset();
    EXPECT_EQ(manager.RunnableCount(), 3);  // the entry is null until the pass compacts it
    EXPECT_EQ(manager.RunnableAt(1), nullptr);

    manager.Update(0.1f);
    EXPECT_EQ(log, (std::vector<Probe*>{&a, &c}));
    // An assertion, so that the entries are read only when the count is right. c has moved from
    // index 2 to 1.
    ASSERT_EQ(manager.RunnableCount(), 2);
    EXPECT_EQ(manager.RunnableAt(0), &a);
    EXPECT_EQ(manager.RunnableAt(1), &c);
}

TEST(RunnableManagerTest, RunnableDestroyedDuringThePassIsSkippedAndCompacted) {
    std::vector<Probe*> log;
    RunnableManager manager;
    Probe a(&log), c(&log);
    auto b = std::make_unique<Probe>(&log);
    a.onUpdate = [&] { b.reset(); };  // a destroys b, later in the same pass
    manager.Register(&a);
    manager.Register(b.get());
    manager.Register(&c);

    manager.Update(0.1f);
    EXPECT_EQ(log, (std::vector<Probe*>{&a, &c}));
    EXPECT_EQ(manager.RunnableCount(), 2);
}

TEST(RunnableManagerTest, RegisteredDuringThePassIsUpdatedFromTheNextPass) {
    RunnableManager manager;
    Probe a, late;
    a.onUpdate = [&] { manager.Register(&late); };
    manager.Register(&a);
    manager.Update(0.1f);
    EXPECT_EQ(late.updates, 0);
    a.onUpdate = nullptr;
    manager.Update(0.1f);
    EXPECT_EQ(late.updates, 1);
}

TEST(RunnableManagerTest, RunnableOutlivingItsManagerLeavesItAlone) {
    Probe probe;
    {
        // The inner scope ends the manager first, and the probe's link to it must be cleared by
        // then.
        RunnableManager manager;
        manager.Register(&probe);
    }
    EXPECT_EQ(probe.Manager(), nullptr);
    EXPECT_FALSE(probe.IsRegistered());
}  // probe's destruction must not touch the gone manager (AddressSanitizer checks this)

// Beyond the 100 reserved entries the list grows; the order is kept.
TEST(RunnableManagerTest, GrowsBeyondReservedEntries) {
    std::vector<Probe*> log;
    RunnableManager manager;
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < 250; ++i) {
        // Held by pointer so that each probe keeps its address when this vector itself grows.
        probes.push_back(std::make_unique<Probe>(&log));
        manager.Register(probes.back().get());
    }
    manager.Update(0.1f);
    ASSERT_EQ(log.size(), 250u);
    for (int i = 0; i < 250; ++i) {
        ASSERT_EQ(log[static_cast<size_t>(i)], probes[static_cast<size_t>(i)].get());
    }
}

// Another thread registers (far beyond the reserved entries, forcing growth) while the main
// thread runs update passes and destroys runnables: every runnable is updated only while alive
// and every registration ends up listed.
TEST(RunnableManagerTest, RegistrationFromAnotherThreadDuringPasses) {
    constexpr int kCount = 400;
    RunnableManager manager;
    std::vector<std::unique_ptr<Probe>> probes;
    for (int i = 0; i < kCount; ++i) {
        // All are made before the thread starts, so the vector is never resized while both threads
        // use it.
        probes.push_back(std::make_unique<Probe>());
    }
    std::atomic<int> registered{0};
    std::thread registrar([&] {
        for (int i = 0; i < kCount; ++i) {
            manager.Register(probes[static_cast<size_t>(i)].get());
            // Stored only after Register has returned: a count of i + 1 tells the main thread that
            // the registrar is finished with entry i, which may then be destroyed.
            registered.store(i + 1);
        }
    });
    // The main thread pumps (bounded) and destroys every third runnable once it is registered.
    int destroyed = 0;
    for (int pass = 0; pass < 100000 && (registered.load() < kCount || pass < 10); ++pass) {
        manager.Update(0.001f);
        const int upTo = registered.load();
        // With destroyed 0 and upTo 5, entries 0 and 3 go and destroyed becomes 2, so the next
        // round starts at 6.
        for (int i = destroyed * 3; i < upTo; i += 3) {
            probes[static_cast<size_t>(i)].reset();
            destroyed = i / 3 + 1;
        }
    }
    registrar.join();
    // Takes the multiples of 3 that were registered after the loop last looked.
    for (int i = destroyed * 3; i < kCount; i += 3) {
        probes[static_cast<size_t>(i)].reset();
    }
    // Compacts the last null entries and updates probes that were registered after the loop's last
    // pass.
    manager.Update(0.001f);
    // Of 0 to 399, (400 + 2) / 3 = 134 are multiples of 3, which leaves 266.
    EXPECT_EQ(manager.RunnableCount(), kCount - (kCount + 2) / 3);
    for (int i = 0; i < kCount; ++i) {
        if (probes[static_cast<size_t>(i)]) {
            EXPECT_TRUE(probes[static_cast<size_t>(i)]->IsRegistered()) << i;
            EXPECT_GE(probes[static_cast<size_t>(i)]->updates, 1) << i;
        }
    }
}

}  // namespace
}  // namespace Quibs
