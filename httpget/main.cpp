// SPDX-License-Identifier: Apache-2.0
// httpget: the HTTP client from the command line, one address after another, with curl's
// options where they mean the same. The body is written out as it arrives
// and never held whole; the outcome is told by curl's exit codes.
#include "httpget/CookieJar.h"
#include "httpget/ExitCodes.h"
#include "httpget/Options.h"
#include "httpget/Transfer.h"
#include "text/Shown.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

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
    // One jar for the whole run: what one address sets, the next is sent.
    if (!run.CookieFiles.empty() || !run.CookieJarFile.empty()) {
        run.Jar = std::make_shared<TCookieJar>();
        for (const std::string &file : run.CookieFiles)
            loadCookieFile(*run.Jar, file, run.JunkSession, std::time(nullptr));
    }
    // As curl: the addresses in turn, each with its own output, and the
    // outcome of the last one is the run's; a glob's addresses share its output.
    int code = ExitOk;
    for (size_t i = 0; i < run.Urls.size(); ++i)
        for (uint64_t n = 0; n < run.Globs[i].Count(); ++n)
            code = transferWithRetries(settingsFor(run, i, n));
    // As curl, a jar that cannot be written changes no exit code.
    if (!run.CookieJarFile.empty() && !saveCookieFile(*run.Jar, run.CookieJarFile, std::time(nullptr)) &&
        !run.Silent)
        std::fprintf(stderr, "httpget: warning: -c: cannot write the cookies to %s: %s\n",
                     shownText(run.CookieJarFile).c_str(), std::strerror(errno));
    return code;
}
