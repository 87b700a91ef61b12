// SPDX-License-Identifier: Apache-2.0
// The command line of httpget, read into the settings of a run.
#pragma once

#include "http/RequestKinds.h"
#include "httpget/Glob.h"
#include "httpget/Resolve.h"
#include "httpget/Retry.h"
#include "httpget/TimeCond.h"

#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A request kind with the client's operation that sends it.
using TKind = TRequestKind;

class TCookieJar;

struct TSettings {
    const TKind *Kind = nullptr;
    std::optional<std::string> Data;
    // --data-binary @FILE of a regular file, alone, or -T FILE: sent from the file.
    std::string DataFile;
    std::vector<std::string> Headers;
    // The names (in lower case) of Headers' lines that options other than
    // -H imply and that go in curl's place for them.
    std::vector<std::string> ImpliedHeaders;
    std::string Agent;
    std::string Referer;
    bool AutoReferer = false; // -e ';auto': a redirect sends where it came from
    // -0: HTTP/1.0 and a connection per request, as the client always did.
    bool Http10 = false;
    std::string Cookie;
    // -b FILE (an argument without '='), -c FILE, -j.
    std::vector<std::string> CookieFiles;
    std::string CookieJarFile;
    bool JunkSession = false;
    // The run's cookie jar, shared by its addresses; none unless -b FILE or
    // -c asked for one.
    std::shared_ptr<TCookieJar> Jar;
    std::string From;
    std::string UserId;
    std::string Password;
    bool Follow = false;
    int MaxRedirs = 20;
    int64_t MaxTimeMs = 0;        // 0: no limit
    int64_t ConnectTimeoutMs = 0; // 0: no limit
    bool LocationTrusted = false;
    TFixedAddresses Resolve;           // --resolve
    std::vector<TConnectTo> ConnectTo; // --connect-to, first match wins
    bool ProxySet = false;
    std::string Proxy; // as -x gave it
    bool ProxyUserSet = false;
    std::string ProxyUser;
    std::string ProxyPassword;
    std::string CaFile;
    bool Insecure = false;
    bool Include = false;
    bool HeadOnly = false;
    std::string OutFile;
    bool RemoteName = false;
    // -J: with -O, the name the reply's Content-Disposition offers.
    bool RemoteHeaderName = false;
    // --etag-save: where each reply's ETag goes; --etag-compare: the file
    // whose ETag goes out as If-None-Match.
    std::string EtagSave;
    std::string EtagCompare;
    bool ExtraOutputs = false;
    std::string DumpHeader;
    // -D FILE after the run's first address: the header goes after those
    // of the addresses before, as one file of the whole run.
    bool DumpAppend = false;
    std::optional<std::string> WriteOut;
    bool Raw = false;
    bool Silent = false;
    bool ShowError = false;
    bool Fail = false;
    bool Verbose = false;
    bool TraceStatus = false; // --trace-status: the client's status reports
    bool ProgressBar = false;
    std::string TraceFile;
    bool TraceAscii = false;
    std::string Url;
    size_t UrlIndex = 0; // Url's place among Urls, for -w's %{urlnum}
    // Several addresses, fetched in turn; the i-th -o or -O is the i-th's.
    std::vector<std::string> Urls;
    // The addresses each of Urls stands for; -g takes them as they are.
    bool GlobOff = false;
    std::vector<TGlob> Globs;
    struct TOutputChoice {
        bool Remote = false;
        std::string File;
    };
    std::vector<TOutputChoice> Outputs;
    bool RemoteNameAll = false;
    bool FailWithBody = false;
    bool CreateDirs = false;
    bool Compressed = false;
    // -G: the data goes into the address as its query.
    std::optional<std::string> Query;
    int64_t UploadSize = 0;
    TRetryPolicy Retry;
    // -T FILE: an address ending in '/' gets the file's name, percent-encoded.
    std::string UploadName;
    // -T was given: its data goes to the first address alone, and the
    // addresses after it are fetched with the kind -X or -I names, else GET.
    bool Upload = false;
    // -T - or -T .: the body streams from standard input as it is sent,
    // chunked, and is never held whole.
    bool UploadStdin = false;
    // Every -T's file in order: the i-th goes to the i-th address, as curl.
    std::vector<std::string> Uploads;
    bool KindGiven = false;
    // -X's word, the first word of every request line (also after a
    // redirect, as curl); empty without -X. CustomMethod: the word names no
    // kind, so the kind is what the other options imply.
    std::string MethodWord;
    bool CustomMethod = false;
    // -C: where the body resumes; -1 for "-", the size of the output file.
    std::optional<int64_t> ContinueAt;
    int64_t ResumeFrom = 0;
    // --max-filesize: a body beyond this many bytes fails; 0: no limit.
    int64_t MaxFileSize = 0;
    // --limit-rate: bytes of body a second at most; 0: no limit.
    int64_t LimitRate = 0;
    // -z: the conditional request line and the check of Last-Modified.
    std::optional<TTimeCondition> TimeCondition;
    // What the command line asks that is left undone, told on standard error
    // unless -s.
    std::vector<std::string> Warnings;
};

// The settings that a command line (the program's name first) asks for, -K
// files read in their place. TFailure with ExitUsage when the line is wrong,
// with ExitReadError when a file it names cannot be read, and with ExitOk
// and the text to show for --help and --version.
TSettings parseOptions(const QStringList &commandLine);
// The settings of each group of the line that --next or -: separates, in
// order; the options that tell on standard error (-v, -s, -S, -#, --trace)
// hold for every group wherever given. parseOptions gives the first group.
std::vector<TSettings> parseGroups(const QStringList &commandLine);

// The settings of the run's address number `index`, with its own output:
// the glob's address number `expansion`, its -o with "#N" filled in.
TSettings settingsFor(const TSettings &run, size_t index, uint64_t expansion = 0);

// The -X words, blank-separated.
std::string requestKindWords();
