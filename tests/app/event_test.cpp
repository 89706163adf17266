#include "app/event.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "app/engine_state.h"
#include "app/input_event_handler.h"
#include "support/headless_app.h"

namespace Quibs::App {
namespace {

using Testing::HeadlessApp;

// Counts every call the application's handlers are given.
class InputCount : public InputEventHandler {
public:
    bool OnKeyDown(uint8_t) override { return ++calls, true; }
    bool OnKeyUp(uint8_t) override { return ++calls, true; }
    bool OnCharacter(char16_t) override { return ++calls, true; }
    bool OnPointerDown(int32_t, float, float) override { return ++calls, true; }
    bool OnPointerMove(int32_t, float, float) override { return ++calls, true; }
    bool OnPointerUp(int32_t, float, float) override { return ++calls, true; }
    bool OnWheel(int32_t, float, float) override { return ++calls, true; }

    int calls = 0;
};

class EventTest : public ::testing::Test {
protected:
    void SetUp() override { engineFlags = Headless; }
};

// A new event is inert until its poster fills it in: posted as it is, it reaches no handler,
// changes no state and belongs to no sender, and once dispatched its creator holds the only
// reference again. Made a key press without a key, it presses none of the keys a keyboard has.
TEST_F(EventTest, ANewEventDoesNothing) {
    HeadlessApp app;
    InputCount handler;
    app.Handlers().Add(&handler);
    const uint32_t flags = app.StateFlags();

    std::shared_ptr<Event> event = Event::Create();
    EXPECT_EQ(event.use_count(), 1);
    app.PostEvent(false, event);
    const int someSender = 0;
    app.PurgeEvents(&someSender);
    EXPECT_EQ(app.QueuedEvents(), 1) << "a new event belongs to no sender";
    EXPECT_TRUE(app.Pump());
    EXPECT_EQ(app.QueuedEvents(), 0);
    EXPECT_EQ(event.use_count(), 1);
    EXPECT_EQ(handler.calls, 0);
    EXPECT_EQ(app.StateFlags(), flags);

    event->type = Event::KeyDown;
    app.Dispatch(*event);
    for (int key = 0; key < 255; ++key) {
        EXPECT_FALSE(app.KeyIsDown(static_cast<uint8_t>(key))) << key;
    }
}

// Events posted from another thread reach their callbacks on the main thread, in the order they
// were posted, with every field as the poster filled it in; the fields it left alone read as
// nothing.
TEST_F(EventTest, PostedEventsReachTheirCallbacksInOrderAsThePosterFilledThemIn) {
    HeadlessApp app;
    struct Seen {
        int32_t type, index, x, y, delta;
        uint8_t keyCode;
        char16_t character;
        const void* sender;
        void* payload;
        std::thread::id thread;
    };
    std::vector<Seen> seen;
    const auto record = [&seen](const Event& e) {
        seen.push_back({e.type.load(), e.index, e.x, e.y, e.delta, e.keyCode, e.character, e.sender, e.payload,
                        std::this_thread::get_id()});
    };
    const int sender = 0;
    int payload = 0;
    std::thread poster([&] {
        for (int32_t i = 0; i < 3; ++i) {
            std::shared_ptr<Event> event = Event::Create();
            event->type = Event::FirstCallback + i;
            event->index = 10 + i;
            event->callback = record;
            if (i == 1) {
                event->x = -5;
                event->y = 7;
                event->delta = 3;
                event->keyCode = 65;
                event->character = u'\u00e9';
                event->sender = &sender;
                event->payload = &payload;
            }
            app.PostEvent(false, std::move(event));
        }
    });
    poster.join();
    EXPECT_TRUE(app.Pump());

    ASSERT_EQ(seen.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        const Seen& s = seen[static_cast<size_t>(i)];
        EXPECT_EQ(s.type, Event::FirstCallback + i);
        EXPECT_EQ(s.index, 10 + i);
        EXPECT_EQ(s.thread, std::this_thread::get_id());
    }
    const Seen& filled = seen[1];
    EXPECT_EQ(filled.x, -5);
    EXPECT_EQ(filled.y, 7);
    EXPECT_EQ(filled.delta, 3);
    EXPECT_EQ(filled.keyCode, 65);
    EXPECT_EQ(filled.character, u'\u00e9');
    EXPECT_EQ(filled.sender, &sender);
    EXPECT_EQ(filled.payload, &payload);
    for (const Seen& left : {seen[0], seen[2]}) {
        EXPECT_EQ(left.x, 0);
        EXPECT_EQ(left.y, 0);
        EXPECT_EQ(left.delta, 0);
        EXPECT_EQ(left.character, 0);
        EXPECT_EQ(left.sender, nullptr);
        EXPECT_EQ(left.payload, nullptr);
    }
}

}  // namespace
}  // namespace Quibs::App
