/*
 * Points descriptor 1 at a temporary file, then restores it and returns the bytes caught. saved_
 * also marks an active capture: it is -1 after a failed start or a finished capture, so the
 * destructor can call Finish again harmlessly.
 */
#include "support/stdout_capture.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// The POSIX form: a tmpfile (already unlinked) duplicated onto descriptor 1.

namespace Quibs::Testing {

StdoutCapture::StdoutCapture() {
    std::fflush(stdout);
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
        return;
    }
    file_ = ::dup(::fileno(file));
    // The duplicate in file_ keeps the unlinked file alive after this close.
    std::fclose(file);
    saved_ = ::dup(STDOUT_FILENO);
    if (file_ < 0 || saved_ < 0 || ::dup2(file_, STDOUT_FILENO) < 0) {
        ADD_FAILURE() << "redirecting standard output: " << std::strerror(errno);
        if (saved_ >= 0) ::close(saved_);
        saved_ = -1;
    }
}

StdoutCapture::~StdoutCapture() { Finish(); }

std::string StdoutCapture::Finish() {
    if (saved_ >= 0) {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
        char chunk[4096];
        off_t offset = 0;
        ssize_t n;
        // Explicit offsets read from the start, although the writes moved the shared file
        // position.
        while ((n = ::pread(file_, chunk, sizeof chunk, offset)) > 0) {
            text_.append(chunk, static_cast<size_t>(n));
            offset += n;
        }
    }
    if (file_ >= 0) {
        ::close(file_);
        file_ = -1;
    }
    return text_;
}

}  // namespace Quibs::Testing
