#include "platform/known_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace Quibs::Platform {
namespace {

// Sets an environment variable for the life of the object (tests run one per process).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = getenv(name)) {
            old_ = old;
        }
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(KnownFoldersTest, PicturesFolderFromTheUserDirsFile) {
    Testing::TempDir home;
    struct Case {
        const char* file;      // content of user-dirs.dirs, or null for no file
        std::string expected;  // "~" stands for the home folder
    };
    const Case cases[] = {
        {nullptr, "~/Pictures"},
        {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "~/Bilder"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_PICTURES_DIR = \"$HOME/My Pics/\"\n", "~/My Pics"},
        {"XDG_PICTURES_DIR=\"/srv/shots\"\n", "/srv/shots"},
        {"XDG_PICTURES_DIR=\"$HOME/a\\\"b\"\n", "~/a\"b"},          // an escaped quote
        {"XDG_PICTURES_DIR=\"relative/path\"\n", "~/Pictures"},     // not a valid setting
        {"XDG_PICTURES_DIR=\"$HOMEX/p\"\n", "~/Pictures"},          // not $HOME
        {"XDG_PICTURES_DIR=\"$HOME/unterminated\n", "~/Pictures"},  // no closing quote
        {"XDG_PICTURES_DIR=\"$HOME/first\"\nXDG_PICTURES_DIR=\"$HOME/second\"\n", "~/second"},
        {"#XDG_PICTURES_DIR=\"$HOME/commented\"\n", "~/Pictures"},
    };
    ScopedEnv homeEnv("HOME", home.Path());
    ScopedEnv configEnv("XDG_CONFIG_HOME", std::nullopt);
    for (const Case& c : cases) {
        std::filesystem::remove_all(home.Path(".config"));
        if (c.file != nullptr) {
            std::filesystem::create_directories(home.Path(".config"));
            std::ofstream(home.Path(".config/user-dirs.dirs")) << c.file;
        }
        std::string expected = c.expected;
        if (expected[0] == '~') {
            expected = home.Path() + expected.substr(1);
        }
        EXPECT_EQ(PicturesFolder(), expected) << (c.file ? c.file : "(no file)");
    }
}

TEST(KnownFoldersTest, ConfigHomeFromTheEnvironment) {
    Testing::TempDir home;
    Testing::TempDir config;
    std::ofstream(config.Path("user-dirs.dirs")) << "XDG_PICTURES_DIR=\"$HOME/Shots\"\n";
    ScopedEnv homeEnv("HOME", home.Path());
    {
        ScopedEnv configEnv("XDG_CONFIG_HOME", config.Path());
        EXPECT_EQ(PicturesFolder(), home.Path("Shots"));
    }
    {
        ScopedEnv configEnv("XDG_CONFIG_HOME", "relative");  // ignored: not absolute
        EXPECT_EQ(PicturesFolder(), home.Path("Pictures"));
    }
}

TEST(KnownFoldersTest, HomeFolderIsHomeElseTheUserDatabasesEntry) {
    {
        ScopedEnv setHome("HOME", "/home/ana");
        EXPECT_EQ(HomeFolder(), "/home/ana");
    }
    for (const std::optional<std::string>& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
        ScopedEnv setHome("HOME", unset);
        EXPECT_FALSE(HomeFolder().empty());
        EXPECT_EQ(HomeFolder().front(), '/');
    }
}

// Steam keeps its Proton prefixes in one of two places under the home folder; a file under
// either name is no folder of prefixes.
TEST(KnownFoldersTest, ProtonPrefixesFolderUnderTheHomeFolder) {
    Testing::TempDir home;
    ScopedEnv setHome("HOME", home.Path());
    EXPECT_EQ(ProtonPrefixesFolder(), "");

    const std::string local = home.Path() + "/.local/share/Steam/steamapps/compatdata";
    std::filesystem::create_directories(std::filesystem::path(local).parent_path());
    std::ofstream(local) << "not a folder";
    EXPECT_EQ(ProtonPrefixesFolder(), "");
    std::filesystem::remove(local);
    std::filesystem::create_directories(local + "/227300/pfx");
    EXPECT_EQ(ProtonPrefixesFolder(), local);

    // ~/.steam/steam is usually a link to the Steam folder: followed, and asked first.
    std::filesystem::create_directories(home.Path() + "/.steam");
    std::filesystem::create_directory_symlink(home.Path() + "/.local/share/Steam", home.Path() + "/.steam/steam");
    EXPECT_EQ(ProtonPrefixesFolder(), home.Path() + "/.steam/steam/steamapps/compatdata");
}

}  // namespace
}  // namespace Quibs::Platform
