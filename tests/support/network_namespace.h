#pragma once

#include <functional>
#include <string>

namespace Quibs::Testing {

// Runs body in a forked child that has a network namespace of its own, after building a network
// in it with script (shell commands, normally the ip tool), and returns the text body returned.
// The test's own network is never touched; everything made in the namespace goes with the child.
//
// skipped is set, with the reason, when the namespace or the network cannot be made here (no
// right to make namespaces, no ip tool); the caller should then skip. A child that fails in any
// other way adds a test failure. Call from the test's thread while no other threads run.
struct NamespaceRun {
    bool skipped = false;
    std::string reason;
    std::string output;
};

NamespaceRun RunInNetworkNamespace(const std::string& script, const std::function<std::string()>& body);

}  // namespace Quibs::Testing
