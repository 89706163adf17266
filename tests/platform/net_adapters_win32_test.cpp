/*
 * Lists this machine's adapters and checks only what holds on any machine, since their number and
 * addresses are not known beforehand.
 */
#include "platform/net_adapters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace Quibs::Platform {
namespace {

bool IsDotted(const std::string& text) {
    int parts[4] = {};
    char end = 0;
    return std::sscanf(text.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &end) == 4;
}

TEST(NetAdaptersWin32Test, ListsAdaptersInIndexOrderWithoutLoopback) {
    std::vector<NetAdapter> adapters;
    ASSERT_EQ(ListNetAdapters(&adapters), 0);
    for (size_t i = 0; i < adapters.size(); ++i) {
        const NetAdapter& adapter = adapters[i];
        SCOPED_TRACE(adapter.name);
        EXPECT_FALSE(adapter.name.empty());
        EXPECT_FALSE(adapter.description.empty());
        EXPECT_TRUE(IsDotted(adapter.address)) << adapter.address;
        EXPECT_TRUE(IsDotted(adapter.mask)) << adapter.mask;
        EXPECT_TRUE(IsDotted(adapter.gateway)) << adapter.gateway;
        // rfind with position 0 looks only at the start of the text, so this is a prefix test.
        EXPECT_NE(adapter.address.rfind("127.", 0), 0u) << "a loopback address was listed";
        EXPECT_FALSE(adapter.label.empty()) << "every adapter has a name people know it by";
        if (i > 0) {
            EXPECT_LE(adapters[i - 1].index, adapter.index);
        }
    }
    // None is allowed too, as a machine may have no default route.
    EXPECT_LE(std::count_if(adapters.begin(), adapters.end(), [](const NetAdapter& a) { return a.defaultRoute; }), 1);
}

}  // namespace
}  // namespace Quibs::Platform
