#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace Quibs::Platform {
namespace {

TEST(EncodeUtf8Test, EncodesEveryLengthAndReplacesLoneSurrogates) {
    struct Case {
        const char16_t* text;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, ""},
        {u"", ""},
        {u"writepath/fg.dat", "writepath/fg.dat"},
        {u"\u00e9", "\xc3\xa9"},              // two bytes
        {u"\u20ac", "\xe2\x82\xac"},          // three bytes
        {u"\U0001F600", "\xf0\x9f\x98\x80"},  // a surrogate pair becomes four bytes
        {u"a\xd800"
         u"b",
         "a\xef\xbf\xbd"
         "b"},                        // lone high surrogate
        {u"\xdc00", "\xef\xbf\xbd"},  // lone low surrogate
        {u"\xd83d", "\xef\xbf\xbd"},  // high surrogate cut off by the end
        {u"\xff80", "\xef\xbe\x80"},  // a sign-extended byte stays a character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeUtf8(c.text), c.expected) << "case expecting " << c.expected;
    }
}

}  // namespace
}  // namespace Quibs::Platform
