#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What a file where kvrelay's plugin goes is: kvrelay's plugin (of which version), another
// program's file of the same name, nothing, or something that cannot be read. A plugin file is
// recognised by its content alone, the identity text it carries (plugin_identity.h), never by its
// name, size or date.
struct PluginFile {
    enum class State {
        Ours,        // it carries kvrelay's identity; version says which
        Other,       // a file without it
        Missing,     // nothing has the name
        NotAFile,    // a folder (or another kind of entry) has the name
        Unreadable,  // a file that cannot be read; reason says why
    };

    // No plugin file is this large; a file that is, is not one.
    static constexpr size_t MaxSize = 64u << 20;

    State state = State::Missing;
    std::string version;  // for Ours: "2.4.9"
    std::string bytes;    // for Ours and Other: the file's contents
    std::string reason;   // for Unreadable

    // Looks at the path: a link is followed, as the game follows it.
    static PluginFile Read(const std::filesystem::path& path);

    // The version named after the first identity text in bytes that is followed by a version
    // (digits, letters, '.', '-', '+' and '~', at most 32 of them) and a zero byte; nothing when
    // no such text is there.
    static std::optional<std::string> VersionIn(std::string_view bytes);
};
