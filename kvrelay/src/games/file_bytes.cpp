/*
 * Reads a file in chunks into one string and checks the bound both before and during reading, so
 * that a huge file is refused early and a growing one is still stopped.
 */
#include "games/file_bytes.h"

#include "games/utf8_path.h"
#include "io/file.h"
#include "text/wide_string.h"

std::optional<std::string> ReadFileBytes(const std::filesystem::path& path, size_t maxSize, std::string* error) {
    auto fail = [error](const std::string& why) -> std::optional<std::string> {
        if (error != nullptr) *error = why;
        return std::nullopt;
    };
    const std::string name = Utf8Text(path);
    Quibs::IO::File file;
    if (!file.Open(Quibs::WideString().AssignUtf8(name.c_str()), Quibs::IO::FileMode::Read)) {
        return fail("cannot be opened");
    }
    // The size the file had when opened; a file that grows meanwhile is read up to the bound.
    if (file.Size() > maxSize) {
        return fail("is larger than " + std::to_string(maxSize) + " bytes");
    }
    std::string bytes;
    char chunk[64 * 1024];
    for (;;) {
        const uint32_t got = file.Read(chunk, sizeof chunk);
        if (got == 0) break;
        bytes.append(chunk, got);
        // Checked after each chunk, so bytes never exceeds maxSize by more than one chunk.
        if (bytes.size() > maxSize) {
            return fail("is larger than " + std::to_string(maxSize) + " bytes");
        }
    }
    // A read of 0 ends the loop whatever its cause; too few bytes show that it was not the end.
    if (bytes.size() < file.Size()) {
        return fail("cannot be read");
    }
    return bytes;
}
