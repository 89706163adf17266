#include "core/quib.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "text/narrow_text.h"

namespace Quibs {
namespace {

// The name is "0x" and the address in lowercase hexadecimal padded to at least 8 digits, as the
// C library writes the same number.
TEST(QuibTest, NameAndIdComeFromTheAddress) {
    auto object = std::make_unique<Quib>();
    const uintptr_t address = reinterpret_cast<uintptr_t>(object.get());
    char expected[64];
    std::snprintf(expected, sizeof expected, "0x%08" PRIxPTR, address);
    EXPECT_EQ(NarrowText(object->Name()), expected);
    EXPECT_EQ(object->Id(), static_cast<int64_t>(static_cast<intptr_t>(address)));
}

// A derived object's name is made from the address of the whole object (Quib is its first base).
struct Derived : Quib {
    int extra = 0;
};

TEST(QuibTest, DerivedObjectUsesItsOwnAddress) {
    Derived a, b;
    EXPECT_EQ(a.Id(), static_cast<int64_t>(reinterpret_cast<intptr_t>(&a)));
    EXPECT_FALSE(a.Name() == b.Name());
    EXPECT_NE(a.Id(), b.Id());
}

TEST(QuibTest, SetName) {
    Quib object;
    object.SetName(u"server");
    EXPECT_TRUE(object.Name() == u"server");

    object.SetName(object.Name());  // its own name: unchanged
    EXPECT_TRUE(object.Name() == u"server");

    object.SetName(WideString());
    EXPECT_TRUE(object.Name().IsEmpty());
}

}  // namespace
}  // namespace Quibs
