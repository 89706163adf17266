#include "block_image.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

static_assert(std::endian::native == std::endian::little, "the block's values are little-endian, as the host's");

namespace {

// Metres per second to km/h. The game keeps speeds in single precision, so a whole km/h (a speed
// limit of 60, a cruise speed of 85) arrives a few millionths off, and the frames, which
// truncate, would show one less. Computed in double and kept to a thousandth of a km/h, it comes
// out whole; NaN and infinities pass unchanged.
float Kmh(float metresPerSecond) {
    const double kmh = std::round(static_cast<double>(metresPerSecond) * 3.6 * 1000.0) / 1000.0;
    if (std::fabs(kmh) > std::numeric_limits<float>::max()) {
        // Beyond the single range (a speed near its largest value): the infinity of its sign,
        // never an out-of-range conversion.
        return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(metresPerSecond));
    }
    return static_cast<float>(kmh);
}

}  // namespace

void BlockImage::Reset(const PluginHeader& header) {
    std::memset(bytes_, 0, sizeof bytes_);
    PluginHeader stamped = header;
    stamped.counter = counter_;
    stamped.WriteTo(bytes_);
}

void BlockImage::PutSingle(size_t offset, float value) { std::memcpy(bytes_ + offset, &value, sizeof value); }

void BlockImage::Apply(const Channel& channel, const GameSdk::Value& value) {
    if (value.type != channel.type) {
        return;
    }
    switch (channel.conversion) {
        case Conversion::kAsIs:
            if (channel.type == GameSdk::kTypeS32) {
                std::memcpy(bytes_ + channel.offset, &value.s32, sizeof value.s32);
            } else {
                PutSingle(channel.offset, value.floatValue);
            }
            return;
        case Conversion::kWidenToDouble: {
            const double widened = value.floatValue;
            std::memcpy(bytes_ + channel.offset, &widened, sizeof widened);
            return;
        }
        case Conversion::kKmh:
            PutSingle(channel.offset, Kmh(value.floatValue));
            return;
        case Conversion::kNegate:
            PutSingle(channel.offset, -value.floatValue);
            return;
        case Conversion::kBoolToByte:
            bytes_[channel.offset] = value.boolValue != 0 ? 1 : 0;
            return;
        case Conversion::kCruiseControl:
            PutSingle(channel.offset, Kmh(value.floatValue));
            bytes_[kCruiseControlFlagOffset] = value.floatValue > 0.0f ? 1 : 0;
            return;
    }
}

void BlockImage::SetFuelCapacity(float litres) { PutSingle(kFuelCapacityOffset, litres); }

void BlockImage::SetReady(bool ready) { bytes_[TelemetryRecord::ReadyFlagOffset] = ready ? 1 : 0; }

void BlockImage::SetFlags(uint8_t flags) { bytes_[PluginHeader::FlagsOffset] = flags; }

void BlockImage::Publish(uint8_t* const* blocks, int count) {
    // The fences keep the compiler (and any processor) from moving the copy out from between the
    // two counter writes: a reader that sees the same even counter before and after its own copy
    // has read one whole frame.
    const uint32_t writing = counter_ + 1;
    counter_ += 2;
    for (int i = 0; i < count; ++i) {
        PluginHeader::WriteCounter(blocks[i], writing);
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
    constexpr size_t kAfterCounter = PluginHeader::CounterOffset + 4;
    for (int i = 0; i < count; ++i) {
        std::memcpy(blocks[i], bytes_, PluginHeader::CounterOffset);
        std::memcpy(blocks[i] + kAfterCounter, bytes_ + kAfterCounter, sizeof bytes_ - kAfterCounter);
    }
    std::atomic_thread_fence(std::memory_order_release);
    for (int i = 0; i < count; ++i) {
        PluginHeader::WriteCounter(blocks[i], counter_);
    }
    PluginHeader::WriteCounter(bytes_, counter_);
}
