/*
 * Feeds texts to KeyValues::Parse and checks the tree or the error that comes back. Sound input is
 * compared through Shape, which flattens the tree into one line; broken input is compared with the
 * exact message, including the line number. Nested builds deep input for both sides of the depth
 * limit, and NestedShape the matching expectation. The last test leaves parsing aside and looks at
 * how keys are found in a parsed tree.
 */
#include "games/key_values.h"

#include <gtest/gtest.h>

#include <string>

// Valve's text key-value format as Steam's files hold it, and every way a file can break it:
// the reader takes what Steam writes and refuses the rest, saying where.

namespace {

// The tree as one line of text, for comparing: key=text, key{...}.
std::string Shape(const KeyValues& node) {
    // Prints the children and not the node itself, so a document with several roots reads as "a=1
    // a=2 b{}". Blocks are followed by recursion; an empty key with an empty text shows as a lone
    // "=".
    std::string text;
    for (const KeyValues& child : node.Children()) {
        if (!text.empty()) text += " ";
        text += child.Key() + (child.IsBlock() ? "{" + Shape(child) + "}" : "=" + child.Text());
    }
    return text;
}

std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "\"k\" { ";
    text += "\"leaf\" \"v\" ";
    for (int i = 0; i < depth; ++i) text += "} ";
    return text;
}

// NestedShape(2) gives k{k{leaf=v}}, what Shape makes of Nested(2).
std::string NestedShape(int depth) { return depth == 0 ? std::string("leaf=v") : "k{" + NestedShape(depth - 1) + "}"; }

TEST(KeyValuesTest, WhatSteamWritesAndTheFormatAllows) {
    struct Case {
        const char* what;
        std::string text;
        std::string shape;
    };
    const Case cases[] = {
        {"Steam's library list",
         "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n"
         "\t\t\"apps\"\n\t\t{\n\t\t\t\"227300\"\t\t\"9046329173\"\n\t\t}\n\t}\n}\n",
         "libraryfolders{0{path=C:\\Program Files (x86)\\Steam apps{227300=9046329173}}}"},
        {"escapes", R"("k" "a\"b\\c\nd\te\q")", "k=a\"b\\c\nd\te\\q"},
        {"line breaks inside quotes", "\"k\" \"two\nlines\"", "k=two\nlines"},
        {"bare tokens and comments", "// Steam\nAppState { appid 227300 // the id\n name \"x y\" }",
         "AppState{appid=227300 name=x y}"},
        {"a byte order mark, Windows line ends", "\xEF\xBB\xBF\"a\"\r\n{\r\n\"b\" \"c\"\r\n}\r\n", "a{b=c}"},
        {"empty texts and blocks", "\"\" \"\" \"e\" {}", "= e{}"},
        {"several roots, keys repeated", "\"a\" \"1\" \"a\" \"2\" \"b\" { }", "a=1 a=2 b{}"},
        {"nothing", "  \n// only a comment", ""},
        {"UTF-8 kept", "\"name\" \"D:\\\\Spiele \xc3\xa9t\xc3\xa9\"", "name=D:\\Spiele \xc3\xa9t\xc3\xa9"},
        {"as deep as allowed", Nested(KeyValues::MaxDepth), NestedShape(KeyValues::MaxDepth)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const std::optional<KeyValues> document = KeyValues::Parse(c.text, &error);
        ASSERT_TRUE(document.has_value()) << error;
        // The document itself is a block with an empty key that holds the roots, even when the
        // text has none.
        EXPECT_TRUE(document->IsBlock());
        EXPECT_EQ(document->Key(), "");
        EXPECT_EQ(Shape(*document), c.shape);
    }
}

TEST(KeyValuesTest, BrokenTextIsRefusedSayingWhere) {
    struct Case {
        const char* what;
        std::string text;
        std::string error;
    };
    // An open quote is reported at the line where it starts, an open block at the line where the
    // text ends. The zero-byte cases pass a length, 9 and 5, because a string made from a plain
    // literal would stop at the zero. The quoted garbage key is cut after 40 characters: the 5 of
    // "?[2J?" and 35 of the x's.
    const Case cases[] = {
        {"a quote not closed", "\"a\"\n{\n\t\"path\" \"/home/ana\n}\n", "line 3: a quote is not closed"},
        {"a quote not closed in a key", "\"a", "line 1: a quote is not closed"},
        {"a backslash at the end", "\"a\" \"b\\", "line 1: a quote is not closed"},
        {"a key without a value", "\"a\" \"1\"\n\"b\"\n", "line 2: \"b\" has no value"},
        {"a key before a '}'", "\"a\" { \"b\" }", "line 1: \"b\" has no value"},
        {"a block not closed", "\"a\"\n{\n\"b\" \"c\"\n", "line 4: the block of \"a\" is not closed"},
        {"a '}' without its '{'", "\"a\" \"b\"\n}", "line 2: '}' without its '{'"},
        {"a block without a key", "{ \"a\" \"b\" }", "line 1: a key was expected"},
        {"a zero byte", std::string("\"a\" \"b\0c\"", 9), "line 1: a zero byte"},
        {"a zero byte between tokens", std::string("\"a\" \0", 5), "line 1: a zero byte"},
        {"a condition", "\"a\" \"b\" [$WIN32]", "line 1: a condition ([...]), which is not read"},
        {"nested too deep", Nested(KeyValues::MaxDepth + 1), "line 1: blocks nested deeper than 64"},
        {"binary garbage",
         "\x7f"
         "ELF\x02\x01\x01{{{\xff\xfe}}}",
         "line 1: a key was expected"},
        // What a message quotes of the file is shown without control characters, and shortened.
        {"a key of garbage without a value", "\x1b[2J\x01" + std::string(100, 'x'),
         "line 1: \"?[2J?" + std::string(35, 'x') + "...\" has no value"},
        {"too large", std::string(KeyValues::MaxInputSize + 1, ' '), "longer than 4194304 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(KeyValues::Parse(c.text, &error).has_value());
        EXPECT_EQ(error, c.error);
        // The error pointer may be left out; the refusal must be the same.
        EXPECT_FALSE(KeyValues::Parse(c.text).has_value()) << "without a place for the error";
    }
}

// The bounds hold for input made to exhaust them: a deep nest of ten thousand levels is refused
// at the limit (no deep recursion), and more keys than allowed are refused however small.
TEST(KeyValuesTest, BoundsHoldAgainstHugeInput) {
    std::string error;
    EXPECT_FALSE(KeyValues::Parse(Nested(10000), &error).has_value());
    EXPECT_EQ(error, "line 1: blocks nested deeper than 64");

    std::string many;
    // The <= adds one entry more than allowed: 200001 lines of four bytes, with the last one on
    // the line the error names.
    for (size_t i = 0; i <= KeyValues::MaxEntries; ++i) many += "a b\n";
    // 800004 bytes stay below the size limit, so it is the count of keys that refuses the text.
    // Taking four bytes off later removes exactly one entry.
    ASSERT_LE(many.size(), KeyValues::MaxInputSize);
    EXPECT_FALSE(KeyValues::Parse(many, &error).has_value());
    EXPECT_EQ(error, "line 200001: more than 200000 keys");

    many.resize(many.size() - 4);  // exactly as many as allowed
    EXPECT_TRUE(KeyValues::Parse(many, &error).has_value()) << error;
}

TEST(KeyValuesTest, KeysAreLookedUpWithoutRegardToCase) {
    // Three entries share a name apart from case: a block, then two texts. Find takes the first of
    // either kind, whereas TextOf passes over the block and takes the first text.
    const std::optional<KeyValues> document =
        KeyValues::Parse("\"LibraryFolders\" { \"Path\" { } \"PATH\" \"/second\" \"path\" \"/third\" }");
    ASSERT_TRUE(document.has_value());
    const KeyValues* root = document->Find("libraryfolders");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->Key(), "LibraryFolders");
    ASSERT_NE(root->Find("path"), nullptr);
    EXPECT_TRUE(root->Find("path")->IsBlock()) << "the first of that name";
    EXPECT_EQ(root->TextOf("path"), "/second") << "the first text of that name";
    EXPECT_EQ(root->TextOf("label"), std::nullopt);
    EXPECT_EQ(root->Find("path")->Find("x"), nullptr);
    EXPECT_EQ(document->TextOf("LibraryFolders"), std::nullopt) << "a block is no text";
    EXPECT_TRUE(KeyValues::SameKey("installDir", "INSTALLDIR"));
    // A key that is merely the beginning of another is not the same key.
    EXPECT_FALSE(KeyValues::SameKey("installdir", "installdi"));
    // The two are the UTF-8 forms of a small and a capital e with an acute accent.
    EXPECT_FALSE(KeyValues::SameKey("\xc3\xa9", "\xc3\x89")) << "only ASCII letters fold";
}

}  // namespace
