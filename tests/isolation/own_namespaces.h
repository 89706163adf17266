#pragma once

#include <string>

namespace Quibs::Testing {

// What EnterOwnNamespaces did.
enum class OwnNamespaces {
    Entered,     // the process is in namespaces of its own
    NotAllowed,  // the system does not allow it (not root): nothing changed
    Broken,      // the namespaces were made but could not be set up (half-isolated)
};

// Moves the calling process into a network namespace of its own, with the loopback interface
// up, and a mount namespace in which /dev/shm is a fresh tmpfs. Everything the process starts
// afterwards inherits both, so fixed ports and shared-memory names (the relay's 35000 and
// "KVETS2_PLUGIN") meet nothing else on the machine: no other relay, no other test or load run.
// For the tests (support/process_isolation.h) and the relay's load tool (bench/relay_load.cpp);
// no test framework in it.
//
// Must be called while the process has only one thread. Broken sets *failure to what could not be
// done, with the system's words.
OwnNamespaces EnterOwnNamespaces(std::string* failure);

}  // namespace Quibs::Testing
