#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/display_settings.h"
#include "app/event.h"
#include "app/input_event_handler.h"
#include "app/runnable_manager.h"
#include "core/observer_list.h"
#include "core/time_point.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "text/wide_string.h"

namespace Quibs::Graphics {
class Renderer;  // the window side's renderer; not part of a headless engine
}

namespace Quibs::App {

// The application object: owner of the engine's main loop. It is the process's runnable manager,
// owns the event queue into which other threads post events, and its Pump, called once per pass of
// the program's own loop, dispatches the queued events, updates the registered runnables and calls
// the application's hooks. At most one exists at a time; currentApp (engine_state.h) points at it.
//
// This engine runs headless: there is no window and no renderer. Everything that needs one
// (pointer, wheel, resize and virtual-cursor events, drawing, frame pacing, screenshots, device
// notices) is inert, and Init refuses to start when Headless is clear.
//
// States: Constructed (currentApp set, AppStarted clear: the pump keeps times and drains the
// queue only) -> Started (Init, or an Activate event: the pump does everything) <-> Inactive
// (Activate 0) -> Shut down (Shutdown after a close request: currentApp null, pumps return false)
// -> Destroyed.
//
// Thread rule: the main thread is the one that constructs the application. It alone runs
// construction, Init, Pump, Dispatch, all hooks, handler and callback calls, Shutdown and
// destruction. PostEvent (not immediate), PurgeEvents and Register (RunnableManager) may be
// called from any thread. The main-thread members below check their thread where thread checks
// are on (core/thread_checker.h).
//
// Locks: eventLock_ guards the queue and is held only to add, remove or move out events, never
// while calling other code. It and the runnable list's lock are never held together; both may be
// taken while a server holds its client-map mutex, never the other way round.
class IApp : public RunnableManager, public InputEventHandler {
public:
    // stateFlags bits.
    static constexpr uint32_t AppStarted = 0x1;        // the pump does its full work
    static constexpr uint32_t FullscreenState = 0x2;   // last reported fullscreen state
    static constexpr uint32_t QuitRequested = 0x4;     // the next pump shuts the application down
    static constexpr uint32_t ViewTransform = 0x8;     // pointer input goes through the view transform
    static constexpr uint32_t FullscreenKnown = 0x10;  // a fullscreen state has been reported

    static constexpr int32_t PointerSlots = 8;
    static constexpr int32_t ReservedEvents = 100;

    // Builds the application and makes it currentApp. name is copied into appName. With settings
    // given, they are copied into displaySettings, completed from the monitor list when the width
    // or height is 0, and written back; without, displaySettings describes monitor 0 (a fixed
    // 1920 x 1080 monitor here). Also stores the main thread's hash for the logger and fetches
    // the installation identifier (creating its file). Main thread (by definition).
    explicit IApp(const WideString& name, DisplaySettings* settings = nullptr);

    // Clears currentApp, the handlers and the queue. Does not call Shutdown or OnShutdown. Main
    // thread only.
    ~IApp() override;

    // Starts the application: OnInit (false: Init returns false and the application stays not
    // started), the application's own handler face listed once, AppStarted set with pointer and key
    // states cleared and the frame start reset. Returns false without calling OnInit when Headless
    // is clear (no window side is built). Main thread only.
    bool Init();

    // One pass of the main loop: frame times, queued events, runnable update pass, OnUpdate, and the
    // shutdown that a close request asked for. Returns false when there is no application (any
    // more) or it has just shut down. With an empty queue and no dead runnable it takes no lock,
    // allocates nothing and never waits. Main thread only.
    bool Pump();

    // Immediate: Dispatch at once on the calling thread, which must be the main thread. Otherwise
    // the event is appended to the queue for the next pump; any thread. A null event is ignored.
    void PostEvent(bool immediate, std::shared_ptr<Event> event) QUIBS_EXCLUDES(eventLock_);

    // The per-type action for one event (see the type list in event.h). Main thread only.
    void Dispatch(const Event& event);

    // Removes every queued event whose sender is sender, keeping the order of the rest; the
    // removed references are released. Any thread.
    void PurgeEvents(const void* sender) QUIBS_EXCLUDES(eventLock_);

    // Ends the application: its handler face unlisted, AppStarted cleared (pointers released, keys
    // cleared), ShuttingDown set in engineFlags, OnShutdown, queued events released, currentApp
    // cleared. The pump calls it after a close request. Main thread only.
    void Shutdown() QUIBS_EXCLUDES(eventLock_);

    // Hooks, all called on the main thread.
    void OnActivate(bool active) override;  // the application's own activation hook; no-op
    virtual bool OnInit() = 0;
    virtual void OnShutdown() = 0;
    virtual void OnUpdate(float frameSeconds) = 0;
    virtual void OnRender(Graphics::Renderer* renderer) = 0;  // never called headless
    virtual void OnFullscreenChanged(bool fullscreen);        // no-op
    virtual void OnResize(int32_t width, int32_t height);     // no-op (window side)
    virtual bool OnCloseRequest();                            // false (the default) means: quit
    virtual void OnDeviceNotice(int32_t kind, bool on);       // no-op (window side)

    // State, for the main thread.
    uint32_t StateFlags() const { return stateFlags_; }
    bool IsStarted() const { return (stateFlags_ & AppStarted) != 0; }
    double FrameSeconds() const { return frameSeconds_; }
    uint64_t FrameMilliseconds() const { return frameMilliseconds_; }
    uint64_t FrameMicroseconds() const { return frameMicroseconds_; }
    float FrameDelta() const { return frameDelta_; }
    const TimePoint& FrameStart() const { return frameStart_; }
    bool KeyIsDown(uint8_t keyCode) const { return keyStates_[keyCode] != 0; }
    bool CursorVisible() const { return cursorVisible_; }
    float CursorIdleSeconds() const { return cursorIdleSeconds_; }
    // The input handlers, walked in order by Dispatch. Changed on the main thread only.
    ObserverList<InputEventHandler>& Handlers() { return handlers_; }
    // Number of queued events. Any thread.
    int32_t QueuedEvents() const { return queued_.load(); }

protected:
    // Moves the frame start (for a derived application that restarts its own frame timing). Main
    // thread only.
    void SetFrameStart(const TimePoint& start) { frameStart_ = start; }

private:
    // One of the eight touch pointers or the mouse. Only the window side puts a pointer down.
    struct PointerSlot {
        int64_t downMs = 0;  // engine milliseconds when it went down; 0 while up
        float downX = 0, downY = 0;
        float x = 0, y = 0;
        float moveX = 0, moveY = 0;
        float totalX = 0, totalY = 0;
        int32_t pixelX = -1, pixelY = -1;
    };

    enum class DrainResult { Done, AppGone };

    // Moves the queue out under eventLock_ and dispatches it without the lock. AppGone when the
    // application disappeared during a dispatch (this object must not be touched then).
    DrainResult DrainQueue() QUIBS_REQUIRES(MainThread()) QUIBS_EXCLUDES(eventLock_);
    // Long presses of the pointer slots (window input only).
    void CheckLongPresses() QUIBS_REQUIRES(MainThread());
    // Every pointer that is down: OnPointerUp to each handler, then the slot is cleared.
    void ReleasePointers() QUIBS_REQUIRES(MainThread());
    void ClearKeyStates() { keyStates_.fill(0); }
    template <typename Call>
    void ForEachHandler(Call call);

    uint32_t stateFlags_ = ViewTransform | FullscreenKnown;  // 0x18
    TimePoint frameStart_;
    double frameSeconds_ = 0;
    uint64_t frameMilliseconds_ = 0;
    uint64_t frameMicroseconds_ = 0;
    float frameDelta_ = 1e-8f;

    // Guards the event queue.
    Platform::Mutex eventLock_;
    std::vector<std::shared_ptr<Event>> eventQueue_ QUIBS_GUARDED_BY(eventLock_);
    // eventQueue_'s size, readable without the lock so that a pump with an empty queue takes none.
    std::atomic<int32_t> queued_{0};

    ObserverList<InputEventHandler> handlers_;
    std::array<uint8_t, 256> keyStates_{};
    std::unique_ptr<PointerSlot[]> pointers_ QUIBS_GUARDED_BY(MainThread());  // PointerSlots entries
    PointerSlot mouse_;
    bool cursorVisible_ = true;
    float cursorIdleSeconds_ = 0;
};

}  // namespace Quibs::App
