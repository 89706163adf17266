/*
 * Builds the tree in one forward pass over the text. Parse checks the size and hands the text to a
 * Reader. Its Pairs takes a key and then a value from Next, and calls itself when the value opens
 * a block. Position, line number, key count and the first error belong to the Reader and are
 * shared by all levels, so a failure at any depth ends the whole parse. The finished tree holds
 * copies of the tokens and does not refer to the text; Find and TextOf scan one level of it in the
 * order written.
 */
#include "games/key_values.h"

#include <utility>

#include "text/ascii_case.h"

// A recursive descent over the text, one block per level: the depth is bounded by MaxDepth, so
// the stack is too.
class KeyValues::Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool Document(KeyValues* root) {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
            at_ = 3;
        }
        root->block_ = true;
        // Pairs also stops at a '}' on the top level, with success. Text left over after it can
        // therefore only begin with a '}' that no block opened.
        return Pairs(root, 0) && (AtEnd() || Fail("'}' without its '{'"));
    }

    const std::string& Error() const { return error_; }

private:
    // Bad means that Fail has already recorded the reason, so a caller just returns false. Close
    // is reported without moving past the '}'.
    enum class Token { End, Text, Open, Close, Bad };

    // Reads the pairs of one block up to its '}' (not consumed) or the end.
    bool Pairs(KeyValues* block, int depth) {
        for (;;) {
            SkipBlanks();
            if (AtEnd() || text_[at_] == '}') {
                return error_.empty();
            }
            KeyValues entry;
            const Token key = Next(&entry.key_);
            if (key == Token::Bad) {
                return false;
            }
            if (key != Token::Text) {
                return Fail("a key was expected");
            }
            // Counted over the whole document, not per block, so many small blocks cannot get
            // around the bound.
            if (++entries_ > MaxEntries) {
                return Fail("more than " + std::to_string(MaxEntries) + " keys");
            }
            const size_t keyLine = line_;
            SkipBlanks();
            std::string value;
            switch (Next(&value)) {
                case Token::Text:
                    // A KeyValues starts as a block, so only a text has to change the flag.
                    entry.block_ = false;
                    entry.text_ = std::move(value);
                    break;
                case Token::Open:
                    // The top level is depth 0. With MaxDepth 64 the 64th nested block is read and
                    // the 65th is refused before the recursion goes deeper.
                    if (depth + 1 > MaxDepth) {
                        return Fail("blocks nested deeper than " + std::to_string(MaxDepth));
                    }
                    if (!Pairs(&entry, depth + 1)) {
                        return false;
                    }
                    // Pairs succeeds both at a '}' and at the end of the text; only the latter
                    // leaves this block open.
                    if (AtEnd()) {
                        return Fail("the block of \"" + Shown(entry.key_) + "\" is not closed");
                    }
                    ++at_;  // its '}'
                    break;
                case Token::End:
                case Token::Close:
                    line_ = keyLine;
                    return Fail("\"" + Shown(entry.key_) + "\" has no value");
                case Token::Bad:
                    return false;
            }
            block->children_.push_back(std::move(entry));
        }
    }

    // The token at the position, its text into *text for Token::Text. Blanks are skipped first.
    Token Next(std::string* text) {
        SkipBlanks();
        if (AtEnd()) {
            return Token::End;
        }
        const char c = text_[at_];
        if (c == '{') {
            ++at_;
            return Token::Open;
        }
        if (c == '}') {
            return Token::Close;  // left for the block's reader
        }
        if (c == '\0') {
            Fail("a zero byte");
            return Token::Bad;
        }
        if (c == '"') {
            return Quoted(text) ? Token::Text : Token::Bad;
        }
        // Tested only where a token begins, so a bare token such as a[1] is read whole.
        if (c == '[') {
            Fail("a condition ([...]), which is not read");
            return Token::Bad;
        }
        const size_t start = at_;
        // A quote or brace ends the token without a blank: a{ is the key a and an opened block. A
        // "//" inside does not end it, since comments are recognised only between tokens.
        while (!AtEnd() && !IsBlank(text_[at_]) && text_[at_] != '"' && text_[at_] != '{' && text_[at_] != '}') {
            if (text_[at_] == '\0') {
                Fail("a zero byte");
                return Token::Bad;
            }
            ++at_;
        }
        text->assign(text_.substr(start, at_ - start));
        return Token::Text;
    }

    bool Quoted(std::string* text) {
        const size_t startLine = line_;
        ++at_;  // the opening quote
        while (!AtEnd()) {
            char c = text_[at_++];
            if (c == '"') {
                return true;
            }
            if (c == '\0') {
                return Fail("a zero byte");
            }
            if (c == '\n') {
                ++line_;
            }
            // at_ is already past the backslash here. An escaped quote is consumed together with
            // it and so does not close the token.
            if (c == '\\' && !AtEnd()) {
                switch (text_[at_]) {
                    case '\\':
                    case '"':
                        c = text_[at_++];
                        break;
                    case 'n':
                        c = '\n';
                        ++at_;
                        break;
                    case 't':
                        c = '\t';
                        ++at_;
                        break;
                    // Only the backslash is stored; the next turn reads the character after it, so
                    // a zero byte or a line break there is still noticed.
                    default:
                        break;  // kept as written
                }
            }
            text->push_back(c);
        }
        // An open quote swallows the rest of the text, so the line where it began says more than
        // the last one.
        line_ = startLine;
        return Fail("a quote is not closed");
    }

    void SkipBlanks() {
        while (!AtEnd()) {
            const char c = text_[at_];
            // Tested before IsBlank, which accepts a line break too and would skip it uncounted. A
            // comment stops in front of its line break for the same reason.
            if (c == '\n') {
                ++line_;
                ++at_;
            } else if (IsBlank(c)) {
                ++at_;
            } else if (c == '/' && at_ + 1 < text_.size() && text_[at_ + 1] == '/') {
                while (!AtEnd() && text_[at_] != '\n') ++at_;
            } else {
                return;
            }
        }
    }

    // A key as a message quotes it: control characters as '?', at most 40 bytes.
    static std::string Shown(const std::string& key) {
        constexpr size_t kShown = 40;
        std::string shown = key.substr(0, kShown);
        for (char& c : shown) {
            // Without the cast, bytes from 0x80 up are negative where char is signed, and UTF-8
            // letters would turn into '?'.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
        }
        return key.size() > kShown ? shown + "..." : shown;
    }

    static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
    bool AtEnd() const { return at_ >= text_.size(); }

    // Keeps the first failure and returns false, so that callers can write "return Fail(...)".
    bool Fail(const std::string& what) {
        if (error_.empty()) {
            error_ = "line " + std::to_string(line_) + ": " + what;
        }
        return false;
    }

    std::string_view text_;
    size_t at_ = 0;
    size_t line_ = 1;
    size_t entries_ = 0;
    std::string error_;
};

// An empty text is a valid document without keys. *error is written only on failure.
std::optional<KeyValues> KeyValues::Parse(std::string_view text, std::string* error) {
    if (text.size() > MaxInputSize) {
        if (error != nullptr) {
            *error = "longer than " + std::to_string(MaxInputSize) + " bytes";
        }
        return std::nullopt;
    }
    Reader reader(text);
    KeyValues root;
    if (!reader.Document(&root)) {
        if (error != nullptr) {
            *error = reader.Error();
        }
        return std::nullopt;
    }
    return root;
}

bool KeyValues::SameKey(std::string_view a, std::string_view b) { return Quibs::EqualsIgnoringAsciiCase(a, b); }

// The pointer leads into this object's own children, so it must not outlive the object.
const KeyValues* KeyValues::Find(std::string_view key) const {
    for (const KeyValues& child : children_) {
        if (SameKey(child.key_, key)) {
            return &child;
        }
    }
    return nullptr;
}

// Differs from Find when a block comes first: for "path" { } "Path" "x", Find gives the block and
// TextOf gives x.
std::optional<std::string> KeyValues::TextOf(std::string_view key) const {
    for (const KeyValues& child : children_) {
        if (!child.block_ && SameKey(child.key_, key)) {
            return child.text_;
        }
    }
    return std::nullopt;
}
