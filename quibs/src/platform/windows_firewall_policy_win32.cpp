/*
 * Copies the firewall's settings, its rules and the connected networks out of COM into a
 * WindowsFirewallPolicy. ReadWindowsFirewallPolicy sets up COM on the calling thread, then runs
 * ReadPolicy, which goes on to ReadRules once the profiles are read, and ReadNetworks, which runs
 * whether or not the policy could be read. Each reader fills the same struct and raises its own
 * flag last; on a failure it writes its error text and returns, so a list can hold entries read
 * before the failure while its flag is still false.
 */
#include "platform/windows_firewall_policy.h"

#include <windows.h>
#include <oleauto.h>
#include <netfw.h>
#include <netlistmgr.h>

#include <cstdio>
#include <string>

#include "platform/win32_text.h"

// The Windows form: COM automation's policy object and network list, each value copied out.

namespace Quibs::Platform {

namespace {

// More rules than any Windows installation holds: the enumeration is bounded all the same.
constexpr ULONG kRuleLimit = 100000;
// Bounds the network loop in the same way, so that an enumerator that never reports its end cannot
// hold the caller.
constexpr ULONG kNetworkLimit = 1000;

std::string Failure(const char* call, HRESULT result) {
    char code[16];
    // HRESULT is signed; the cast matches %lX, and a failure prints as eight digits, such as
    // 0x80004001. That is ten characters and a zero, within the 16.
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return std::string(call) + " answered " + code;
}

// A COM interface pointer, released when it goes out of scope.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    // A copy would hold the same pointer without a reference of its own, and the interface would
    // be released twice.
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;

    void Reset() {
        if (pointer_ != nullptr) pointer_->Release();
        pointer_ = nullptr;
    }
    T** Out() {
        // A COM getter overwrites the pointer without releasing it, so a reference still held has
        // to go first.
        Reset();
        return &pointer_;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    T* operator->() const { return pointer_; }
    T* Get() const { return pointer_; }

private:
    T* pointer_ = nullptr;
};

// A BSTR, freed when it goes out of scope.
class BstrText {
public:
    BstrText() = default;
    ~BstrText() { SysFreeString(text_); }
    BstrText(const BstrText&) = delete;
    BstrText& operator=(const BstrText&) = delete;

    BSTR* Out() {
        SysFreeString(text_);
        // Cleared so that a getter that fails without storing anything leaves null, not a freed
        // string for the destructor to free again.
        text_ = nullptr;
        return &text_;
    }
    // A null BSTR stands for the empty string. The length comes from the BSTR itself, not from a
    // search for a zero.
    std::string Utf8() const { return text_ == nullptr ? std::string() : Utf8FromWide(text_, SysStringLen(text_)); }

private:
    BSTR text_ = nullptr;
};

// Rules may name their program with environment variables ("%ProgramFiles%\...").
std::string Expanded(const std::string& text) {
    if (text.find('%') == std::string::npos) return text;
    const std::wstring wide = WideFromUtf8(text);
    // With no buffer the call returns the size needed, terminating zero included. If ProgramFiles
    // is C:\Program Files, "%ProgramFiles%\a.exe" needs 22 characters and the zero, so 23.
    const DWORD size = ExpandEnvironmentStringsW(wide.c_str(), nullptr, 0);
    if (size == 0) return text;
    std::wstring expanded(size, L'\0');
    const DWORD written = ExpandEnvironmentStringsW(wide.c_str(), expanded.data(), size);
    // The environment can change between the two calls; a result larger than the buffer means it
    // was not filled, and the unexpanded text is kept.
    if (written == 0 || written > size) return text;
    return Utf8FromWide(expanded.c_str(), written - 1);
}

// Calls the getters in turn and stops at the first that fails, naming it in *error. *out is
// written only after all have succeeded, so it never holds half a rule.
bool ReadRule(INetFwRule* rule, WindowsFirewallPolicy::Rule* out, std::string* error) {
    BstrText name, ports, program, service;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_OUT;
    NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
    LONG protocol = 0, profiles = 0;
    HRESULT result = S_OK;
    if (FAILED(result = rule->get_Name(name.Out()))) {
        *error = Failure("INetFwRule Name", result);
    } else if (FAILED(result = rule->get_Enabled(&enabled))) {
        *error = Failure("INetFwRule Enabled", result);
    } else if (FAILED(result = rule->get_Direction(&direction))) {
        *error = Failure("INetFwRule Direction", result);
    } else if (FAILED(result = rule->get_Action(&action))) {
        *error = Failure("INetFwRule Action", result);
    } else if (FAILED(result = rule->get_Protocol(&protocol))) {
        *error = Failure("INetFwRule Protocol", result);
    } else if (FAILED(result = rule->get_LocalPorts(ports.Out()))) {
        *error = Failure("INetFwRule LocalPorts", result);
    } else if (FAILED(result = rule->get_ApplicationName(program.Out()))) {
        *error = Failure("INetFwRule ApplicationName", result);
    } else if (FAILED(result = rule->get_ServiceName(service.Out()))) {
        *error = Failure("INetFwRule ServiceName", result);
    } else if (FAILED(result = rule->get_Profiles(&profiles))) {
        *error = Failure("INetFwRule Profiles", result);
    }
    if (FAILED(result)) return false;
    out->name = name.Utf8();
    // Compared with VARIANT_FALSE because COM's true is -1, not 1.
    out->enabled = enabled != VARIANT_FALSE;
    out->inbound = direction == NET_FW_RULE_DIR_IN;
    out->allow = action == NET_FW_ACTION_ALLOW;
    out->protocol = protocol;
    out->localPorts = ports.Utf8();
    // A rule without a program gives a null or empty BSTR, which stays empty here and so means any
    // program.
    out->program = Expanded(program.Utf8());
    out->service = service.Utf8();
    out->profiles = profiles;
    return true;
}

// Walks the rule collection one item at a time. One unreadable rule ends the walk with rulesRead
// false, so a partial list is not taken for the whole.
void ReadRules(INetFwPolicy2* firewall, WindowsFirewallPolicy* policy) {
    ComPtr<INetFwRules> rules;
    ComPtr<IUnknown> enumerator;
    ComPtr<IEnumVARIANT> items;
    HRESULT result = firewall->get_Rules(rules.Out());
    if (FAILED(result) || rules.Get() == nullptr) {
        policy->rulesError = Failure("INetFwPolicy2 Rules", result);
        return;
    }
    result = rules->get__NewEnum(enumerator.Out());
    if (FAILED(result) || enumerator.Get() == nullptr) {
        policy->rulesError = Failure("INetFwRules _NewEnum", result);
        return;
    }
    result = enumerator->QueryInterface(IID_IEnumVARIANT, items.OutVoid());
    if (FAILED(result) || items.Get() == nullptr) {
        policy->rulesError = Failure("IEnumVARIANT of the rules", result);
        return;
    }
    for (ULONG count = 0; count < kRuleLimit; ++count) {
        VARIANT item;
        VariantInit(&item);
        ULONG fetched = 0;
        result = items->Next(1, &item, &fetched);
        if (FAILED(result)) {
            policy->rulesError = Failure("IEnumVARIANT Next of the rules", result);
            return;
        }
        // Next answers S_FALSE, a success code, when no item is left: this is the normal end, not
        // an error.
        if (result != S_OK || fetched == 0) break;
        ComPtr<INetFwRule> rule;
        if (item.vt == VT_DISPATCH && item.pdispVal != nullptr) {
            // The result needs no check: on failure rule stays null, which is tested below.
            item.pdispVal->QueryInterface(__uuidof(INetFwRule), rule.OutVoid());
        }
        // Drops the variant's reference before any return below; rule holds its own from
        // QueryInterface.
        VariantClear(&item);
        if (rule.Get() == nullptr) {
            policy->rulesError = "a rule that is not an INetFwRule";
            return;
        }
        WindowsFirewallPolicy::Rule read;
        if (!ReadRule(rule.Get(), &read, &policy->rulesError)) return;
        policy->rules.push_back(std::move(read));
    }
    policy->rulesRead = true;
}

void ReadPolicy(WindowsFirewallPolicy* policy) {
    ComPtr<INetFwPolicy2> firewall;
    HRESULT result = CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwPolicy2),
                                      firewall.OutVoid());
    if (FAILED(result) || firewall.Get() == nullptr) {
        policy->policyError = Failure("creating INetFwPolicy2", result);
        return;
    }
    LONG current = 0;
    if (FAILED(result = firewall->get_CurrentProfileTypes(&current))) {
        policy->policyError = Failure("INetFwPolicy2 CurrentProfileTypes", result);
        return;
    }
    for (NET_FW_PROFILE_TYPE2 type : {NET_FW_PROFILE2_DOMAIN, NET_FW_PROFILE2_PRIVATE, NET_FW_PROFILE2_PUBLIC}) {
        VARIANT_BOOL enabled = VARIANT_FALSE, blockAll = VARIANT_FALSE;
        NET_FW_ACTION inbound = NET_FW_ACTION_BLOCK;
        if (FAILED(result = firewall->get_FirewallEnabled(type, &enabled))) {
            policy->policyError = Failure("INetFwPolicy2 FirewallEnabled", result);
            return;
        }
        if (FAILED(result = firewall->get_BlockAllInboundTraffic(type, &blockAll))) {
            policy->policyError = Failure("INetFwPolicy2 BlockAllInboundTraffic", result);
            return;
        }
        if (FAILED(result = firewall->get_DefaultInboundAction(type, &inbound))) {
            policy->policyError = Failure("INetFwPolicy2 DefaultInboundAction", result);
            return;
        }
        // The values follow the member order of Profile, so reordering its fields would silently
        // swap these flags.
        policy->profiles.push_back({static_cast<int32_t>(type), enabled != VARIANT_FALSE, blockAll != VARIANT_FALSE,
                                    inbound == NET_FW_ACTION_ALLOW});
    }
    policy->currentProfiles = current;
    // Set before the rules are read, so a failure there leaves the profiles valid. If an earlier
    // step failed, rulesRead is false with rulesError empty, and policyError holds the reason.
    policy->policyRead = true;
    ReadRules(firewall.Get(), policy);
}

void ReadNetworks(WindowsFirewallPolicy* policy) {
    ComPtr<INetworkListManager> manager;
    ComPtr<IEnumNetworks> networks;
    HRESULT result = CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, __uuidof(INetworkListManager),
                                      manager.OutVoid());
    if (FAILED(result) || manager.Get() == nullptr) {
        policy->networksError = Failure("creating INetworkListManager", result);
        return;
    }
    result = manager->GetNetworks(NLM_ENUM_NETWORK_CONNECTED, networks.Out());
    if (FAILED(result) || networks.Get() == nullptr) {
        policy->networksError = Failure("INetworkListManager GetNetworks", result);
        return;
    }
    for (ULONG count = 0; count < kNetworkLimit; ++count) {
        ComPtr<INetwork> network;
        ULONG fetched = 0;
        result = networks->Next(1, network.Out(), &fetched);
        if (FAILED(result)) {
            policy->networksError = Failure("IEnumNetworks Next", result);
            return;
        }
        if (result != S_OK || fetched == 0 || network.Get() == nullptr) break;
        BstrText name;
        NLM_NETWORK_CATEGORY category = NLM_NETWORK_CATEGORY_PUBLIC;
        if (FAILED(result = network->GetName(name.Out()))) {
            policy->networksError = Failure("INetwork GetName", result);
            return;
        }
        if (FAILED(result = network->GetCategory(&category))) {
            policy->networksError = Failure("INetwork GetCategory", result);
            return;
        }
        // The cast relies on Category having the same numbers as NLM_NETWORK_CATEGORY: 0 public, 1
        // private, 2 domain.
        policy->networks.push_back({name.Utf8(), static_cast<WindowsFirewallPolicy::Category>(category)});
    }
    policy->networksRead = true;
}

}  // namespace

WindowsFirewallPolicy ReadWindowsFirewallPolicy() {
    WindowsFirewallPolicy policy;
    const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // RPC_E_CHANGED_MODE means the thread already runs COM in another threading mode, which serves
    // for these calls too.
    if (FAILED(initialised) && initialised != RPC_E_CHANGED_MODE) {
        policy.policyError = Failure("CoInitializeEx", initialised);
        policy.networksError = policy.policyError;
    } else {
        ReadPolicy(&policy);
        ReadNetworks(&policy);
    }
    // Each successful CoInitializeEx, S_FALSE included, needs one CoUninitialize;
    // RPC_E_CHANGED_MODE took no count and must not be balanced. The readers' interface pointers
    // are local to them and so already released, as they must be before COM closes.
    if (SUCCEEDED(initialised)) CoUninitialize();
    return policy;
}

}  // namespace Quibs::Platform
