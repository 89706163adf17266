#include "platform/service_announcer.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/host_name.h"

// The Windows form. Where the system has DnsServiceRegister (Windows 10 and later) the service
// is announced and the computer's name comes back as "HOST.local"; where it has not (an older
// Windows, or a Wine whose dnsapi lacks it) nothing is announced and the reason says why. Which
// of the two applies is read from dnsapi.dll here, so the case checks the right one.

namespace Quibs::Platform {
namespace {

bool SystemHasServiceRegistration() {
    HMODULE dll = LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dll == nullptr) {
        return false;
    }
    const bool found =
        GetProcAddress(dll, "DnsServiceRegister") != nullptr && GetProcAddress(dll, "DnsServiceDeRegister") != nullptr;
    FreeLibrary(dll);
    return found;
}

TEST(ServiceAnnouncerWin32Test, AnnouncesWhereTheSystemCanAndOtherwiseSaysWhy) {
    std::mutex mutex;  // guards heard
    std::vector<ServiceAnnouncer::State> heard;
    {
        ServiceAnnouncer announcer([&](const ServiceAnnouncer::Status& status) {
            std::lock_guard<std::mutex> hold(mutex);
            heard.push_back(status.state);
        });
        const ServiceAnnouncer::Status asked =
            announcer.Announce("kvrelay test", "_http._tcp", 35123, {"path=/", "note=two words"});
        EXPECT_EQ(asked.name, "kvrelay test");
        const ServiceAnnouncer::Status settled = announcer.WaitForHostName(30000);
        if (SystemHasServiceRegistration()) {
            EXPECT_NE(settled.state, ServiceAnnouncer::State::Unavailable) << settled.reason;
            if (settled.state == ServiceAnnouncer::State::Announced) {
                EXPECT_EQ(settled.hostName, HostName() + ".local");
            } else {
                EXPECT_EQ(settled.state, ServiceAnnouncer::State::Failed);
                EXPECT_NE(settled.reason.find("DnsServiceRegister failed"), std::string::npos) << settled.reason;
                EXPECT_EQ(settled.hostName, "");
            }
        } else {
            // Told at once: nothing is waited for.
            EXPECT_EQ(asked.state, ServiceAnnouncer::State::Unavailable);
            EXPECT_EQ(settled.state, ServiceAnnouncer::State::Unavailable);
            EXPECT_EQ(settled.reason,
                      "this Windows has no DnsServiceRegister (Windows 10 or later announces services)");
            EXPECT_EQ(settled.hostName, "");
        }
        // A second request changes nothing.
        EXPECT_EQ(announcer.Announce("other", "_http._tcp", 1, {}).name, "kvrelay test");
        announcer.Withdraw();
        EXPECT_EQ(announcer.Current().state, ServiceAnnouncer::State::Idle);
        announcer.Withdraw();
    }
    std::lock_guard<std::mutex> hold(mutex);
    ASSERT_FALSE(heard.empty());
    EXPECT_NE(heard.back(), ServiceAnnouncer::State::Idle) << "withdrawing is not reported";
}

}  // namespace
}  // namespace Quibs::Platform
