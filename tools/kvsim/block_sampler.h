#pragma once

#include <cstdint>
#include <span>
#include <string>

// Takes copies of a telemetry block that another program writes, the way the relay sees it:
// each sample opens the object by name, reads the record and closes it again, so a block that
// its writer removes and re-creates is followed, and a block that shrinks is reported rather
// than faulting (the record is copied out, never read through a lasting mapping).
class BlockSampler {
public:
    enum class Result {
        kOk,        // the record was copied
        kMissing,   // no block has this name
        kTooSmall,  // the block exists but holds fewer bytes than a record
        kFailed,    // the block exists but cannot be read (see the detail text)
    };

    explicit BlockSampler(std::string name) : name_(std::move(name)) {}

    // Copies TelemetryRecord::Size bytes into record (which must be that large). On any result
    // but kOk, *detail says why and record is unchanged.
    Result Sample(std::span<uint8_t> record, std::string* detail) const;

private:
    const std::string name_;
};
