/*
 * Runs a function in a forked child with its own network and brings its text back through a pipe.
 * The child enters the namespace, runs the setup script there and then the function; the parent
 * reads to the end of the pipe, reaps the child and sorts the text. Skips travel in the same pipe
 * as ordinary output, told apart by a leading mark, so the function's own text must not begin with
 * it.
 */
#include "support/network_namespace.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace Quibs::Testing {

namespace {

constexpr char kSkipMark[] = "SKIP ";

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

}  // namespace

NamespaceRun RunInNetworkNamespace(const std::string& script, const std::function<std::string()>& body) {
    NamespaceRun run;
    int channel[2];
    if (pipe(channel) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    const pid_t child = fork();
    if (child < 0) {
        ADD_FAILURE() << "fork failed";
        close(channel[0]);
        close(channel[1]);
        return run;
    }
    if (child == 0) {
        close(channel[0]);
        std::string output;
        if (unshare(CLONE_NEWNET) != 0) {
            output = std::string(kSkipMark) + "cannot make a network namespace here";
        } else if (std::system(script.c_str()) != 0) {
            output = std::string(kSkipMark) + "cannot build the test network (is the ip tool installed?)";
        } else {
            output = body();
        }
        WriteAll(channel[1], output);
        close(channel[1]);
        _exit(0);  // no exit handlers of the test process in the child
    }
    // With this copy open, the read loop below would not see the end of the pipe.
    close(channel[1]);
    char chunk[512];
    ssize_t n = 0;
    // Reading comes before waitpid: a child with more text than the pipe holds blocks in write
    // until it is read.
    while ((n = read(channel[0], chunk, sizeof(chunk))) > 0) {
        run.output.append(chunk, static_cast<size_t>(n));
    }
    close(channel[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the namespace child failed; output: " << run.output;
    }
    if (run.output.rfind(kSkipMark, 0) == 0) {
        run.skipped = true;
        // sizeof counts the terminating null too: 6 - 1 skips the 5 characters of the mark.
        run.reason = run.output.substr(sizeof(kSkipMark) - 1);
        run.output.clear();
    }
    return run;
}

}  // namespace Quibs::Testing
