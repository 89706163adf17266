/*
 * Gives a test its own scratch folder on POSIX systems and builds the UTF-16 form of its paths.
 * path_ carries the state: it is set once mkdtemp has made the folder, and an empty path_ tells
 * the destructor that there is nothing to remove. WidePath joins in UTF-8 first and converts the
 * result through Utf8ToUtf16.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace Quibs::Testing {

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = (base != nullptr && base[0] != '\0') ? base : "/tmp";
    pattern += "/quibs_test_XXXXXX";
    // mkdtemp writes the chosen name over the six X's, so it needs a writable, null-terminated
    // copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a temporary folder from " << pattern << ": " << std::strerror(errno);
        return;
    }
    path_ = buffer.data();
}

TempDir::~TempDir() {
    if (path_.empty()) {
        return;
    }
    // File errors land in this object instead of being thrown out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    // A folder that cannot be removed is left behind; the test's own checks have already run.
}

std::string TempDir::Path(const std::string& name) const { return path_ + "/" + name; }

std::u16string TempDir::WidePath(const std::string& name) const {
    return Utf8ToUtf16(name.empty() ? path_ : Path(name));
}

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        uint32_t code = 0xFFFD;
        size_t extra = 0;
        if (lead < 0x80) {
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            code = lead & 0x1F;
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            code = lead & 0x0F;
            extra = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            code = lead & 0x07;
            extra = 3;
        }
        ++i;
        bool ok = lead < 0x80 || extra > 0;
        for (size_t k = 0; ok && k < extra; ++k, ++i) {
            // A byte that does not continue the sequence is left unread, so E2 82 41 gives U+FFFD
            // and then 'A'.
            if (i >= n || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
        }
        if (!ok || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            code = 0xFFFD;
        }
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits 0x3D and lower ten 0x200 give the pair
            // D83D DE00.
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

}  // namespace Quibs::Testing
