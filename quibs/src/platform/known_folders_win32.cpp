#include "platform/known_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>

#include "platform/win32_text.h"

// The Windows form: the user's Pictures known folder (SHGetKnownFolderPath), which is what
// SHGetFolderPathW(CSIDL_MYPICTURES) also answers. Empty when the system cannot tell.

namespace Quibs::Platform {

std::string PicturesFolder() {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_Pictures, 0, nullptr, &path);
    std::string folder;
    if (SUCCEEDED(result) && path != nullptr) {
        folder = Utf8FromWide(path, std::wcslen(path));
        while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) {
            folder.pop_back();  // keep "C:\" whole
        }
    }
    CoTaskMemFree(path);  // also on failure, as the call's contract asks
    return folder;
}

// Windows programs keep nothing in a home folder of dot folders.
std::string HomeFolder() { return std::string(); }

// Games run on Windows itself: there are no Proton prefixes to point to.
std::string ProtonPrefixesFolder() { return std::string(); }

}  // namespace Quibs::Platform
