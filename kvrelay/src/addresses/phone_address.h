#pragma once

#include <vector>

#include "platform/net_adapters.h"

// Which of the computer's addresses a phone on the home network should be given.
//
// An adapter looks like a VPN's, or the network of virtual machines or containers, when its name
// starts as Linux names such adapters (tun, tap, wg, docker, br-, veth, virbr, vboxnet, vmnet, zt,
// tailscale, nordlynx, lxcbr, lxdbr, podman), or when its name, label or description holds a word
// Windows' adapters of that kind carry: VPN, Virtual, Hyper-V, VMware, WireGuard, Tailscale,
// ZeroTier (in any case), or TAP as a word of its own ("TAP-Windows Adapter V9"). A phone on the
// home network cannot reach such an address. Pure.
bool LooksVirtual(const Quibs::Platform::NetAdapter& adapter);

// The adapter whose address a phone should be given: the first usable one in the order of the
// computer's addresses line (UsableAdapters: up, the default route's first) that does not look
// virtual; null when there is none. The pointer is into adapters. Pure.
const Quibs::Platform::NetAdapter* PhoneAdapter(const std::vector<Quibs::Platform::NetAdapter>& adapters);

// The one address the relay gives a phone wherever it gives one (the web dashboard's line and QR
// code, the notice for a dashboard that does not connect, --check): PhoneAdapter's; where every
// usable adapter looks virtual, the first of them (better than none, and --check warns of it);
// empty when the computer has no usable address. Pure.
std::string PhoneAddress(const std::vector<Quibs::Platform::NetAdapter>& adapters);
