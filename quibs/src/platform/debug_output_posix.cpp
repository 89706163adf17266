#include "platform/debug_output.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "platform/utf8.h"

namespace Quibs::Platform {

namespace {

// One write(2) for the whole line; only an interrupted or cut-short write continues with the
// rest (a line longer than the pipe or terminal takes at once still arrives complete).
bool WriteWhole(int fd, const std::string& bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

bool WriteDebugOutputTo(const DebugOutputTarget& target, const char16_t* text, std::string* failure) {
    if (text == nullptr) {
        return true;
    }
    std::string line = EncodeUtf8(text);
    if (line.empty() || line.back() != '\n') {
        line.push_back('\n');
    }
    switch (target.kind) {
        case DebugOutputTarget::Kind::kSystemLog:
            line.pop_back();
            syslog(LOG_USER | LOG_INFO, "%s", line.c_str());
            return true;
        case DebugOutputTarget::Kind::kStandardError:
            if (!WriteWhole(STDERR_FILENO, line)) {
                if (failure != nullptr) {
                    *failure = strerror(errno);
                }
                return false;
            }
            return true;
        case DebugOutputTarget::Kind::kFile: {
            // Opened for each line: the file may be moved away or removed between lines,
            // and O_APPEND makes each line land whole at the end even with several writers.
            int fd;
            do {
                fd = open(target.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0) {
                if (failure != nullptr) {
                    *failure = strerror(errno);
                }
                return false;
            }
            const bool ok = WriteWhole(fd, line);
            if (!ok && failure != nullptr) {
                *failure = strerror(errno);
            }
            close(fd);
            return ok;
        }
    }
    return false;
}

bool ReadDebugOutputSetting(std::string* value) {
    const char* setting = getenv("QUIBS_DEBUG_OUTPUT");
    if (setting == nullptr) {
        return false;
    }
    *value = setting;
    return true;
}

void WriteDebugOutputWarning(const std::string& line) { WriteWhole(STDERR_FILENO, line + "\n"); }

const char* DefaultDebugOutputName() { return "the system log"; }

}  // namespace Quibs::Platform
