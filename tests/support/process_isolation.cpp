/*
 * Maps the outcomes of EnterOwnNamespaces to a bool: NotAllowed and Broken both give false, but
 * only Broken puts its failure text into the test.
 */
#include "support/process_isolation.h"

#include <gtest/gtest.h>

#include <string>

#include "isolation/own_namespaces.h"

namespace Quibs::Testing {

bool IsolateNetworkAndSharedMemory() {
    std::string failure;
    switch (EnterOwnNamespaces(&failure)) {
        case OwnNamespaces::Entered:
            return true;
        case OwnNamespaces::NotAllowed:
            return false;
        case OwnNamespaces::Broken:
            break;
    }
    ADD_FAILURE() << failure;
    return false;
}

}  // namespace Quibs::Testing
