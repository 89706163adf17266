#include "plugin_block.h"

#include <algorithm>
#include <cstring>

#include "telemetry/telemetry_record.h"

using Quibs::Platform::WritableSharedMemory;

namespace {

std::string Reason(const char* what, const std::string& name, const std::string& reason) {
    return std::string(what) + " \"" + name + "\": " + reason;
}

}  // namespace

PluginBlock::~PluginBlock() = default;

bool PluginBlock::IsValidName(const std::string& name) { return WritableSharedMemory::IsValidName(name); }

std::unique_ptr<PluginBlock> PluginBlock::Create(const std::string& name, std::string* error) {
    // On failure this tells which stage went wrong, and the switch below picks the message by it.
    WritableSharedMemory::Step step = WritableSharedMemory::Step::Create;
    std::string reason;
    std::unique_ptr<WritableSharedMemory> memory =
        WritableSharedMemory::Create(name, TelemetryRecord::Size, &step, &reason);
    if (!memory) {
        const char* what = "cannot create the block";
        switch (step) {
            case WritableSharedMemory::Step::Create:
                what = "cannot create the block";
                break;
            case WritableSharedMemory::Step::Inspect:
                what = "cannot inspect the block";
                break;
            case WritableSharedMemory::Step::Size:
                what = "cannot size the block";
                break;
            case WritableSharedMemory::Step::Map:
                what = "cannot map the block";
                break;
        }
        *error = Reason(what, name, reason);
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<PluginBlock>(new PluginBlock(name, std::move(memory)));
}

bool PluginBlock::RemoveName(const std::string& name, std::string* error) {
    std::string reason;
    // Anything but Removed is a failure here, including a name that does not exist.
    if (WritableSharedMemory::Remove(name, &reason) != WritableSharedMemory::RemoveResult::Removed) {
        *error = Reason("cannot remove the block", name, reason);
        return false;
    }
    return true;
}

void PluginBlock::Write(std::span<const uint8_t> record) {
    // The smaller size limits the copy: a shorter record leaves the rest of the block as it was, a
    // longer one is cut.
    std::memcpy(memory_->Data(), record.data(), std::min(record.size(), memory_->Size()));
}

bool PluginBlock::Remove(std::string* error) {
    std::string reason;
    // Only Failed is an error, unlike in RemoveName.
    if (WritableSharedMemory::Remove(name_, &reason) == WritableSharedMemory::RemoveResult::Failed) {
        *error = Reason("cannot remove the block", name_, reason);
        return false;
    }
    return true;
}
