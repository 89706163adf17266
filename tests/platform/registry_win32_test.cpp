// The Windows registry as the seam reads it (Wine's real registry here): values of keys of the
// test's own, made and removed by the test, under the current user and under the machine, the
// latter also through the 32-bit programs' Wow6432Node.

#include "platform/registry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace Quibs::Platform {
namespace {

using State = RegistryString::State;

// A key of the test's own below root, removed with everything in it at the end.
class OwnKey {
public:
    OwnKey(HKEY root, const std::wstring& parent)
        : root_(root),
          path_(parent + L"\\kvrelay-registry-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount64())) {
        made_ = RegCreateKeyExW(root_, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key_,
                                nullptr) == ERROR_SUCCESS;
    }
    ~OwnKey() {
        if (made_) {
            RegCloseKey(key_);
            RegDeleteTreeW(root_, path_.c_str());
            RegDeleteKeyExW(root_, path_.c_str(), KEY_WOW64_64KEY, 0);
        }
    }
    OwnKey(const OwnKey&) = delete;
    OwnKey& operator=(const OwnKey&) = delete;

    bool Made() const { return made_; }
    std::string Path() const { return std::string(path_.begin(), path_.end()); }  // ASCII by construction

    void SetString(const std::wstring& name, const std::wstring& value, DWORD type = REG_SZ) {
        ASSERT_EQ(RegSetValueExW(key_, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    void SetNumber(const std::wstring& name, DWORD value) {
        ASSERT_EQ(RegSetValueExW(key_, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
                  ERROR_SUCCESS);
    }

private:
    HKEY root_;
    std::wstring path_;
    HKEY key_ = nullptr;
    bool made_ = false;
};

TEST(RegistryWin32Test, StringsOfTheCurrentUser) {
    OwnKey key(HKEY_CURRENT_USER, L"Software");
    ASSERT_TRUE(key.Made());
    key.SetString(L"InstallPath", L"C:\\Program Files (x86)\\Steam");
    key.SetString(L"", L"the default");
    key.SetString(L"Gr\u00fc\u00dfe", L"D:\\Spiele \u00e9t\u00e9 \U0001F69A");
    key.SetString(L"Expand", L"%SystemRoot%\\x", REG_EXPAND_SZ);
    key.SetNumber(L"Number", 7);

    struct Case {
        std::string name;
        State state;
        std::string value;
    };
    char systemRoot[MAX_PATH] = {};
    ASSERT_GT(GetEnvironmentVariableA("SystemRoot", systemRoot, MAX_PATH), 0u);
    const Case cases[] = {
        {"InstallPath", State::Found, "C:\\Program Files (x86)\\Steam"},
        {"installpath", State::Found, "C:\\Program Files (x86)\\Steam"},  // names compare without case
        {"", State::Found, "the default"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         State::Found, "D:\\Spiele \xc3\xa9t\xc3\xa9 \xf0\x9f\x9a\x9a"},
        {"Expand", State::Found, std::string(systemRoot) + "\\x"},
        {"Number", State::NotAString, ""},
        {"Missing", State::Missing, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RegistryString read = ReadRegistryString(RegistryRoot::CurrentUser, key.Path(), c.name);
        EXPECT_EQ(read.state, c.state) << read.reason;
        EXPECT_EQ(read.value, c.value);
    }
    EXPECT_EQ(ReadRegistryString(RegistryRoot::CurrentUser, key.Path() + "\\NoSuchKey", "InstallPath").state,
              State::Missing);
    EXPECT_EQ(ReadRegistryString(RegistryRoot::LocalMachine, key.Path(), "InstallPath").state, State::Missing)
        << "another root";
}

// Where 32-bit programs' keys are seen from a 64-bit program: the same value under the machine,
// read through Wow6432Node.
TEST(RegistryWin32Test, TheMachinesKeysAlsoThroughWow6432Node) {
    for (const wchar_t* parent : {L"SOFTWARE", L"SOFTWARE\\Wow6432Node"}) {
        OwnKey key(HKEY_LOCAL_MACHINE, parent);
        if (!key.Made()) {
            GTEST_SKIP() << "this user may not make keys under HKEY_LOCAL_MACHINE";
        }
        key.SetString(L"kvrelay-telemetry", L"C:\\Program Files\\kvrelay\\kvrelay-telemetry.dll");
        const RegistryString read = ReadRegistryString(RegistryRoot::LocalMachine, key.Path(), "kvrelay-telemetry");
        EXPECT_EQ(read.state, State::Found) << read.reason;
        EXPECT_EQ(read.value, "C:\\Program Files\\kvrelay\\kvrelay-telemetry.dll");
    }
}

}  // namespace
}  // namespace Quibs::Platform
