#include "app/event.h"

#include <gtest/gtest.h>

namespace Quibs::App {
namespace {

TEST(EventTest, NewEventHasInitialValues) {
    std::shared_ptr<Event> event = Event::Create();
    EXPECT_EQ(event->type.load(), -1);
    EXPECT_EQ(event->index, 0);
    EXPECT_EQ(event->x, 0);
    EXPECT_EQ(event->y, 0);
    EXPECT_EQ(event->delta, 0);
    EXPECT_EQ(event->keyCode, 255);
    EXPECT_EQ(event->character, 0);
    EXPECT_FALSE(event->callback);
    EXPECT_EQ(event->sender, nullptr);
    EXPECT_EQ(event->payload, nullptr);
    EXPECT_EQ(event.use_count(), 1);
}

}  // namespace
}  // namespace Quibs::App
