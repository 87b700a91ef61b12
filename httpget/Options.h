// SPDX-License-Identifier: Apache-2.0
// The command line of httpget, read into the settings of a run.
#pragma once

#include "httpget/Retry.h"

#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TNMHTTP;

// A request kind with the client's operation that sends it.
using TKindCall = void (*)(TNMHTTP &http, const std::string &url, const std::string &data);

struct Kind {
    const char *name;
    bool takesData;
    TKindCall call;
};

struct Settings {
    const Kind *kind = nullptr;
    std::optional<std::string> data;
    // --data-binary @FILE of a regular file, alone: sent from the file.
    std::string dataFile;
    std::vector<std::string> headers;
    std::string agent;
    std::string referer;
    std::string cookie;
    std::string from;
    std::string userId;
    std::string password;
    bool follow = false;
    int maxRedirs = 20;
    int maxTimeMs = 0;
    int connectTimeoutMs = 0;
    bool locationTrusted = false;
    bool proxySet = false;
    std::string proxy; // as -x gave it
    bool proxyUserSet = false;
    std::string proxyUser;
    std::string proxyPassword;
    std::string caFile;
    bool insecure = false;
    bool include = false;
    bool headOnly = false;
    std::string outFile;
    bool remoteName = false;
    bool extraOutputs = false;
    std::string dumpHeader;
    std::optional<std::string> writeOut;
    bool raw = false;
    bool silent = false;
    bool showError = false;
    bool fail = false;
    bool verbose = false;
    bool trace = false;
    bool progressBar = false;
    std::string traceFile;
    bool traceAscii = false;
    std::string url;
    // Several addresses, fetched in turn; the i-th -o or -O is the i-th's.
    std::vector<std::string> urls;
    struct OutputChoice {
        bool remote = false;
        std::string file;
    };
    std::vector<OutputChoice> outputs;
    bool remoteNameAll = false;
    bool failWithBody = false;
    bool createDirs = false;
    bool compressed = false;
    // -G: the data goes into the address as its query.
    std::optional<std::string> query;
    int64_t uploadSize = 0;
    RetryPolicy retry;
    // -T FILE: an address ending in '/' gets the file's name.
    std::string uploadName;
    // -C: where the body resumes; -1 for "-", the size of the output file.
    std::optional<int64_t> continueAt;
    int64_t resumeFrom = 0;
};

// The settings that a command line (the program's name first) asks for, -K
// files read in their place. Failure with ExitUsage when the line is wrong,
// with ExitReadError when a file it names cannot be read, and with ExitOk
// and the text to show for --help and --version.
Settings parseOptions(const QStringList &commandLine);

// The settings of the run's address number `index`, with its own output.
Settings settingsFor(const Settings &run, size_t index);
