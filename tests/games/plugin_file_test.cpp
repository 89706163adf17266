/*
 * Checks how PluginFile recognises kvrelay's plugin. The first test gives VersionIn byte strings
 * built around the identity prefix; the second writes files and folders to disk and has Read sort
 * them into states. Both rest on the same layout: the prefix, the version, then a zero byte.
 */
#include "games/plugin_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "games/utf8_path.h"
#include "kvrelay_version.h"
#include "telemetry/plugin_identity.h"
#include "support/file_text.h"
#include "support/plugin_versions.h"
#include "support/temp_dir.h"

// Telling kvrelay's plugin files from others by their content: the identity text and the version
// after it, in the built plugin and in files made to look almost like it.

namespace {

namespace fs = std::filesystem;
using Quibs::Testing::ReadText;
using Quibs::Testing::TempDir;
using Quibs::Testing::WriteText;
using State = PluginFile::State;

// A std::string, so that + can join it with texts and with the single character '\0', which is
// appended as a real byte.
const std::string kPrefix(PluginIdentity::Prefix);

TEST(PluginFileTest, TheVersionAfterTheIdentity) {
    struct Case {
        std::string bytes;
        std::optional<std::string> version;
    };
    // The cases with 32 and 33 digits mark the longest version taken. A prefix with something
    // malformed behind it does not end the search: with two prefixes in a row, the first has no
    // version after it and the second gives 2.4.7.
    const Case cases[] = {
        {"\x7f"
         "ELF..." +
             kPrefix + "2.4.9" + '\0' + "...",
         "2.4.9"},
        {kPrefix + "2.5.0-rc.1+git~3" + '\0', "2.5.0-rc.1+git~3"},
        {kPrefix + std::string(32, '9') + '\0', std::string(32, '9')},
        {kPrefix + std::string(33, '9') + '\0', std::nullopt},  // longer than any version
        {kPrefix + "2.4.9", std::nullopt},                      // no zero byte after it
        {kPrefix + '\0', std::nullopt},                         // no version
        {kPrefix + "2.4 9" + '\0', std::nullopt},
        {kPrefix + "2.4.9\n" + '\0', std::nullopt},
        {kPrefix.substr(1) + "2.4.9" + '\0', std::nullopt},
        {kPrefix + "x y" + '\0' + kPrefix + "2.4.8" + '\0', "2.4.8"},  // the first well-formed one
        {kPrefix + kPrefix + "2.4.7" + '\0', "2.4.7"},
        {"", std::nullopt},
        {kPrefix, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(PluginFile::VersionIn(c.bytes), c.version);
    }
}

TEST(PluginFileTest, WhatIsWhereThePluginGoes) {
    TempDir dir;
    const std::string built = ReadText(KVRELAY_PLUGIN_PATH);
    // An empty file here would make the copies below meaningless, so the test stops.
    ASSERT_FALSE(built.empty());
    WriteText(dir.Path("ours.so"), built);
    WriteText(dir.Path("older.so"), Quibs::Testing::WithPluginVersion(built, "2.4.8"));
    WriteText(dir.Path("other.so"),
              "\x7f"
              "ELF another program's plugin, version 2.4.9");
    WriteText(dir.Path("empty.so"), "");
    fs::create_directory(fs::u8path(dir.Path("folder.so")));
    // Larger than any plugin file, whatever it holds (sparse where the system allows).
    WriteText(dir.Path("large.so"), kPrefix + KVRELAY_VERSION + '\0');
    // The identity at the front is complete, but the file is one byte over the limit, so its size
    // alone has to make it Other.
    fs::resize_file(fs::u8path(dir.Path("large.so")), PluginFile::MaxSize + 1);

    struct Case {
        const char* name;
        State state;
        std::string version;
    };
    const Case cases[] = {
        {"ours.so", State::Ours, KVRELAY_VERSION},
        {"older.so", State::Ours, "2.4.8"},
        {"other.so", State::Other, ""},
        {"empty.so", State::Other, ""},
        {"folder.so", State::NotAFile, ""},
        {"large.so", State::Other, ""},
        {"missing.so", State::Missing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PluginFile file = PluginFile::Read(PathFromUtf8(dir.Path(c.name)));
        EXPECT_EQ(file.state, c.state) << file.reason;
        EXPECT_EQ(file.version, c.version);
        // For kvrelay's own files, bytes must hold the whole file, not just the part with the
        // identity.
        if (c.state == State::Ours) {
            EXPECT_EQ(file.bytes, ReadText(dir.Path(c.name)));
        }
    }
}

}  // namespace
