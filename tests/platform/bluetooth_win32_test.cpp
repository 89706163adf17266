// Bluetooth is not available in the Windows build: the listing says so, and no socket can be
// made, so a Bluetooth connection fails instead of pretending to work.

#include "platform/bluetooth.h"

#include <gtest/gtest.h>

namespace Quibs::Platform {
namespace {

TEST(BluetoothWin32Test, ReportsNotAvailable) {
    std::vector<BluetoothDevice> devices(1);
    int error = -1;
    EXPECT_EQ(ListKnownBluetoothDevices(&devices, &error), BluetoothListing::Unavailable);
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(OpenBluetoothSocket(), InvalidSocket);
    EXPECT_FALSE(ConnectBluetooth(InvalidSocket, BluetoothAddress(), 1));
}

}  // namespace
}  // namespace Quibs::Platform
