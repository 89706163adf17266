/*
 * Classifies the file at a path by ruling out cases in order: nothing there, a status error, not a
 * regular file, too large, not readable. Only what remains is loaded and searched by VersionIn,
 * whose result decides between Ours and Other.
 */
#include "games/plugin_file.h"

#include <system_error>

#include "games/file_bytes.h"
#include "telemetry/plugin_identity.h"

namespace {

constexpr size_t kMaxVersionLength = 32;

bool IsVersionCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
           c == '+' || c == '~';
}

}  // namespace

std::optional<std::string> PluginFile::VersionIn(std::string_view bytes) {
    // An identity text without a proper version after it does not end the search; it resumes one
    // byte further on.
    for (size_t at = bytes.find(PluginIdentity::Prefix); at != std::string_view::npos;
         at = bytes.find(PluginIdentity::Prefix, at + 1)) {
        const size_t start = at + PluginIdentity::Prefix.size();
        size_t end = start;
        while (end < bytes.size() && end - start <= kMaxVersionLength && IsVersionCharacter(bytes[end])) ++end;
        // The loop may run to 33 characters, one more than allowed, so that an overlong version is
        // refused here instead of being cut to 32. The zero byte must lie inside bytes.
        if (end > start && end - start <= kMaxVersionLength && end < bytes.size() && bytes[end] == '\0') {
            return std::string(bytes.substr(start, end - start));
        }
    }
    return std::nullopt;
}

PluginFile PluginFile::Read(const std::filesystem::path& path) {
    PluginFile file;
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    // Tested before error, because a missing path may set error as well.
    if (status.type() == std::filesystem::file_type::not_found) {
        file.state = State::Missing;
        return file;
    }
    if (error) {
        file.state = State::Unreadable;
        file.reason = error.message();
        return file;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        file.state = State::NotAFile;
        return file;
    }
    // Larger than any plugin file: not ours, whatever it holds.
    const uintmax_t size = std::filesystem::file_size(path, error);
    // A file refused here is not loaded, so bytes stays empty. If the size cannot be had, the read
    // below decides.
    if (!error && size > MaxSize) {
        file.state = State::Other;
        return file;
    }
    std::string why;
    std::optional<std::string> bytes = ReadFileBytes(path, MaxSize, &why);
    if (!bytes) {
        file.state = State::Unreadable;
        file.reason = "it " + why;
        return file;
    }
    file.bytes = std::move(*bytes);
    if (std::optional<std::string> version = VersionIn(file.bytes)) {
        file.state = State::Ours;
        file.version = std::move(*version);
    } else {
        file.state = State::Other;
    }
    return file;
}
