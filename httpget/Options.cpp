#include "httpget/Options.h"

#include "http/HttpRules.h"
#include "http/NMHttp.h"
#include "httpget/ConfigFile.h"
#include "httpget/ExitCodes.h"
#include "httpget/Form.h"
#include "httpget/LocalFiles.h"
#include "httpget/OptionTable.h"
#include "httpget/Version.h"
#include "platform/Classes.h"
#include "socket/Psock.h"
#include "text/Shown.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <unistd.h>

namespace
{

// Only builds the failure; the caller has to throw it.
TFailure usage(const std::string &message)
{
    return {ExitUsage, message};
}

const std::span<const TKind> Kinds = requestKinds();
const TKind &KindGet = requestKind(cmdGet);
const TKind &KindHead = requestKind(cmdHead);
const TKind &KindPost = requestKind(cmdPost);
const TKind &KindPut = requestKind(cmdPut);

// The parser's options, one for each row of the table.
QList<QCommandLineOption> parserOptions()
{
    QList<QCommandLineOption> options;
    for (const TOptionRow &row : optionRows()) {
        QStringList names;
        if (row.Short)
            names.push_back(QString(QChar::fromLatin1(row.Short)));
        names.push_back(QString::fromLatin1(row.Long));
        options.push_back(row.takesValue() ? QCommandLineOption(names, QString(), QStringLiteral("VALUE"))
                                           : QCommandLineOption(names));
    }
    return options;
}

// The command line with the options of each -K file in its place.
QStringList withConfig(const QStringList &arguments)
{
    const auto takesValue = [](const std::string &name) {
        const TOptionRow *row = optionNamed(name);
        return row && row->takesValue();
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
    // Qt gives the bare name, so the dashes are recovered from the arguments. For "j", an argument
    // "-sj" gives "-j"; if no argument with a single dash holds the letter, it stays "--j".
    if (name.size() == 1)
        for (const QString &arg : arguments)
            if (arg.startsWith('-') && !arg.startsWith("--") && arg.contains(name))
                typed = "-" + name;
    return "option " + typed.toStdString() + ": is unknown";
}

bool endsRun(const TOptionRow &row)
{
    return row.Argument == TArgument::Shows || row.Argument == TArgument::Refused;
}

// What the line gives for one row, if it names it at all.
std::optional<TGiven> givenFor(const QCommandLineParser &parser, const TOptionRow &row)
{
    const QString key = QString::fromStdString(row.key());
    if (!parser.isSet(key))
        return std::nullopt;
    TGiven given{row, {}};
    for (const QString &value : parser.values(key))
        given.Values.push_back(value.toStdString());
    return given;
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
    TSettings unused;
    for (const TArgument ending : {TArgument::Shows, TArgument::Refused})
        for (const TOptionRow &row : optionRows())
            if (const std::optional<TGiven> given = givenFor(parser, row); given && row.Argument == ending)
                row.Set(unused, *given);
}

// What each option sets by itself, row by row.
void readTable(const QCommandLineParser &parser, TSettings &s)
{
    for (const TOptionRow &row : optionRows())
        if (const std::optional<TGiven> given = givenFor(parser, row); given && row.Set && !endsRun(row))
            row.Set(s, *given);
}

// When an option is repeated, its last value counts. The option must be set: constLast needs a
// list that is not empty.
std::string last(const QCommandLineParser &parser, const char *name)
{
    return parser.values(name).constLast().toStdString();
}

// Every value of the options named, in the order given on the line. An
// option's names share one list of values, so they share one count too.
template <typename Take> void inOrder(const QCommandLineParser &parser, Take take)
{
    std::map<std::string, qsizetype> seen;
    for (const QString &name : parser.optionNames()) {
        const TOptionRow *row = optionNamed(name.toStdString());
        const qsizetype index = seen[row ? std::string(row->Long) : name.toStdString()]++;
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
        // The byte must be unsigned: isalnum is undefined for negative values other than EOF, and
        // a negative shift result would index before HexDigits. The byte 0xC3 becomes "%C3", from
        // digits 12 and 3.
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
    // Whichever of '=' and '@' comes first decides. "a=b@c" is the name a with the text "b@c",
    // while "a@b=c" is the name a with the contents of the file "b=c". Only the value is encoded;
    // the name goes out as written.
    if (eq != std::string::npos && (at == std::string::npos || eq < at)) {
        const std::string name = arg.substr(0, eq);
        const std::string value = formEncode(arg.substr(eq + 1));
        // An empty name drops the '=' as well, so "=x y" gives "x+y".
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
    std::vector<std::pair<TDataForm, std::string>> dataArgs;
    inOrder(parser, [&](const QString &name, const std::string &value) {
        if (const TOptionRow *row = optionNamed(name.toStdString()); row->Data != TDataForm::None)
            dataArgs.emplace_back(row->Data, value);
    });
    if (dataArgs.size() == 1 && dataArgs[0].first == TDataForm::Binary &&
        dataArgs[0].second.starts_with("@") && isRegularFile(dataArgs[0].second.substr(1))) {
        // A file is sent from the disk as it is, in constant memory.
        s.DataFile = dataArgs[0].second.substr(1);
        if (::access(s.DataFile.c_str(), R_OK) != 0)
            throw TFailure{ExitReadError, "cannot read " + s.DataFile + ": " + std::strerror(errno)};
        s.Data = s.DataFile;
    } else if (!dataArgs.empty()) {
        std::string joined;
        for (const auto &[form, arg] : dataArgs) {
            std::string part;
            if (form == TDataForm::UrlEncode) {
                part = urlencodedPart(arg);
            } else if (form != TDataForm::Raw && arg.starts_with("@")) {
                part = readLocal(arg.substr(1));
                if (form == TDataForm::Ascii)
                    std::erase_if(part, [](char ch) { return ch == '\r' || ch == '\n'; });
            } else {
                part = arg;
            }
            if (&arg != &dataArgs.front().second && form != TDataForm::Json)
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
    // Both would fill Data, and readData has already run, so a value here means that data was
    // given and -G did not turn it into a query.
    if (s.Data)
        throw usage("-F and -d cannot go together");
    std::vector<std::string> fields;
    for (const QString &field : parser.values("F"))
        fields.push_back(field.toStdString());
    std::string error;
    const TMultipartForm form = buildForm(fields, readLocal, error);
    // buildForm returns a partial form on a bad field, so error is tested before anything of it is
    // used.
    if (!error.empty())
        throw usage(error);
    s.Data = form.Body;
    // The type holds the boundary used in the body, so it has to reach readHeaders unchanged.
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

// -T: a PUT of the file, or of standard input streamed ("-", or "." as
// curl also names it).
void readUpload(const QCommandLineParser &parser, TSettings &s)
{
    if (!parser.isSet("T"))
        return;
    const std::string upload = parser.values("T").constFirst().toStdString();
    if (s.Data)
        throw usage("-T and -d cannot go together");
    s.Upload = true;
    for (const QString &value : parser.values("T")) {
        s.Uploads.push_back(value.toStdString());
        const std::string &file = s.Uploads.back();
        if (s.Uploads.size() == 1)
            continue;
        // Standard input goes to the first address alone.
        if (file == "-" || file == ".")
            throw usage("-T " + file + ": only the first -T may read standard input");
        errno = 0;
        if (!isRegularFile(file) || ::access(file.c_str(), R_OK) != 0)
            throw TFailure{ExitReadError, "cannot read " + file + ": " +
                                              (errno ? std::strerror(errno) : "not a regular file")};
    }
    if (upload == "-" || upload == ".") {
        s.UploadStdin = true;
        s.Data = std::string();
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
    s.KindGiven = parser.isSet("X");
    if (s.KindGiven) {
        const std::string typed = last(parser, "X");
        const std::string word = UpperCase(typed);
        for (const TKind &k : Kinds)
            if (word == k.Name)
                s.Kind = &k;
        if (s.Kind) {
            s.MethodWord = s.Kind->Method;
        } else if (isToken(typed)) {
            // Sent as typed, as curl sends it: a method's name is case-sensitive.
            s.MethodWord = typed;
            s.CustomMethod = true;
        } else {
            throw usage("-X '" + shownText(typed) + "' is not a method word: one of the kinds (" +
                        requestKindWords() + ") or letters, digits and !#$%&'*+-.^_`|~ alone");
        }
    }
    if (!s.Kind)
        s.Kind = s.HeadOnly ? &KindHead : s.Data ? &KindPost : &KindGet;
    if (s.Data && !s.Kind->TakesData)
        throw usage(std::string("data cannot be sent with ") + s.Kind->Name);
}

// A line that an option implies, unless -H already names it; whether it was added.
bool addUnlessNamed(std::vector<std::string> &headers, const std::string &line, bool last = false)
{
    const std::string name = LowerCase(line.substr(0, line.find(':')));
    for (const std::string &header : headers)
        if (LowerCase(header.substr(0, header.find_first_of(":;"))) == name)
            return false;
    headers.insert(last ? headers.end() : headers.begin(), line);
    return true;
}

// The lines that --json, -T, -F and --compressed imply, after -H's.
void readImpliedHeaders(const QCommandLineParser &parser, TSettings &s, const std::string &formType)
{
    if (parser.isSet("json")) {
        // curl sends these two after every -H line, in this order.
        addUnlessNamed(s.Headers, "Content-Type: application/json", true);
        addUnlessNamed(s.Headers, "Accept: application/json", true);
    }
    if (parser.isSet("T"))
        addUnlessNamed(s.Headers, "Content-type:");
    // These two go where curl puts its own such lines, not with -H's.
    if (!formType.empty() && addUnlessNamed(s.Headers, "Content-Type: " + formType))
        s.ImpliedHeaders.push_back("content-type");
    if (s.Compressed && addUnlessNamed(s.Headers, "Accept-Encoding: deflate, gzip, br, zstd"))
        s.ImpliedHeaders.push_back("accept-encoding");
}

// The addresses, --url ones first, and the -o or -O of each in order.
void readAddresses(const QCommandLineParser &parser, TSettings &s)
{
    s.ExtraOutputs = parser.values("o").size() + (parser.isSet("O") ? 1 : 0) > 1;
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
    // Every glob is read before the first transfer, so that a bad one
    // sends nothing.
    for (const std::string &url : s.Urls)
        s.Globs.push_back(s.GlobOff ? TGlob::literal(url) : TGlob(url));
    s.Url = s.Globs[0].Address(0);
}

// The line (its -K files read) cut at each --next or -:, the program's name
// first in every group. An option's value is never a cut, nor is anything
// after "--".
std::vector<QStringList> groupsOf(const QStringList &line)
{
    std::vector<QStringList> groups{{line.value(0)}};
    const auto takesValue = [](const QString &name) {
        const TOptionRow *row = optionNamed(name.toStdString());
        return row && row->takesValue();
    };
    bool optionsEnded = false;
    for (qsizetype i = 1; i < line.size(); ++i) {
        const QString &arg = line[i];
        if (!optionsEnded && (arg == "--next" || arg == "-:")) {
            groups.push_back({line[0]});
            continue;
        }
        groups.back().push_back(arg);
        if (optionsEnded || !arg.startsWith('-') || arg == "-")
            continue;
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg.startsWith("--")) {
            if (!arg.contains('=') && takesValue(arg.mid(2)) && i + 1 < line.size())
                groups.back().push_back(line[++i]);
        } else {
            // A bundle of short options: the first that takes a value takes
            // the rest of the bundle, or the next argument.
            for (qsizetype c = 1; c < arg.size(); ++c)
                if (takesValue(QString(arg[c]))) {
                    if (c + 1 == arg.size() && i + 1 < line.size())
                        groups.back().push_back(line[++i]);
                    break;
                }
        }
    }
    return groups;
}

// One group's settings, its -K files already read.
TSettings parseGroup(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.addOptions(parserOptions());
    readCommandLine(parser, arguments);
    if (parser.isSet("next"))
        throw usage("-: and --next stand alone, not in a bundle of short options");

    TSettings s;
    s.Agent = "httpget/" HTTPGET_VERSION;
    readTable(parser, s);
    // The header would go into a file whose name it has not told yet.
    if (s.RemoteHeaderName && s.Include)
        throw usage("-i and -J cannot be combined");
    // Then what several options make together.
    readData(parser, s);
    const std::string formType = readForm(parser, s);
    readUpload(parser, s);
    if (s.Data)
        s.UploadSize = s.DataFile.empty() ? static_cast<int64_t>(s.Data->size()) : fileSize(s.DataFile);
    readKind(parser, s);
    readImpliedHeaders(parser, s, formType);
    readAddresses(parser, s);
    return s;
}

// Whether a group names an address: one that names none gives its options
// to the next group, as curl does.
bool namesAddress(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.addOptions(parserOptions());
    readCommandLine(parser, arguments);
    return parser.isSet("url") || !parser.positionalArguments().isEmpty();
}

} // namespace

std::vector<TSettings> parseGroups(const QStringList &commandLine)
{
    const std::vector<QStringList> groups = groupsOf(withConfig(commandLine));
    std::vector<TSettings> runs;
    QStringList carried;
    for (size_t g = 0; g < groups.size(); ++g) {
        const QStringList arguments = QStringList{groups[g].front()} + carried + groups[g].mid(1);
        // The last group must name an address: curl runs the groups before
        // and then fails, but a wrong line sends nothing here.
        if (g + 1 < groups.size() && !namesAddress(arguments)) {
            carried = arguments.mid(1);
            continue;
        }
        carried.clear();
        runs.push_back(parseGroup(arguments));
    }
    // What curl keeps for the whole run, wherever it is given: how much is
    // told on standard error, and the trace.
    TSettings global;
    for (const TSettings &s : runs) {
        global.Verbose |= s.Verbose;
        global.TraceStatus |= s.TraceStatus;
        global.Silent |= s.Silent;
        global.ShowError |= s.ShowError;
        global.ProgressBar |= s.ProgressBar;
        if (!s.TraceFile.empty()) {
            global.TraceFile = s.TraceFile;
            global.TraceAscii = s.TraceAscii;
        }
    }
    for (TSettings &s : runs) {
        s.Verbose = global.Verbose;
        s.TraceStatus = global.TraceStatus;
        s.Silent = global.Silent;
        s.ShowError = global.ShowError;
        s.ProgressBar = global.ProgressBar;
        s.TraceFile = global.TraceFile;
        s.TraceAscii = global.TraceAscii;
    }
    return runs;
}

TSettings parseOptions(const QStringList &commandLine)
{
    return parseGroups(commandLine).front();
}

TSettings settingsFor(const TSettings &run, size_t index, uint64_t expansion)
{
    TSettings s = run;
    const TGlob glob = index < run.Globs.size() ? run.Globs[index] : TGlob::literal(run.Urls[index]);
    s.Url = glob.Address(expansion);
    // -w's %{urlnum}, as curl's: every address a glob gives shares the
    // place of the address it was written in.
    s.UrlIndex = index;
    if (index < run.Outputs.size()) {
        s.RemoteName = run.Outputs[index].Remote;
        s.OutFile = glob.FillName(run.Outputs[index].File, expansion);
    } else {
        s.RemoteName = run.RemoteNameAll;
        s.OutFile.clear();
    }
    s.DumpAppend = index > 0;
    if (run.Upload && index > 0)
        s.UploadStdin = false;
    if (run.Upload && index > 0 && index < run.Uploads.size()) {
        const std::string &upload = run.Uploads[index];
        s.DataFile = upload;
        s.Data = upload;
        s.UploadName = pathSegment(upload.substr(upload.rfind('/') + 1));
        s.UploadSize = fileSize(upload);
        if (!s.KindGiven || s.CustomMethod)
            s.Kind = &KindPut;
    } else if (run.Upload && index > 0) {
        s.Data.reset();
        s.DataFile.clear();
        s.UploadName.clear();
        s.UploadSize = 0;
        if (!s.KindGiven || s.CustomMethod)
            s.Kind = s.HeadOnly ? &KindHead : &KindGet;
    }
    return s;
}

std::string requestKindWords()
{
    std::string words;
    for (const TKind &kind : Kinds) {
        if (!words.empty())
            words += ' ';
        words += kind.Name;
    }
    return words;
}
