/*
 * Maps the outcome of one shared-memory copy to a sampler result and a detail text, keeping no
 * state between calls but the name.
 */
#include "block_sampler.h"

#include <string>

#include "platform/writable_shared_memory.h"
#include "telemetry/telemetry_record.h"

using Quibs::Platform::WritableSharedMemory;

BlockSampler::Result BlockSampler::Sample(std::span<uint8_t> record, std::string* detail) const {
    size_t held = 0;
    std::string reason;
    switch (WritableSharedMemory::ReadCopy(name_, record.data(), TelemetryRecord::Size, &held, &reason)) {
        case WritableSharedMemory::ReadResult::Ok:
            // *detail is not cleared here, so text from an earlier failed sample can remain in it.
            return Result::kOk;
        case WritableSharedMemory::ReadResult::Missing:
            *detail = reason;
            return Result::kMissing;
        case WritableSharedMemory::ReadResult::TooSmall:
            *detail = "the block holds " + std::to_string(held) + " bytes, fewer than " +
                      std::to_string(TelemetryRecord::Size);
            return Result::kTooSmall;
        case WritableSharedMemory::ReadResult::Failed:
            // Leaves the switch for the failure return below, where a value without a case would
            // also end.
            break;
    }
    *detail = reason;
    return Result::kFailed;
}
