#include "core/installation_id.h"

#include <cstdint>
#include <random>

#include "core/storage_locations.h"
#include "io/file.h"
#include "platform/mutex.h"
#include "text/format.h"

namespace Quibs {

namespace {

constexpr uint32_t kIdBytes = 16;

// Guards installationId. Taken before the storage locations' own lock (WritePath), never after.
QUIBS_CONSTINIT_MUTEX Platform::Mutex idLock;
constinit WideString installationId QUIBS_GUARDED_BY(idLock);

void AppendHex(WideString& id, const uint8_t (&bytes)[kIdBytes]) {
    for (uint8_t byte : bytes) {
        id.Append(Format(u"%02x", byte));
    }
}

}  // namespace

WideString InstallationId() {
    Platform::MutexLock hold(&idLock);
    if (!installationId.IsEmpty()) {
        return installationId;
    }
    const WideString path = WritePath(u"fg34h256gw34h34hq.dat");

    uint8_t bytes[kIdBytes] = {};
    WideString id;
    {
        IO::File file;
        if (file.Open(path, IO::FileMode::Read)) {
            file.Read(bytes, kIdBytes);
            file.Close();
            if (bytes[kIdBytes - 1] != 0) {
                AppendHex(id, bytes);
            }
        }
    }

    if (id.IsEmpty()) {
        // The system's random source, not a generator seeded from the clock: copies started in
        // the same millisecond must not share an identifier.
        std::random_device random;
        std::uniform_int_distribution<int> byteValue(1, 255);
        for (uint8_t& byte : bytes) {
            byte = static_cast<uint8_t>(byteValue(random));
        }
        AppendHex(id, bytes);
        IO::File file;
        if (file.Open(path, IO::FileMode::Write)) {
            file.Write(bytes, kIdBytes);
            file.Close();
        }
    }

    installationId = id;
    return id;
}

}  // namespace Quibs
