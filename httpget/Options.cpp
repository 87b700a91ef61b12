#include "httpget/Options.h"

#include "http/HttpRules.h"
#include "http/NMHttp.h"
#include "httpget/ConfigFile.h"
#include "httpget/Credentials.h"
#include "httpget/ExitCodes.h"
#include "httpget/Form.h"
#include "httpget/Help.h"
#include "httpget/LocalFiles.h"
#include "httpget/Numbers.h"
#include "httpget/Version.h"
#include "platform/Classes.h"
#include "socket/Psock.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <unistd.h>

namespace
{

TFailure usage(const std::string &message)
{
    return {ExitUsage, message};
}

const std::span<const TKind> Kinds = requestKinds();
const TKind &KindGet = requestKind(cmdGet);
const TKind &KindHead = requestKind(cmdHead);
const TKind &KindPost = requestKind(cmdPost);
const TKind &KindPut = requestKind(cmdPut);

QList<QCommandLineOption> optionTable()
{
    const auto value = [](const QStringList &names, const char *valueName) {
        return QCommandLineOption(names, QString(), QString::fromLatin1(valueName));
    };
    const auto flag = [](const QStringList &names) { return QCommandLineOption(names); };
    return {
        flag({"h", "help"}),
        flag({"version"}),
        value({"o", "output"}, "FILE"),
        flag({"O", "remote-name"}),
        flag({"i", "include"}),
        flag({"I", "head"}),
        value({"D", "dump-header"}, "FILE"),
        value({"w", "write-out"}, "FORMAT"),
        flag({"raw"}),
        value({"X", "request"}, "KIND"),
        value({"d", "data", "data-ascii"}, "DATA"),
        value({"data-binary"}, "DATA"),
        value({"data-raw"}, "DATA"),
        value({"data-urlencode"}, "DATA"),
        value({"H", "header"}, "LINE"),
        value({"A", "user-agent"}, "TEXT"),
        value({"e", "referer"}, "URL"),
        value({"b", "cookie"}, "TEXT"),
        value({"from"}, "ADDRESS"),
        value({"u", "user"}, "USER:PASSWORD"),
        flag({"L", "location"}),
        flag({"location-trusted"}),
        value({"max-redirs"}, "N"),
        value({"m", "max-time"}, "SECONDS"),
        value({"connect-timeout"}, "SECONDS"),
        value({"x", "proxy"}, "HOST:PORT"),
        value({"U", "proxy-user"}, "USER:PASSWORD"),
        value({"cacert"}, "FILE"),
        flag({"k", "insecure"}),
        flag({"s", "silent"}),
        flag({"S", "show-error"}),
        flag({"f", "fail"}),
        flag({"v", "verbose"}),
        value({"trace"}, "FILE"),
        value({"trace-ascii"}, "FILE"),
        flag({"trace-status"}),
        flag({"0", "http1.0"}),
        flag({"http1.1"}),
        flag({"http2"}),
        flag({"http2-prior-knowledge"}),
        flag({"http3"}),
        value({"url"}, "URL"),
        flag({"remote-name-all"}),
        flag({"fail-with-body"}),
        flag({"G", "get"}),
        value({"json"}, "DATA"),
        flag({"create-dirs"}),
        flag({"compressed"}),
        value({"retry"}, "N"),
        value({"retry-delay"}, "SECONDS"),
        value({"retry-max-time"}, "SECONDS"),
        flag({"retry-connrefused"}),
        value({"T", "upload-file"}, "FILE"),
        value({"K", "config"}, "FILE"),
        value({"F", "form"}, "NAME=CONTENT"),
        value({"C", "continue-at"}, "OFFSET"),
        flag({"#", "progress-bar"}),
    };
}

// The command line with the options of each -K file in its place.
QStringList withConfig(const QStringList &arguments, const QList<QCommandLineOption> &options)
{
    const auto takesValue = [&](const std::string &name) {
        for (const QCommandLineOption &option : options)
            if (option.names().contains(QString::fromStdString(name)))
                return !option.valueName().isEmpty();
        return false;
    };
    std::vector<std::string> plain;
    for (const QString &arg : arguments)
        plain.push_back(arg.toStdString());
    std::string error;
    const std::vector<std::string> expanded = expandConfig(plain, takesValue, readLocal, error);
    if (!error.empty())
        throw usage("-K " + error);
    QStringList out;
    for (const std::string &arg : expanded)
        out.push_back(QString::fromStdString(arg));
    return out;
}

// An unknown option named as it was typed: "--bogus", or "-j" of a bundle.
std::string unknownOption(const QStringList &arguments, const QString &name)
{
    QString typed = "--" + name;
    if (name.size() == 1)
        for (const QString &arg : arguments)
            if (arg.startsWith('-') && !arg.startsWith("--") && arg.contains(name))
                typed = "-" + name;
    return "option " + typed.toStdString() + ": is unknown";
}

// Reads the arguments into the parser; what ends the run before any setting
// counts (an unknown option, --help, --version, another HTTP version) throws.
void readCommandLine(QCommandLineParser &parser, const QStringList &arguments)
{
    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty())
            throw usage(unknownOption(arguments, parser.unknownOptionNames().constFirst()));
        throw usage(parser.errorText().toStdString());
    }
    if (parser.isSet("help"))
        throw TFailure{ExitOk, HelpText};
    if (parser.isSet("version"))
        throw TFailure{ExitOk, "httpget " HTTPGET_VERSION " (Vellumo)\nProtocols: http https\n"};
    for (const char *name : {"http1.1", "http2", "http2-prior-knowledge", "http3"})
        if (parser.isSet(name))
            throw usage(std::string("--") + name + ": httpget speaks HTTP/1.0 only (--http1.0)");
}

std::string last(const QCommandLineParser &parser, const char *name)
{
    return parser.values(name).constLast().toStdString();
}

// The last value of an option, read by the one number reader.
int64_t number(const QCommandLineParser &parser, const char *name, TNumberForm form)
{
    return readNumber(std::string(name[1] ? "--" : "-") + name, last(parser, name), form);
}

// The value of an option that goes into a request line, unless it would end
// that line early.
void readLineValue(const QCommandLineParser &parser, const char *name, std::string &field)
{
    if (!parser.isSet(name))
        return;
    field = last(parser, name);
    if (holdsLineBreak(field))
        throw usage(std::string("the value of ") + name + " must not hold CR, LF or NUL");
}

// Every value of the options named, in the order given on the line.
template <typename Take> void inOrder(const QCommandLineParser &parser, Take take)
{
    std::map<QString, qsizetype> seen;
    for (const QString &name : parser.optionNames()) {
        const qsizetype index = seen[name]++;
        take(name, parser.values(name).value(index).toStdString());
    }
}

// curl's form encoding: RFC 3986's unreserved characters stay, a blank
// becomes '+', every other byte '%' and two upper-case hex digits. The
// client's own encoder keeps the original, narrower set.
std::string formEncode(const std::string &text)
{
    static const char HexDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (std::isalnum(byte) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
            out += ch;
        } else if (ch == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HexDigits[byte >> 4];
            out += HexDigits[byte & 15];
        }
    }
    return out;
}

// One --data-urlencode argument, in curl's five forms.
std::string urlencodedPart(const std::string &arg)
{
    const size_t eq = arg.find('=');
    const size_t at = arg.find('@');
    if (eq != std::string::npos && (at == std::string::npos || eq < at)) {
        const std::string name = arg.substr(0, eq);
        const std::string value = formEncode(arg.substr(eq + 1));
        return name.empty() ? value : name + "=" + value;
    }
    if (at != std::string::npos) {
        const std::string name = arg.substr(0, at);
        const std::string value = formEncode(readLocal(arg.substr(at + 1)));
        return name.empty() ? value : name + "=" + value;
    }
    return formEncode(arg);
}

// -d and its kin, then -G: the data, or the query it becomes.
void readData(const QCommandLineParser &parser, TSettings &s)
{
    // Data options join with '&' in the order given, as in curl.
    std::vector<std::pair<QString, std::string>> dataArgs;
    inOrder(parser, [&](const QString &name, const std::string &value) {
        if (name == "d" || name == "data" || name == "data-ascii" || name == "data-binary" ||
            name == "data-raw" || name == "data-urlencode" || name == "json")
            dataArgs.emplace_back(name, value);
    });
    if (dataArgs.size() == 1 && dataArgs[0].first == "data-binary" && dataArgs[0].second.starts_with("@") &&
        isRegularFile(dataArgs[0].second.substr(1))) {
        // A file is sent from the disk as it is, in constant memory.
        s.DataFile = dataArgs[0].second.substr(1);
        if (::access(s.DataFile.c_str(), R_OK) != 0)
            throw TFailure{ExitReadError, "cannot read " + s.DataFile + ": " + std::strerror(errno)};
        s.Data = s.DataFile;
    } else if (!dataArgs.empty()) {
        std::string joined;
        for (const auto &[name, arg] : dataArgs) {
            std::string part;
            if (name == "data-urlencode") {
                part = urlencodedPart(arg);
            } else if (name != "data-raw" && arg.starts_with("@")) {
                part = readLocal(arg.substr(1));
                if (name != "data-binary" && name != "json")
                    std::erase_if(part, [](char ch) { return ch == '\r' || ch == '\n'; });
            } else {
                part = arg;
            }
            if (&arg != &dataArgs.front().second && name != "json")
                joined += '&';
            joined += part;
        }
        s.Data = joined;
    }
    if (parser.isSet("G") && s.Data) {
        s.Query = s.DataFile.empty() ? *s.Data : readLocal(s.DataFile);
        s.Data.reset();
        s.DataFile.clear();
    }
}

// -F: the form becomes the data; gives its Content-Type, or nothing.
std::string readForm(const QCommandLineParser &parser, TSettings &s)
{
    if (!parser.isSet("F"))
        return {};
    if (s.Data)
        throw usage("-F and -d cannot go together");
    std::vector<std::string> fields;
    for (const QString &field : parser.values("F"))
        fields.push_back(field.toStdString());
    std::string error;
    const TMultipartForm form = buildForm(fields, readLocal, error);
    if (!error.empty())
        throw usage(error);
    s.Data = form.Body;
    return form.ContentType;
}

// -T's file name as the last segment of a path, as curl writes it: RFC 3986's
// unreserved characters stay, every other byte is '%' and two lower-case hex
// digits. Unencoded, '#' would cut the path, '?' start a query, '/' climb
// out of the folder, and a blank be refused.
std::string pathSegment(const std::string &name)
{
    static const char HexDigits[] = "0123456789abcdef";
    std::string out;
    for (const char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool unreserved = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                                (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_' || ch == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += HexDigits[byte >> 4];
            out += HexDigits[byte & 15];
        }
    }
    return out;
}

// -T: a PUT of the file, or of standard input read whole.
void readUpload(const QCommandLineParser &parser, TSettings &s)
{
    if (!parser.isSet("T"))
        return;
    const std::string upload = last(parser, "T");
    if (s.Data)
        throw usage("-T and -d cannot go together");
    if (upload == "-") {
        s.Data = readLocal("-");
    } else {
        errno = 0;
        if (!isRegularFile(upload) || ::access(upload.c_str(), R_OK) != 0)
            throw TFailure{ExitReadError, "cannot read " + upload + ": " +
                                              (errno ? std::strerror(errno) : "not a regular file")};
        s.DataFile = upload;
        s.Data = upload;
        s.UploadName = pathSegment(upload.substr(upload.rfind('/') + 1));
    }
    s.Kind = &KindPut;
}

// -X, or the kind that -I, the data or nothing implies; it must take the data.
void readKind(const QCommandLineParser &parser, TSettings &s)
{
    if (parser.isSet("X")) {
        const std::string word = UpperCase(last(parser, "X"));
        for (const TKind &k : Kinds)
            if (word == k.Name)
                s.Kind = &k;
        if (!s.Kind)
            throw usage("unknown request kind '" + word +
                        "' (one of GET OPTIONS HEAD POST PUT PATCH DELETE "
                        "TRACE COPY MOVE LINK UNLINK BARE)");
    }
    s.HeadOnly = parser.isSet("I");
    if (!s.Kind)
        s.Kind = s.HeadOnly ? &KindHead : s.Data ? &KindPost : &KindGet;
    if (s.Data && !s.Kind->TakesData)
        throw usage(std::string("data cannot be sent with ") + s.Kind->Name);
}

// A line that an option implies, unless -H already names it.
void addUnlessNamed(std::vector<std::string> &headers, const std::string &line)
{
    const std::string name = LowerCase(line.substr(0, line.find(':')));
    for (const std::string &header : headers)
        if (LowerCase(header.substr(0, header.find_first_of(":;"))) == name)
            return;
    headers.insert(headers.begin(), line);
}

// -H lines, and those that --json, -T, -F and --compressed imply.
void readHeaders(const QCommandLineParser &parser, TSettings &s, const std::string &formType)
{
    for (const QString &line : parser.values("H")) {
        const std::string text = line.toStdString();
        const size_t end = text.find_first_of(":;");
        if (end == 0 || end == std::string::npos ||
            text.substr(0, end).find_first_of(" \t") != std::string::npos)
            throw usage("-H wants 'Name: value', not '" + text + "'");
        if (holdsLineBreak(text))
            throw usage("-H value must not hold CR, LF or NUL: '" + text + "'");
        s.Headers.push_back(text);
    }
    if (parser.isSet("json")) {
        addUnlessNamed(s.Headers, "Content-Type: application/json");
        addUnlessNamed(s.Headers, "Accept: application/json");
    }
    if (parser.isSet("T"))
        addUnlessNamed(s.Headers, "Content-type:");
    if (!formType.empty())
        addUnlessNamed(s.Headers, "Content-Type: " + formType);
    s.Compressed = parser.isSet("compressed");
    if (s.Compressed)
        addUnlessNamed(s.Headers, "Accept-Encoding: gzip, deflate");
}

// Who asks: -A, -e, -b, --from and -u.
void readIdentity(const QCommandLineParser &parser, TSettings &s)
{
    readLineValue(parser, "A", s.Agent);
    readLineValue(parser, "e", s.Referer);
    // Several cookie texts make one Cookie line, as RFC 6265 joins them.
    for (const QString &cookie : parser.values("b")) {
        const std::string part = cookie.toStdString();
        if (holdsLineBreak(part))
            throw usage("the value of b must not hold CR, LF or NUL");
        s.Cookie += (s.Cookie.empty() ? "" : "; ") + part;
    }
    readLineValue(parser, "from", s.From);
    if (!parser.isSet("u"))
        return;
    const std::string credentials = last(parser, "u");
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

// Redirects, time limits, the proxy and the server's certificate.
void readConnection(const QCommandLineParser &parser, TSettings &s)
{
    s.LocationTrusted = parser.isSet("location-trusted");
    // As in curl, --location-trusted follows redirects by itself.
    s.Follow = parser.isSet("L") || s.LocationTrusted;
    if (parser.isSet("max-redirs"))
        s.MaxRedirs = static_cast<int>(number(parser, "max-redirs", TNumberForm::Count));
    if (parser.isSet("m"))
        s.MaxTimeMs = number(parser, "m", TNumberForm::Seconds);
    if (parser.isSet("connect-timeout"))
        s.ConnectTimeoutMs = number(parser, "connect-timeout", TNumberForm::Seconds);
    s.ProxySet = parser.isSet("x");
    if (s.ProxySet)
        s.Proxy = last(parser, "x");
    s.ProxyUserSet = parser.isSet("U");
    if (s.ProxyUserSet) {
        const std::string credentials = last(parser, "U");
        const size_t colon = credentials.find(':');
        if (colon == std::string::npos || colon == 0)
            throw usage("-U wants USER:PASSWORD");
        s.ProxyUser = credentials.substr(0, colon);
        s.ProxyPassword = credentials.substr(colon + 1);
    }
    if (parser.isSet("cacert")) {
        s.CaFile = last(parser, "cacert");
        if (::access(s.CaFile.c_str(), R_OK) != 0)
            throw TFailure{ExitReadError, "cannot read " + s.CaFile + ": " + std::strerror(errno)};
    }
    s.Insecure = parser.isSet("k");
}

// -C's offset, or "-" (-1) for the size of the output file.
int64_t continueOffset(const std::string &offset)
{
    return offset == "-" ? -1 : readNumber("-C", offset, TNumberForm::Offset);
}

// Where the body, the header and -w's text go, and from where a body resumes.
void readOutput(const QCommandLineParser &parser, TSettings &s)
{
    s.Include = parser.isSet("i");
    // One address takes one output: the first, as in curl.
    s.ExtraOutputs = parser.values("o").size() + (parser.isSet("O") ? 1 : 0) > 1;
    if (parser.isSet("o")) {
        s.OutFile = parser.values("o").constFirst().toStdString();
        if (s.OutFile.empty())
            throw usage("-o wants a file name");
    }
    s.RemoteName = parser.isSet("O");
    if (parser.isSet("D"))
        s.DumpHeader = last(parser, "D");
    if (parser.isSet("w"))
        s.WriteOut = last(parser, "w");
    if (s.WriteOut && s.WriteOut->starts_with("@"))
        s.WriteOut = readLocal(s.WriteOut->substr(1));
    s.RemoteNameAll = parser.isSet("remote-name-all");
    s.FailWithBody = parser.isSet("fail-with-body");
    s.CreateDirs = parser.isSet("create-dirs");
    s.ProgressBar = parser.isSet("progress-bar");
    if (parser.isSet("C"))
        s.ContinueAt = continueOffset(last(parser, "C"));
}

void readRetry(const QCommandLineParser &parser, TSettings &s)
{
    if (parser.isSet("retry"))
        s.Retry.Tries = static_cast<int>(number(parser, "retry", TNumberForm::Count));
    if (parser.isSet("retry-delay"))
        s.Retry.DelayMs = number(parser, "retry-delay", TNumberForm::WholeSeconds);
    if (parser.isSet("retry-max-time"))
        s.Retry.MaxTimeMs = number(parser, "retry-max-time", TNumberForm::WholeSeconds);
}

// What is said on the way: the meter, errors, the header lines, the traces.
void readFeedback(const QCommandLineParser &parser, TSettings &s)
{
    s.Raw = parser.isSet("raw");
    s.Silent = parser.isSet("s");
    s.ShowError = parser.isSet("S");
    s.Fail = parser.isSet("f");
    s.Verbose = parser.isSet("v");
    s.Trace = parser.isSet("trace-status");
    if (parser.isSet("trace"))
        s.TraceFile = last(parser, "trace");
    if (parser.isSet("trace-ascii")) {
        s.TraceFile = last(parser, "trace-ascii");
        s.TraceAscii = true;
    }
}

// The addresses, --url ones first, and the -o or -O of each in order.
void readAddresses(const QCommandLineParser &parser, TSettings &s)
{
    inOrder(parser, [&](const QString &name, const std::string &value) {
        if (name == "o" || name == "output")
            s.Outputs.push_back({false, value});
        else if (name == "O" || name == "remote-name")
            s.Outputs.push_back({true, {}});
    });
    for (const QString &url : parser.values("url") + parser.positionalArguments())
        s.Urls.push_back(url.toStdString());
    if (s.Urls.empty())
        throw usage("no URL given");
    s.Url = s.Urls[0];
}

} // namespace

TSettings parseOptions(const QStringList &commandLine)
{
    const QList<QCommandLineOption> options = optionTable();
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.addOptions(options);
    readCommandLine(parser, withConfig(commandLine, options));

    TSettings s;
    s.Agent = "httpget/" HTTPGET_VERSION;
    readData(parser, s);
    const std::string formType = readForm(parser, s);
    readUpload(parser, s);
    if (s.Data)
        s.UploadSize = s.DataFile.empty() ? static_cast<int64_t>(s.Data->size()) : fileSize(s.DataFile);
    readKind(parser, s);
    readHeaders(parser, s, formType);
    readIdentity(parser, s);
    readConnection(parser, s);
    readOutput(parser, s);
    readRetry(parser, s);
    readFeedback(parser, s);
    readAddresses(parser, s);
    return s;
}

TSettings settingsFor(const TSettings &run, size_t index)
{
    TSettings s = run;
    s.Url = run.Urls[index];
    if (index < run.Outputs.size()) {
        s.RemoteName = run.Outputs[index].Remote;
        s.OutFile = run.Outputs[index].File;
    } else {
        s.RemoteName = run.RemoteNameAll;
        s.OutFile.clear();
    }
    return s;
}
