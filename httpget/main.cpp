// SPDX-License-Identifier: Apache-2.0
// httpget: the HTTP client from the command line, one address after another, with curl's
// options where they mean the same. The body is written out as it arrives
// and never held whole; the outcome is told by curl's exit codes.
#include "httpget/ExitCodes.h"
#include "httpget/Options.h"
#include "httpget/Transfer.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    // A reader that goes away early is a write error like a full disk (exit
    // 23), not a silent death in the middle of a write.
    std::signal(SIGPIPE, SIG_IGN);
    // The client waits in the event loop.
    QCoreApplication app(argc, argv);

    TSettings run;
    try {
        run = parseOptions(app.arguments());
    } catch (const TFailure &f) {
        return reportFailure(f);
    }
    if (!run.Silent)
        for (const std::string &warning : run.Warnings)
            std::fprintf(stderr, "httpget: warning: %s\n", warning.c_str());
    // As curl: the addresses in turn, each with its own output, and the
    // outcome of the last one is the run's; a glob's addresses share its output.
    int code = ExitOk;
    TKeptConnection kept;
    for (size_t i = 0; i < run.Urls.size(); ++i)
        for (uint64_t n = 0; n < run.Globs[i].Count(); ++n)
            code = transferWithRetries(settingsFor(run, i, n), kept);
    return code;
}
