// SPDX-License-Identifier: Apache-2.0
#include "httpget/OptionTable.h"

#include "http/HttpRules.h"
#include "httpget/Credentials.h"
#include "httpget/ExitCodes.h"
#include "httpget/Help.h"
#include "httpget/LocalFiles.h"
#include "httpget/Numbers.h"
#include "httpget/Version.h"
#include "text/Shown.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace
{

TFailure usage(const std::string &message)
{
    return {ExitUsage, message};
}

template <bool TSettings::*Field> void raise(TSettings &s, const TGiven &)
{
    s.*Field = true;
}

template <std::string TSettings::*Field> void keepLast(TSettings &s, const TGiven &given)
{
    s.*Field = given.last();
}

// A value that goes into a request line, unless it would end that line early.
template <std::string TSettings::*Field> void lineValue(TSettings &s, const TGiven &given)
{
    s.*Field = given.last();
    if (holdsLineBreak(s.*Field))
        throw usage("the value of " + given.Row.key() + " must not hold CR, LF or NUL");
}

// "URL;auto" or ";auto": URL first, then each redirect's own Referer.
void referer(TSettings &s, const TGiven &given)
{
    lineValue<&TSettings::Referer>(s, given);
    s.AutoReferer = s.Referer.ends_with(";auto");
    if (s.AutoReferer)
        s.Referer.resize(s.Referer.size() - 5);
}

// What the client does anyway: HTTP/1.1, and --retry on a refused connection.
void alreadySo(TSettings &, const TGiven &) {}

void showHelp(TSettings &, const TGiven &)
{
    throw TFailure{ExitOk, helpText()};
}

void showVersion(TSettings &, const TGiven &)
{
    throw TFailure{ExitOk, "httpget " HTTPGET_VERSION " (Vellumo)\nProtocols: http https\n"};
}

void refuseVersion(TSettings &, const TGiven &given)
{
    throw usage(given.Row.typed() + ": httpget speaks HTTP/1.1 and HTTP/1.0 only (--http1.1, --http1.0)");
}

// One -H text as curl takes it: "Name: value", "Name:" (removes our line) or
// "Name;" (an empty line). What curl leaves out unsent (no colon, or text
// after the semicolon) is left out with a warning; a name that would make a
// line a server reads otherwise (a blank in it, or before it: a continuation
// of the line above) is refused. `where` names the text's place in errors.
void headerLine(TSettings &s, const std::string &text, const std::string &where)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
        const size_t semicolon = text.find(';');
        if (semicolon == 0 || semicolon == std::string::npos || semicolon + 1 != text.size()) {
            s.Warnings.push_back(where + "'" + shownText(text) +
                                 "' is neither 'Name: value' nor 'Name;', so it is not sent");
            return;
        }
    }
    const std::string name = text.substr(0, std::min(colon, text.size() - 1));
    if (name.empty() || name.find_first_of(" \t;") != std::string::npos)
        throw usage(where + "wants 'Name: value', not '" + shownText(text) + "'");
    if (holdsLineBreak(text))
        throw usage(where + "value must not hold CR, LF or NUL: '" + shownText(text) + "'");
    s.Headers.push_back(text);
}

// -H @FILE (or @-): a header a line, as curl reads them; a CR before the LF
// goes with it, and blank lines are passed over.
void headerLines(TSettings &s, const TGiven &given)
{
    for (const std::string &text : given.Values) {
        if (!text.starts_with("@")) {
            headerLine(s, text, "-H ");
            continue;
        }
        const std::string file = text.substr(1);
        const std::string lines = readLocal(file);
        int number = 0;
        for (size_t start = 0; start < lines.size();) {
            size_t end = std::min(lines.find('\n', start), lines.size());
            std::string line = lines.substr(start, end - start);
            start = end + 1;
            ++number;
            if (line.ends_with("\r"))
                line.pop_back();
            if (!line.empty())
                headerLine(s, line, "-H @" + shownText(file) + ", line " + std::to_string(number) + ": ");
        }
    }
}

// Several cookie texts make one Cookie line, as RFC 6265 joins them. As in
// curl, an argument without '=' names a cookie file instead.
void cookies(TSettings &s, const TGiven &given)
{
    for (const std::string &part : given.Values) {
        if (part.find('=') == std::string::npos) {
            s.CookieFiles.push_back(part);
            continue;
        }
        if (holdsLineBreak(part))
            throw usage("the value of b must not hold CR, LF or NUL");
        s.Cookie += (s.Cookie.empty() ? "" : "; ") + part;
    }
}

void user(TSettings &s, const TGiven &given)
{
    const std::string &credentials = given.last();
    const size_t colon = credentials.find(':');
    if (colon == 0)
        throw usage("-u wants USER[:PASSWORD], with a user name");
    s.UserId = credentials.substr(0, colon);
    if (colon != std::string::npos) {
        s.Password = credentials.substr(colon + 1);
    } else {
        const std::optional<std::string> answer = askPassword(s.UserId);
        if (!answer)
            throw usage("-u " + s.UserId + ": no terminal to ask the password on; give -u USER:PASSWORD");
        s.Password = *answer;
    }
}

void proxyUser(TSettings &s, const TGiven &given)
{
    s.ProxyUserSet = true;
    const std::string &credentials = given.last();
    const size_t colon = credentials.find(':');
    if (colon == std::string::npos || colon == 0)
        throw usage("-U wants USER:PASSWORD");
    s.ProxyUser = credentials.substr(0, colon);
    s.ProxyPassword = credentials.substr(colon + 1);
}

void caFile(TSettings &s, const TGiven &given)
{
    s.CaFile = given.last();
    if (::access(s.CaFile.c_str(), R_OK) != 0)
        throw TFailure{ExitReadError, "cannot read " + s.CaFile + ": " + std::strerror(errno)};
}

// One address takes one output: the first, as in curl.
void firstOutput(TSettings &s, const TGiven &given)
{
    s.OutFile = given.Values.front();
    if (s.OutFile.empty())
        throw usage("-o wants a file name");
}

void writeOut(TSettings &s, const TGiven &given)
{
    s.WriteOut = given.last();
    if (s.WriteOut->starts_with("@"))
        s.WriteOut = readLocal(s.WriteOut->substr(1));
}

using enum TArgument;
using enum THelpGroup;

// The rows are read top to bottom, so of several faults in one command line
// the highest row's is told; --help keeps each group's rows in this order.
const TOptionRow Rows[] =
    {
        {'X', "request", Kind, "KIND", Request,
         "GET, OPTIONS, HEAD, POST, PUT, PATCH, DELETE, TRACE, COPY,\n"
         "MOVE, LINK, UNLINK or BARE; any other method word (a token)\n"
         "is sent as typed with the request the other options make",
         nullptr},
        {'d', "data", Data, "DATA", Request,
         "send DATA as written; POST unless -X says otherwise;\n"
         "@FILE reads FILE, @- standard input, without CR and LF;\n"
         "for COPY and MOVE the destination, for LINK and UNLINK\n"
         "the link value",
         nullptr, TDataForm::Ascii},
        {0, "data-ascii", Data, "DATA", Request, "the same as -d", nullptr, TDataForm::Ascii},
        {0, "data-binary", Data, "DATA", Request, "like -d, but @FILE and @- keep every byte", nullptr,
         TDataForm::Binary},
        {0, "data-raw", Text, "DATA", Request, "like -d, with no special meaning for @", nullptr,
         TDataForm::Raw},
        {0, "data-urlencode", Data, "D", Request,
         "form-encode D: 'text', '=text', 'name=text', '@file',\n"
         "'name@file'; letters, digits and -._~ stay, a blank\n"
         "becomes +; several -d options are joined with '&'",
         nullptr, TDataForm::UrlEncode},
        {'G', "get", Flag, nullptr, Request, "send the -d data as the address's query, with GET", nullptr},
        {0, "json", Data, "DATA", Request, "like --data-binary, with JSON Content-Type and Accept lines",
         nullptr, TDataForm::Json},
        {'F', "form", Text, "NAME=CONTENT", Request,
         "multipart/form-data field: text, @FILE (an upload, with\n"
         ";type= and ;filename=) or <FILE (text from FILE); may repeat",
         nullptr},
        {'T', "upload-file", File, "FILE", Request,
         "PUT FILE ('-': standard input); an address ending in '/'\n"
         "gets the file's name",
         nullptr},
        {0, "url", Text, "URL", Request, "an address to fetch; these come before the others", nullptr},
        {'g', "globoff", Flag, nullptr, Request,
         "take {} and [] in addresses as they are: no {a,b} sets,\n"
         "no [1-9], [01-10:2] or [a-z] ranges (\\{ and \\[ escape one)",
         raise<&TSettings::GlobOff>},
        {'H', "header", Text, "LINE", Request,
         "add 'Name: value', replacing our line of that name;\n"
         "'Name:' removes our line; may repeat",
         headerLines},
        {'A', "user-agent", Text, "TEXT", Request,
         "User-Agent (default httpget/" HTTPGET_VERSION "; '' sends none)", lineValue<&TSettings::Agent>},
        {'e', "referer", Text, "URL[;auto]", Request,
         "Referer; with ';auto' (alone or after URL) each redirect\n"
         "sends the address it came from",
         referer},
        {'b', "cookie", Text, "TEXT|FILE", Request,
         "Cookie line, as written; several are joined with '; ';\n"
         "like -u it is not sent on to another server after a\n"
         "redirect. Without '=': a cookie file (Netscape or\n"
         "Set-Cookie lines) read into the jar; missing is no error",
         cookies},
        {'c', "cookie-jar", File, "FILE", Request,
         "write the cookie jar to FILE at the end, as curl writes\n"
         "it ('-': standard output); keeps cookies across redirects",
         keepLast<&TSettings::CookieJarFile>},
        {'j', "junk-session-cookies", Flag, nullptr, Request, "leave out the session cookies of -b's files",
         raise<&TSettings::JunkSession>},
        {0, "from", Text, "ADDRESS", Request, "From line (your mail address)", lineValue<&TSettings::From>},
        {'u', "user", Text, "USER[:PASSWORD]", Request,
         "Basic credentials; 'USER:' sends an empty password,\n"
         "'USER' asks for it on the terminal; also taken from\n"
         "http://USER:PASSWORD@HOST/",
         user},
        {'K', "config", File, "FILE", Request,
         "read options from FILE in curl's syntax ('-': standard input)", nullptr},
        {':', "next", Flag, nullptr, Request,
         "the options before go with the addresses before alone; -v, -s, -S,\n"
         "-# and --trace hold for all",
         nullptr},
        {'0', "http1.0", Flag, nullptr, Request, "HTTP/1.0, a new connection for each request",
         raise<&TSettings::Http10>},
        {0, "http1.1", Flag, nullptr, Request, "HTTP/1.1, the default: connections are kept and reused",
         alreadySo},
        {0, "http2", Refused, nullptr, Request, "refused (exit 2): httpget speaks HTTP/1.1 and 1.0",
         refuseVersion},
        {0, "http2-prior-knowledge", Refused, nullptr, Request, "refused, as --http2", refuseVersion},
        {0, "http3", Refused, nullptr, Request, "refused, as --http2", refuseVersion},

        {'L', "location", Flag, nullptr, Connection,
         "follow redirects (without it a 3xx reply is shown as is);\n"
         "credentials (-u, -b, -H Authorization and Cookie) go\n"
         "only to the scheme, host and port first asked",
         raise<&TSettings::Follow>},
        // As in curl, --location-trusted follows redirects by itself.
        {0, "location-trusted", Flag, nullptr, Connection,
         "like -L, and send those credentials to every server",
         [](TSettings &s, const TGiven &) { s.LocationTrusted = s.Follow = true; }},
        {0, "max-redirs", Count, "N", Connection, "follow at most N redirects (20 at most)",
         [](TSettings &s, const TGiven &given) { s.MaxRedirs = static_cast<int>(given.number()); }},
        {'m', "max-time", Seconds, "SECONDS", Connection, "limit the whole operation",
         [](TSettings &s, const TGiven &given) { s.MaxTimeMs = given.number(); }},
        {0, "connect-timeout", Seconds, "SECONDS", Connection,
         "limit the lookup, connect, tunnel and handshake",
         [](TSettings &s, const TGiven &given) { s.ConnectTimeoutMs = given.number(); }},
        {0, "max-filesize", Size, "BYTES", Connection,
         "fail (exit 63) on a body larger than this,\nalso one of no announced length\n(k, m, g: KiB, MiB, "
         "GiB)",
         [](TSettings &s, const TGiven &given) { s.MaxFileSize = given.number(); }},
        {0, "limit-rate", Size, "BYTES", Connection,
         "receive (and send a file) at most this many bytes\na second (k, m, g as above)",
         [](TSettings &s, const TGiven &given) { s.LimitRate = given.number(); }},
        {'z', "time-cond", Text, "[-]DATE|FILE", Request,
         "only a document newer than the date or the file's time\n(-DATE: older); a 304 writes nothing",
         [](TSettings &s, const TGiven &given) {
             std::string warning;
             s.TimeCondition = readTimeCondition(given.last(), warning);
             if (!warning.empty())
                 s.Warnings.push_back(warning);
         }},
        {'x', "proxy", Text, "[http://][USER:PASSWORD@]HOST[:PORT]", Connection,
         "use this HTTP proxy (port\n"
         "1080 by default); otherwise http_proxy (https_proxy\n"
         "for https); chosen again after each redirect, and not\n"
         "for a host that no_proxy or NO_PROXY names",
         [](TSettings &s, const TGiven &given) {
             s.ProxySet = true;
             s.Proxy = given.last();
         }},
        {'U', "proxy-user", Text, "USER:PASSWORD", Connection,
         "Basic credentials for a proxy whose address\n"
         "holds none",
         proxyUser},
        {0, "resolve", Text, "[+]HOST:PORT:ADDR[,ADDR...]", Connection,
         "connect to ADDR (IPv6 in brackets; several are tried in\n"
         "order) for HOST at PORT ('*' for every host), redirects too;\n"
         "the Host line, SNI and certificate check keep HOST;\n"
         "-HOST:PORT drops an earlier entry; may repeat",
         [](TSettings &s, const TGiven &given) { addFixedAddresses(s.Resolve, given.Values); }},
        {0, "connect-to", Text, "HOST1:PORT1:HOST2:PORT2", Connection,
         "a connection to HOST1 at PORT1 goes to HOST2 at PORT2\n"
         "(empty HOST1 or PORT1: any; empty HOST2 or PORT2: the\n"
         "same); names as for --resolve; the first match wins;\n"
         "not with a proxy; may repeat",
         [](TSettings &s, const TGiven &given) { s.ConnectTo = readConnectTo(given.Values); }},
        {0, "cacert", File, "FILE", Connection, "trust the CA certificates in FILE (PEM) for https", caFile},
        {'k', "insecure", Flag, nullptr, Connection, "do not check the server's certificate (warns)",
         raise<&TSettings::Insecure>},

        {'o', "output", File, "FILE", Output, "write the body to FILE ('-' is standard output)", firstOutput},
        {'O', "remote-name", Flag, nullptr, Output,
         "write the body to a file named like the address's last part\n"
         "(each -o or -O goes with the next address, in order)",
         raise<&TSettings::RemoteName>},
        {'J', "remote-header-name", Flag, nullptr, Output,
         "with -O, name the file as the reply's Content-Disposition does:\n"
         "its last part only, never over an existing file",
         raise<&TSettings::RemoteHeaderName>},
        {0, "etag-save", File, "FILE", Output, "write the reply's ETag to FILE ('-' is standard output)",
         keepLast<&TSettings::EtagSave>},
        {0, "etag-compare", File, "FILE", Output, "send If-None-Match with the ETag that FILE holds",
         keepLast<&TSettings::EtagCompare>},
        {0, "remote-name-all", Flag, nullptr, Output, "-O for every address without its own -o or -O",
         raise<&TSettings::RemoteNameAll>},
        {0, "create-dirs", Flag, nullptr, Output, "create the folders that -o names",
         raise<&TSettings::CreateDirs>},
        {'C', "continue-at", Offset, "N|-", Output,
         "resume at byte N (-: the size of the -o file), appending",
         [](TSettings &s, const TGiven &given) { s.ContinueAt = given.last() == "-" ? -1 : given.number(); }},
        {'i', "include", Flag, nullptr, Output, "write the reply header before the body",
         raise<&TSettings::Include>},
        {'I', "head", Flag, nullptr, Output, "send HEAD and write the reply header only",
         raise<&TSettings::HeadOnly>},
        {'D', "dump-header", File, "FILE", Output, "write the reply header to FILE ('-' is standard output)",
         keepLast<&TSettings::DumpHeader>},
        {'w', "write-out", Text, "FORMAT", Output,
         "after each transfer, write FORMAT (@FILE: read it from FILE)\n"
         "with %{name} filled in, any case: content_type, errormsg,\n"
         "exitcode, filename_effective, http_code, http_version,\n"
         "local_ip, local_port, method, num_connects, num_headers,\n"
         "num_redirects, redirect_url, referer, remote_ip, remote_port,\n"
         "response_code, scheme, size_download, size_header,\n"
         "size_request, size_upload, speed_download, time_appconnect,\n"
         "time_connect, time_namelookup, time_starttransfer, time_total,\n"
         "url_effective, urlnum, json (all of them); %header{NAME} is a\n"
         "reply header's value; %{onerror} keeps the rest for a failed\n"
         "transfer; %{stderr}, %{stdout}, %output{FILE} and\n"
         "%output{>>FILE} send the rest there (\\n, \\t and \\r work too)",
         writeOut},
        {0, "compressed", Flag, nullptr, Output,
         "ask for deflate, gzip, br or zstd and decode the body as\n"
         "it arrives, several codings stacked (at most 5)",
         raise<&TSettings::Compressed>},
        {0, "raw", Flag, nullptr, Output,
         "keep the body exactly as the server sent it: its chunks,\n"
         "its coding, a Transfer-Encoding httpget cannot decode",
         raise<&TSettings::Raw>},

        {0, "retry", Count, "N", Connection,
         "try again up to N times after a time limit, a refused or\n"
         "reset connection or a reply of 408, 429, 500, 502, 503 or\n"
         "504, after Retry-After or a wait of 1 s, doubling",
         [](TSettings &s, const TGiven &given) { s.Retry.Tries = static_cast<int>(given.number()); }},
        {0, "retry-delay", WholeSeconds, "SECONDS", Connection, "wait this long between tries instead",
         [](TSettings &s, const TGiven &given) { s.Retry.DelayMs = given.number(); }},
        {0, "retry-max-time", WholeSeconds, "SECONDS", Connection, "no new try after this long",
         [](TSettings &s, const TGiven &given) { s.Retry.MaxTimeMs = given.number(); }},
        {0, "retry-connrefused", Flag, nullptr, Connection,
         "accepted: --retry retries a refused connection anyway", alreadySo},

        {'s', "silent", Flag, nullptr, Feedback, "no progress meter and no error messages",
         raise<&TSettings::Silent>},
        {'S', "show-error", Flag, nullptr, Feedback, "with -s, still say what failed",
         raise<&TSettings::ShowError>},
        {'f', "fail", Flag, nullptr, Feedback, "a reply of 400 or more fails (exit 22) and writes no body",
         raise<&TSettings::Fail>},
        {0, "fail-with-body", Flag, nullptr, Feedback,
         "a reply of 400 or more fails (exit 22) after writing it", raise<&TSettings::FailWithBody>},
        {'#', "progress-bar", Flag, nullptr, Feedback, "a bar of '#' in place of the meter's figures",
         raise<&TSettings::ProgressBar>},
        {'v', "verbose", Flag, nullptr, Feedback, "show the request ('> ') and reply ('< ') header lines",
         raise<&TSettings::Verbose>},
        {0, "trace", File, "FILE", Feedback,
         "write what was sent and received to FILE as a hex dump\n"
         "('-': standard output)",
         keepLast<&TSettings::TraceFile>},
        // After --trace: of the two, --trace-ascii wins wherever it stands.
        {
            0, "trace-ascii", File, "FILE", Feedback, "the same as text",
            [](TSettings &s, const TGiven &given) {
                s.TraceFile = given.last();
                s.TraceAscii = true;
            }},
        {0, "trace-status", Flag, nullptr, Feedback, "show the HTTP client's status reports",
         raise<&TSettings::TraceStatus>},
        {'h', "help", Shows, nullptr, Feedback, "show this text", showHelp},
        {0, "version", Shows, nullptr, Feedback, "show the version", showVersion},
};

} // namespace

int64_t TGiven::number() const
{
    TNumberForm form = TNumberForm::Count;
    if (Row.Argument == TArgument::Offset)
        form = TNumberForm::Offset;
    else if (Row.Argument == TArgument::Seconds)
        form = TNumberForm::Seconds;
    else if (Row.Argument == TArgument::WholeSeconds)
        form = TNumberForm::WholeSeconds;
    else if (Row.Argument == TArgument::Size)
        form = TNumberForm::Size;
    return readNumber(Row.typed(), last(), form);
}

bool TOptionRow::takesValue() const
{
    return Argument != TArgument::Flag && Argument != TArgument::Shows && Argument != TArgument::Refused;
}

std::string TOptionRow::key() const
{
    return Short ? std::string(1, Short) : std::string(Long);
}

std::string TOptionRow::typed() const
{
    return Short ? std::string("-") + Short : std::string("--") + Long;
}

std::span<const TOptionRow> optionRows()
{
    return Rows;
}

const TOptionRow *optionNamed(const std::string &name)
{
    for (const TOptionRow &row : Rows)
        if (name == row.Long || (row.Short && name == std::string(1, row.Short)))
            return &row;
    return nullptr;
}
