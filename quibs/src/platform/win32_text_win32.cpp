/*
 * Converts UTF-8 to wide strings through MultiByteToWideChar and wide strings to UTF-8 through
 * EncodeUtf8, and builds readable texts for system error codes on top of that.
 */
#include "platform/win32_text.h"

#include <windows.h>

#include "platform/utf8.h"

namespace Quibs::Platform {

// The unit-by-unit copy and the pointer cast below rely on this.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

std::wstring WideFromUtf16(const char16_t* text) {
    std::wstring out;
    if (text == nullptr) {
        return out;
    }
    for (const char16_t* p = text; *p != 0; ++p) {
        out.push_back(static_cast<wchar_t>(*p));
    }
    return out;
}

std::wstring WideFromUtf8(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    // The first call only measures. With an explicit length no terminator is counted, so the
    // string gets exactly the converted units.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

std::string Utf8FromWide(const wchar_t* text, size_t length) {
    // The engine's own encoder, so that a lone surrogate comes out as U+FFFD as on POSIX.
    std::u16string units(reinterpret_cast<const char16_t*>(text), length);
    // The copy supplies the terminator EncodeUtf8 looks for, which text with a given length need
    // not have.
    return EncodeUtf8(units.c_str());
}

}  // namespace Quibs::Platform

namespace Quibs::Platform {

std::string SystemErrorText(unsigned long code) {
    wchar_t* text = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
        return "error " + std::to_string(code);
    }
    size_t end = length;
    // Spaces and full stops go too: "Access is denied.\r\n" becomes "Access is denied".
    while (end > 0 &&
           (text[end - 1] == L'\r' || text[end - 1] == L'\n' || text[end - 1] == L' ' || text[end - 1] == L'.')) {
        --end;
    }
    std::string out = Utf8FromWide(text, end);
    // FormatMessageW allocated the buffer itself, so it is released with LocalFree, after the
    // conversion has read it.
    LocalFree(text);
    return out;
}

}  // namespace Quibs::Platform
