/*
 * These tests fix the contract of an owning, zero-terminated UTF-16 string whose length and
 * capacity both count the terminator, so "abc" has length 4. Expected texts are compared through a
 * helper that drops the terminator, while lengths, capacities and buffer addresses are checked
 * separately, because growth is expected to be exact and a large enough buffer to be reused. An
 * empty string has three internal forms, and one builder produces them so that the same operations
 * can run over each. Most of the other tests are tables whose rows carry one boundary apiece.
 */
#include "text/wide_string.h"
#include "text/narrow_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace Quibs {
namespace {

// The units of a string's text (without the terminator), for comparisons that show the text.
std::u16string Text(const WideString& s) {
    // Both conditions matter: a length of 1 can come without a buffer, and a length of 0 would
    // turn the subtraction below into a huge size_t.
    if (s.Data() == nullptr || s.Length() < 1) {
        return {};
    }
    // The count comes from the length, not from a search for zero, so a zero unit inside the text
    // stays visible in a comparison.
    return std::u16string(s.Data(), static_cast<size_t>(s.Length() - 1));
}

// The three empty forms: no buffer and length 0, a buffer holding only the zero (what the formatter
// returns for empty output), and length 1 without a buffer (what widening an empty byte text gives).
enum class EmptyForm { kNoBuffer, kTerminatorOnly, kLengthOneNoBuffer };

WideString MakeEmpty(EmptyForm form) {
    switch (form) {
        case EmptyForm::kNoBuffer:
            return WideString();
        case EmptyForm::kTerminatorOnly: {
            // The string has to start with text, because constructing from an empty literal
            // allocates no buffer. Reserving less than the present capacity then keeps the buffer.
            WideString s(u"x");
            s.Reserve(1);
            s.SetLength(1);
            return s;
        }
        case EmptyForm::kLengthOneNoBuffer:
            return WideString::FromBytes("");
    }
    // Reached only by a value outside the enumerators, since each case returns.
    return WideString();
}

// A form added to the enum is tested only once it is listed here too.
constexpr EmptyForm kEmptyForms[] = {EmptyForm::kNoBuffer, EmptyForm::kTerminatorOnly, EmptyForm::kLengthOneNoBuffer};

TEST(WideStringTest, ConstructionCountsTheTerminatorAndAllocatesExactly) {
    WideString abc(u"abc");
    EXPECT_EQ(abc.Length(), 4);
    EXPECT_EQ(abc.Capacity(), 4u);
    EXPECT_EQ(abc.CharCount(), 3);
    ASSERT_NE(abc.Data(), nullptr);
    // The explicit count of 4 brings the terminator into the comparison.
    EXPECT_EQ(std::u16string(abc.Data(), 4), std::u16string(u"abc\0", 4));

    // The cast gives both list elements one pointer type; a bare nullptr would stop the list's
    // type from being deduced.
    for (const char16_t* empty : {static_cast<const char16_t*>(nullptr), u""}) {
        WideString s(empty);
        EXPECT_EQ(s.Data(), nullptr);
        EXPECT_EQ(s.Length(), 0);
        EXPECT_EQ(s.CharCount(), 0);
    }
}

TEST(WideStringTest, CountingStopsAfterTwoToTheTwentyUnits) {
    std::u16string longText(WideString::MaxUnits + 1, u'q');
    WideString s(longText.c_str());
    EXPECT_EQ(s.Length(), WideString::MaxUnits + 1);
    EXPECT_EQ(s.CharCount(), WideString::MaxUnits);
    // The source holds 'q' at this index, so the zero shows that the cut text gets a terminator of
    // its own.
    EXPECT_EQ(s.Data()[WideString::MaxUnits], 0);

    // Substring to the end is bounded the same way.
    WideString copy = s.Substring(0);
    EXPECT_EQ(copy.Length(), WideString::MaxUnits + 1);
}

TEST(WideStringTest, TheThreeEmptyFormsBehaveAlike) {
    for (EmptyForm form : kEmptyForms) {
        SCOPED_TRACE(static_cast<int>(form));
        WideString s = MakeEmpty(form);
        EXPECT_TRUE(s.IsEmpty());
        EXPECT_EQ(s.CharCount(), 0);
        EXPECT_TRUE(s == u"");
        EXPECT_TRUE(s == WideString());
        EXPECT_EQ(s.Find(u"a"), -1);
        EXPECT_EQ(s.Substring(0).Data(), nullptr);
        EXPECT_TRUE(s.FileName().IsEmpty());
        // The filler proves that the zero is written by the call, even though the returned count
        // is 0.
        char narrow[4] = {'x', 'x', 'x', 'x'};
        EXPECT_EQ(s.ToNarrow(narrow), 0);
        EXPECT_EQ(narrow[0], 0);

        WideString appended = MakeEmpty(form);
        appended.Append(WideString(u"cd"));
        EXPECT_EQ(Text(appended), u"cd");
        // The terminator is counted once whichever form came first: both 0 and 1 become 3.
        EXPECT_EQ(appended.Length(), 3);

        WideString withChar = MakeEmpty(form);
        withChar.AppendChar(u'x');
        EXPECT_EQ(Text(withChar), u"x");
        EXPECT_EQ(withChar.Length(), 2);

        WideString copied(s);
        EXPECT_TRUE(copied.IsEmpty());
        // Starting with text makes leftovers of the old value show up.
        WideString assigned(u"old");
        assigned = s;
        EXPECT_TRUE(assigned.IsEmpty());
        EXPECT_TRUE(assigned == u"");
    }
}

TEST(WideStringTest, Append) {
    struct Case {
        const char16_t* base;
        const char16_t* other;  // null: the terminator-only form
        std::u16string expected;
        int32_t length;
    };
    // Joining two terminated texts drops one terminator: "ab" and "cd" give 3 + 3 - 1 = 5.
    const Case cases[] = {
        {u"ab", nullptr, u"ab", 3},
        {u"ab", u"cd", u"abcd", 5},
        {u"", u"cd", u"cd", 3},
        {u"ab", u"", u"ab", 3},
    };
    for (const Case& c : cases) {
        WideString s(c.base);
        WideString other = c.other != nullptr ? WideString(c.other) : MakeEmpty(EmptyForm::kTerminatorOnly);
        s.Append(other);
        EXPECT_EQ(Text(s), c.expected);
        EXPECT_EQ(s.Length(), c.length);
        EXPECT_EQ(s.Capacity(), static_cast<uint32_t>(c.length));
    }

    WideString self(u"ab");
    // Source and destination share one buffer here, so growing it must not lose the units still to
    // be copied.
    self.Append(self);
    EXPECT_EQ(Text(self), u"abab");
    WideString emptySelf;
    emptySelf.Append(emptySelf);
    EXPECT_TRUE(emptySelf.IsEmpty());
}

TEST(WideStringTest, AppendCharGrowsByExactlyOneUnit) {
    WideString s;
    // The std::u16string leaves out the literal's terminator, which iterating over the literal
    // itself would append as well.
    for (char16_t c : std::u16string(u"hello")) {
        s.AppendChar(c);
        EXPECT_EQ(s.Capacity(), static_cast<uint32_t>(s.Length()));
    }
    EXPECT_EQ(Text(s), u"hello");
    EXPECT_EQ(s.Length(), 6);
}

TEST(WideStringTest, ReserveKeepsALargeEnoughBufferAndCutsTheLength) {
    WideString s(u"hello");
    const char16_t* before = s.Data();
    // The length drops from 6 to 3 in the same buffer. The last counted unit is taken as the
    // terminator's place, so the text reads "he".
    EXPECT_EQ(s.Reserve(3), before);
    EXPECT_EQ(s.Length(), 3);
    EXPECT_EQ(Text(s), u"he");
    char16_t* grown = s.Reserve(10);
    EXPECT_EQ(s.Capacity(), 10u);
    EXPECT_EQ(std::u16string(grown, 2), u"he");  // old units kept
    EXPECT_EQ(grown[9], 0);

    WideString none;
    // With no buffer present, a request for one unit allocates nothing, so the result can be null.
    EXPECT_EQ(none.Reserve(1), nullptr);
}

TEST(WideStringTest, Find) {
    struct Case {
        const char16_t* text;
        const char16_t* needle;
        int32_t needleLength;
        int32_t start;
        int32_t expected;
    };
    // A needle length of -1 means up to its zero, and a negative start counts as 0. In "aaab" the
    // needle "aab" fails at 0 on its third unit and matches at 1, so the search must move on by
    // one unit, not past the partial match.
    const Case cases[] = {
        {u"abcb", u"b", -1, 0, 1},     {u"abcb", u"b", 1, 2, 3},       {u"abcb", u"b", -1, 5, -1},
        {u"abcb", u"b", -1, 4, -1},    {u"abcb", u"abcbx", -1, 0, -1}, {u"abcb", u"cb", -1, -3, 2},
        {u"abcb", u"", -1, 0, 4},  // an empty needle matches at the terminator
        {u"abcb", u"c", 0, 0, 2},  // length 0: first unit decides
        {u"abcb", nullptr, -1, 0, -1}, {u"aaab", u"aab", -1, 0, 1},
    };
    for (const Case& c : cases) {
        WideString s(c.text);
        EXPECT_EQ(s.Find(c.needle, c.needleLength, c.start), c.expected)
            << "needle length " << c.needleLength << " start " << c.start;
    }
}

TEST(WideStringTest, Substring) {
    struct Case {
        int32_t start;
        int32_t count;
        std::u16string expected;
    };
    // A negative count runs to the end and a negative start counts as 0. In the last row start
    // plus count exceeds 32 bits, yet the result is just "o".
    const Case cases[] = {
        {1, 2, u"el"}, {3, 10, u"lo"}, {5, 1, u""},       {2, -1, u"llo"},
        {-4, 1, u"h"}, {1, 0, u""},    {0, -1, u"hello"}, {4, 2147483647, u"o"},
    };
    const WideString hello(u"hello");
    for (const Case& c : cases) {
        WideString sub = hello.Substring(c.start, c.count);
        EXPECT_EQ(Text(sub), c.expected) << c.start << "," << c.count;
        if (c.expected.empty()) {
            EXPECT_EQ(sub.Data(), nullptr);
        } else {
            EXPECT_EQ(sub.Capacity(), c.expected.size() + 1);
        }
    }
}

TEST(WideStringTest, FileName) {
    // The last separator of either kind decides, so a path ending in one has an empty file name.
    const std::pair<const char16_t*, std::u16string> cases[] = {
        {u"C:\\dir\\file.txt", u"file.txt"},      {u"a/b/", u""}, {u"name", u"name"},
        {u"/usr/src\\mixed/log.cpp", u"log.cpp"}, {u"/", u""},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(Text(WideString(path).FileName()), expected);
    }
}

TEST(WideStringTest, ToNarrowKeepsTheLowByte) {
    WideString accented(u"\u00E9");
    char out[2] = {'x', 'x'};
    EXPECT_EQ(accented.ToNarrow(out), 2);
    EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xE9);
    EXPECT_EQ(out[1], 0);

    EXPECT_EQ(WideString(u"\u0416").ToNarrow(out), 2);
    // 0x0416 keeps only 0x16.
    EXPECT_EQ(out[0], 0x16);

    // A null output still yields the count, terminator included.
    EXPECT_EQ(WideString(u"abc").ToNarrow(nullptr), 4);
    EXPECT_EQ(WideString().ToNarrow(nullptr), 0);

    // As a std::string: the same bytes without the terminator.
    EXPECT_EQ(NarrowText(WideString(u"a\u00E9\u0416")), std::string("a\xE9\x16"));
    EXPECT_EQ(NarrowText(WideString(u"")), "");
    EXPECT_EQ(NarrowText(WideString()), "");
}

TEST(WideStringTest, AssignUtf8) {
    struct Case {
        std::vector<unsigned char> bytes;  // given with its exact count, no terminator after it
        std::u16string expected;
    };
    // C3 A9 gives 3 * 64 + 0x29 = 0xE9. For F0 9F 98 the lead adds 0, then 0x1F * 64 + 0x18 =
    // 0x07D8, and the lone 80 becomes a zero unit.
    const Case cases[] = {
        {{0xC3, 0xA9}, u"\u00E9"},
        {{0xE2, 0x82, 0xAC}, u"\u20AC"},
        {{0x9F}, u"\u001F"},
        {{'a', 'b'}, u"ab"},
        // Lead bytes 0xF0-0xFF keep their low four bits; the fourth byte then stands alone.
        {{0xF0, 0x9F, 0x98, 0x80}, std::u16string(u"\u07D8\0", 2)},
        // Sequences cut short by the count contribute nothing and nothing beyond is read.
        {{'a', 0xE2, 0x82}, u"a"},
        {{'a', 0xC3}, u"a"},
        {{0xE2}, u""},
        // A zero byte ends the input, also inside a sequence.
        {{'a', 0, 'b'}, u"a"},
        {{0xE2, 0x82, 0x00, 'z'}, u""},
    };
    for (const Case& c : cases) {
        // An exact-size heap copy, so that the address sanitizer sees any read beyond the count.
        auto bytes = std::make_unique<char[]>(c.bytes.size());
        std::memcpy(bytes.get(), c.bytes.data(), c.bytes.size());
        WideString s(u"previous");
        s.AssignUtf8(bytes.get(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(Text(s), c.expected);
        if (c.expected.empty()) {
            EXPECT_TRUE(s.IsEmpty());
            EXPECT_EQ(s.Length(), 0);
        } else {
            EXPECT_EQ(s.Length(), static_cast<int32_t>(c.expected.size() + 1));
        }
    }

    // Counted up to the zero byte, including a multi-byte sequence cut by it.
    WideString s;
    s.AssignUtf8("caf\xC3\xA9");
    EXPECT_EQ(Text(s), u"caf\u00E9");
    // Capacity follows the decoded units, 4 plus the terminator, not the 5 input bytes.
    EXPECT_EQ(s.Capacity(), 5u);
    s.AssignUtf8("x\xE2\x82");
    EXPECT_EQ(Text(s), u"x");
    s.AssignUtf8(nullptr);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(WideStringTest, FromBytesSignExtends) {
    // As a signed char E9 is negative, so widening fills the high byte with ones, unlike the UTF-8
    // path.
    WideString s = WideString::FromBytes("a\xE9");
    EXPECT_EQ(Text(s), std::u16string(u"a\xFFE9"));
    EXPECT_EQ(s.Capacity(), 3u);

    WideString none = WideString::FromBytes(nullptr);
    EXPECT_EQ(none.Data(), nullptr);
    EXPECT_EQ(none.Length(), 0);
    WideString empty = WideString::FromBytes("");
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_EQ(empty.Length(), 1);
}

TEST(WideStringTest, CopyMoveAndSelfAssignment) {
    WideString a(u"abc");
    WideString b(a);
    EXPECT_NE(a.Data(), b.Data());
    EXPECT_TRUE(a == b);

    auto& alias = a;
    a = alias;
    EXPECT_EQ(Text(a), u"abc");

    WideString big(u"a much longer text");
    const char16_t* kept = big.Data();
    big = a;  // the present buffer is large enough and is kept
    EXPECT_EQ(big.Data(), kept);
    EXPECT_EQ(Text(big), u"abc");
    // The length shrinks to 4 although the buffer was made for 19 units.
    EXPECT_EQ(big.Length(), 4);

    WideString moved(std::move(a));
    EXPECT_EQ(Text(moved), u"abc");
    EXPECT_EQ(a.Data(), nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state is the contract
    EXPECT_EQ(a.Length(), 0);
    EXPECT_EQ(a.Capacity(), 0u);

    // Clearing gives up the buffer and does not merely reset the length.
    moved.Clear();
    EXPECT_EQ(moved.Data(), nullptr);
    EXPECT_EQ(moved.Capacity(), 0u);
}

TEST(WideStringDeathTest, AByteSizeBeyondThirtyTwoBitsEndsTheProcess) {
    // This style runs the death test in a freshly started copy of the test program instead of
    // continuing straight from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WideString s(u"a");
    // At two bytes a unit this is 0x100000002 bytes, which would wrap to 2 in 32 bits and leave a
    // tiny buffer for a huge capacity.
    EXPECT_DEATH(s.Reserve(0x80000001u), "");
}

}  // namespace
}  // namespace Quibs
