/*
 * Drives ProgramRun in its two forms. Most cases pass a script to Shell, which blocks in Run and
 * gives back one Result to compare; others hold the object that Start returns and work it step by
 * step with ReadSome, Signal and WaitForEnd. Start tells of a failure by a null pointer and an
 * error text, Run by a Result whose started is false. An end by a signal shows as that signal's
 * number with an exit code of -1, a normal end as the exit code with signal 0.
 */
#include "platform/program_run.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// Programs run as child processes: where their standard streams go, what environment and signal
// handling they start with, how they end, and that a child is never left behind. The programs
// are shell scripts.

namespace Quibs::Platform {
namespace {

using Stream = ProgramRun::Stream;

constexpr int kBoundMs = 30000;  // only a broken run takes this long

// The script is one argument after -c, so redirections, $$ and variables are worked out by the
// child shell, not by this process.
ProgramRun::Result Shell(const std::string& script, const ProgramRun::Options& options = {}, int timeoutMs = kBoundMs) {
    return ProgramRun::Run({"/bin/sh", "-c", script}, options, timeoutMs);
}

// output and error say where the child's two streams are sent; out and err are the texts the
// Result must then hold.
struct StreamCase {
    const char* name;
    Stream output;
    Stream error;
    const char* out;
    const char* err;
};

// What the test lists show of a case: its name, not its bytes.
void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class ProgramRunStreamTest : public ::testing::TestWithParam<StreamCase> {};

// The script writes a and c to standard output and b to standard error in between. With WithOutput
// the one text must read a, b, c, which shows that both streams share a pipe and keep their order;
// a stream that isn't piped leaves its text empty.
TEST_P(ProgramRunStreamTest, EachStreamGoesWhereItIsSent) {
    const StreamCase& c = GetParam();
    ProgramRun::Options options;
    options.output = c.output;
    options.error = c.error;
    const ProgramRun::Result result = Shell("echo a; echo b >&2; echo c", options);
    ASSERT_TRUE(result.started) << result.error;
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Streams, ProgramRunStreamTest,
                         ::testing::Values(StreamCase{"BothPiped", Stream::Pipe, Stream::Pipe, "a\nc\n", "b\n"},
                                           StreamCase{"ErrorWithOutput", Stream::Pipe, Stream::WithOutput, "a\nb\nc\n",
                                                      ""},
                                           StreamCase{"OutputToNull", Stream::Null, Stream::Pipe, "", "b\n"},
                                           StreamCase{"ErrorToNull", Stream::Pipe, Stream::Null, "a\nc\n", ""}),
                         [](const ::testing::TestParamInfo<StreamCase>& param) { return param.param.name; });

// cat copies its input until the end of file, which the null device gives at once. An inherited
// terminal or open pipe could hold it until the time limit.
TEST(ProgramRunTest, StandardInputIsTheNullDevice) {
    const ProgramRun::Result result = Shell("cat; echo end");
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.out, "end\n");
}

TEST(ProgramRunTest, VariablesAreSetOverAndTakenOutOfThisProcesssEnvironment) {
    ASSERT_EQ(::setenv("PROGRAM_RUN_TEST_SET", "mine", 1), 0);
    ASSERT_EQ(::setenv("PROGRAM_RUN_TEST_GONE", "mine", 1), 0);
    ASSERT_EQ(::setenv("PROGRAM_RUN_TEST_KEPT", "mine", 1), 0);
    ProgramRun::Options options;
    options.setVariables = {"PROGRAM_RUN_TEST_SET=theirs", "PROGRAM_RUN_TEST_NEW=new"};
    options.removeVariables = {"PROGRAM_RUN_TEST_GONE"};
    // ${NAME-unset} prints "unset" only for a variable that doesn't exist, not for an empty one.
    // The count of 1 from grep shows that the set value replaced the inherited entry and was not
    // added beside it.
    const ProgramRun::Result result = Shell(
        "echo \"$PROGRAM_RUN_TEST_SET ${PROGRAM_RUN_TEST_GONE-unset} $PROGRAM_RUN_TEST_KEPT $PROGRAM_RUN_TEST_NEW\";"
        " env | grep -c '^PROGRAM_RUN_TEST_SET='",
        options);
    // Later tests in this process, and their children, would otherwise inherit these.
    for (const char* name : {"PROGRAM_RUN_TEST_SET", "PROGRAM_RUN_TEST_GONE", "PROGRAM_RUN_TEST_KEPT"}) {
        ::unsetenv(name);
    }
    EXPECT_EQ(result.out, "theirs unset mine new\n1\n");
}

// Whatever this process ignores or blocks, the program starts with the defaults.
TEST(ProgramRunTest, SignalsStartAtTheirDefaults) {
    struct sigaction ignore {
    }, before{};
    // Ignored signals and the blocked mask both survive exec, so the child has to be given the
    // defaults explicitly. If either were inherited, the shell would outlive its own kill and go
    // on to the sleep.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGTERM, &ignore, &before), 0);
    sigset_t blocked, mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &mask), 0);
    const ProgramRun::Result terminated = Shell("kill -TERM $$; sleep 30");
    const ProgramRun::Result signalled = Shell("kill -USR1 $$; sleep 30");
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(SIGTERM, &before, nullptr);
    EXPECT_FALSE(terminated.timedOut);
    EXPECT_EQ(terminated.signal, SIGTERM);
    EXPECT_EQ(terminated.exitCode, -1);
    EXPECT_FALSE(signalled.timedOut);
    EXPECT_EQ(signalled.signal, SIGUSR1);
}

TEST(ProgramRunTest, TheExitStatusIsTheProgramsOwn) {
    const ProgramRun::Result result = Shell("echo said; exit 3");
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out, "said\n");
}

TEST(ProgramRunTest, AProgramStillRunningAtTheTimeLimitIsKilled) {
    // exec puts sleep in the shell's place, so the kill hits the process that holds the pipe; a
    // sleep left as the shell's child would survive it. What was written before the kill is still
    // returned.
    const ProgramRun::Result result = Shell("echo started; exec sleep 30", {}, 200);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_EQ(result.out, "started\n");
}

// The rest is read and dropped: the program is never held up by a full pipe.
TEST(ProgramRunTest, OutputBeyondTheLimitIsDropped) {
    ProgramRun::Options options;
    options.outputLimit = 10;
    // A million bytes are more than a pipe holds by default, so head can only exit with 0 if
    // reading goes on past the limit.
    const ProgramRun::Result result = Shell("head -c 1000000 /dev/zero", options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_GE(result.out.size(), 10u);
    // The limit may be overshot by part of one read: with a limit of 10, up to 65545 bytes pass.
    EXPECT_LT(result.out.size(), 10u + 65536u);
}

TEST(ProgramRunTest, AProgramThatCannotBeExecutedIsNotStarted) {
    Testing::TempDir dir;
    const std::string plain = dir.Path("plain");
    // The temporary stream closes the file at the end of the statement. A file made this way has
    // no execute permission, which is what makes it fail here despite its valid script.
    std::ofstream(plain) << "#!/bin/sh\necho ran\n";
    for (const std::string& path : {dir.Path("missing"), plain, dir.Path()}) {
        std::string error;
        EXPECT_EQ(ProgramRun::Start({path}, {}, &error), nullptr) << path;
        // rfind from position 0 can only match at the start, so this checks that the message
        // begins with the path.
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        const ProgramRun::Result result = ProgramRun::Run({path}, {}, kBoundMs);
        EXPECT_FALSE(result.started) << path;
        EXPECT_EQ(result.error, error);
    }
    std::string error;
    // An empty argument list names no program; it too must give null and a reason.
    EXPECT_EQ(ProgramRun::Start({}, {}, &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(ProgramRunTest, IsProgramTellsAnExecutableFile) {
    Testing::TempDir dir;
    const std::string plain = dir.Path("plain");
    const std::string script = dir.Path("script");
    std::ofstream(plain) << "data\n";
    std::ofstream(script) << "#!/bin/sh\n";
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    EXPECT_TRUE(ProgramRun::IsProgram("/bin/sh"));
    EXPECT_TRUE(ProgramRun::IsProgram(script));
    EXPECT_FALSE(ProgramRun::IsProgram(plain));
    // Directories normally carry execute bits as well, so the permission alone doesn't make a
    // program.
    EXPECT_FALSE(ProgramRun::IsProgram(dir.Path()));
    EXPECT_FALSE(ProgramRun::IsProgram(dir.Path("missing")));
}

TEST(ProgramRunTest, AStartedProgramIsSignalledWaitedForAndReaped) {
    std::string error;
    const std::unique_ptr<ProgramRun> run = ProgramRun::Start({"/bin/sh", "-c", "echo up; exec sleep 30"}, {}, &error);
    ASSERT_NE(run, nullptr) << error;
    EXPECT_GT(run->Pid(), 0);
    // Output may arrive late, so this reads until there is some; a false from ReadSome ends the
    // loop if the child closes its output without a word.
    while (run->Out().empty() && run->ReadSome(kBoundMs)) {}
    EXPECT_EQ(run->Out(), "up\n");
    // A wait of 0 ms only looks: the sleep is still running.
    EXPECT_FALSE(run->WaitForEnd(0));
    EXPECT_FALSE(run->Ended());
    EXPECT_TRUE(run->Signal(SIGTERM));
    EXPECT_TRUE(run->WaitForEnd(kBoundMs));
    EXPECT_TRUE(run->Ended());
    EXPECT_EQ(run->EndSignal(), SIGTERM);
    EXPECT_EQ(run->ExitCode(), -1);
    EXPECT_EQ(run->Pid(), -1);
    EXPECT_FALSE(run->Signal(SIGTERM));  // reaped: its id may be another process's now
    // The pipe's last writer died with the signal, so reading comes to an end, and a further call
    // still returns false.
    while (run->ReadSome(kBoundMs)) {}
    EXPECT_FALSE(run->ReadSome(0));
}

TEST(ProgramRunTest, ARunThatGoesOutOfScopeEndsItsProgram) {
    std::string error;
    std::unique_ptr<ProgramRun> run = ProgramRun::Start({"/bin/sleep", "30"}, {}, &error);
    ASSERT_NE(run, nullptr) << error;
    // Copied now, since the object is gone after the reset.
    const int pid = run->Pid();
    run.reset();
    // Killed and reaped: no process (not even a zombie) has the id.
    EXPECT_NE(::kill(pid, 0), 0);
    // ESRCH means no such process; EPERM would also fail the kill, but for a process that exists.
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace Quibs::Platform
