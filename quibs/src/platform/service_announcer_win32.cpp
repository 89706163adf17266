#include "platform/service_announcer.h"

#include <windows.h>
#include <windns.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/host_name.h"
#include "platform/win32_text.h"

// The Windows form: the DNS client's own multicast DNS responder, through DnsServiceRegister and
// DnsServiceDeRegister (Windows 10 and later). They are looked up in dnsapi.dll when the service
// is announced, not linked: the program still starts on a Windows without them (and under a
// Wine whose dnsapi lacks them), and then says Unavailable. The system answers each request by
// calling back on a thread of its own; the responder publishes the computer's name as
// "HOST.local" itself.

namespace Quibs::Platform {

namespace {

// How long Withdraw waits in all for the system to answer a cancel and a withdrawal: a stop
// never waits longer for the DNS client, whatever it does.
constexpr int kStopWaitMs = 500;

// What DnsServiceRegister and DnsServiceDeRegister return when they took the request and will
// answer through the callback (the system's DNS_REQUEST_PENDING; MinGW's headers lack it).
constexpr DWORD kRequestPending = 9506;

using ConstructInstanceFunction = PDNS_SERVICE_INSTANCE(WINAPI*)(PCWSTR, PCWSTR, PIP4_ADDRESS, PIP6_ADDRESS, WORD, WORD,
                                                                 WORD, DWORD, PCWSTR*, PCWSTR*);
using FreeInstanceFunction = VOID(WINAPI*)(PDNS_SERVICE_INSTANCE);
using RegisterFunction = DWORD(WINAPI*)(PDNS_SERVICE_REGISTER_REQUEST, PDNS_SERVICE_CANCEL);
using CancelFunction = DWORD(WINAPI*)(PDNS_SERVICE_CANCEL);

template <typename Function>
Function Find(HMODULE dll, const char* name) {
    // GetProcAddress gives every function as a FARPROC; the cast back is Windows' own idiom.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// A DNS-SD instance label: dots and backslashes inside it are escaped with a backslash.
std::wstring EscapedLabel(const std::wstring& label) {
    std::wstring escaped;
    for (wchar_t c : label) {
        if (c == L'.' || c == L'\\') {
            escaped += L'\\';
        }
        escaped += c;
    }
    return escaped;
}

}  // namespace

struct ServiceAnnouncer::Impl {
    explicit Impl(ServiceAnnouncer* owner_) : owner(owner_) {}

    static VOID WINAPI OnAnswer(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE instance);

    // Waits until giveUp at most for the system's answer to the request in flight; false when
    // none came.
    bool WaitForAnswer(std::chrono::steady_clock::time_point giveUp) QUIBS_EXCLUDES(mutex);

    // Lock order: mutex, then the owner's (answers are reported to the owner with mutex held).
    Mutex mutex;       // guards owner, pending, withdrawing and announced
    CondVar answered;  // signalled when pending clears; used with mutex
    // Null once Withdraw has given up waiting for the system: a late answer then tells no one.
    ServiceAnnouncer* owner QUIBS_GUARDED_BY(mutex);
    bool pending QUIBS_GUARDED_BY(mutex) = false;      // a request awaits the system's answer
    bool withdrawing QUIBS_GUARDED_BY(mutex) = false;  // answers are no longer reported
    bool announced QUIBS_GUARDED_BY(mutex) = false;    // the system confirmed the registration

    // Below: the owner's thread only (the system reads the request and instance while pending).
    bool asked = false;
    bool registered = false;  // DnsServiceRegister took the request
    HMODULE dll = nullptr;
    FreeInstanceFunction freeInstance = nullptr;
    RegisterFunction deregister = nullptr;
    CancelFunction cancelRegistration = nullptr;
    std::string name;
    std::string hostName;  // "HOST.local"
    PDNS_SERVICE_INSTANCE instance = nullptr;
    DNS_SERVICE_REGISTER_REQUEST request{};
    DNS_SERVICE_CANCEL cancel{};
};

VOID WINAPI ServiceAnnouncer::Impl::OnAnswer(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE instance) {
    Impl* impl = static_cast<Impl*>(context);
    if (instance != nullptr) {
        impl->freeInstance(instance);  // the system's copy belongs to the callee
    }
    {
        MutexLock hold(&impl->mutex);
        if (!impl->withdrawing) {
            impl->announced = status == ERROR_SUCCESS;
        }
        // Reported with the lock held, so that Withdraw cannot end the owner meanwhile.
        if (impl->owner != nullptr && !impl->withdrawing) {
            Status report;
            report.name = impl->name;
            if (status == ERROR_SUCCESS) {
                report.state = State::Announced;
                report.hostName = impl->hostName;
            } else {
                report.state = State::Failed;
                report.reason = "DnsServiceRegister failed: " + SystemErrorText(status);
            }
            impl->owner->Report(report);
        }
        impl->pending = false;
    }
    impl->answered.SignalAll();
}

bool ServiceAnnouncer::Impl::WaitForAnswer(std::chrono::steady_clock::time_point giveUp) {
    MutexLock hold(&mutex);
    while (pending) {
        if (!answered.WaitUntil(&mutex, giveUp)) break;
    }
    return !pending;
}

ServiceAnnouncer::ServiceAnnouncer(Listener listener)
    : listener_(std::move(listener)), impl_(std::make_unique<Impl>(this)) {}

ServiceAnnouncer::~ServiceAnnouncer() { Withdraw(); }

ServiceAnnouncer::Status ServiceAnnouncer::Announce(const std::string& name, const std::string& type, uint16_t port,
                                                    const std::vector<std::string>& txt) {
    if (impl_ == nullptr || impl_->asked) {
        return Current();
    }
    Impl& impl = *impl_;
    impl.asked = true;
    impl.name = name;
    Status status;
    status.name = name;

    impl.dll = LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const auto construct =
        impl.dll != nullptr ? Find<ConstructInstanceFunction>(impl.dll, "DnsServiceConstructInstance") : nullptr;
    const auto registerService = impl.dll != nullptr ? Find<RegisterFunction>(impl.dll, "DnsServiceRegister") : nullptr;
    if (impl.dll != nullptr) {
        impl.freeInstance = Find<FreeInstanceFunction>(impl.dll, "DnsServiceFreeInstance");
        impl.deregister = Find<RegisterFunction>(impl.dll, "DnsServiceDeRegister");
        impl.cancelRegistration = Find<CancelFunction>(impl.dll, "DnsServiceRegisterCancel");
    }
    if (construct == nullptr || registerService == nullptr || impl.freeInstance == nullptr ||
        impl.deregister == nullptr) {
        status.state = State::Unavailable;
        status.reason = "this Windows has no DnsServiceRegister (Windows 10 or later announces services)";
        Report(status);
        return status;
    }

    const std::string host = HostName();
    if (host.empty()) {
        status.state = State::Unavailable;
        status.reason = "the computer's name is not known";
        Report(status);
        return status;
    }
    impl.hostName = host + ".local";
    const std::wstring instanceName = EscapedLabel(WideFromUtf8(name)) + L"." + WideFromUtf8(type) + L".local";
    const std::wstring hostName = WideFromUtf8(impl.hostName);
    std::vector<std::wstring> keys;
    std::vector<std::wstring> values;
    for (const std::string& entry : txt) {
        const size_t equals = entry.find('=');
        keys.push_back(WideFromUtf8(entry.substr(0, equals)));
        values.push_back(equals == std::string::npos ? std::wstring() : WideFromUtf8(entry.substr(equals + 1)));
    }
    std::vector<PCWSTR> keyTexts;
    std::vector<PCWSTR> valueTexts;
    for (size_t i = 0; i < keys.size(); ++i) {
        keyTexts.push_back(keys[i].c_str());
        valueTexts.push_back(values[i].c_str());
    }
    impl.instance = construct(instanceName.c_str(), hostName.c_str(), nullptr, nullptr, port, 0, 0,
                              static_cast<DWORD>(keyTexts.size()), keyTexts.data(), valueTexts.data());
    if (impl.instance == nullptr) {
        status.state = State::Failed;
        status.reason = "DnsServiceConstructInstance failed";
        Report(status);
        return status;
    }
    impl.request.Version = DNS_QUERY_REQUEST_VERSION1;
    impl.request.InterfaceIndex = 0;  // every interface
    impl.request.pServiceInstance = impl.instance;
    impl.request.pRegisterCompletionCallback = Impl::OnAnswer;
    impl.request.pQueryContext = &impl;
    impl.request.hCredentials = nullptr;
    impl.request.unicastEnabled = FALSE;

    status.state = State::Registering;
    Report(status);
    {
        MutexLock hold(&impl.mutex);
        impl.pending = true;
    }
    const DWORD result = registerService(&impl.request, &impl.cancel);
    if (result != kRequestPending) {
        {
            MutexLock hold(&impl.mutex);
            impl.pending = false;
        }
        status.state = State::Failed;
        status.reason = "DnsServiceRegister failed: " + SystemErrorText(result);
        Report(status);
        return status;
    }
    impl.registered = true;
    return status;  // as handed over; the answer may have come already
}

void ServiceAnnouncer::Withdraw() {
    if (impl_ == nullptr) {
        return;
    }
    Impl& impl = *impl_;
    const auto started = std::chrono::steady_clock::now();
    const auto giveUp = started + std::chrono::milliseconds(kStopWaitMs);
    bool answered = true;
    if (impl.registered) {
        bool pending = false;
        {
            MutexLock hold(&impl.mutex);
            impl.withdrawing = true;
            pending = impl.pending;
        }
        // A registration still in flight is cancelled first; the system answers it all the same.
        if (pending && impl.cancelRegistration != nullptr) {
            impl.cancelRegistration(&impl.cancel);
        }
        answered = !pending || impl.WaitForAnswer(giveUp);
        bool announced = false;
        {
            MutexLock hold(&impl.mutex);
            announced = impl.announced;
        }
        if (answered && announced) {
            {
                MutexLock hold(&impl.mutex);
                impl.pending = true;
            }
            if (impl.deregister(&impl.request, nullptr) == kRequestPending) {
                answered = impl.WaitForAnswer(giveUp);
            } else {
                MutexLock hold(&impl.mutex);
                impl.pending = false;
            }
        }
        impl.registered = false;
    }
    if (!answered) {
        // The system still holds the request and may yet call back with it: the callback's
        // context stays, told that no one listens any more. Its memory is the process's until
        // it ends.
        {
            MutexLock hold(&impl.mutex);
            impl.owner = nullptr;
        }
        [[maybe_unused]] Impl* const abandoned = impl_.release();
    } else {
        if (impl.instance != nullptr) {
            impl.freeInstance(impl.instance);
            impl.instance = nullptr;
        }
        if (impl.dll != nullptr) {
            FreeLibrary(impl.dll);
            impl.dll = nullptr;
        }
    }
    Status idle = Current();
    idle.state = State::Idle;
    idle.hostName.clear();
    idle.reason.clear();
    if (!answered) {
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        char seconds[32];
        std::snprintf(seconds, sizeof(seconds), "%.1f", static_cast<double>(waited.count()) / 1000.0);
        Status unanswered = idle;
        unanswered.state = State::Unavailable;
        unanswered.reason = std::string("no answer from the DNS Client service within ") + seconds + " s";
        Report(unanswered);
    }
    Report(idle, false);
}

}  // namespace Quibs::Platform
