// Bluetooth's connect step: the device's address from the known devices, then a connect to the
// engine's RFCOMM channel within the client's budget. Its reads and writes are the stream's.

#include "core/timing.h"
#include "network/bluetooth_lookup.h"
#include "network/client_worker_thread.h"
#include "platform/bluetooth.h"

namespace Quibs::Network {

namespace {

// RFCOMM channel of the engine's Bluetooth service.
constexpr uint8_t kBluetoothChannel = 1;

}  // namespace

bool Client::WorkerThread::ConnectBluetooth(const WideString& host) {
    ChangeState(ConnectionState::Connecting);
    const int budget = ConnectBudgetSeconds();
    SleepMilliseconds(1);
    Platform::BluetoothAddress device;
    if (!LookupBluetoothAddress(host, &device)) {
        return SettleConnect(false);
    }
    const bool started = Platform::ConnectBluetooth(socket_.load(), device, kBluetoothChannel);
    const int error = Platform::LastSocketError();
    return SettleConnect(FinishConnect(Transport::Bluetooth, started, error, budget));
}

}  // namespace Quibs::Network
