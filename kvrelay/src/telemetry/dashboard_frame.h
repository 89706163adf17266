#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

// One 16-byte record of the dashboard protocol, laid out in memory exactly as it goes on the
// wire: the preamble, the frame id and eight data bytes. Frames follow each other on the stream
// with nothing between them, so a frame is sent as its 16 bytes (Bytes(), Size).
//
// A frame is a plain value: it is compared and copied as one 16-byte whole, preamble and id
// included.
struct DashboardFrame {
    static constexpr uint32_t Preamble = 0x11223344;
    static constexpr uint32_t Size = 16;
    // The TCP port that dashboards are set to connect to.
    static constexpr uint16_t Port = 35000;

    uint32_t preamble = Preamble;
    uint32_t id = 0;
    uint8_t data[8] = {};

    // A frame with the preamble, the given id and eight zero data bytes.
    static DashboardFrame WithId(uint32_t frameId) {
        DashboardFrame frame;
        frame.id = frameId;
        return frame;
    }

    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this); }

    friend bool operator==(const DashboardFrame& a, const DashboardFrame& b) { return std::memcmp(&a, &b, Size) == 0; }
};

// The two words go out least significant byte first, as they lie in memory on the hosts this
// program is built for; the layout has no padding, so the 16 bytes are the whole frame.
static_assert(std::endian::native == std::endian::little, "frames are sent as they lie in memory");
static_assert(sizeof(DashboardFrame) == DashboardFrame::Size);
static_assert(std::is_standard_layout_v<DashboardFrame>);
static_assert(std::is_trivially_copyable_v<DashboardFrame>);
