/*
 * Checks how the local IPv4 address is chosen: the last listed adapter that uses DHCP and has both
 * an address and a gateway. Hand-made lists go through LocalIPAddressOf, for the choice and for
 * the lines it logs. LocalIPAddress then runs against the system: this machine's own listing, a
 * child process that may not open netlink sockets, and a network namespace of known shape. The log
 * checks depend on the capture being in place before the process logs its first line, which a
 * global test environment sees to.
 */
#include "network/local_address.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include <string>
#include <vector>

#include "network/network.h"
#include "support/debug_output_capture.h"
#include "support/network_namespace.h"
#include "text/narrow_text.h"

namespace Quibs::Network {
namespace {

using Platform::NetAdapter;

// Points the log at the capture file before any test of this program logs: the channel is chosen
// once per process, at its first line.
class CaptureFromTheStart : public ::testing::Environment {
public:
    void SetUp() override { Testing::DebugOutputCapture first; }
};
// The initializer runs before main and so before gtest starts any test, as adding an environment
// requires. The pointer is there only to give the call a place to run.
const ::testing::Environment* const captureEnvironment =
    ::testing::AddGlobalTestEnvironment(new CaptureFromTheStart);  // gtest owns it

NetAdapter Adapter(const char* name, const char* address, const char* gateway, bool dhcp) {
    NetAdapter adapter;
    adapter.name = name;
    // Derived from the name, so "eth0" gives "eth0 adapter", the text the log test expects.
    adapter.description = std::string(name) + " adapter";
    adapter.address = address;
    adapter.mask = "255.255.255.0";
    adapter.gateway = gateway;
    adapter.dhcp = dhcp;
    return adapter;
}

struct SelectionCase {
    const char* what;
    std::vector<NetAdapter> adapters;
    const char* expected;
};

TEST(LocalAddressTest, ChoosesTheLastDhcpAdapterWithAddressAndGateway) {
    const SelectionCase cases[] = {
        {"no adapters", {}, ""},
        {"only a static address", {Adapter("eth0", "192.168.1.20", "192.168.1.1", false)}, ""},
        {"one DHCP adapter", {Adapter("eth0", "192.168.1.20", "192.168.1.1", true)}, "192.168.1.20"},
        {"two qualify: the second wins",
         {Adapter("eth0", "192.168.1.20", "192.168.1.1", true), Adapter("wlan0", "10.0.0.7", "10.0.0.1", true)},
         "10.0.0.7"},
        {"a later adapter that does not qualify changes nothing",
         {Adapter("eth0", "192.168.1.20", "192.168.1.1", true), Adapter("eth1", "172.16.0.5", "172.16.0.1", false),
          Adapter("eth2", "0.0.0.0", "0.0.0.0", false)},
         "192.168.1.20"},
        {"no address although a gateway is set", {Adapter("eth0", "0.0.0.0", "192.168.1.1", true)}, ""},
        {"no gateway although an address is set", {Adapter("eth0", "192.168.1.20", "0.0.0.0", true)}, ""},
        {"static first, DHCP without gateway next, then a qualifying one",
         {Adapter("eth0", "192.168.1.20", "192.168.1.1", false), Adapter("eth1", "10.1.0.3", "0.0.0.0", true),
          Adapter("eth2", "10.2.0.4", "10.2.0.1", true)},
         "10.2.0.4"},
    };
    for (const SelectionCase& c : cases) {
        // Adds the text of the case to a failure message, since all cases share one EXPECT line.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NarrowText(LocalIPAddressOf(c.adapters)), c.expected);
    }
}

// The real listing: whatever this machine's network, the call gives what the selection gives
// over the same list, and that is empty or an IPv4 address.
TEST(LocalAddressTest, RealCallGivesAnAddressOrNothing) {
    const std::string address = NarrowText(LocalIPAddress());
    if (!address.empty()) {
        in_addr parsed;
        EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
    }
    // Lists the adapters a second time and applies the selection directly, so the test holds on
    // any machine without knowing its addresses.
    std::vector<NetAdapter> adapters;
    ASSERT_EQ(Platform::ListNetAdapters(&adapters), 0);
    EXPECT_EQ(NarrowText(LocalIPAddressOf(adapters)), address);
}

// The part of a log line after its time, file, line and thread tag: "QUIBS_INFO - message".
std::vector<std::string> Messages(const std::vector<std::string>& lines) {
    std::vector<std::string> messages;
    for (const std::string& line : lines) {
        // Every captured line must come from local_address.cpp; a line logged from elsewhere fails
        // here, with its text shown.
        EXPECT_NE(line.find(" local_address.cpp("), std::string::npos) << line;
        // Cuts after the first " : ", three characters long. The colon in "Adapter Name: eth0" has
        // no space before it and is not taken for the separator. A line without one is kept whole,
        // so the comparison shows it.
        const size_t separator = line.find(" : ");
        messages.push_back(separator == std::string::npos ? line : line.substr(separator + 3));
    }
    return messages;
}

TEST(LocalAddressTest, LogsEveryAdapterAndEveryQualifyingAddress) {
    const std::vector<NetAdapter> adapters = {
        Adapter("eth0", "192.168.1.20", "192.168.1.1", false),
        Adapter("wlan0", "10.0.0.7", "10.0.0.1", true),
        Adapter("eth2", "10.2.0.4", "10.2.0.1", true),
    };
    Testing::DebugOutputCapture capture;
    EXPECT_EQ(NarrowText(LocalIPAddressOf(adapters)), "10.2.0.4");
    // eth0 is static and logs no address. wlan0 logs its address although eth2 wins in the end:
    // the line is written for each adapter that qualifies, not just for the chosen one.
    const std::vector<std::string> expected = {
        "QUIBS_INFO - Adapter Name: eth0",         "QUIBS_INFO - Adapter Desc: eth0 adapter",
        "QUIBS_INFO - Adapter Name: wlan0",        "QUIBS_INFO - Adapter Desc: wlan0 adapter",
        "QUIBS_INFO - IP Address: 10.0.0.7",       "QUIBS_INFO - Adapter Name: eth2",
        "QUIBS_INFO - Adapter Desc: eth2 adapter", "QUIBS_INFO - IP Address: 10.2.0.4",
    };
    EXPECT_EQ(Messages(capture.Lines()), expected);
}

// Makes every later socket(AF_NETLINK, ...) of the calling process fail with EAFNOSUPPORT, so
// that the adapters cannot be listed. For a child process only.
bool RefuseNetlinkSockets() {
    // The two numbers of a jump count the instructions to skip when equal and when not, so adding
    // a line means recounting them. Another architecture is allowed at once; a call other than
    // socket skips 3 to the last line; a family other than AF_NETLINK skips 1 to the same line.
    // Only socket(AF_NETLINK, ...) reaches the error.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_socket, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_NETLINK, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAFNOSUPPORT),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter = {static_cast<unsigned short>(sizeof(program) / sizeof(program[0])), program};
    // The first call must succeed before the second: without special rights, a process may install
    // a filter only after giving up new privileges. An installed filter cannot be removed, which
    // is why this is left to a child.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0) == 0;
}

TEST(LocalAddressTest, FailedListingIsLoggedAndGivesNothing) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the system-call filter of this test is written for x86-64";
#endif
    // Opened before the fork, so that what the child logs ends up where the parent reads it.
    Testing::DebugOutputCapture capture;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!RefuseNetlinkSockets()) {
            // The exit code carries the result to the parent: 0 for no address, 1 for an address,
            // 2 for no filter. _exit leaves without running the exit handlers and static
            // destructors the child inherited from the test program.
            _exit(2);
        }
        _exit(NarrowText(LocalIPAddress()).empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) {
        GTEST_SKIP() << "system-call filters are not available here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a failed listing gave an address";
    const std::vector<std::string> expected = {"QUIBS_ERROR - GetAdaptersInfo call failed with " +
                                               std::to_string(EAFNOSUPPORT)};
    EXPECT_EQ(Messages(capture.Lines()), expected);
}

// The whole road on a network of known shape: one adapter with a leased address and a gateway,
// one with a static address and a gateway. The leased one is chosen.
TEST(LocalAddressTest, RealCallChoosesTheLeasedAddress) {
    // The static adapter a1 has the lower metric, 10 against 100, so the system would prefer its
    // route. Getting a0's address shows that the lease decides and not the metric.
    const char* script =
        "ip link add a0 type veth peer name a1 && "
        "ip link set a0 up && ip link set a1 up && "
        "ip addr add 10.9.0.5/24 dev a0 valid_lft 3600 preferred_lft 3600 && "
        "ip addr add 10.8.0.7/16 dev a1 && "
        "ip route add default via 10.9.0.1 dev a0 metric 100 && "
        "ip route add default via 10.8.0.1 dev a1 metric 10";
    // The lambda runs inside the namespace, after the script, and its text comes back as
    // run.output.
    const Testing::NamespaceRun run =
        Testing::RunInNetworkNamespace(script, [] { return NarrowText(LocalIPAddress()); });
    if (run.skipped) {
        GTEST_SKIP() << run.reason;
    }
    EXPECT_EQ(run.output, "10.9.0.5");
}

}  // namespace
}  // namespace Quibs::Network
