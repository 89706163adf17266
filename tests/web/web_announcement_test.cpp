#include "web/web_announcement.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The service's name from the computer's name: its first label only, and never more than the 63
// bytes of one DNS label, cut before a UTF-8 character that does not fit whole.
TEST(WebAnnouncementTest, ServiceNameIsTheShortHostNameWithinOneLabel) {
    struct Case {
        std::string hostName;
        std::string expected;
    };
    const Case cases[] = {
        {"kvtest", "kvrelay on kvtest"},
        {"truck-pc.example.com", "kvrelay on truck-pc"},
        {"truck-pc.", "kvrelay on truck-pc"},
        {"", "kvrelay"},
        {".example.com", "kvrelay"},
        // 11 bytes of "kvrelay on " and 52 of the name make 63.
        {std::string(52, 'a'), "kvrelay on " + std::string(52, 'a')},
        {std::string(53, 'a'), "kvrelay on " + std::string(52, 'a')},
        {std::string(64, 'a'), "kvrelay on " + std::string(52, 'a')},
        // "\xC3\xA9" (e acute) would take bytes 63 and 64: it goes whole.
        {std::string(51, 'a') + "\xC3\xA9", "kvrelay on " + std::string(51, 'a')},
        {std::string(50, 'a') + "\xC3\xA9", "kvrelay on " + std::string(50, 'a') + "\xC3\xA9"},
        // A character of four bytes from byte 61 on.
        {std::string(49, 'a') + "\xF0\x9F\x9A\x9A", "kvrelay on " + std::string(49, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostName);
        const std::string name = WebAnnouncement::ServiceName(c.hostName);
        EXPECT_EQ(name, c.expected);
        EXPECT_LE(name.size(), 63u);
    }
}

}  // namespace
