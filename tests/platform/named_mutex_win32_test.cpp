// The Windows form of the named-mutex tests: CreateMutexW under the engine's names.

#include "platform/named_mutex.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace Quibs::Platform {
namespace {

std::u16string UniqueName(const char16_t* stem) {
    // The counter gives each call in this process a new name and the process id separates
    // processes: with id 1234 the first call appends "1234_0", the second "1234_1".
    static int counter = 0;
    std::u16string name = stem;
    for (const char c : std::to_string(GetCurrentProcessId()) + "_" + std::to_string(counter++)) {
        name.push_back(static_cast<char16_t>(c));
    }
    return name;
}

TEST(NamedMutexWin32Test, SecondCreationMeetsTheHeldName) {
    const std::u16string name = UniqueName(u"kvrelay_test_mutex_");
    EXPECT_EQ(CreateNamedMutex(name.c_str()), NamedMutexResult::kCreated);
    EXPECT_EQ(CreateNamedMutex(name.c_str()), NamedMutexResult::kAlreadyExists);
    // A third try shows that meeting the name once does not release the first hold.
    EXPECT_EQ(CreateNamedMutex(name.c_str()), NamedMutexResult::kAlreadyExists);
}

TEST(NamedMutexWin32Test, NamesThatCannotBeLocks) {
    // CreateMutexW itself takes a null name as a request for an unnamed mutex, so kFailed here
    // cannot be its own answer.
    EXPECT_EQ(CreateNamedMutex(nullptr), NamedMutexResult::kFailed);
    EXPECT_EQ(CreateNamedMutex(u""), NamedMutexResult::kFailed);
}

TEST(NamedMutexWin32Test, NonAsciiNamesAreDistinct) {
    const std::u16string a = UniqueName(u"kvrelay_\u00e9_");
    const std::u16string b = UniqueName(u"kvrelay_\u00e8_");
    EXPECT_EQ(CreateNamedMutex(a.c_str()), NamedMutexResult::kCreated);
    EXPECT_EQ(CreateNamedMutex(b.c_str()), NamedMutexResult::kCreated);
}

}  // namespace
}  // namespace Quibs::Platform
