#pragma once

namespace Quibs::Testing {

// Moves the calling process into a network namespace of its own, with the loopback interface
// up, and a mount namespace in which /dev/shm is a fresh tmpfs. Everything the process starts
// afterwards inherits both, so fixed ports and shared-memory names (the relay's 35000 and
// "KVETS2_PLUGIN") meet nothing else on the machine: no other relay, no other test run.
//
// Must be called while the process has only one thread (in a test's SetUp, before it starts any
// thread). Returns false, with nothing changed, when the system does not allow it (not root);
// the caller then uses the machine's own network and /dev/shm. Failing to set up namespaces that
// were made adds a test failure and returns false.
bool IsolateNetworkAndSharedMemory();

}  // namespace Quibs::Testing
