/*
 * Tries CreateNamedMutex inside one process and across forked children, and checks which names it
 * refuses. The names expected to succeed carry the process id, so test runs side by side do not
 * meet. A child hands its result back as its exit status, which the parent compares with the
 * enum's value.
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace Quibs::Platform {
namespace {

// A name no other test or process uses.
std::u16string UniqueName(const char* tag) {
    const std::string name = "quibs_named_mutex_test_" + std::string(tag) + "_" + std::to_string(getpid());
    return std::u16string(name.begin(), name.end());
}

// Runs body in a forked child and returns its exit status (or -1).
template <typename Body>
int InChild(Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit skips the exit handlers and stdio flushing inherited from the parent, so buffered
        // test output is not printed twice. Only the low 8 bits of the result reach the parent.
        _exit(body());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

TEST(NamedMutexTest, SecondCreationMeetsTheHeldName) {
    const std::u16string name = UniqueName("held");
    EXPECT_EQ(CreateNamedMutex(name.c_str()), NamedMutexResult::kCreated);
    EXPECT_EQ(CreateNamedMutex(name.c_str()), NamedMutexResult::kAlreadyExists);
    // Another process meets it too, for as long as this one lives.
    EXPECT_EQ(InChild([&] { return static_cast<int>(CreateNamedMutex(name.c_str())); }),
              static_cast<int>(NamedMutexResult::kAlreadyExists));
}

TEST(NamedMutexTest, ReleasedWhenTheHoldingProcessEnds) {
    const std::u16string name = UniqueName("released");
    EXPECT_EQ(InChild([&] { return static_cast<int>(CreateNamedMutex(name.c_str())); }),
              static_cast<int>(NamedMutexResult::kCreated));
    // InChild has already waited for the child, so its hold on the name is gone before this call.
    EXPECT_EQ(CreateNamedMutex(name.c_str()), NamedMutexResult::kCreated);
}

TEST(NamedMutexTest, NamesThatCannotBeLocks) {
    EXPECT_EQ(CreateNamedMutex(nullptr), NamedMutexResult::kFailed);
    EXPECT_EQ(CreateNamedMutex(u""), NamedMutexResult::kFailed);
    const std::u16string tooLong(108, u'x');
    EXPECT_EQ(CreateNamedMutex(tooLong.c_str()), NamedMutexResult::kFailed);
    // The limit lies between 107 and 108 characters. The unique part comes first, so cutting to
    // 107 removes only padding.
    const std::u16string longest = UniqueName("longest") + std::u16string(107, u'y');
    EXPECT_EQ(CreateNamedMutex(longest.substr(0, 107).c_str()), NamedMutexResult::kCreated);
}

TEST(NamedMutexTest, NonAsciiNamesAreDistinct) {
    const std::u16string base = UniqueName("text");
    // The names differ in the last character alone, so a conversion that dropped or replaced it
    // would make the second creation report kAlreadyExists.
    const std::u16string a = base + u"_\u00e9";
    const std::u16string b = base + u"_\u00e8";
    EXPECT_EQ(CreateNamedMutex(a.c_str()), NamedMutexResult::kCreated);
    EXPECT_EQ(CreateNamedMutex(b.c_str()), NamedMutexResult::kCreated);
}

}  // namespace
}  // namespace Quibs::Platform
