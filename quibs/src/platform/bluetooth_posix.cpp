/*
 * Lists the Bluetooth devices known to the BlueZ daemon and opens and connects RFCOMM sockets. The
 * listing is one GetManagedObjects call on the system bus; ReadManagedObjects walks the nested
 * reply and hands each Device1 dictionary to ReadDeviceProperties. Both readers move a single
 * cursor through the message, so whatever they enter must be read or skipped to its end and then
 * exited. The socket functions are independent of the bus and talk to the kernel directly.
 */
#include "platform/bluetooth.h"

#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Quibs::Platform {

namespace {

// The kernel's Bluetooth socket interface, declared here so that the build needs no Bluetooth
// development headers. Values and layout as the kernel defines them.
constexpr int kAfBluetooth = 31;
constexpr int kBtProtoRfcomm = 3;

struct BdAddr {
    uint8_t b[6];  // least significant byte first
} __attribute__((packed));

// Passed to the kernel as raw bytes, so field order and sizes must stay: family at offset 0,
// address at 2, channel at 8, and 10 bytes in all with the trailing padding.
struct SockaddrRc {
    sa_family_t rc_family;
    BdAddr rc_bdaddr;
    uint8_t rc_channel;
};

constexpr const char* kService = "org.bluez";
constexpr const char* kDeviceInterface = "org.bluez.Device1";

// Frees an sd-bus object when the scope ends.
struct BusHold {
    sd_bus* bus = nullptr;
    ~BusHold() { sd_bus_flush_close_unref(bus); }
};
struct MessageHold {
    sd_bus_message* message = nullptr;
    ~MessageHold() { sd_bus_message_unref(message); }
};
struct ErrorHold {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~ErrorHold() { sd_bus_error_free(&error); }
};

// Reads one Device1 property dictionary (a{sv}) into *device. Negative errno on a malformed reply.
int ReadDeviceProperties(sd_bus_message* reply, BluetoothDevice* device) {
    int r = sd_bus_message_enter_container(reply, 'a', "{sv}");
    if (r < 0) {
        return r;
    }
    // Entering returns a positive number for an entry, 0 at the end of the array and a negative
    // errno on failure, so r is checked again after the loop.
    while ((r = sd_bus_message_enter_container(reply, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(reply, "s", &key)) < 0) {
            return r;
        }
        std::string* target = nullptr;
        if (std::strcmp(key, "Name") == 0) {
            target = &device->name;
            device->hasName = true;
        } else if (std::strcmp(key, "Alias") == 0) {
            target = &device->alias;
        } else if (std::strcmp(key, "Address") == 0) {
            target = &device->address;
        }
        const char* value = nullptr;
        // Only a string value is read. For an unwanted key or a value of another type, the skip
        // steps over the whole variant, because an entry cannot be exited while part of it is
        // unread.
        if (target != nullptr && sd_bus_message_read(reply, "v", "s", &value) >= 0) {
            *target = value != nullptr ? value : "";
        } else if ((r = sd_bus_message_skip(reply, "v")) < 0) {
            return r;
        }
        if ((r = sd_bus_message_exit_container(reply)) < 0) {
            return r;
        }
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(reply);
}

// Walks the reply of GetManagedObjects (a{oa{sa{sv}}}) and keeps the Device1 objects.
int ReadManagedObjects(sd_bus_message* reply, std::vector<BluetoothDevice>* devices) {
    int r = sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}");
    if (r < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        // The path is not kept, but it has to be read to bring the cursor to the interfaces that
        // follow it.
        if ((r = sd_bus_message_read(reply, "o", &path)) < 0) {
            return r;
        }
        if ((r = sd_bus_message_enter_container(reply, 'a', "{sa{sv}}")) < 0) {
            return r;
        }
        while ((r = sd_bus_message_enter_container(reply, 'e', "sa{sv}")) > 0) {
            const char* interface = nullptr;
            if ((r = sd_bus_message_read(reply, "s", &interface)) < 0) {
                return r;
            }
            if (std::strcmp(interface, kDeviceInterface) == 0) {
                BluetoothDevice device;
                if ((r = ReadDeviceProperties(reply, &device)) < 0) {
                    return r;
                }
                devices->push_back(std::move(device));
            } else if ((r = sd_bus_message_skip(reply, "a{sv}")) < 0) {
                return r;
            }
            if ((r = sd_bus_message_exit_container(reply)) < 0) {
                return r;
            }
        }
        // Two levels are closed here: first the object's array of interfaces, then the object's
        // own entry.
        if (r < 0 || (r = sd_bus_message_exit_container(reply)) < 0 || (r = sd_bus_message_exit_container(reply)) < 0) {
            return r;
        }
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(reply);
}

}  // namespace

BluetoothListing ListKnownBluetoothDevices(std::vector<BluetoothDevice>* devices, int* error) {
    devices->clear();
    *error = 0;
    // Declared before the error and the reply so that it is destroyed last, after both have been
    // released.
    BusHold bus;
    // sd_bus_open_system honours DBUS_SYSTEM_BUS_ADDRESS.
    if (sd_bus_open_system(&bus.bus) < 0) {
        return BluetoothListing::Unavailable;
    }
    ErrorHold callError;
    MessageHold reply;
    const int r = sd_bus_call_method(bus.bus, kService, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
                                     &callError.error, &reply.message, "");
    if (r < 0) {
        // Either name means that no daemon owns the service on the bus, which is reported as
        // Unavailable; other call errors are Failed.
        if (sd_bus_error_has_names(&callError.error, SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER)) {
            return BluetoothListing::Unavailable;
        }
        *error = -r;
        return BluetoothListing::Failed;
    }
    const int parsed = ReadManagedObjects(reply.message, devices);
    if (parsed < 0) {
        // Devices read before the malformed part are dropped, so a Failed result never comes with
        // a partial list.
        devices->clear();
        *error = -parsed;
        return BluetoothListing::Failed;
    }
    return BluetoothListing::Listed;
}

SocketHandle OpenBluetoothSocket() {
    const int fd = ::socket(kAfBluetooth, SOCK_STREAM | SOCK_CLOEXEC, kBtProtoRfcomm);
    return fd < 0 ? InvalidSocket : fd;
}

bool ConnectBluetooth(SocketHandle socket, const BluetoothAddress& device, uint8_t channel) {
    SockaddrRc address;
    // Clears the padding byte after the channel too, since the full size of the structure is
    // handed to connect.
    std::memset(&address, 0, sizeof(address));
    address.rc_family = kAfBluetooth;
    for (int i = 0; i < 6; ++i) {
        // The kernel wants the written order reversed: for "01:23:45:67:89:AB", b[0] gets
        // bytes[5], 0xAB, and b[5] gets bytes[0], 0x01.
        address.rc_bdaddr.b[i] = device.bytes[5 - i];
    }
    address.rc_channel = channel;
    return ::connect(static_cast<int>(socket), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace Quibs::Platform
