// The Bluetooth look-up against a Bluetooth daemon stand-in (python3-dbusmock's BlueZ template)
// on a message bus started by the test, and the Bluetooth transport's connect step.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network/bluetooth_lookup.h"
#include "network/client.h"
#include "network/client_observer.h"
#include "support/child_process.h"
#include "support/debug_output_capture.h"
#include "support/headless_app.h"
#include "support/temp_dir.h"

namespace Quibs::Network {
namespace {

using Testing::ChildProcess;
using Testing::DebugOutputCapture;
using Testing::HeadlessApp;
using Testing::TempDir;

constexpr int kWaitMs = 10000;
constexpr char kPython[] = "/usr/bin/python3";  // the system's, which has the dbusmock module

Platform::BluetoothAddress Address(std::initializer_list<uint8_t> bytes) {
    Platform::BluetoothAddress address;
    int i = 0;
    for (uint8_t byte : bytes) {
        address.bytes[i++] = byte;
    }
    return address;
}

bool operator==(const Platform::BluetoothAddress& a, const Platform::BluetoothAddress& b) {
    return std::equal(std::begin(a.bytes), std::end(a.bytes), std::begin(b.bytes));
}

// A message bus of the test's own, named by DBUS_SYSTEM_BUS_ADDRESS while the fixture lives, with
// a Bluetooth daemon stand-in on it that knows one adapter and the devices a test adds.
class BluetoothLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        address_ = "unix:path=" + dir_.Path("bus");
        bus_ = ChildProcess::Start("/usr/bin/dbus-daemon",
                                   {"--session", "--nofork", "--print-address", "--address=" + address_});
        ASSERT_NE(bus_, nullptr);
        ASSERT_TRUE(bus_->WaitForOutput("unix:path", kWaitMs)) << bus_->Err();
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
    void TearDown() override { unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }

    // Starts python3-dbusmock on the bus with args and waits until call answers on it.
    void StartDaemon(const std::vector<std::string>& args, const std::vector<std::string>& readyCall) {
        std::vector<std::string> all = {"DBUS_SYSTEM_BUS_ADDRESS=" + address_, kPython, "-m", "dbusmock"};
        all.insert(all.end(), args.begin(), args.end());
        daemon_ = ChildProcess::Start("/usr/bin/env", all);
        ASSERT_NE(daemon_, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!Call(readyCall)) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the daemon stand-in did not come up";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void StartBlueZ() {
        StartDaemon({"--system", "--template", "bluez5"},
                    {"org.bluez.Mock.AddAdapter", "string:hci0", "string:this-computer"});
    }

    // dbus-send to org.bluez's root object; true when it succeeded.
    bool Call(const std::vector<std::string>& methodAndArgs) {
        std::vector<std::string> args = {"--bus=" + address_, "--print-reply", "--dest=org.bluez", "/"};
        args.insert(args.end(), methodAndArgs.begin(), methodAndArgs.end());
        return ChildProcess::Run("/usr/bin/dbus-send", args, kWaitMs).exitCode == 0;
    }

    bool AddDevice(const std::string& address, const std::string& name) {
        return Call({"org.bluez.Mock.AddDevice", "string:hci0", "string:" + address, "string:" + name});
    }

    TempDir dir_;
    std::string address_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> daemon_;
};

TEST_F(BluetoothLookupTest, KnownDeviceIsFoundByNameInAnyLetterCase) {
    StartBlueZ();
    ASSERT_TRUE(AddDevice("11:22:33:44:55:66", "Kitchen Speaker"));
    ASSERT_TRUE(AddDevice("AA:BB:CC:DD:EE:0F", "Dash Tablet"));
    DebugOutputCapture log;
    Platform::BluetoothAddress found;
    ASSERT_TRUE(LookupBluetoothAddress(u"dASH tABLET", &found));
    EXPECT_TRUE(found == Address({0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0x0F}));
    // Unknown names, the adapter's own name and the empty name find nothing, without a log line.
    for (const char16_t* name : {u"Dash", u"this-computer", u""}) {
        EXPECT_FALSE(LookupBluetoothAddress(name, &found));
        EXPECT_TRUE(found == Platform::BluetoothAddress());
    }
    EXPECT_EQ(log.Text(), "");
}

TEST_F(BluetoothLookupTest, WrittenAddressIsConvertedWithoutALookup) {
    // No daemon on the bus: a look-up could not find anything.
    struct Case {
        const char16_t* text;
        bool converts;
        Platform::BluetoothAddress address;
    };
    const Case cases[] = {
        {u"01:23:45:67:89:ab", true, Address({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB})},
        {u"FF:00:FF:00:FF:00", true, Address({0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00})},
        {u"01:23:45:67:89:GG", false, {}},
        {u"0123:45:67:89:AB:", false, {}},
    };
    for (const Case& c : cases) {
        Platform::BluetoothAddress found = Address({9, 9, 9, 9, 9, 9});
        EXPECT_EQ(LookupBluetoothAddress(c.text, &found), c.converts);
        EXPECT_TRUE(found == c.address);
    }
}

TEST_F(BluetoothLookupTest, NameShapedLikeAnAddressIsNotLookedUp) {
    StartBlueZ();
    ASSERT_TRUE(AddDevice("11:22:33:44:55:66", "ab:cd:ef:gh:ij:kl"));
    Platform::BluetoothAddress found;
    EXPECT_FALSE(LookupBluetoothAddress(u"ab:cd:ef:gh:ij:kl", &found));
}

TEST_F(BluetoothLookupTest, NoBluetoothDaemonFindsNothingSilently) {
    DebugOutputCapture log;
    Platform::BluetoothAddress found;
    EXPECT_FALSE(LookupBluetoothAddress(u"Kitchen Speaker", &found));
    EXPECT_EQ(log.Text(), "");
}

TEST_F(BluetoothLookupTest, LookupThatFailsOnceStartedIsLogged) {
    // org.bluez is there but does not list objects.
    StartDaemon({"--system", "org.bluez", "/", "org.example.NotBlueZ"},
                {"org.freedesktop.DBus.Introspectable.Introspect"});
    DebugOutputCapture log;
    Platform::BluetoothAddress found;
    EXPECT_FALSE(LookupBluetoothAddress(u"Kitchen Speaker", &found));
    EXPECT_NE(log.Text().find("QUIBS_ERROR - =CRITICAL= | WSALookupServiceNext() failed with error code "),
              std::string::npos)
        << log.Text();
}

class Recorder : public Client::IObserver {
public:
    void OnStateChanged(Client* /*client*/, ConnectionState state) override { states.push_back(state); }
    void OnDataReceived(Client* /*client*/, const uint8_t* /*bytes*/, int /*count*/) override {}
    bool Reached(ConnectionState state) const { return !states.empty() && states.back() == state; }
    std::vector<ConnectionState> states;
};

TEST_F(BluetoothLookupTest, DeviceThatIsNotFoundEndsTheConnectAsFailed) {
    StartBlueZ();
    HeadlessApp app;
    Recorder recorder;
    Client client;
    client.AddObserver(&recorder);
    ASSERT_TRUE(client.Connect(Transport::Bluetooth, u"Nobody's Phone", 0));
    EXPECT_TRUE(app.PumpUntil([&] { return recorder.Reached(ConnectionState::Failed); }, kWaitMs));
}

// Where the kernel has no Bluetooth (no RFCOMM sockets, or no adapter to reach the device), the
// connect to a written address ends as Failed.
TEST(BluetoothConnectTest, RfcommConnectWithoutBluetoothFails) {
    HeadlessApp app;
    Recorder recorder;
    Client client;
    client.AddObserver(&recorder);
    ASSERT_TRUE(client.Connect(Transport::Bluetooth, u"01:02:03:04:05:06", 0, -1, 1));
    EXPECT_TRUE(app.PumpUntil([&] { return recorder.Reached(ConnectionState::Failed); }, kWaitMs));
}

}  // namespace
}  // namespace Quibs::Network
