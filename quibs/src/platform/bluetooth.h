#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/socket.h"

// The system's Bluetooth services the engine uses: the devices the system already knows
// (paired and remembered ones, no fresh inquiry) and RFCOMM stream sockets. On POSIX the known
// devices come from the Bluetooth daemon over the system message bus (the bus named by
// DBUS_SYSTEM_BUS_ADDRESS when that is set); sockets are AF_BLUETOOTH RFCOMM sockets.
//
// Thread rule: every function may be called from any thread; calls share nothing.

namespace Quibs::Platform {

// A device address in written order: "01:23:45:67:89:AB" is {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}.
struct BluetoothAddress {
    uint8_t bytes[6] = {};
};

// One known device. Texts are UTF-8. hasName is false when the device never told its name.
struct BluetoothDevice {
    bool hasName = false;
    std::string name;
    std::string alias;    // the name shown to the user (the name unless renamed)
    std::string address;  // written form, "01:23:45:67:89:AB"
};

enum class BluetoothListing {
    Listed,       // *devices holds every known device (possibly none)
    Unavailable,  // the lookup could not start: no message bus, or no Bluetooth daemon on it
    Failed,       // the lookup started and failed; *error holds the system's error code
};

// Lists the known devices into *devices (emptied first).
BluetoothListing ListKnownBluetoothDevices(std::vector<BluetoothDevice>* devices, int* error);

// A new RFCOMM stream socket, in blocking mode and not inherited by child processes.
// InvalidSocket when the system has no Bluetooth sockets (the reason in LastSocketError()).
SocketHandle OpenBluetoothSocket();

// Starts or makes an RFCOMM connection to the device's channel, like Connect for IPv4 (a
// non-blocking socket normally fails with IsInProgress(); the connect is done when WaitWritable()
// reports the socket ready).
bool ConnectBluetooth(SocketHandle socket, const BluetoothAddress& device, uint8_t channel);

}  // namespace Quibs::Platform
