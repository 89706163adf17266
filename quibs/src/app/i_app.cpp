#include "app/i_app.h"

#include <utility>

#include "app/engine_state.h"
#include "core/installation_id.h"
#include "core/timing.h"
#include "io/log_message.h"

namespace Quibs::App {

namespace {

// The monitor list of the window side, as a headless engine sees it: one 1920 x 1080 monitor.
DisplaySettings DescribeMonitor(int32_t index) {
    constexpr int32_t kMonitorCount = 1;
    DisplaySettings monitor;
    monitor.monitorIndex = (index >= 0 && index < kMonitorCount) ? index : 0;
    monitor.width = 1920;
    monitor.height = 1080;
    monitor.fullscreen = true;
    monitor.portrait = monitor.height >= monitor.width;
    return monitor;
}

constexpr int64_t kLongPressMs = 200;
constexpr float kLongPressSlop = 0.05f;
constexpr float kCursorHideSeconds = 4.0f;

// Whether app is still the current application: the code it calls may shut it down or destroy
// it. Compares the pointer only, so it may be asked about an object that is gone.
bool StillCurrent(const IApp* app) { return currentApp.load() == app; }

}  // namespace

IApp::IApp(const WideString& name, DisplaySettings* settings) {
    // The Quib, the runnable manager and the fields above have their initial values. From here on
    // the logger tags this thread's lines as the main thread's (tag 0).
    SetMainThreadHash(CurrentThreadHash());
    // Media start-up: nothing to start on this platform.
    // This object becomes the process's current application.
    currentApp.store(this);
    // Timing, state flags, keys and pointers start afresh; the cursor is shown.
    frameDelta_ = 1e-8f;
    engineNowMs.store(NowMilliseconds());
    stateFlags_ = ViewTransform | FullscreenKnown;
    ClearKeyStates();
    pointers_ = std::make_unique<PointerSlot[]>(PointerSlots);
    engineNowMs.store(NowMilliseconds());
    cursorVisible_ = true;
    // Room for the events that arrive before the first pump, so that posting them rarely allocates.
    {
        Platform::MutexLock hold(&eventLock_);
        eventQueue_.reserve(ReservedEvents);
    }
    // The application's name.
    appName = name;
    // Display settings: the caller's, else those of the first monitor, and back to the caller.
    if (settings != nullptr) {
        displaySettings = *settings;
    } else {
        displaySettings = DescribeMonitor(0);
    }
    if (displaySettings.width == 0 || displaySettings.height == 0) {
        displaySettings = DescribeMonitor(displaySettings.monitorIndex);
    }
    if (settings != nullptr) {
        *settings = displaySettings;
    }
    // The installation identifier: determines the instance number, creates the write folder,
    // and makes sure that the identifier file exists from here on.
    (void)InstallationId();
}

IApp::~IApp() {
    QUIBS_CHECK_THREAD(MainThread());
    pointers_.reset();
    IApp* self = this;
    currentApp.compare_exchange_strong(self, nullptr);
    handlers_.Clear();
    std::vector<std::shared_ptr<Event>> released;
    {
        Platform::MutexLock hold(&eventLock_);
        released.swap(eventQueue_);
        queued_.store(0);
    }
    // The runnable manager part and the Quib part follow.
}

bool IApp::Init() {
    QUIBS_CHECK_THREAD(MainThread());
    if ((engineFlags.load() & Headless) == 0) {
        return false;  // a window and a renderer would be needed; no window side is built
    }
    if (!OnInit()) {
        return false;
    }
    InputEventHandler* face = this;
    if (!handlers_.Contains(face)) {
        handlers_.Add(face);
    }
    if ((stateFlags_ & AppStarted) == 0) {
        stateFlags_ |= AppStarted;
        ReleasePointers();
        ClearKeyStates();
        frameStart_.Reset();
    }
    return true;
}

bool IApp::Pump() {
    QUIBS_CHECK_THREAD(MainThread());
    if (!StillCurrent(this)) {
        return false;  // shut down (or another application has taken over)
    }
    engineNowMs.store(NowMilliseconds());

    const int64_t now = NowNanoseconds();
    if (now > frameStart_.nanoseconds) {
        const double micro = static_cast<double>(now - frameStart_.nanoseconds) / 1000.0;
        frameMicroseconds_ = static_cast<uint64_t>(micro);
        frameMilliseconds_ = static_cast<uint64_t>(micro * 0.001);
        frameSeconds_ = micro * 0.000001;
    } else {
        frameMicroseconds_ = 1;
        frameMilliseconds_ = 0;
        frameSeconds_ = 0.000001;
    }
    frameDelta_ = frameSeconds_ < 1.0 ? static_cast<float>(frameSeconds_) : 1.0f;
    frameStart_.Reset();
    engineRunMs.fetch_add(static_cast<uint64_t>(frameDelta_ * 1000.0));

    if (DrainQueue() == DrainResult::AppGone) {
        return false;  // this object may be gone: touch nothing
    }
    if ((stateFlags_ & AppStarted) == 0) {
        return true;
    }

    Update(frameDelta_);
    if (!StillCurrent(this)) {
        return false;
    }

    if ((engineFlags.load() & AutoHideCursor) != 0) {
        cursorIdleSeconds_ += frameDelta_;
        if (cursorIdleSeconds_ > kCursorHideSeconds) {
            // Hiding the system's cursor is the window side's; headless there is none to hide.
            cursorVisible_ = false;
            cursorIdleSeconds_ = 0;
            mouse_.downMs = 0;
        }
    }

    OnUpdate(frameDelta_);
    if (!StillCurrent(this)) {
        return false;
    }
    // Drawing and frame pacing need a renderer: none headless.

    if ((stateFlags_ & QuitRequested) != 0) {
        // The window side would post its quit message here; there is no message queue headless.
        Shutdown();
        return false;
    }
    return true;
}

IApp::DrainResult IApp::DrainQueue() {
    if (queued_.load() != 0) {
        std::vector<std::shared_ptr<Event>> taken;
        {
            Platform::MutexLock hold(&eventLock_);
            taken = std::move(eventQueue_);
            eventQueue_ = {};  // left empty, without reserved room
            queued_.store(0);
        }
        for (const std::shared_ptr<Event>& event : taken) {
            if (event == nullptr) {
                continue;
            }
            Dispatch(*event);
            if (!StillCurrent(this)) {
                return DrainResult::AppGone;  // taken releases every reference on the way out
            }
        }
    }
    CheckLongPresses();
    return DrainResult::Done;
}

void IApp::CheckLongPresses() {
    const int64_t nowMs = engineNowMs.load();
    for (int32_t slot = 0; slot < PointerSlots; ++slot) {
        PointerSlot& pointer = pointers_[slot];
        if (pointer.downMs == 0 || nowMs - pointer.downMs <= kLongPressMs) {
            continue;
        }
        const float dx = pointer.x - pointer.downX;
        const float dy = pointer.y - pointer.downY;
        if (dx * dx + dy * dy > kLongPressSlop * kLongPressSlop) {
            pointer.downMs = 0;  // moved away: not a long press
            continue;
        }
        const int64_t elapsed = nowMs - pointer.downMs;
        for (int32_t i = 0; i < handlers_.Count(); ++i) {
            InputEventHandler* handler = handlers_.Get(i);
            if (handler != nullptr && handler->OnLongPress(slot, pointer.downX, pointer.downY, elapsed)) {
                pointer.downMs = 0;
                break;
            }
        }
    }
}

template <typename Call>
void IApp::ForEachHandler(Call call) {
    for (int32_t i = 0; i < handlers_.Count(); ++i) {
        InputEventHandler* handler = handlers_.Get(i);
        if (handler != nullptr) {
            call(handler);
        }
    }
}

void IApp::Dispatch(const Event& event) {
    QUIBS_CHECK_THREAD(MainThread());
    const int32_t type = event.type.load();
    const bool started = (stateFlags_ & AppStarted) != 0;
    switch (type) {
        case Event::KeyDown:
        case Event::KeyUp:
            if (started) {
                const bool down = type == Event::KeyDown;
                keyStates_[event.keyCode] = down ? 1 : 0;
                ForEachHandler([&](InputEventHandler* handler) {
                    if (down) {
                        handler->OnKeyDown(event.keyCode);
                    } else {
                        handler->OnKeyUp(event.keyCode);
                    }
                });
            }
            break;
        case Event::Character:
            if (started) {
                ForEachHandler([&](InputEventHandler* handler) { handler->OnCharacter(event.character); });
            }
            break;
        case Event::Activate: {
            const bool activate = event.index == 1 && !started;
            const bool deactivate = event.index == 0 && started;
            if (activate || deactivate) {
                if (activate) {
                    stateFlags_ |= AppStarted;
                } else {
                    stateFlags_ &= ~AppStarted;
                }
                ReleasePointers();
                ClearKeyStates();
                frameStart_.Reset();
                RunnableManager::OnActivate(activate);
                OnActivate(activate);
            }
            break;
        }
        case Event::CloseRequest:
            if (OnCloseRequest()) {
                stateFlags_ &= ~QuitRequested;
            } else {
                stateFlags_ |= QuitRequested;
            }
            break;
        case Event::FullscreenNotice: {
            stateFlags_ |= FullscreenKnown;
            const bool fullscreen = event.index != 0;
            if (fullscreen != ((stateFlags_ & FullscreenState) != 0)) {
                if (fullscreen) {
                    stateFlags_ |= FullscreenState;
                } else {
                    stateFlags_ &= ~FullscreenState;
                }
                OnFullscreenChanged(fullscreen);
            }
            break;
        }
        case Event::PointerDown:
        case Event::PointerUp:
        case Event::PointerMove:
        case Event::Wheel:
        case Event::Resize:
        case Event::VirtualCursorSet:
        case Event::VirtualCursorMove:
            // Each needs a renderer (pixel positions, sizes, the virtual cursor): none headless.
            break;
        case Event::DeviceNotice:
            // The availability flags of the device sub-kinds belong to the renderer: none headless.
            break;
        case Event::PayloadRequest:
            // A renderer request: no renderer runs it headless. The payload is not the event's.
            break;
        default:
            if (type >= Event::FirstCallback && type <= Event::LastCallback && event.callback) {
                event.callback(event);
            }
            break;
    }
}

void IApp::PostEvent(bool immediate, std::shared_ptr<Event> event) {
    if (event == nullptr) {
        return;
    }
    if (immediate) {
        QUIBS_CHECK_THREAD(MainThread());
        Dispatch(*event);
        return;
    }
    Platform::MutexLock hold(&eventLock_);
    eventQueue_.push_back(std::move(event));
    queued_.store(static_cast<int32_t>(eventQueue_.size()));
}

void IApp::PurgeEvents(const void* sender) {
    std::vector<std::shared_ptr<Event>> removed;  // released after the lock
    Platform::MutexLock hold(&eventLock_);
    size_t kept = 0;
    for (size_t i = 0; i < eventQueue_.size(); ++i) {
        if (eventQueue_[i] != nullptr && eventQueue_[i]->sender == sender) {
            removed.push_back(std::move(eventQueue_[i]));
        } else {
            if (kept != i) {
                eventQueue_[kept] = std::move(eventQueue_[i]);
            }
            ++kept;
        }
    }
    eventQueue_.resize(kept);
    queued_.store(static_cast<int32_t>(kept));
}

void IApp::Shutdown() {
    QUIBS_CHECK_THREAD(MainThread());
    handlers_.Remove(static_cast<InputEventHandler*>(this));
    if ((stateFlags_ & AppStarted) != 0) {
        stateFlags_ &= ~AppStarted;
        ReleasePointers();
        ClearKeyStates();
        frameStart_.Reset();
    }
    engineFlags.fetch_or(ShuttingDown);
    OnShutdown();
    // No renderer-side objects to destroy headless.
    std::vector<std::shared_ptr<Event>> released;
    {
        Platform::MutexLock hold(&eventLock_);
        released.swap(eventQueue_);
        queued_.store(0);
    }
    IApp* self = this;
    currentApp.compare_exchange_strong(self, nullptr);
}

void IApp::ReleasePointers() {
    if (pointers_ == nullptr) {
        return;
    }
    for (int32_t slot = 0; slot < PointerSlots; ++slot) {
        PointerSlot& pointer = pointers_[slot];
        if (pointer.downMs == 0) {
            continue;
        }
        ForEachHandler([&](InputEventHandler* handler) { handler->OnPointerUp(slot, pointer.x, pointer.y); });
        pointer = PointerSlot();
    }
}

void IApp::OnActivate(bool /*active*/) {}
void IApp::OnFullscreenChanged(bool /*fullscreen*/) {}
void IApp::OnResize(int32_t /*width*/, int32_t /*height*/) {}
bool IApp::OnCloseRequest() { return false; }
void IApp::OnDeviceNotice(int32_t /*kind*/, bool /*on*/) {}

}  // namespace Quibs::App
