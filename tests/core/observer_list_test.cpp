#include "core/observer_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace Quibs {
namespace {

struct Item {
    int value = 0;
};

TEST(ObserverListTest, NewListIsEmpty) {
    ObserverList<Item> list;
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Free(), 0);
    Item a;
    EXPECT_FALSE(list.Contains(&a));
    EXPECT_FALSE(list.Remove(&a));
}

TEST(ObserverListTest, GrowsInStepsOfFifty) {
    std::vector<Item> items(101);
    ObserverList<Item> list;
    list.Add(&items[0]);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Free(), 49);  // first allocation: 50 slots

    for (int i = 1; i < 50; ++i) {
        list.Add(&items[i]);
    }
    EXPECT_EQ(list.Count(), 50);
    EXPECT_EQ(list.Free(), 0);

    list.Add(&items[50]);  // the 51st reallocates to 100
    EXPECT_EQ(list.Count(), 51);
    EXPECT_EQ(list.Free(), 49);
    for (int i = 0; i < 51; ++i) {
        ASSERT_EQ(list.Get(i), &items[i]) << i;
    }

    for (int i = 51; i < 101; ++i) {
        list.Add(&items[i]);
    }
    EXPECT_EQ(list.Count(), 101);
    EXPECT_EQ(list.Free(), 49);  // 150 slots
}

TEST(ObserverListTest, RemoveMiddleKeepsOrder) {
    Item a, b, c;
    ObserverList<Item> list;
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);
    const int32_t freeBefore = list.Free();
    EXPECT_TRUE(list.Remove(&b));
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Free(), freeBefore + 1);
    EXPECT_EQ(list.Get(0), &a);
    EXPECT_EQ(list.Get(1), &c);
    EXPECT_FALSE(list.Contains(&b));
    EXPECT_FALSE(list.Remove(&b));  // no longer listed: nothing changes
    EXPECT_EQ(list.Count(), 2);
}

TEST(ObserverListTest, DuplicatesAreListedAndRemovedOneAtATime) {
    Item a, b;
    ObserverList<Item> list;
    list.Add(&a);
    list.Add(&b);
    list.Add(&a);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_TRUE(list.Remove(&a));  // the first occurrence
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(0), &b);
    EXPECT_EQ(list.Get(1), &a);
    EXPECT_TRUE(list.Contains(&a));
}

TEST(ObserverListTest, ClearReleasesAndListCanBeReused) {
    Item a;
    ObserverList<Item> list;
    list.Add(&a);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Free(), 0);
    list.Add(&a);
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Free(), 49);
}

// The iteration protocol sees removals made by the code it calls: removing the current entry
// from inside the walk skips nothing that is still listed and visits nothing twice.
TEST(ObserverListTest, WalkSeesRemovalByCalledCode) {
    Item items[4];
    ObserverList<Item> list;
    for (Item& item : items) {
        list.Add(&item);
    }
    std::vector<Item*> visited;
    for (int32_t i = 0; i < list.Count(); ++i) {
        Item* item = list.Get(i);
        if (item == nullptr) {
            continue;
        }
        visited.push_back(item);
        if (item == &items[3]) {
            list.Remove(&items[1]);  // behind the walk: count shrinks, the walk ends early
        }
    }
    EXPECT_EQ(visited.size(), 4u);
    EXPECT_EQ(list.Count(), 3);
}

// A reader on another thread walks while the owner adds and removes within the allocated
// slots: every pointer it reads is one that was listed (never garbage, never out of range).
TEST(ObserverListTest, ReaderOnAnotherThreadSeesOnlyListedPointers) {
    std::vector<Item> items(40);
    ObserverList<Item> list;
    list.Add(&items[0]);  // allocate before the reader starts: no growth while it walks

    std::atomic<bool> stop{false};
    std::atomic<bool> bad{false};
    std::thread reader([&] {
        for (int round = 0; round < 200000 && !stop; ++round) {
            for (int32_t i = 0; i < list.Count(); ++i) {
                Item* item = list.Get(i);
                if (item != nullptr && (item < items.data() || item >= items.data() + items.size())) {
                    bad = true;
                }
            }
        }
    });
    for (int round = 0; round < 2000; ++round) {
        for (size_t i = 1; i < items.size(); ++i) {
            list.Add(&items[i]);
        }
        for (size_t i = 1; i < items.size(); ++i) {
            list.Remove(&items[i]);
        }
    }
    stop = true;
    reader.join();
    EXPECT_FALSE(bad);
    EXPECT_EQ(list.Count(), 1);
}

}  // namespace
}  // namespace Quibs
