// SPDX-License-Identifier: Apache-2.0
// The one launcher of child programs for the tests and the benchmarks: httpget,
// curl, the servers the fixtures run, any tool. A child starts with a chosen
// folder, environment and standard streams; run() waits for its exit status
// and its output, PipedChild reads its output as it comes.
#pragma once

#include "support/ScriptedPeer.h"

#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

inline constexpr char Httpget[] = VELLUMO_BINARY_DIR "/httpget/httpget";

struct Outcome {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
    long maxRssKb = 0;
    bool timedOut = false; // killed at RunOptions::timeLimitMs
};

struct RunOptions {
    std::string cwd;
    std::string input;                // standard input
    std::vector<std::string> env;     // NAME=value, replacing the inherited NAME
    std::vector<std::string> dropEnv; // inherited names left out
    // The child starts with SIGPIPE at its default, whatever this process does with it.
    bool defaultSigpipe = false;
    // A process group of its own, so that a stop reaches what the child starts.
    bool ownGroup = false;
    // run(): the child is killed after this long; 0 waits as long as it runs.
    int timeLimitMs = 0;

    static RunOptions in(std::string dir)
    {
        RunOptions o;
        o.cwd = std::move(dir);
        return o;
    }
};

// This process's environment as the options change it.
std::vector<std::string> environment(const RunOptions &o);

// The descriptors that become a child's standard input, output and error;
// -1 leaves this process's own.
struct ChildStreams {
    int in = -1;
    int out = -1;
    int err = -1;
};

// Starts args[0] (a path, or a name looked up on PATH) with args; `input` and
// `timeLimitMs` of the options are not used here. No other descriptor of this
// process lives on in the child. Its pid, or -1 when it could not start.
pid_t startChild(std::vector<std::string> args, const RunOptions &o, const ChildStreams &streams);
// Waits for the child's end: its exit status, or -1 when it did not exit normally.
int waitChild(pid_t pid, rusage *usage = nullptr);

// A child that runs beside the test (a server, the program under test): its
// end waited for with a limit, and stopped, at the latest by the destructor.
class TChild
{
public:
    TChild() = default;
    ~TChild() { Stop(); }
    TChild(const TChild &) = delete;
    TChild &operator=(const TChild &) = delete;

    // False when it could not start.
    bool Start(std::vector<std::string> args, const RunOptions &o = {}, const ChildStreams &streams = {});
    bool Running();
    // Waits up to `timeoutMs` (-1: as long as it runs) without using the
    // processor: the exit status, -1 after a signal, or -2 while it still
    // runs (or never started).
    int Wait(int timeoutMs = -1);
    // SIGTERM, and SIGKILL (to its group, if it has one) when it has not
    // ended within `graceMs`. Nothing when no child runs.
    void Stop(int graceMs = 5000);
    pid_t Pid() const { return FPid; }

private:
    pid_t FPid = -1;
    bool FOwnGroup = false;
};

// Runs a program with its output in files (no pipe to fill up).
Outcome run(std::vector<std::string> args, const RunOptions &o = {});
Outcome httpget(std::vector<std::string> args, const RunOptions &o = {});

// A program with its standard output on a pipe that this process reads, its
// standard input and error on /dev/null unless given. The destructor waits
// for its end: whoever holds it ends it first (a peer that closes, say) or
// calls Stop().
class PipedChild : public TChild
{
public:
    PipedChild() = default;
    ~PipedChild();

    // False when the program could not start.
    bool start(std::vector<std::string> args, const RunOptions &o = {}, int err = -1);
    // Reads until `want` has arrived (true) or the pipe ends or `timeoutMs` pass with nothing read.
    bool readUntil(std::string &got, const std::string &want, int timeoutMs = 20000);

private:
    int FOut = -1;
};

// httpget as a PipedChild.
bool startPiped(PipedChild &child, std::vector<std::string> args, const RunOptions &o = {});

inline std::string url(const ScriptedPeer &peer, const std::string &path = "/")
{
    return "http://" + peer.address() + path;
}
