#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace Quibs::App {

// The record that carries input and notification events into the application's event queue.
//
// An event is always a shared object (Create: one reference-counted block that holds the event
// inline); the poster, the queue and the dispatcher each hold a reference while they use it, and
// the event lives as long as its last reference.
//
// Thread rule: the poster fills every field before it hands the event to the queue, whose lock
// orders the hand-over; after that the fields are only read (on the main thread). `type` is
// atomic so that it may be read from any thread.
class Event {
public:
    // Event types. The dispatcher's action for each is that of IApp::Dispatch; in a headless
    // application only the callback events are ever produced.
    enum Type : int32_t {
        None = -1,               // a new event
        KeyDown = 1,             // keyCode
        KeyUp = 2,               // keyCode
        Character = 3,           // character
        PointerDown = 4,         // index (pointer slot 0 to 7), x, y (pixels)
        PointerUp = 5,           // index (negative: all slots), x, y
        PointerMove = 6,         // index, x, y
        Wheel = 7,               // delta, x, y
        Resize = 8,              // x width, y height
        Activate = 9,            // index: 1 active, 0 inactive
        CloseRequest = 10,       // index 1
        DeviceNotice = 11,       // index sub-kind 0, 1 or 2; x on/off
        VirtualCursorSet = 12,   // x, y
        VirtualCursorMove = 13,  // index, x, y
        FullscreenNotice = 15,   // index on/off
        FirstCallback = 100,     // 100 to 104: callback events (callback, sender, index)
        LastCallback = 104,
        PayloadRequest = 105,  // payload, index (renderer requests; none headless)
    };

    using Callback = std::function<void(const Event&)>;

    // A new event with every field at its initial value. Any thread.
    static std::shared_ptr<Event> Create() { return std::make_shared<Event>(); }

    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    std::atomic<int32_t> type{None};
    int32_t index = 0;             // key, pointer slot, sub-kind or socket, by type
    int32_t x = 0;                 // horizontal position, width or on/off value, by type
    int32_t y = 0;                 // vertical position or height, by type
    int32_t delta = 0;             // wheel amount
    uint8_t keyCode = 255;         // key code of key events
    char16_t character = 0;        // UTF-16 unit of character events
    Callback callback;             // run on the main thread by the dispatcher for types 100 to 104
    const void* sender = nullptr;  // the posting object; its queued events are purged when it goes
    void* payload = nullptr;       // request object of type 105 (window side); not owned by the event
};

}  // namespace Quibs::App
