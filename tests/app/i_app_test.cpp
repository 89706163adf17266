/*
 * Drives the application object headless and checks what it leaves behind. Tests construct a
 * TestApp, hand it events directly with Dispatch or through the queue with PostEvent, call Pump to
 * run a frame, and then read hook counters, state flags and process-wide values such as
 * engineFlags and displaySettings. An application puts itself in currentApp when constructed and
 * has to be out of it once destroyed, so only one may live at a time, and the fixture checks this
 * around each test. Frame lengths are made up by moving the frame start into the past or future
 * just before a pump, so no test sleeps to get a long frame.
 */
#include "app/i_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/engine_state.h"
#include "app/i_runnable.h"
#include "core/thread_checker.h"
#include "core/timing.h"
#include "io/log_message.h"
#include "support/wait_until.h"

namespace Quibs::App {
namespace {

using Quibs::Testing::WaitUntil;

// The type given to callback events here. An event of this type without a callback is dispatched
// as a no-op and released.
constexpr int32_t kClientConnected = 103;

// A concrete application whose hooks count or record their calls and whose answers a test sets
// through public fields. The fields are not synchronised, so they may be read only on the thread
// that pumps, or after joining it.
class TestApp : public IApp {
public:
    // With null settings the constructor fills displaySettings from monitor 0. A given record is
    // used, completed where it has no size, and written back, so it must be writable.
    explicit TestApp(DisplaySettings* settings = nullptr) : IApp(u"test app", settings) {}

    // Counts before answering, so a refused Init still shows up as one call.
    bool OnInit() override {
        ++inits;
        return initResult;
    }
    void OnShutdown() override { ++shutdowns; }
    // The frame is recorded before onUpdate runs, so it is counted even when the callback shuts
    // the application down. The test for an empty function is needed because calling one throws
    // std::bad_function_call.
    void OnUpdate(float frameSeconds) override {
        ++updates;
        lastUpdateSeconds = frameSeconds;
        if (onUpdate) {
            onUpdate();
        }
    }
    void OnRender(Graphics::Renderer* /*renderer*/) override { ++renders; }
    void OnActivate(bool active) override { activations.push_back(active); }
    void OnFullscreenChanged(bool fullscreen) override { fullscreenChanges.push_back(fullscreen); }
    // True keeps the application running; false lets the close request set QuitRequested.
    bool OnCloseRequest() override { return keepRunningOnClose; }

    using IApp::SetFrameStart;

    int inits = 0;
    bool initResult = true;
    int shutdowns = 0;
    int updates = 0;
    int renders = 0;
    // Starts at -1, a value no pump produces (deltas run from 0.000001 to 1.0), so a hook that was
    // not called cannot pass for a very short frame.
    float lastUpdateSeconds = -1;
    // Runs inside Pump, on the pumping thread; it may call Shutdown on the application that is
    // being pumped.
    std::function<void()> onUpdate;
    // Kept as a sequence, so that tests can check the order of changes and not just their number.
    std::vector<bool> activations;
    std::vector<bool> fullscreenChanges;
    bool keepRunningOnClose = false;
};

// Records what the handler interface receives.
class RecordingHandler : public InputEventHandler {
public:
    bool OnKeyDown(uint8_t keyCode) override {
        keysDown.push_back(keyCode);
        return true;
    }
    bool OnKeyUp(uint8_t keyCode) override {
        keysUp.push_back(keyCode);
        return true;
    }
    bool OnCharacter(char16_t unit) override {
        characters.push_back(unit);
        return true;
    }
    // The comma expression counts the call and then yields true. The pointer and wheel calls share
    // one counter because the tests only check that none of them arrives.
    bool OnPointerDown(int32_t, float, float) override { return ++pointerCalls, true; }
    bool OnPointerMove(int32_t, float, float) override { return ++pointerCalls, true; }
    bool OnPointerUp(int32_t, float, float) override { return ++pointerCalls, true; }
    bool OnWheel(int32_t, float, float) override { return ++pointerCalls, true; }

    std::vector<uint8_t> keysDown, keysUp;
    std::vector<char16_t> characters;
    int pointerCalls = 0;
};

// A runnable to register with the application. It takes part from the start without a SetEnabled
// call; ActivateEvents disables one to show that it is then passed over.
class Counter : public IRunnable {
public:
    void Update(float frameSeconds) override {
        ++updates;
        lastSeconds = frameSeconds;
    }
    void OnActivate(bool active) override { activations.push_back(active); }
    int updates = 0;
    float lastSeconds = -1;
    std::vector<bool> activations;
};

// The meaning of index depends on the type: 1 or 0 for Activate and FullscreenNotice, a sequence
// number for the callback events. The caller holds the only reference until the event is posted.
std::shared_ptr<Event> MakeEvent(int32_t type, int32_t index = 0) {
    std::shared_ptr<Event> event = Event::Create();
    event->type = type;
    event->index = index;
    return event;
}

// The sender is only an address for PurgeEvents to match; null belongs to no sender. Whatever the
// callback captures by reference must outlive the event's dispatch or removal.
std::shared_ptr<Event> MakeCallbackEvent(std::function<void(const Event&)> callback, const void* sender = nullptr,
                                         int32_t index = 0) {
    std::shared_ptr<Event> event = MakeEvent(kClientConnected, index);
    event->callback = std::move(callback);
    event->sender = sender;
    return event;
}

// Every test starts from the process-wide state of a fresh process.
class IAppTest : public ::testing::Test {
protected:
    // Assigning engineFlags also clears the ShuttingDown bit that a shutdown in an earlier test
    // leaves set in the process. It has to come before the test constructs its application. The
    // fatal assertion skips the test body if an earlier application is still registered.
    void SetUp() override {
        engineFlags = Headless;
        engineRunMs = 0;
        ASSERT_EQ(currentApp.load(), nullptr);
    }
    // Runs after the locals of the test body are gone, so it checks the destructors of
    // applications that were never shut down explicitly.
    void TearDown() override { EXPECT_EQ(currentApp.load(), nullptr); }
};

TEST_F(IAppTest, ConstructionSetsInitialState) {
    {
        // The inner scope ends the application's life before the last check of the test.
        TestApp app;
        EXPECT_EQ(currentApp.load(), &app);
        EXPECT_FALSE(app.IsStarted());
        EXPECT_EQ(app.StateFlags() & IApp::QuitRequested, 0u);
        EXPECT_NE(app.StateFlags() & IApp::ViewTransform, 0u) << "pointer input goes through the view transform";
        EXPECT_TRUE(appName == u"test app");
        EXPECT_EQ(app.Handlers().Count(), 0);
        EXPECT_EQ(app.QueuedEvents(), 0);
        EXPECT_TRUE(app.CursorVisible());
        EXPECT_GT(engineNowMs.load(), 0);
        // Monitor 0 of a headless engine.
        const DisplaySettings expected{0, 0, 1920, 1080, 0, true, false};
        EXPECT_EQ(displaySettings, expected);

        // It is known to be windowed: a report that it is windowed changes nothing.
        const uint32_t flags = app.StateFlags();
        app.Dispatch(*MakeEvent(Event::FullscreenNotice, 0));
        EXPECT_TRUE(app.fullscreenChanges.empty());
        EXPECT_EQ(app.StateFlags(), flags);

        // Until the first pump the frame time is positive (safe to divide by) and shorter than
        // the shortest frame a pump measures.
        const float unmeasured = app.FrameDelta();
        EXPECT_GT(unmeasured, 0.0f);
        TimePoint future;
        // The LL suffix makes the product 64-bit: 60 seconds are 60000000000 ns, which does not
        // fit in 32 bits. A start this far ahead makes the pump measure its shortest frame, one
        // microsecond, so the initial delta must be below 0.000001.
        future.nanoseconds = NowNanoseconds() + 60LL * 1000000000;
        app.SetFrameStart(future);
        EXPECT_TRUE(app.Pump());
        EXPECT_LT(unmeasured, app.FrameDelta());
    }
    EXPECT_EQ(currentApp.load(), nullptr);  // cleared by the destructor
}

// The constructing thread becomes the logger's main thread, whose lines the logger tags as the
// main thread's: the hash stored is that thread's own, the same for every application it
// constructs, and another thread that constructs one takes its place.
TEST_F(IAppTest, TheConstructingThreadBecomesTheLoggersMainThread) {
    const uint64_t ours = CurrentThreadHash();
    for (int i = 0; i < 2; ++i) {
        TestApp app;
        EXPECT_EQ(MainThreadHash(), ours);
    }
    uint64_t otherThreads = 0;
    uint64_t storedByIt = 0;
    // No application exists on the test's thread at this point, so the one built here is the only
    // one. It is destroyed when the lambda returns, and join makes both hashes readable
    // afterwards.
    std::thread other([&] {
        otherThreads = CurrentThreadHash();
        TestApp app;
        storedByIt = MainThreadHash();
    });
    other.join();
    EXPECT_EQ(storedByIt, otherThreads);
    EXPECT_NE(storedByIt, ours);
}

// One missing dimension is enough to count as no size: 0 x 600 and 640 x 0 both fall back to the
// whole monitor description, and the position given with them is dropped as well, so 10, 20
// becomes 0, 0.
TEST_F(IAppTest, DisplaySettingsFromARecord) {
    struct Case {
        DisplaySettings given;
        DisplaySettings expected;
    };
    const Case cases[] = {
        // A complete record is taken as it is.
        {{10, 20, 800, 1000, 0, false, true}, {10, 20, 800, 1000, 0, false, true}},
        // No size: the description of the monitor the record names.
        {{10, 20, 0, 600, 0, false, false}, {0, 0, 1920, 1080, 0, true, false}},
        // No size and a monitor beyond the list: monitor 0.
        {{5, 5, 640, 0, 3, false, false}, {0, 0, 1920, 1080, 0, true, false}},
    };
    for (const Case& c : cases) {
        // A copy, because the constructor writes the completed settings back into the record it is
        // given.
        DisplaySettings record = c.given;
        TestApp app(&record);
        EXPECT_EQ(displaySettings, c.expected);
        EXPECT_EQ(record, c.expected);  // written back
    }
}

// An application that is not started still measures its frame and empties its queue; it skips the
// runnables and its own OnUpdate.
TEST_F(IAppTest, PumpBeforeInitKeepsTimesAndQueueOnly) {
    TestApp app;
    Counter runnable;
    app.Register(&runnable);
    int dispatched = 0;
    app.PostEvent(false, MakeCallbackEvent([&](const Event&) { ++dispatched; }));
    EXPECT_TRUE(app.Pump());
    EXPECT_EQ(dispatched, 1);
    EXPECT_EQ(runnable.updates, 0);
    EXPECT_EQ(app.updates, 0);
    // At least 1 even when the pump follows construction at once, because a measured frame is
    // never shorter than one microsecond.
    EXPECT_GE(app.FrameMicroseconds(), 1u);
}

TEST_F(IAppTest, InitStartsAndPumpUpdatesRunnablesAndHook) {
    TestApp app;
    Counter runnable;
    app.Register(&runnable);
    EXPECT_TRUE(app.Init());
    EXPECT_TRUE(app.IsStarted());
    EXPECT_TRUE(app.Pump());
    EXPECT_EQ(runnable.updates, 1);
    EXPECT_EQ(app.updates, 1);
    // Exact float comparison is right here: the runnable and the hook must be given the very delta
    // that FrameDelta reports, with no arithmetic in between.
    EXPECT_EQ(runnable.lastSeconds, app.FrameDelta());
    EXPECT_EQ(app.lastUpdateSeconds, app.FrameDelta());
    EXPECT_EQ(app.renders, 0);  // no renderer headless
}

// A second Init asks OnInit again but must not add the application to its handler list again, or
// each key would reach it twice.
TEST_F(IAppTest, InitTwice) {
    TestApp app;
    EXPECT_TRUE(app.Init());
    const uint32_t flags = app.StateFlags();
    EXPECT_TRUE(app.Init());
    EXPECT_EQ(app.inits, 2);
    EXPECT_EQ(app.Handlers().Count(), 1);  // the application's own face, once
    // The cast converts to the base-class address, which is the form in which the list stores its
    // entries.
    EXPECT_EQ(app.Handlers().Get(0), static_cast<InputEventHandler*>(&app));
    EXPECT_EQ(app.StateFlags(), flags);
}

// A refusal leaves no trace: the application is not started, and its own handler entry is absent.
TEST_F(IAppTest, InitRefusedByOnInit) {
    TestApp app;
    app.initResult = false;
    EXPECT_FALSE(app.Init());
    EXPECT_FALSE(app.IsStarted());
    EXPECT_EQ(app.Handlers().Count(), 0);
}

// Without the Headless flag Init fails before it gets as far as OnInit, which is why inits stays
// 0.
TEST_F(IAppTest, InitWithoutHeadlessNeedsAWindowSide) {
    engineFlags = 0;
    TestApp app;
    EXPECT_FALSE(app.Init());
    EXPECT_EQ(app.inits, 0);
    EXPECT_FALSE(app.IsStarted());
}

// Each part sets the frame start directly before the pump, since the pump measures from it and
// then replaces it.
TEST_F(IAppTest, FrameTimeRules) {
    TestApp app;
    app.Init();

    // The clock is not later than the frame start: the minimal frame.
    TimePoint future;
    // The elapsed time would be about minus 60 seconds. It becomes one microsecond, which in whole
    // milliseconds is 0.
    future.nanoseconds = NowNanoseconds() + 60LL * 1000000000;
    app.SetFrameStart(future);
    EXPECT_TRUE(app.Pump());
    EXPECT_EQ(app.FrameMicroseconds(), 1u);
    EXPECT_EQ(app.FrameMilliseconds(), 0u);
    EXPECT_EQ(app.FrameSeconds(), 0.000001);
    EXPECT_EQ(app.FrameDelta(), static_cast<float>(0.000001));

    // Three seconds: frameDelta clamps to 1.0 and adds 1000 ms of run time.
    const uint64_t runBefore = engineRunMs.load();
    TimePoint past;
    // Real time goes on between this line and the pump, so the measured values are checked as at
    // least three seconds, while the clamped ones can be checked exactly.
    past.nanoseconds = NowNanoseconds() - 3LL * 1000000000;
    app.SetFrameStart(past);
    EXPECT_TRUE(app.Pump());
    EXPECT_GE(app.FrameSeconds(), 3.0);
    EXPECT_GE(app.FrameMilliseconds(), 3000u);
    EXPECT_GE(app.FrameMicroseconds(), 3000000u);
    EXPECT_EQ(app.FrameDelta(), 1.0f);
    // Run time advances by the clamped delta, 1.0 s or 1000 ms, and not by the 3000 ms that were
    // measured.
    EXPECT_EQ(engineRunMs.load() - runBefore, 1000u);
    EXPECT_EQ(app.lastUpdateSeconds, 1.0f);

    // The frame start is reset by every pump.
    const int64_t before = NowNanoseconds();
    // Had the previous pump left the old frame start in place, this frame would again measure more
    // than three seconds.
    EXPECT_TRUE(app.Pump());
    EXPECT_GE(app.FrameStart().nanoseconds, before);
    EXPECT_LT(app.FrameSeconds(), 1.0);
}

// Two threads post 500 events each while this thread pumps. Order is promised within one poster,
// not between the two, so each thread's indices are collected in a vector of their own.
TEST_F(IAppTest, EventsPostedFromOtherThreadsAreDispatchedInOrderOnTheMainThread) {
    constexpr int kThreads = 2;
    constexpr int kPerThread = 500;
    TestApp app;
    app.Init();
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<int> seen[kThreads];
    std::atomic<int> dispatched{0};
    // A plain bool and plain vectors are enough, because only callbacks write them and callbacks
    // run on the pumping thread.
    bool offMainThread = false;

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, since the loop variable changes while the
        // threads run.
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                IApp* target = currentApp.load();
                target->PostEvent(false, MakeCallbackEvent(
                                             [&, t](const Event& event) {
                                                 offMainThread |= std::this_thread::get_id() != mainThread;
                                                 seen[t].push_back(event.index);
                                                 ++dispatched;
                                             },
                                             nullptr, i));
            }
        });
    }
    // The condition itself pumps, so dispatching overlaps with posting instead of starting after
    // it.
    WaitUntil(
        [&] {
            EXPECT_TRUE(app.Pump());
            return dispatched == kThreads * kPerThread;
        },
        std::chrono::seconds(20));
    for (std::thread& poster : posters) {
        poster.join();
    }
    // With the posters finished, one more pump would reveal an event that is dispatched twice.
    app.Pump();
    EXPECT_EQ(dispatched, kThreads * kPerThread);
    EXPECT_FALSE(offMainThread);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i) {
            ASSERT_EQ(seen[t][static_cast<size_t>(i)], i);
        }
    }
}

// A pump dispatches what was queued when it began on the queue. The event posted by the callback
// waits (second is 0, one event queued) until the next pump, so a callback that keeps reposting
// cannot hold a single pump forever.
TEST_F(IAppTest, CallbackThatPostsIsDispatchedInTheNextPump) {
    TestApp app;
    int first = 0, second = 0;
    app.PostEvent(false, MakeCallbackEvent([&](const Event&) {
                      ++first;
                      app.PostEvent(false, MakeCallbackEvent([&](const Event&) { ++second; }));
                  }));
    EXPECT_TRUE(app.Pump());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(app.QueuedEvents(), 1);
    EXPECT_TRUE(app.Pump());
    EXPECT_EQ(second, 1);
    EXPECT_EQ(app.QueuedEvents(), 0);
}

TEST_F(IAppTest, PurgeEventsRemovesOnlyTheSendersEvents) {
    TestApp app;
    // The addresses of these two serve as the sender identities. The first also counts dispatches
    // that should not happen.
    int serverA = 0, serverB = 0;
    std::vector<int> order;
    std::shared_ptr<Event> purged = MakeCallbackEvent([&](const Event&) { ++serverA; }, &serverA);
    app.PostEvent(false, MakeCallbackEvent([&](const Event& e) { order.push_back(e.index); }, &serverB, 1));
    app.PostEvent(false, purged);
    app.PostEvent(false, MakeCallbackEvent([&](const Event& e) { order.push_back(e.index); }, &serverB, 2));
    app.PostEvent(false, MakeCallbackEvent([&](const Event&) { ++serverA; }, &serverA));
    app.PostEvent(false, MakeCallbackEvent([&](const Event& e) { order.push_back(e.index); }, &serverB, 3));
    EXPECT_EQ(purged.use_count(), 2);

    // The queue holds B1, A, B2, A, B3 here; removing both A events must leave B1, B2, B3 in that
    // order.
    app.PurgeEvents(&serverA);
    EXPECT_EQ(app.QueuedEvents(), 3);
    EXPECT_EQ(purged.use_count(), 1);  // the queue's reference is released
    app.Pump();
    EXPECT_EQ(serverA, 0);
    EXPECT_EQ(serverB, 0);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A reference kept after dispatch would also keep alive everything the callback captured. The
// count goes from 1 to 2 while queued and back to 1.
TEST_F(IAppTest, DispatchedEventsAreReleased) {
    TestApp app;
    std::shared_ptr<Event> event = MakeCallbackEvent([](const Event&) {});
    app.PostEvent(false, event);
    EXPECT_EQ(event.use_count(), 2);
    app.Pump();
    EXPECT_EQ(event.use_count(), 1);
}

TEST_F(IAppTest, CloseRequestShutsDownAtTheNextPump) {
    TestApp app;
    app.Init();
    Counter runnable;
    app.Register(&runnable);
    std::shared_ptr<Event> pending = MakeCallbackEvent([](const Event&) {});

    // An immediate event is dispatched before PostEvent returns, so the flag can be checked
    // without a pump. The request only sets the flag; the shutdown itself is left to Pump.
    app.PostEvent(true, MakeEvent(Event::CloseRequest, 1));  // immediate, as the window side does
    EXPECT_NE(app.StateFlags() & IApp::QuitRequested, 0u);
    EXPECT_EQ(app.shutdowns, 0);

    // This pump still updates the runnables once, although it returns false: the count of 1
    // checked at the end comes from here.
    EXPECT_FALSE(app.Pump());
    EXPECT_EQ(app.shutdowns, 1);
    EXPECT_EQ(currentApp.load(), nullptr);
    EXPECT_FALSE(app.IsStarted());
    EXPECT_NE(engineFlags.load() & ShuttingDown, 0u);
    EXPECT_EQ(app.Handlers().Count(), 0);

    // Later pumps return false at once; events posted now are dropped with the application.
    app.PostEvent(false, pending);
    EXPECT_FALSE(app.Pump());
    EXPECT_EQ(runnable.updates, 1);
    EXPECT_EQ(app.shutdowns, 1);
}

// The request goes through the queue this time, so the first pump dispatches it and the second
// shows that no quit was left pending.
TEST_F(IAppTest, CloseRequestRefusedKeepsRunning) {
    TestApp app;
    app.Init();
    app.keepRunningOnClose = true;
    app.PostEvent(false, MakeEvent(Event::CloseRequest, 1));
    EXPECT_TRUE(app.Pump());
    EXPECT_EQ(app.StateFlags() & IApp::QuitRequested, 0u);
    EXPECT_TRUE(app.Pump());
    EXPECT_EQ(app.shutdowns, 0);
    EXPECT_EQ(currentApp.load(), &app);
}

TEST_F(IAppTest, ShutdownReleasesQueuedEvents) {
    TestApp app;
    app.Init();
    // FAIL returns from the enclosing function, which works here because the lambda returns void.
    std::shared_ptr<Event> event = MakeCallbackEvent([](const Event&) { FAIL() << "dispatched"; });
    app.PostEvent(false, event);
    // Shutdown drops queued events without dispatching them, and leaves the object alive but no
    // longer current.
    app.Shutdown();
    EXPECT_EQ(event.use_count(), 1);
    EXPECT_EQ(app.QueuedEvents(), 0);
    EXPECT_EQ(currentApp.load(), nullptr);
    EXPECT_FALSE(app.Pump());
}

TEST_F(IAppTest, ApplicationDestroyedByACallback) {
    auto app = std::make_unique<TestApp>();
    app->Init();
    std::shared_ptr<Event> later = MakeCallbackEvent([](const Event&) { FAIL() << "dispatched"; });
    // The callback empties the unique_ptr, so the call to Pump goes through a raw pointer. After
    // Pump returns that pointer dangles and must not be used again.
    TestApp* raw = app.get();
    raw->PostEvent(false, MakeCallbackEvent([&](const Event&) { app.reset(); }));
    raw->PostEvent(false, later);
    // The destruction happens in the middle of the queue: Pump has to notice it, return false and
    // let the second event go undispatched.
    EXPECT_FALSE(raw->Pump());  // must not touch the destroyed object (AddressSanitizer checks)
    EXPECT_EQ(later.use_count(), 1);
    EXPECT_EQ(currentApp.load(), nullptr);
}

TEST_F(IAppTest, KeyAndCharacterEventsReachHandlersOnceStarted) {
    TestApp app;
    RecordingHandler handler;
    app.Handlers().Add(&handler);
    std::shared_ptr<Event> down = MakeEvent(Event::KeyDown);
    down->keyCode = 65;
    // Dispatch takes a reference and does not use the event up, so the same object serves again
    // after Init. Before the start neither the handlers nor the key state see it.
    app.Dispatch(*down);  // not started: ignored
    EXPECT_TRUE(handler.keysDown.empty());
    EXPECT_FALSE(app.KeyIsDown(65));

    app.Init();
    app.Dispatch(*down);
    EXPECT_TRUE(app.KeyIsDown(65));
    std::shared_ptr<Event> up = MakeEvent(Event::KeyUp);
    up->keyCode = 65;
    app.Dispatch(*up);
    EXPECT_FALSE(app.KeyIsDown(65));
    std::shared_ptr<Event> character = MakeEvent(Event::Character);
    character->character = u'\u00e9';
    app.Dispatch(*character);
    EXPECT_EQ(handler.keysDown, (std::vector<uint8_t>{65}));
    EXPECT_EQ(handler.keysUp, (std::vector<uint8_t>{65}));
    EXPECT_EQ(handler.characters, (std::vector<char16_t>{u'\u00e9'}));
}

TEST_F(IAppTest, WindowSideEventsChangeNothingWithoutARenderer) {
    TestApp app;
    app.Init();
    RecordingHandler handler;
    app.Handlers().Add(&handler);
    const uint32_t flags = app.StateFlags();
    // A copy taken before the loop, so that a change made by any of the types is noticed.
    const DisplaySettings settings = displaySettings;
    for (int32_t type :
         std::initializer_list<int32_t>{Event::PointerDown, Event::PointerMove, Event::PointerUp, Event::Wheel,
                                        Event::Resize, Event::VirtualCursorSet, Event::VirtualCursorMove,
                                        Event::DeviceNotice, Event::PayloadRequest, 0, 14, 99, 106, -1}) {
        // Non-zero index and coordinates, so that a type acting on them would show as a difference
        // in the flags or settings.
        std::shared_ptr<Event> event = MakeEvent(type, 1);
        event->x = 100;
        event->y = 200;
        app.Dispatch(*event);
    }
    EXPECT_EQ(handler.pointerCalls, 0);
    EXPECT_EQ(app.StateFlags(), flags);
    EXPECT_EQ(displaySettings, settings);

    // A callback event without a callback does nothing either: the events around it in the queue
    // are dispatched in order, it is released, and the pump goes on.
    std::vector<int32_t> order;
    const auto note = [&order](const Event& event) { order.push_back(event.index); };
    std::shared_ptr<Event> empty = MakeEvent(kClientConnected, 7);
    app.PostEvent(false, MakeCallbackEvent(note, nullptr, 1));
    app.PostEvent(false, empty);
    app.PostEvent(false, MakeCallbackEvent(note, nullptr, 2));
    EXPECT_TRUE(app.Pump());
    EXPECT_EQ(order, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(empty.use_count(), 1);
    EXPECT_EQ(app.QueuedEvents(), 0);
    EXPECT_EQ(app.StateFlags(), flags);
    EXPECT_EQ(handler.pointerCalls, 0);
}

// Activation is a switch on the started state: a report that matches the current state calls
// nobody, and a change reaches the enabled runnables and the hook.
TEST_F(IAppTest, ActivateEvents) {
    TestApp app;
    app.Init();
    Counter enabled, disabled;
    disabled.SetEnabled(false);
    app.Register(&enabled);
    app.Register(&disabled);

    app.Dispatch(*MakeEvent(Event::Activate, 1));  // already started: nothing
    EXPECT_TRUE(app.activations.empty());

    app.Dispatch(*MakeEvent(Event::Activate, 0));
    EXPECT_FALSE(app.IsStarted());
    EXPECT_EQ(enabled.activations, (std::vector<bool>{false}));
    EXPECT_TRUE(disabled.activations.empty());
    EXPECT_EQ(app.activations, (std::vector<bool>{false}));
    EXPECT_TRUE(app.Pump());
    EXPECT_EQ(enabled.updates, 0);  // inactive: times and queue only

    // Activation alone starts the application again; no second Init is made, and the runnable is
    // updated from the next pump on.
    app.Dispatch(*MakeEvent(Event::Activate, 1));
    EXPECT_TRUE(app.IsStarted());
    EXPECT_EQ(app.activations, (std::vector<bool>{false, true}));
    EXPECT_TRUE(app.Pump());
    EXPECT_EQ(enabled.updates, 1);
}

// Each report of the fullscreen state is kept; the hook hears only of changes.
TEST_F(IAppTest, FullscreenNotice) {
    // There is no Init here: unlike key events, fullscreen reports are taken before the
    // application is started. The reports 0, 1, 1, 0 give just two hook calls, true and then
    // false.
    TestApp app;
    app.Dispatch(*MakeEvent(Event::FullscreenNotice, 0));  // windowed, as it was: no call
    EXPECT_TRUE(app.fullscreenChanges.empty());
    app.Dispatch(*MakeEvent(Event::FullscreenNotice, 1));
    app.Dispatch(*MakeEvent(Event::FullscreenNotice, 1));
    EXPECT_EQ(app.fullscreenChanges, (std::vector<bool>{true}));
    EXPECT_NE(app.StateFlags() & IApp::FullscreenState, 0u);
    EXPECT_NE(app.StateFlags() & IApp::FullscreenKnown, 0u);
    app.Dispatch(*MakeEvent(Event::FullscreenNotice, 0));
    EXPECT_EQ(app.fullscreenChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(app.StateFlags() & IApp::FullscreenState, 0u);
    EXPECT_NE(app.StateFlags() & IApp::FullscreenKnown, 0u);
}

TEST_F(IAppTest, AutoHideCursorAfterFourIdleSeconds) {
    engineFlags = Headless | AutoHideCursor;
    TestApp app;
    app.Init();
    for (int i = 0; i < 4; ++i) {
        TimePoint past;
        // Two seconds instead of one, so that each delta is clamped to exactly 1.0 however long
        // the pump takes to start. Four pumps add up to exactly 4.0, and the fifth goes beyond it,
        // hides the cursor and sets the idle time back to 0.
        past.nanoseconds = NowNanoseconds() - 2LL * 1000000000;  // clamped to 1 s per pump
        app.SetFrameStart(past);
        app.Pump();
    }
    EXPECT_TRUE(app.CursorVisible());  // 4.0 s is not more than 4.0
    TimePoint past;
    past.nanoseconds = NowNanoseconds() - 2LL * 1000000000;
    app.SetFrameStart(past);
    app.Pump();
    EXPECT_FALSE(app.CursorVisible());
    EXPECT_EQ(app.CursorIdleSeconds(), 0.0f);
}

// Pump has to see that the application went down during its own update: it returns false and does
// not run the shutdown a second time.
TEST_F(IAppTest, OnUpdateThatShutsDownEndsThePump) {
    TestApp app;
    app.Init();
    app.onUpdate = [&] { app.Shutdown(); };
    EXPECT_FALSE(app.Pump());
    EXPECT_EQ(app.shutdowns, 1);
}

#if QUIBS_THREAD_CHECKS_ON && GTEST_HAS_DEATH_TEST

// The main-thread members of the application object return on the thread that constructed it
// and end the process, naming themselves, on any other.
TEST_F(IAppTest, MainThreadMembersDieOnAnotherThread) {
    // The calls run on threads other than the test's: the death test re-runs this program instead
    // of forking one that holds other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        // Also the end of the pattern that the death test looks for in the dying process's error
        // output.
        const char* member;  // as the failure names it
        std::function<void(TestApp&)> call;
    };
    // The qualified RunnableManager calls bypass virtual dispatch and the hook of the same name in
    // TestApp, so the base class's own check is what answers.
    const Case cases[] = {
        {"IApp::Init", [](TestApp& app) { app.Init(); }},
        {"IApp::Pump", [](TestApp& app) { app.Pump(); }},
        {"IApp::Dispatch", [](TestApp& app) { app.Dispatch(*MakeEvent(Event::KeyDown, 'A')); }},
        {"IApp::PostEvent", [](TestApp& app) { app.PostEvent(true, MakeCallbackEvent([](const Event&) {})); }},
        {"RunnableManager::Update", [](TestApp& app) { app.RunnableManager::Update(0.0f); }},
        {"RunnableManager::OnActivate", [](TestApp& app) { app.RunnableManager::OnActivate(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        TestApp app;
        // Shows that the call is harmless on this thread, so a death below can come only from the
        // change of thread. That death happens in a child process and leaves this application as
        // it was.
        c.call(app);  // the main thread: returns
        EXPECT_DEATH(
            {
                std::thread other([&] { c.call(app); });
                other.join();
            },
            std::string("thread check failed: .*") + c.member);
    }
    // Posting (not immediate) stays open to every thread.
    TestApp app;
    std::thread poster([&] { app.PostEvent(false, MakeEvent(Event::KeyDown, 'A')); });
    poster.join();
    // The event is only queued, not dispatched; it goes when the application is destroyed.
    EXPECT_EQ(app.QueuedEvents(), 1);
}

#endif

}  // namespace
}  // namespace Quibs::App
