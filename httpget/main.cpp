// SPDX-License-Identifier: Apache-2.0
// httpget: the HTTP client from the command line, one address after another, with curl's
// options where they mean the same. The body is written out as it arrives
// and never held whole; the outcome is told by curl's exit codes.
#include "httpget/CookieJar.h"
#include "httpget/ExitCodes.h"
#include "httpget/Options.h"
#include "httpget/Transfer.h"
#include "socket/Psock.h"
#include "text/Shown.h"

#include <QCoreApplication>

#include <algorithm>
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
    // Each transfer has a component of its own, and most take the kept
    // connection over: none opens a socket before it needs one.
    TPowersock::SocketOnFirstConnect = true;

    std::vector<TSettings> runs;
    try {
        runs = parseGroups(app.arguments());
    } catch (const TFailure &f) {
        return reportFailure(f);
    }
    for (const TSettings &run : runs)
        if (!run.Silent)
            for (const std::string &warning : run.Warnings)
                std::fprintf(stderr, "httpget: warning: %s\n", warning.c_str());
    // One jar for the whole run once a group turns it on: what one address
    // sets, the next is sent, in later --next groups too, as curl's handle
    // keeps its cookies. A group's files are read before its first address.
    std::shared_ptr<TCookieJar> jar;
    // As curl: the groups that --next makes in turn, each group's addresses
    // in turn, each with its own output, and the outcome of the last one is
    // the run's; a glob's addresses share its output.
    int code = ExitOk;
    TKeptConnection kept;
    for (TSettings &run : runs) {
        if (!run.CookieFiles.empty() || !run.CookieJarFile.empty()) {
            if (!jar)
                jar = std::make_shared<TCookieJar>();
            for (const std::string &file : run.CookieFiles)
                loadCookieFile(*jar, file, run.JunkSession, std::time(nullptr));
        }
        run.Jar = jar;
        for (size_t i = 0; i < run.Urls.size(); ++i)
            for (uint64_t n = 0; n < run.Globs[i].Count(); ++n)
                code = transferWithRetries(settingsFor(run, i, n), kept);
    }
    // As curl, a jar that cannot be written changes no exit code.
    std::vector<std::string> written;
    for (const TSettings &run : runs) {
        const std::string &file = run.CookieJarFile;
        if (file.empty() || std::find(written.begin(), written.end(), file) != written.end())
            continue;
        written.push_back(file);
        if (!saveCookieFile(*jar, file, std::time(nullptr)) && !run.Silent)
            std::fprintf(stderr, "httpget: warning: -c: cannot write the cookies to %s: %s\n",
                         shownText(file).c_str(), std::strerror(errno));
    }
    return code;
}
