#include "games/shipped_plugins.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "games/utf8_path.h"
#include "kvrelay_version.h"
#include "support/file_text.h"
#include "support/plugin_versions.h"
#include "support/temp_dir.h"

// Where the plugin files that came with the relay are, in the layouts of the zip, the .deb and a
// build folder, and what is refused there.

namespace {

namespace fs = std::filesystem;
using Quibs::Testing::ReadText;
using Quibs::Testing::TempDir;
using Quibs::Testing::WriteText;

void Put(const TempDir& dir, const std::string& relative, const std::string& bytes) {
    fs::create_directories(fs::u8path(dir.Path(relative)).parent_path());
    WriteText(dir.Path(relative), bytes);
}

TEST(ShippedPluginsTest, TheFirstFolderThatHoldsThem) {
    const std::string built = ReadText(KVRELAY_PLUGIN_PATH);  // by its content it is either file
    ASSERT_FALSE(built.empty());
    struct Case {
        const char* what;
        const char* program;
        std::vector<std::string> files;  // put with the built plugin's bytes
        const char* folder;              // where they are taken from; empty: nowhere
        std::vector<std::string> names;  // the files taken, in the builds' order
    };
    const Case cases[] = {
        {"the Windows zip",
         "kvrelay/kvrelay.exe",
         {"kvrelay/kvrelay-telemetry.dll"},
         "kvrelay",
         {"kvrelay-telemetry.dll"}},
        {"the .deb",
         "usr/bin/kvrelay",
         {"usr/lib/kvrelay/kvrelay-telemetry.dll", "usr/lib/kvrelay/kvrelay-telemetry.so"},
         "usr/lib/kvrelay",
         {"kvrelay-telemetry.so", "kvrelay-telemetry.dll"}},
        {"a build folder",
         "build/kvrelay/kvrelay",
         {"build/plugin/kvrelay-telemetry.so"},
         "build/plugin",
         {"kvrelay-telemetry.so"}},
        {"beside the program before the others, never mixed",
         "usr/bin/kvrelay",
         {"usr/bin/kvrelay-telemetry.so", "usr/lib/kvrelay/kvrelay-telemetry.dll"},
         "usr/bin",
         {"kvrelay-telemetry.so"}},
        {"nowhere", "usr/bin/kvrelay", {"usr/lib/other/kvrelay-telemetry.so"}, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        for (const std::string& file : c.files) Put(dir, file, built);
        const ShippedPlugins shipped = ShippedPlugins::Find(PathFromUtf8(dir.Path(c.program)), KVRELAY_VERSION);
        EXPECT_TRUE(shipped.refused.empty());
        ASSERT_EQ(shipped.lookedIn.size(), 3u);
        EXPECT_EQ(shipped.lookedIn[0], PathFromUtf8(dir.Path(c.program)).parent_path());
        if (std::string(c.folder).empty()) {
            EXPECT_TRUE(shipped.folder.empty());
        } else {
            EXPECT_TRUE(fs::equivalent(shipped.folder, PathFromUtf8(dir.Path(c.folder))));
        }
        std::vector<std::string> names;
        for (const ShippedPlugins::File& file : shipped.files) {
            names.push_back(Utf8Text(file.path.filename()));
            EXPECT_EQ(file.version, KVRELAY_VERSION);
            EXPECT_EQ(file.bytes, built);
            EXPECT_EQ(shipped.For(*file.build), &file);
        }
        EXPECT_EQ(names, c.names);
    }
}

// A file that cannot have come with this relay is refused, with a sentence saying why, and the
// folder is still the one: nothing is taken from a folder further on.
TEST(ShippedPluginsTest, FilesThatDidNotComeWithThisRelayAreRefused) {
    const std::string built = ReadText(KVRELAY_PLUGIN_PATH);
    struct Case {
        std::string bytes;
        std::string sentence;
    };
    const Case cases[] = {
        {Quibs::Testing::WithPluginVersion(built, "2.4.8"),
         "is version 2.4.8 of the plugin, but this kvrelay is " KVRELAY_VERSION ": they did not come together."},
        {"another program's library", "is not kvrelay's plugin."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        TempDir dir;
        Put(dir, "usr/lib/kvrelay/kvrelay-telemetry.so", c.bytes);
        Put(dir, "usr/plugin/kvrelay-telemetry.so", built);
        const ShippedPlugins shipped = ShippedPlugins::Find(PathFromUtf8(dir.Path("usr/bin/kvrelay")), KVRELAY_VERSION);
        EXPECT_TRUE(shipped.files.empty());
        EXPECT_TRUE(fs::equivalent(shipped.folder, PathFromUtf8(dir.Path("usr/lib/kvrelay"))));
        ASSERT_EQ(shipped.refused.size(), 1u);
        EXPECT_EQ(shipped.refused[0],
                  "\"" + Utf8Text(PathFromUtf8(dir.Path("usr/lib/kvrelay/kvrelay-telemetry.so"))) + "\" " + c.sentence);
    }
    EXPECT_TRUE(ShippedPlugins::Find(fs::path(), KVRELAY_VERSION).lookedIn.empty()) << "no program, no folder";
}

}  // namespace
