#pragma once

#include <string>

namespace Quibs::Testing {

// A real, empty folder under the system's temporary directory ($TMPDIR, else /tmp), made
// with a unique name when constructed and removed with everything in it when destroyed, so
// that tests running in parallel never share files.
//
// Construction fails the current test (and the folder is then empty-named) when the folder
// cannot be made. Not thread-safe to construct or destroy concurrently with users of the
// folder; the paths it hands out may be used from any thread.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder itself, UTF-8, without a trailing '/'.
    const std::string& Path() const { return path_; }

    // The folder joined with name ("<folder>/<name>"), UTF-8.
    std::string Path(const std::string& name) const;

    // The same as UTF-16, the form the engine's interfaces take. name is UTF-8.
    std::u16string WidePath(const std::string& name = std::string()) const;

private:
    std::string path_;
};

// UTF-8 (as held in std::string) to UTF-16; malformed bytes become U+FFFD. For building
// expected engine text in tests.
std::u16string Utf8ToUtf16(const std::string& text);

}  // namespace Quibs::Testing
