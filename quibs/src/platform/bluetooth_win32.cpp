#include "platform/bluetooth.h"

#include <winsock2.h>

// The Windows form reports Bluetooth as not available. The POSIX side lists known devices from
// the Linux Bluetooth daemon over D-Bus and opens Linux RFCOMM sockets; neither exists on
// Windows, and the engine's Bluetooth transport is not used by the relay. A lookup therefore
// ends as Unavailable, and a Bluetooth socket cannot be made (WSAEAFNOSUPPORT), so a Bluetooth
// connection ends as Failed instead of pretending to work.

namespace Quibs::Platform {

BluetoothListing ListKnownBluetoothDevices(std::vector<BluetoothDevice>* devices, int* error) {
    if (devices != nullptr) {
        devices->clear();
    }
    if (error != nullptr) {
        *error = 0;
    }
    return BluetoothListing::Unavailable;
}

SocketHandle OpenBluetoothSocket() {
    WSASetLastError(WSAEAFNOSUPPORT);
    return InvalidSocket;
}

bool ConnectBluetooth(SocketHandle /*socket*/, const BluetoothAddress& /*device*/, uint8_t /*channel*/) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return false;
}

}  // namespace Quibs::Platform
