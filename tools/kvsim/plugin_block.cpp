#include "plugin_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "telemetry_record.h"

namespace {

std::string ObjectName(const std::string& name) { return "/" + name; }

std::string Reason(const char* what, const std::string& name) {
    return std::string(what) + " \"" + name + "\": " + std::strerror(errno);
}

}  // namespace

PluginBlock::~PluginBlock() {
    munmap(bytes_, size_);
    close(fd_);
}

bool PluginBlock::IsValidName(const std::string& name) {
    // NAME_MAX counts the leading '/'.
    return !name.empty() && name.size() < NAME_MAX && name.find('/') == std::string::npos &&
           name != "." && name != "..";
}

std::unique_ptr<PluginBlock> PluginBlock::Create(const std::string& name, std::string* error) {
    const int fd = shm_open(ObjectName(name).c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = Reason("cannot create the block", name);
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *error = Reason("cannot inspect the block", name);
        close(fd);
        return nullptr;
    }
    // Only ever grow: shrinking a block that another program has mapped larger would take
    // memory away under its feet.
    if (info.st_size < static_cast<off_t>(TelemetryRecord::Size) &&
        ftruncate(fd, TelemetryRecord::Size) != 0) {
        *error = Reason("cannot size the block", name);
        close(fd);
        return nullptr;
    }
    void* mapped = mmap(nullptr, TelemetryRecord::Size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        *error = Reason("cannot map the block", name);
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<PluginBlock>(
        new PluginBlock(name, fd, static_cast<uint8_t*>(mapped), TelemetryRecord::Size));
}

bool PluginBlock::RemoveName(const std::string& name, std::string* error) {
    if (shm_unlink(ObjectName(name).c_str()) != 0) {
        *error = Reason("cannot remove the block", name);
        return false;
    }
    return true;
}

void PluginBlock::Write(std::span<const uint8_t> record) {
    std::memcpy(bytes_, record.data(), std::min(record.size(), size_));
}

bool PluginBlock::Remove(std::string* error) {
    if (shm_unlink(ObjectName(name_).c_str()) != 0 && errno != ENOENT) {
        *error = Reason("cannot remove the block", name_);
        return false;
    }
    return true;
}
