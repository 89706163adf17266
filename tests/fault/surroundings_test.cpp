// The built relay in hostile surroundings: limits on its threads and descriptors, a standard
// output whose reader goes away, standard streams closed at start, things that are not a
// shared-memory object under the block's name, a dashboard that vanishes from the network, and
// the requests to end (SIGTERM, Ctrl+C, the console closing). Each case starts the real program
// the way its surroundings would (limits, user, streams set in the child before exec), in a
// network and a /dev/shm of its own, and every wait is bounded. Without the right to make those
// namespaces the cases are skipped.
//
// Cases that need the relay to be an ordinary user (a limit on threads binds only ordinary users,
// and only they are kept out of an unreadable object) run it under a user id of its own, derived
// from the test's process id, which no other process on the machine uses.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/changing_block_writer.h"
#include "support/dashboard.h"
#include "support/loopback_peer.h"
#include "support/occurrences.h"
#include "support/process_isolation.h"
#include "support/process_status.h"
#include "support/relay_process.h"
#include "support/shared_memory_block.h"
#include "support/telemetry_record_builder.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "telemetry/telemetry_record.h"

namespace {

using Clock = std::chrono::steady_clock;
using Quibs::Testing::BlockWriter;
using Quibs::Testing::Dashboard;
using Quibs::Testing::LoopbackPeer;
using Quibs::Testing::Occurrences;
using Quibs::Testing::ProcessStatus;
using Quibs::Testing::SharedMemoryBlock;
using Quibs::Testing::TelemetryRecordBuilder;
using Quibs::Testing::WaitUntil;
using std::chrono::milliseconds;

constexpr const char* kBlockName = TelemetryRecord::BlockName;
// Where the system keeps the block's shared-memory object: the name under /dev/shm.
const std::string kBlockPathText = std::string("/dev/shm/") + kBlockName;
const char* const kBlockPath = kBlockPathText.c_str();
const std::string kBanner = "KV RELAY on IP";
const std::string kConnectedLine = "Client connected                      \n";
const std::string kDisconnectedLine = "Client disconnected                   \n";
const std::string kClosingLines = "Closing connection                  \nExiting\n";
const std::string kShowCursor = "\x1b[?25h";

// How often a wait looks again: the relay's files and the dashboards' sockets need no more.
constexpr milliseconds kPoll(20);

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The processor time (user and system) the process has used so far, in milliseconds; -1 when it
// cannot be read.
int64_t ProcessorMs(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');  // the command name may hold blanks
    if (end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    int64_t user = -1, system = -1;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) user = std::stoll(field);
        if (index == 15) system = std::stoll(field);
    }
    if (user < 0 || system < 0) return -1;
    return (user + system) * 1000 / ::sysconf(_SC_CLK_TCK);
}

// How a case starts the relay.
struct Launch {
    enum class Streams {
        File,    // standard output and error to a file the test reads; input /dev/null
        Pipe,    // standard output to a pipe the test reads and may close; error to the file
        Closed,  // all three closed
    };
    Streams streams = Streams::File;
    bool ownUser = false;    // run as a user id of its own instead of the test's (root)
    rlim_t threads = 0;      // RLIMIT_NPROC, when not 0 (binds only an ordinary user)
    rlim_t descriptors = 0;  // RLIMIT_NOFILE, when not 0
};

// The built relay, copied into a temporary folder of its own (it keeps its files next to itself)
// and started there as launch says, with its log in the folder. The destructor ends it (SIGKILL)
// and reaps it when the case did not.
class Relay {
public:
    explicit Relay(const Launch& launch) : launch_(launch) {
        const std::string binary = dir_.Path("kvrelay");
        std::error_code error;
        std::filesystem::copy_file(std::string(KVRELAY_BINARY_DIR) + "/kvrelay/kvrelay", binary, error);
        if (error) {
            ADD_FAILURE() << "cannot copy the relay: " << error.message();
            return;
        }
        // The relay's own user writes its files and its log here.
        ::chmod(dir_.Path().c_str(), 0777);
        std::ofstream(dir_.Path("relay.out")).flush();
        ::chmod(dir_.Path("relay.out").c_str(), 0666);
        std::ofstream(dir_.Path("relay.log")).flush();
        ::chmod(dir_.Path("relay.log").c_str(), 0666);

        // Everything the child needs is made before the fork: after it, only calls that are safe
        // in a child of a process with threads.
        const std::string logSetting = "QUIBS_DEBUG_OUTPUT=file:" + dir_.Path("relay.log");
        const std::string outPath = dir_.Path("relay.out");
        std::vector<char*> argv{const_cast<char*>(binary.c_str()), nullptr};
        std::vector<std::string> settings{logSetting, "TERM=dumb"};
        // Sanitizer builds: the relay reports as the test was told to.
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) settings.push_back(std::string(name) + "=" + value);
        }
        std::vector<char*> envp;
        for (std::string& setting : settings) envp.push_back(setting.data());
        envp.push_back(nullptr);
        const uid_t user = OwnUser();
        int pipeEnds[2] = {-1, -1};
        if (launch.streams == Launch::Streams::Pipe && ::pipe2(pipeEnds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        pid_ = ::fork();
        if (pid_ < 0) {
            ADD_FAILURE() << "fork: " << std::strerror(errno);
            return;
        }
        if (pid_ == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int signo : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::signal(signo, SIG_DFL);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_APPEND);
            const int nothing = ::open("/dev/null", O_RDONLY);
            if (out < 0 || nothing < 0) ::_exit(126);
            switch (launch.streams) {
                case Launch::Streams::File:
                    ::dup2(nothing, STDIN_FILENO);
                    ::dup2(out, STDOUT_FILENO);
                    ::dup2(out, STDERR_FILENO);
                    break;
                case Launch::Streams::Pipe:
                    ::dup2(nothing, STDIN_FILENO);
                    ::dup2(pipeEnds[1], STDOUT_FILENO);
                    ::dup2(out, STDERR_FILENO);
                    break;
                case Launch::Streams::Closed:
                    ::close(STDIN_FILENO);
                    ::close(STDOUT_FILENO);
                    ::close(STDERR_FILENO);
                    break;
            }
            // Nothing of the test's (or its runner's) reaches the relay: its descriptors are
            // counted against the limit.
            ::close_range(STDERR_FILENO + 1, ~0U, 0);
            if (launch.threads != 0) {
                const rlimit limit{launch.threads, launch.threads};
                if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(125);
            }
            if (launch.descriptors != 0) {
                const rlimit limit{launch.descriptors, launch.descriptors};
                if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
            }
            if (launch.ownUser && (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)) {
                ::_exit(124);
            }
            if (::chdir("/") != 0) ::_exit(123);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (launch.streams == Launch::Streams::Pipe) {
            ::close(pipeEnds[1]);
            pipeRead_ = pipeEnds[0];
            ::fcntl(pipeRead_, F_SETFL, ::fcntl(pipeRead_, F_GETFL) | O_NONBLOCK);
        }
    }

    ~Relay() {
        if (pipeRead_ >= 0) ::close(pipeRead_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // The user id the relay runs as in cases with a user of its own: one no other process has.
    static uid_t OwnUser() { return static_cast<uid_t>(3000000 + ::getpid()); }

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0 && ProcessStatus::Of(pid_).running; }

    // What the relay printed so far (standard output and error, or what came through the pipe).
    std::string Output() {
        if (launch_.streams != Launch::Streams::Pipe) return ReadFile(dir_.Path("relay.out"));
        if (pipeRead_ < 0) return piped_;
        char bytes[4096];
        for (;;) {
            const ssize_t n = ::read(pipeRead_, bytes, sizeof bytes);
            if (n <= 0) break;
            piped_.append(bytes, static_cast<size_t>(n));
        }
        return piped_;
    }
    std::string Log() const { return ReadFile(dir_.Path("relay.log")); }

    bool WaitForOutput(const std::string& text, size_t count, int timeoutMs) {
        return WaitUntil([&] { return Occurrences(Output(), text) >= count; }, milliseconds(timeoutMs), kPoll);
    }
    bool WaitForLog(const std::string& text, int timeoutMs) {
        return WaitUntil([&] { return Log().find(text) != std::string::npos; }, milliseconds(timeoutMs), kPoll);
    }

    // The reader of the relay's standard output goes away.
    void CloseOutputReader() {
        if (pipeRead_ >= 0) ::close(pipeRead_);
        pipeRead_ = -1;
    }

    // Sends signo (0: none, the relay is ending by itself) and waits (at most timeoutMs, then
    // SIGKILL) for the end; the exit status, or 128 + the signal that ended it, or -1 when it had
    // to be killed.
    int End(int signo, int timeoutMs = 10000) {
        if (pid_ <= 0) return -1;
        if (signo != 0) ::kill(pid_, signo);
        int status = 0;
        const bool ended =
            WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, milliseconds(timeoutMs), kPoll);
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        if (!ended) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    Launch launch_;
    Quibs::Testing::TempDir dir_;
    pid_t pid_ = -1;
    int pipeRead_ = -1;
    std::string piped_;
};

// A whole block with a ready record, readable by every user (the relay may run as its own).
std::unique_ptr<SharedMemoryBlock> MakeBlock() {
    auto block = std::make_unique<SharedMemoryBlock>(TelemetryRecordBuilder::Size, kBlockName);
    EXPECT_EQ(::chmod(kBlockPath, 0644), 0) << std::strerror(errno);
    EXPECT_TRUE(block->Write(Quibs::Testing::MarkerRecord(0).Data(), TelemetryRecordBuilder::Size));
    return block;
}

// What the process's descriptors refer to, one a line, for failure messages.
std::string Descriptors(pid_t pid) {
    std::string list;
    std::error_code error;
    const std::string root = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
        list += entry.path().filename().string() + " -> " +
                std::filesystem::read_symlink(entry.path(), error).string() + "\n";
    }
    return list;
}

// Connects a dashboard and starts its reader; false when the relay does not take it.
bool Join(Dashboard& dashboard) {
    if (!dashboard.Connect()) return false;
    dashboard.StartReading(120000);
    return true;
}

// Waits until the dashboard has received more frames than it had.
bool GetsFrames(const Dashboard& dashboard, int timeoutMs = 5000) {
    const int had = dashboard.Frames();
    return WaitUntil([&] { return dashboard.Frames() > had; }, milliseconds(timeoutMs), kPoll);
}

// The case bodies. Each starts its relay; the block keeps changing while dashboards read.
class SurroundingsTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!Quibs::Testing::IsolateNetworkAndSharedMemory()) {
            GTEST_SKIP() << "needs a network and a /dev/shm of its own (run as root)";
        }
    }
};

// With threads for only two workers, a third dashboard is refused and closed, the two keep
// getting frames, the relay lives and names the refused peer in its log; once one of the two
// leaves, a newcomer is served again.
void ThreadLimitReached() {
    // The relay's main, console and listen threads, and two workers.
    Launch launch;
    launch.ownUser = true;
    launch.threads = 5;
    Relay relay(launch);
    ASSERT_TRUE(relay.Started());
    auto block = MakeBlock();
    BlockWriter writer(*block);
    Dashboard first, second;
    ASSERT_TRUE(Join(first)) << relay.Output();
    ASSERT_TRUE(Join(second));
    ASSERT_TRUE(relay.WaitForOutput(kConnectedLine, 2, 10000)) << relay.Output() << relay.Log();
    ASSERT_TRUE(GetsFrames(first));
    ASSERT_TRUE(GetsFrames(second));

    Dashboard refused;
    ASSERT_TRUE(Join(refused));
    EXPECT_TRUE(WaitUntil([&] { return refused.Closed(); }, milliseconds(10000), kPoll))
        << "the refused dashboard is not closed";
    EXPECT_EQ(refused.Frames(), 0);
    EXPECT_TRUE(relay.WaitForLog("refused: no thread can be made for it", 5000)) << relay.Log();
    EXPECT_NE(relay.Log().find("connection from 127.0.0.1:"), std::string::npos) << relay.Log();
    EXPECT_TRUE(relay.Running());
    EXPECT_TRUE(GetsFrames(first));
    EXPECT_TRUE(GetsFrames(second));
    EXPECT_FALSE(first.Closed());
    EXPECT_FALSE(second.Closed());

    second.StopReading();
    second.Peer().Close();
    ASSERT_TRUE(relay.WaitForOutput(kDisconnectedLine, 1, 10000)) << relay.Output();
    // The departed worker is joined on the main thread's next pass; until then a newcomer may
    // still be refused. Try until one is served.
    bool served = false;
    for (int attempt = 0; attempt < 20 && !served; ++attempt) {
        Dashboard newcomer;
        ASSERT_TRUE(Join(newcomer));
        served = GetsFrames(newcomer, 2000) && !newcomer.Closed();
    }
    EXPECT_TRUE(served) << "no dashboard is served after one of the two left";
    EXPECT_TRUE(relay.Running());
}

// Not even the listen thread can be made: the relay says so and ends with a failure status,
// instead of aborting or running on deaf.
void NoThreadToListen() {
    Launch launch;
    launch.ownUser = true;
    launch.threads = 1;  // the main thread alone
    Relay relay(launch);
    ASSERT_TRUE(relay.Started());
    EXPECT_TRUE(relay.WaitForOutput("Could not listen on port 35000: ", 1, 10000)) << relay.Output();
    EXPECT_EQ(relay.End(0), 1) << relay.Output();
    EXPECT_NE(relay.Log().find("the listen thread cannot be started"), std::string::npos) << relay.Log();
}

// With 16 descriptors, five dashboards all get frames; a sixth, for which no descriptor is left,
// waits in the queue without the listen thread spinning, and is served once one of the five
// leaves.
void DescriptorLimitReached() {
#ifdef KVRELAY_SANITIZED
    // The sanitizers' runtime needs descriptors of its own to check a virtual call's target (it
    // probes memory through a pipe): with none left it reports a valid object as invalid and ends
    // the relay. The case means something only in plain builds.
    GTEST_SKIP() << "the sanitizer runtime itself needs free descriptors";
#endif
    Launch launch;
    launch.descriptors = 16;
    Relay relay(launch);
    ASSERT_TRUE(relay.Started());
    auto block = MakeBlock();
    BlockWriter writer(*block);
    // The block is found (and held) while descriptors are still free; the others join after.
    std::vector<std::unique_ptr<Dashboard>> five;
    for (int i = 0; i < 5; ++i) {
        five.push_back(std::make_unique<Dashboard>());
        ASSERT_TRUE(Join(*five.back())) << relay.Output();
        if (i == 0) {
            ASSERT_TRUE(GetsFrames(*five.back())) << relay.Output() << relay.Log();
        }
    }
    ASSERT_TRUE(relay.WaitForOutput(kConnectedLine, 5, 10000)) << Descriptors(relay.Pid()) << relay.Log();
    for (const auto& dashboard : five) {
        EXPECT_TRUE(GetsFrames(*dashboard)) << "a dashboard gets no frames under the descriptor limit";
    }

    // Dashboards beyond what the descriptors allow stay unaccepted; the listen thread must not
    // retry at once all the while. A loose bound: a spinning thread takes a whole core.
    std::vector<std::unique_ptr<Dashboard>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<Dashboard>());
        ASSERT_TRUE(Join(*waiting.back()));
    }
    const int64_t cpuBefore = ProcessorMs(relay.Pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    const int64_t cpuMs = ProcessorMs(relay.Pid()) - cpuBefore;
    const int64_t wallMs = MsSince(start);
    EXPECT_LT(cpuMs, wallMs / 2) << "the relay used " << cpuMs << " ms of processor time in " << wallMs << " ms";
    for (const auto& dashboard : five) {
        EXPECT_TRUE(GetsFrames(*dashboard));
        EXPECT_FALSE(dashboard->Closed());
    }
    EXPECT_TRUE(relay.Running());

    // Descriptors come free: the waiting ones are taken as far as they go.
    for (int i = 0; i < 3; ++i) {
        five[static_cast<size_t>(i)]->StopReading();
        five[static_cast<size_t>(i)]->Peer().Close();
    }
    for (const auto& dashboard : waiting) {
        EXPECT_TRUE(GetsFrames(*dashboard, 10000)) << "a waiting dashboard is not served once descriptors are free\n"
                                                   << Descriptors(relay.Pid()) << relay.Log();
    }
}

// Standard output is a pipe whose reader goes away: the relay's next console line meets a broken
// pipe, and the relay serves on.
void OutputReaderLeaves() {
    Launch launch;
    launch.streams = Launch::Streams::Pipe;
    Relay relay(launch);
    ASSERT_TRUE(relay.Started());
    ASSERT_TRUE(relay.WaitForOutput(kBanner, 1, 10000)) << relay.Output();
    relay.CloseOutputReader();
    auto block = MakeBlock();
    BlockWriter writer(*block);
    Dashboard first;
    ASSERT_TRUE(Join(first));
    EXPECT_TRUE(GetsFrames(first));
    // Several passes' status lines into the broken pipe, and another connection line.
    Dashboard second;
    ASSERT_TRUE(Join(second));
    EXPECT_TRUE(GetsFrames(second));
    EXPECT_TRUE(GetsFrames(first));
    EXPECT_TRUE(relay.Running()) << "the relay ended when its output's reader went";
    EXPECT_EQ(relay.End(SIGTERM), 0);
}

// Started with standard input, output and error all closed: the three get the null device, so
// no socket takes their numbers, and dashboards are served.
void StandardStreamsClosed() {
    Launch launch;
    launch.streams = Launch::Streams::Closed;
    Relay relay(launch);
    ASSERT_TRUE(relay.Started());
    auto block = MakeBlock();
    BlockWriter writer(*block);
    Dashboard first, second;
    ASSERT_TRUE(Join(first));
    ASSERT_TRUE(Join(second));
    EXPECT_TRUE(GetsFrames(first));
    EXPECT_TRUE(GetsFrames(second));
    EXPECT_TRUE(GetsFrames(first));
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code error;
        const std::string link = "/proc/" + std::to_string(relay.Pid()) + "/fd/" + std::to_string(fd);
        const auto target = std::filesystem::read_symlink(link, error);
        EXPECT_EQ(target.string(), "/dev/null") << "descriptor " << fd << ": " << error.message();
    }
    EXPECT_TRUE(relay.Running());
}

// A FIFO, a directory and an object the relay may not read take the block's name in turn while a
// dashboard waits: the relay never hangs, keeps waiting, logs each reason once however many polls
// meet it, and serves frames as soon as a real block appears.
void BlockNameTaken() {
    Launch launch;
    launch.ownUser = true;  // root could read an object of mode 000
    Relay relay(launch);
    ASSERT_TRUE(relay.Started());
    Dashboard dashboard;
    ASSERT_TRUE(Join(dashboard)) << relay.Output();
    ASSERT_TRUE(relay.WaitForOutput(kConnectedLine, 1, 10000)) << relay.Output();

    struct Squatter {
        const char* what;
        std::function<bool()> make;
        std::function<bool()> remove;
        const char* reason;
    };
    const Squatter squatters[] = {
        {"FIFO", [] { return ::mkfifo(kBlockPath, 0666) == 0; }, [] { return ::unlink(kBlockPath) == 0; },
         "cannot be opened: a FIFO, not a shared-memory object"},
        {"directory", [] { return ::mkdir(kBlockPath, 0777) == 0; }, [] { return ::rmdir(kBlockPath) == 0; },
         "cannot be opened: a directory, not a shared-memory object"},
        {"unreadable object",
         [] {
             const int fd = ::open(kBlockPath, O_CREAT | O_EXCL | O_RDWR, 0000);
             const bool made = fd >= 0 && ::ftruncate(fd, TelemetryRecordBuilder::Size) == 0;
             if (fd >= 0) ::close(fd);
             return made;
         },
         [] { return ::unlink(kBlockPath) == 0; }, "cannot be opened: Permission denied"},
    };
    for (const Squatter& squatter : squatters) {
        SCOPED_TRACE(squatter.what);
        ASSERT_TRUE(squatter.make()) << std::strerror(errno);
        EXPECT_TRUE(relay.WaitForLog(squatter.reason, 10000)) << relay.Log();
        // Two more passes of the relay's loop meet the same thing: the loop announces each new
        // dashboard, then polls the block. (Without a terminal the waiting line is printed only
        // when the state changes, so it cannot count the polls.)
        for (int pass = 0; pass < 2; ++pass) {
            const size_t announced = Occurrences(relay.Output(), kConnectedLine);
            Dashboard probe;
            ASSERT_TRUE(Join(probe));
            EXPECT_TRUE(relay.WaitForOutput(kConnectedLine, announced + 1, 10000)) << "the relay hangs";
        }
        EXPECT_EQ(Occurrences(relay.Log(), squatter.reason), 1u) << relay.Log();
        EXPECT_EQ(dashboard.Frames(), 0);
        ASSERT_TRUE(squatter.remove()) << std::strerror(errno);
    }

    auto block = MakeBlock();
    BlockWriter writer(*block);
    EXPECT_TRUE(GetsFrames(dashboard, 10000)) << "no frames once the real block appeared\n" << relay.Log();
    EXPECT_TRUE(relay.Running());
}

// A dashboard whose packets are all dropped (it left the network without a word) is ended as
// failed within a minute, while another keeps getting frames.
void DashboardVanishes() {
    Relay relay(Launch{});
    ASSERT_TRUE(relay.Started());
    auto block = MakeBlock();
    BlockWriter writer(*block);
    Dashboard staying, vanishing;
    ASSERT_TRUE(Join(staying));
    ASSERT_TRUE(Join(vanishing));
    ASSERT_TRUE(relay.WaitForOutput(kConnectedLine, 2, 10000)) << relay.Output();
    ASSERT_TRUE(GetsFrames(vanishing));

    Quibs::Platform::IPv4Endpoint local;
    ASSERT_TRUE(Quibs::Platform::GetLocalEndpoint(vanishing.Peer().Handle(), &local));
    const std::string port = std::to_string(local.port);
    // This test's own network only: every packet to or from the vanishing dashboard's port.
    const std::string rules =
        "nft add table inet vanish && "
        "nft add chain inet vanish in '{ type filter hook input priority 0; }' && "
        "nft add rule inet vanish in tcp sport " +
        port +
        " drop && "
        "nft add rule inet vanish in tcp dport " +
        port + " drop";
    ASSERT_EQ(std::system(rules.c_str()), 0) << "cannot drop packets with nft";
    const auto start = Clock::now();
    vanishing.StopReading();

    EXPECT_TRUE(relay.WaitForOutput(kDisconnectedLine, 1, 60000)) << "the vanished dashboard still holds its place";
    const int64_t freedMs = MsSince(start);
    std::cout << "SURROUNDINGS FIGURES vanished_dashboard_freed_ms=" << freedMs << std::endl;
    ::testing::Test::RecordProperty("vanished_dashboard_freed_ms", std::to_string(freedMs));
    EXPECT_TRUE(GetsFrames(staying));
    EXPECT_FALSE(staying.Closed());
    EXPECT_TRUE(relay.Running());
}

// A request to end (the system's SIGTERM, Ctrl+C, the console closing) with dashboards connected:
// the relay closes their connections in order, prints its closing lines, shows the cursor again
// and exits with status 0. signo 0: Ctrl+C typed on the relay's terminal, as a player does.
void EndsInOrder(int signo) {
    // On a terminal, as a user runs it, so that the cursor handling shows.
    Quibs::Testing::RelayProcess relay(std::string(KVRELAY_BINARY_DIR) + "/kvrelay/kvrelay");
    ASSERT_TRUE(relay.Started());
    auto block = MakeBlock();
    BlockWriter writer(*block);
    Dashboard first, second;
    ASSERT_TRUE(Join(first));
    ASSERT_TRUE(Join(second));
    ASSERT_TRUE(relay.WaitForCount(kConnectedLine, 2, 10000)) << relay.Output();
    ASSERT_TRUE(GetsFrames(first));
    ASSERT_TRUE(GetsFrames(second));

    if (signo == 0) {
        ASSERT_TRUE(relay.Type("\x03"));
    }
    const Quibs::Testing::PseudoTerminal::Result end = relay.Stop(signo);
    EXPECT_FALSE(end.timedOut);
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.exitCode, 0);
    // Lines below the status area start by clearing their row.
    std::string lines = end.output;
    for (size_t at = lines.find("\x1b[K"); at != std::string::npos; at = lines.find("\x1b[K", at)) {
        lines.erase(at, 3);
    }
    EXPECT_NE(lines.find(kClosingLines), std::string::npos) << end.output;
    ASSERT_GE(end.output.size(), kShowCursor.size());
    EXPECT_EQ(end.output.substr(end.output.size() - kShowCursor.size()), kShowCursor) << "the cursor stays hidden";
    for (Dashboard* dashboard : {&first, &second}) {
        EXPECT_TRUE(WaitUntil([&] { return dashboard->Closed(); }, milliseconds(5000), kPoll));
        EXPECT_TRUE(dashboard->ClosedInOrder()) << "the connection was reset, not closed";
    }
}

const std::vector<std::pair<const char*, std::function<void()>>>& Cases() {
    static const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"ThreadLimitReached", ThreadLimitReached},
        {"NoThreadToListen", NoThreadToListen},
        {"DescriptorLimitReached", DescriptorLimitReached},
        {"OutputReaderLeaves", OutputReaderLeaves},
        {"StandardStreamsClosed", StandardStreamsClosed},
        {"BlockNameTaken", BlockNameTaken},
        {"DashboardVanishes", DashboardVanishes},
        {"EndsInOrderOnTerminate", [] { EndsInOrder(SIGTERM); }},
        {"EndsInOrderOnInterrupt", [] { EndsInOrder(SIGINT); }},
        {"EndsInOrderOnCtrlCTyped", [] { EndsInOrder(0); }},
        {"EndsInOrderOnHangup", [] { EndsInOrder(SIGHUP); }},
    };
    return cases;
}

std::vector<const char*> CaseNames() {
    std::vector<const char*> names;
    for (const auto& entry : Cases()) names.push_back(entry.first);
    return names;
}

TEST_P(SurroundingsTest, RelaySurvives) {
    for (const auto& entry : Cases()) {
        if (std::string(entry.first) == GetParam()) entry.second();
    }
}

INSTANTIATE_TEST_SUITE_P(Surroundings, SurroundingsTest, ::testing::ValuesIn(CaseNames()),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

}  // namespace
