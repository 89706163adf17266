#include "block_sampler.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "telemetry_record.h"

BlockSampler::Result BlockSampler::Sample(std::span<uint8_t> record, std::string* detail) const {
    const int fd = shm_open(("/" + name_).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) {
        *detail = std::strerror(errno);
        return errno == ENOENT ? Result::kMissing : Result::kFailed;
    }
    uint8_t copy[TelemetryRecord::Size];
    size_t got = 0;
    Result result = Result::kOk;
    while (got < sizeof copy) {
        const ssize_t n = pread(fd, copy + got, sizeof copy - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *detail = std::strerror(errno);
            result = Result::kFailed;
            break;
        }
        if (n == 0) {
            *detail = "the block holds " + std::to_string(got) + " bytes, fewer than " +
                      std::to_string(TelemetryRecord::Size);
            result = Result::kTooSmall;
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (result == Result::kOk) {
        std::memcpy(record.data(), copy, sizeof copy);
    }
    return result;
}
