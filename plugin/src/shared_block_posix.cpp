#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "block_path.h"
#include "shared_block.h"
#include "telemetry/telemetry_record.h"

// The Linux form: a POSIX shared-memory object, held with an open-file-description lock on the
// whole object that marks its writer (the kernel drops it with the last descriptor, so a game
// that crashed leaves a block that the next one takes over).

namespace {

// The object's name, and the file the system keeps it in: named in messages, and checked at
// removal so that the name is unlinked only while it still refers to this plugin's object.
constexpr auto kObjectNameText = BlockPath("/");
constexpr auto kObjectPathText = BlockPath("/dev/shm/");
constexpr const char* kObjectName = kObjectNameText.data();
constexpr const char* kObjectPath = kObjectPathText.data();
constexpr mode_t kMode = 0644;

// Why the object could not be opened, in a player's words. What stands in its place is looked at
// first: the C library reports a directory as an invalid name.
void LogOpenFailure(const GameLog& log, int error) {
    struct stat there;
    const bool seen = lstat(kObjectPath, &there) == 0;
    if (seen && S_ISDIR(there.st_mode)) {
        log.Error("cannot make the telemetry block: a directory %s is in its place", kObjectPath);
        return;
    }
    if (seen && S_ISLNK(there.st_mode)) {
        log.Error("cannot make the telemetry block: a symbolic link %s is in its place", kObjectPath);
        return;
    }
    switch (error) {
        case ENOENT:
        case ENOSYS:
            log.Error("cannot make the telemetry block %s: this system has no shared memory (/dev/shm is missing)",
                      kObjectPath);
            return;
        case EACCES:
        case EPERM:
            log.Error("cannot make the telemetry block: no right to write %s (another user's?)", kObjectPath);
            return;
        default:
            log.Error("cannot make the telemetry block %s: %s", kObjectPath, std::strerror(error));
            return;
    }
}

}  // namespace

bool SharedBlock::Open(const GameLog& log) {
    Close();
    bool created = true;
    int fd = shm_open(kObjectName, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kMode);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        // O_NONBLOCK: a FIFO in the object's place must not hold the game until a reader comes.
        fd = shm_open(kObjectName, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
    }
    if (fd < 0) {
        LogOpenFailure(log, errno);
        return false;
    }
    auto fail = [&](const char* what, int error) {
        if (error != 0) {
            log.Error("cannot make the telemetry block %s: %s: %s", kObjectPath, what, std::strerror(error));
        } else {
            log.Error("cannot make the telemetry block %s: %s", kObjectPath, what);
        }
        if (created) {
            shm_unlink(kObjectName);
        }
        close(fd);
        return false;
    };

    struct stat info;
    if (fstat(fd, &info) != 0) {
        return fail("cannot inspect it", errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return fail("another kind of object (not a shared-memory block) is in its place", 0);
    }
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno == EAGAIN || errno == EACCES) {
            return fail("another game's telemetry plugin is writing it (is a second game running?)", 0);
        }
        return fail("cannot lock it", errno);
    }
    if (info.st_size < static_cast<off_t>(TelemetryRecord::Size) &&
        ftruncate(fd, static_cast<off_t>(TelemetryRecord::Size)) != 0) {
        return fail("cannot make it 253 bytes", errno);
    }
    // The umask may have taken the readers' bits: a relay run as another user must read it.
    if ((info.st_mode & 07777) != kMode || created) {
        if (fchmod(fd, kMode) != 0) {
            log.Warning("the telemetry block %s keeps its mode %03o (%s): a relay run as another user may not read it",
                        kObjectPath, static_cast<unsigned>(info.st_mode & 0777), std::strerror(errno));
        }
    }
    void* view = mmap(nullptr, TelemetryRecord::Size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        return fail("cannot map it", errno);
    }
    views_[0] = static_cast<uint8_t*>(view);
    viewCount_ = 1;
    handles_[kObject] = fd;
    return true;
}

void SharedBlock::Close() {
    if (viewCount_ == 0) {
        return;
    }
    munmap(views_[0], TelemetryRecord::Size);
    views_[0] = nullptr;
    viewCount_ = 0;
    const int fd = static_cast<int>(handles_[kObject]);
    handles_[kObject] = kNone;
    // Only the object this plugin holds is removed: a name that now refers to another one (made
    // by someone else after ours was removed by hand) stays.
    struct stat held;
    struct stat named;
    if (fstat(fd, &held) == 0 && stat(kObjectPath, &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
        shm_unlink(kObjectName);
    }
    close(fd);
}
