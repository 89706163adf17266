/*
 * Checks deleting a file and copying one into the pictures folder, on real files in temporary
 * directories. The copy tests share a fixture that points HOME at an empty temporary directory
 * before each test and restores the environment afterwards, so the user's own pictures stay
 * untouched. Results are judged both by the returned flag and by what is then on disk.
 */
#include "core/storage_locations.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

// ModuleDirectory, InstanceNumber, WritePath and CachePath act next to the executable and hold
// a process-lifetime lock: they are tested through separate processes (tests/app). Here: the
// functions that act on paths given to them.

namespace Quibs {
namespace {

WideString Wide(const std::u16string& text) { return WideString(text.c_str()); }

// A file that cannot be opened reads as an empty string, so a missing copy shows up as a failed
// comparison with "PNG-bytes".
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(RemoveFileTest, DeletesOnlyExistingFiles) {
    Testing::TempDir dir;
    // The unnamed stream is destroyed at the end of the statement, which writes and closes the
    // file before RemoveFile sees it.
    std::ofstream(dir.Path("file.bin")) << "data";
    std::filesystem::create_directory(dir.Path("folder"));

    EXPECT_FALSE(RemoveFile(WideString()));
    EXPECT_FALSE(RemoveFile(Wide(dir.WidePath("missing.bin"))));
    EXPECT_FALSE(RemoveFile(Wide(dir.WidePath("folder"))));
    // The folder is empty, so a plain C remove() would delete it; this confirms that the refusal
    // left it in place.
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("folder")));

    EXPECT_TRUE(RemoveFile(Wide(dir.WidePath("file.bin"))));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("file.bin")));
    EXPECT_FALSE(RemoveFile(Wide(dir.WidePath("file.bin"))));
}

// The pictures folder is $HOME/Pictures here (no user-dirs file); it does not exist at first.
class CopyToPicturesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string because setenv may invalidate the pointer from getenv. The optional
        // keeps an unset variable apart from an empty one.
        if (const char* old = getenv("HOME")) {
            oldHome_ = old;
        }
        if (const char* old = getenv("XDG_CONFIG_HOME")) {
            oldConfig_ = old;
        }
        setenv("HOME", home_.Path().c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        std::ofstream(source_.Path("shot.png"), std::ios::binary) << "PNG-bytes";
    }
    void TearDown() override {
        if (oldHome_) {
            setenv("HOME", oldHome_->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        // No else is needed: SetUp already left the variable unset.
        if (oldConfig_) {
            setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
        }
    }

    Testing::TempDir home_;
    Testing::TempDir source_;
    std::optional<std::string> oldHome_, oldConfig_;
};

TEST_F(CopyToPicturesTest, EmptyTargetNameUsesTheSourceName) {
    EXPECT_TRUE(CopyToPictures(Wide(source_.WidePath("shot.png")), WideString(), WideString()));
    EXPECT_EQ(ReadAll(home_.Path("Pictures/shot.png")), "PNG-bytes");
    EXPECT_TRUE(std::filesystem::exists(source_.Path("shot.png")));  // a copy, not a move
}

TEST_F(CopyToPicturesTest, IntoASubFolderUnderANewName) {
    EXPECT_TRUE(CopyToPictures(Wide(source_.WidePath("shot.png")), u"renamed.png", u"Screens"));
    EXPECT_EQ(ReadAll(home_.Path("Pictures/Screens/renamed.png")), "PNG-bytes");
}

TEST_F(CopyToPicturesTest, ReplacesAnExistingTarget) {
    std::filesystem::create_directories(home_.Path("Pictures"));
    // These 24 characters outnumber the 9 of "PNG-bytes", so overwriting without truncating would
    // leave 15 old ones behind and fail the comparison.
    std::ofstream(home_.Path("Pictures/shot.png")) << "an older, longer picture";
    EXPECT_TRUE(CopyToPictures(Wide(source_.WidePath("shot.png")), WideString(), WideString()));
    EXPECT_EQ(ReadAll(home_.Path("Pictures/shot.png")), "PNG-bytes");
}

TEST_F(CopyToPicturesTest, MissingSourceFails) {
    EXPECT_FALSE(CopyToPictures(Wide(source_.WidePath("none.png")), WideString(), WideString()));
    EXPECT_FALSE(std::filesystem::exists(home_.Path("Pictures/none.png")));
    EXPECT_FALSE(CopyToPictures(WideString(), u"x.png", WideString()));
}

}  // namespace
}  // namespace Quibs
