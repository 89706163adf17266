#pragma once

#include "platform/bluetooth.h"
#include "text/wide_string.h"

namespace Quibs::Network {

// Turns the host text of a Bluetooth client into a device address. A text of exactly 17
// characters with exactly five ':' is a written device address ("01:23:45:67:89:AB", hexadecimal
// in either letter case): it is converted, never looked up, and false when it does not convert.
// Any other text is a device name, looked up among the devices the system already knows (no
// fresh inquiry): the first device whose name equals it without regard to letter case wins.
//
// Returns true when *address was filled; it is zeroed first in every case. A lookup that cannot
// start (no message bus, no Bluetooth daemon) or finds no device gives false without a log line;
// a lookup that fails once started logs one error line. Safe to call from several threads at
// once; it keeps nothing between calls.
bool LookupBluetoothAddress(const WideString& name, Platform::BluetoothAddress* address);

}  // namespace Quibs::Network
