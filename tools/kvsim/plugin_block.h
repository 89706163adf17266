#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/writable_shared_memory.h"

// The telemetry block as the game's plugin holds it: the shared-memory object NAME (on POSIX
// "/NAME", mode 0644), created if it does not exist, grown to the record size if it is smaller,
// and mapped read-write and shared, so that every write is at once visible to the relay.
//
// Destroying the object unmaps the block and closes it; the name stays until Remove() (or
// RemoveName()) unlinks it, as a plugin does when the game ends (on Windows the name goes with
// the last handle to the block). Not thread-safe: one owner.
class PluginBlock {
public:
    ~PluginBlock();
    PluginBlock(const PluginBlock&) = delete;
    PluginBlock& operator=(const PluginBlock&) = delete;

    // Creates or opens the block named name (without the leading '/'). Returns null with the
    // reason in *error when the object cannot be created, sized or mapped.
    static std::unique_ptr<PluginBlock> Create(const std::string& name, std::string* error);

    // Unlinks a block by name. Returns false with the reason (for example, that no block has
    // that name) in *error.
    static bool RemoveName(const std::string& name, std::string* error);

    // Whether name can name a block: not empty, no '/', short enough for the system.
    static bool IsValidName(const std::string& name);

    // The mapped record: TelemetryRecord::Size bytes.
    std::span<uint8_t> Bytes() { return {memory_->Data(), memory_->Size()}; }

    // Copies a whole record into the block.
    void Write(std::span<const uint8_t> record);

    // Unlinks this block's name. Returns false with the reason in *error; a name that is already
    // gone counts as removed.
    bool Remove(std::string* error);

    const std::string& name() const { return name_; }

private:
    PluginBlock(std::string name, std::unique_ptr<Quibs::Platform::WritableSharedMemory> memory)
        : name_(std::move(name)), memory_(std::move(memory)) {}

    const std::string name_;
    const std::unique_ptr<Quibs::Platform::WritableSharedMemory> memory_;
};
