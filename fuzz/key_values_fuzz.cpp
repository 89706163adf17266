// Fuzzes the reader of Valve's text key-value format (games/key_values.h) with any bytes. Checked:
// nothing is read outside the input (exactly sized on the heap), a refusal says why and where, and
// a tree that was read keeps the bounds (depth, keys, no zero byte in any key or text) and reads
// back to itself when written out again in the quoted form Steam writes.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "games/key_values.h"

namespace {

// The tree in the quoted form, every backslash and quote escaped.
void Write(const KeyValues& block, std::string* out) {
    auto quoted = [out](const std::string& text) {
        out->push_back('"');
        for (char c : text) {
            if (c == '\\' || c == '"') out->push_back('\\');
            out->push_back(c);
        }
        out->push_back('"');
    };
    for (const KeyValues& child : block.Children()) {
        quoted(child.Key());
        out->push_back('\t');
        if (child.IsBlock()) {
            out->append("{\n");
            Write(child, out);
            out->append("}\n");
        } else {
            quoted(child.Text());
            out->push_back('\n');
        }
    }
}

// Depth and keys of the tree, checking each entry on the way.
void Measure(const KeyValues& block, int depth, size_t* entries) {
    FUZZ_CHECK(depth <= KeyValues::MaxDepth, "depth %d", depth);
    FUZZ_CHECK(block.IsBlock() || block.Children().empty(), "a text with children");
    for (const KeyValues& child : block.Children()) {
        ++*entries;
        FUZZ_CHECK(child.Key().find('\0') == std::string::npos, "a zero byte in a key");
        FUZZ_CHECK(child.Text().find('\0') == std::string::npos, "a zero byte in a text");
        FUZZ_CHECK(!child.IsBlock() || child.Text().empty(), "a block with a text");
        FUZZ_CHECK(block.Find(child.Key()) != nullptr, "a key not found by its own name");
        Measure(child, depth + 1, entries);
    }
}

bool Same(const KeyValues& a, const KeyValues& b) {
    if (a.Key() != b.Key() || a.IsBlock() != b.IsBlock() || a.Text() != b.Text() ||
        a.Children().size() != b.Children().size()) {
        return false;
    }
    for (size_t i = 0; i < a.Children().size(); ++i) {
        if (!Same(a.Children()[i], b.Children()[i])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) {
        return -1;
    }
    auto bytes = std::make_unique<char[]>(size);
    if (size > 0) std::memcpy(bytes.get(), data, size);
    const std::string_view text(bytes.get(), size);

    std::string error;
    const std::optional<KeyValues> document = KeyValues::Parse(text, &error);
    if (!document) {
        FUZZ_CHECK(!error.empty(), "refused without a reason");
        FUZZ_CHECK(error.rfind("line ", 0) == 0, "the reason names no line: %s", error.c_str());
        return 0;
    }
    FUZZ_CHECK(error.empty(), "read, but with an error: %s", error.c_str());
    size_t entries = 0;
    Measure(*document, 0, &entries);
    FUZZ_CHECK(entries <= KeyValues::MaxEntries, "%zu keys", entries);

    std::string written;
    Write(*document, &written);
    const std::optional<KeyValues> again = KeyValues::Parse(written, &error);
    FUZZ_CHECK(again.has_value(), "the written form is refused: %s", error.c_str());
    FUZZ_CHECK(Same(*document, *again), "the written form reads as another tree");
    return 0;
}
