// kvsim's block parts on the platform's shared memory: what PluginBlock writes, BlockSampler
// reads back, under a unique name. Runs on every OS the tools build for.

#include "plugin_block.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "block_sampler.h"
#include "support/shared_memory_block.h"
#include "telemetry/telemetry_record.h"

namespace {

using Quibs::Testing::SharedMemoryBlock;

TEST(PluginBlockTest, WhatIsWrittenIsSampled) {
    const std::string name = SharedMemoryBlock::UniqueName();
    std::string error;
    std::unique_ptr<PluginBlock> block = PluginBlock::Create(name, &error);
    ASSERT_NE(block, nullptr) << error;
    ASSERT_EQ(block->Bytes().size(), TelemetryRecord::Size);
    std::array<uint8_t, TelemetryRecord::Size> record{};
    for (size_t i = 0; i < record.size(); ++i) {
        // The factor 13 is odd, so any 256 neighbouring bytes all differ, and a copy that is
        // shifted or cut short would not compare equal. The cast keeps the low eight bits: i = 0
        // gives 1, i = 1 gives 14, i = 20 gives 261 and so 5.
        record[i] = static_cast<uint8_t>(i * 13 + 1);
    }
    block->Write(record);

    std::array<uint8_t, TelemetryRecord::Size> sampled{};
    std::string detail;
    // The sampler finds the block by name alone, so this has to run while the block still exists,
    // before the Remove below.
    ASSERT_EQ(BlockSampler(name).Sample(sampled, &detail), BlockSampler::Result::kOk) << detail;
    EXPECT_EQ(sampled, record);
    EXPECT_TRUE(block->Remove(&error)) << error;
}

TEST(PluginBlockTest, MissingBlockIsReportedAndLeavesTheRecord) {
    const std::string name = SharedMemoryBlock::UniqueName();
    std::array<uint8_t, TelemetryRecord::Size> sampled;
    // A filler other than zero lets the comparison below also catch a sampler that clears the
    // buffer before it finds no block.
    sampled.fill(0xEE);
    std::string detail;
    EXPECT_EQ(BlockSampler(name).Sample(sampled, &detail), BlockSampler::Result::kMissing);
    EXPECT_FALSE(detail.empty());
    std::array<uint8_t, TelemetryRecord::Size> untouched;
    untouched.fill(0xEE);
    EXPECT_EQ(sampled, untouched);

    std::string error;
    EXPECT_FALSE(PluginBlock::RemoveName(name, &error));
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // reason after the colon open, as its wording may differ between systems.
    EXPECT_EQ(error.rfind("cannot remove the block \"" + name + "\": ", 0), 0u) << error;
}

TEST(PluginBlockTest, NamesWithASlashOrNothingAreRefused) {
    EXPECT_TRUE(PluginBlock::IsValidName("KVETS2_PLUGIN"));
    EXPECT_FALSE(PluginBlock::IsValidName(""));
    EXPECT_FALSE(PluginBlock::IsValidName("a/b"));
    // This name holds no slash and is not empty, yet it is refused too.
    EXPECT_FALSE(PluginBlock::IsValidName(".."));
}

}  // namespace
