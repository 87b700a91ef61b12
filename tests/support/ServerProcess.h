// SPDX-License-Identifier: Apache-2.0
// A server program that a fixture runs as its child: started in a process
// group of its own with its output going to a file, waited for until it is
// ready, and stopped by the destructor.
#pragma once

#include "support/ProgramRun.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TServerProcess
{
public:
    TServerProcess() = default;

    // Runs args[0] with args, its output appended to outputFile. Raises
    // std::runtime_error when no process can be made.
    void Start(std::vector<std::string> args, const std::string &outputFile);
    // Polls ready a few milliseconds apart while the child runs. False when
    // the child ended (its port was taken, say) or was not ready within
    // seconds; it is stopped then.
    bool WaitUntilReady(const std::function<bool()> &ready);
    // The pid file names this child: the port it checks is the child's, not
    // another program's that took it first.
    bool WrotePidFile(const std::string &path) const;
    // SIGTERM, and SIGKILL to the whole group when the child is not gone
    // within seconds. Nothing when no child runs.
    void Stop() { FChild.Stop(); }

private:
    TChild FChild;
};

// True when a connect to the loopback port succeeds.
bool acceptsOnLoopback(uint16_t port);
