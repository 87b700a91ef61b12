// SPDX-License-Identifier: Apache-2.0
// Running httpget, curl or any program as a child: its exit status, its
// output and error text, with a chosen folder, input and environment.
#pragma once

#include "support/ScriptedPeer.h"

#include <string>
#include <vector>

inline constexpr char Httpget[] = VELLUMO_BINARY_DIR "/httpget/httpget";

struct Outcome {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
    long maxRssKb = 0;
};

struct RunOptions {
    std::string cwd;
    std::string input;                // standard input
    std::vector<std::string> env;     // NAME=value, replacing the inherited NAME
    std::vector<std::string> dropEnv; // inherited names left out

    static RunOptions in(std::string dir)
    {
        RunOptions o;
        o.cwd = std::move(dir);
        return o;
    }
};

// This process's environment as the options change it.
std::vector<std::string> environment(const RunOptions &o);
// The texts as a null-ended array for exec, pointing into `texts`.
std::vector<char *> pointers(std::vector<std::string> &texts);

// Runs a program with its output in files (no pipe to fill up).
Outcome run(std::vector<std::string> args, const RunOptions &o = {});
Outcome httpget(std::vector<std::string> args, const RunOptions &o = {});

inline std::string url(const ScriptedPeer &peer, const std::string &path = "/")
{
    return "http://" + peer.address() + path;
}
