#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Valve's text key-value format, as Steam writes libraryfolders.vdf and appmanifest_<id>.acf: a
// tree of keys, each with either a text or a block of further keys. The files are outside input
// (any program, or a damaged disk, may have written them), so the reader is strict and bounded:
// it accepts exactly the grammar below and refuses everything else, saying where.
//
//   document := pair*
//   pair     := token ( token | '{' pair* '}' )
//   token    := '"' quoted '"' | bare
//
// Between tokens: spaces, tabs, line breaks and comments from "//" to the end of the line. A
// quoted token holds any byte but zero, line breaks included; "\\", "\"", "\n" and "\t" are its
// escapes, and a backslash before any other character stays as written (a path typed with single
// backslashes reads as typed). A bare token is a run of bytes other than white space, '"', '{'
// and '}'; it may not start with '[' (Valve's conditions, which this reader does not weigh).
// A UTF-8 byte order mark at the start is skipped. Keys keep their case; lookups ignore it.
//
// Refused: a zero byte, a quote not closed, a key without a value, a '}' without its '{', a block
// not closed, nesting deeper than MaxDepth blocks, more than MaxEntries keys, input longer than
// MaxInputSize bytes.
//
// A KeyValues is one key with its text or block; the document itself is a block without a key.
// Immutable once parsed; thread-compatible.
class KeyValues {
public:
    static constexpr size_t MaxInputSize = 4u << 20;
    static constexpr int MaxDepth = 64;
    static constexpr size_t MaxEntries = 200000;

    // The document's tree, or nothing when the text breaks the grammar or a bound; *error (when
    // given) then says what and on which line.
    static std::optional<KeyValues> Parse(std::string_view text, std::string* error = nullptr);

    const std::string& Key() const { return key_; }
    bool IsBlock() const { return block_; }
    // The text; empty for a block.
    const std::string& Text() const { return text_; }
    // The block's keys in the order written; empty for a text.
    const std::vector<KeyValues>& Children() const { return children_; }

    // The first of the block's keys that equals key without regard to ASCII case; null when
    // there is none (and always for a text).
    const KeyValues* Find(std::string_view key) const;
    // The text of the first of the block's keys that equals key without regard to case and has
    // a text, not a block.
    std::optional<std::string> TextOf(std::string_view key) const;

    // Whether two keys are equal without regard to ASCII case, as the format compares them.
    static bool SameKey(std::string_view a, std::string_view b);

private:
    class Reader;

    std::string key_;
    std::string text_;
    std::vector<KeyValues> children_;
    bool block_ = true;
};
