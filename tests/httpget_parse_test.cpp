// SPDX-License-Identifier: Apache-2.0
// httpget's command line read in-process: what each option leaves in the
// settings, how options that join or exclude each other combine, and the
// errors with their exit codes. The same lines run as a program beside curl
// in httpget_options_test.cpp.
#include "httpget/ExitCodes.h"
#include "httpget/Options.h"
#include "support/TempFiles.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace
{

// The program's own name is put first because parseOptions is given the whole argument list, as a
// program receives it. Without it the first real argument would stand in that place.
QStringList commandLine(const std::vector<std::string> &args)
{
    QStringList line{"httpget"};
    for (const std::string &arg : args)
        line.push_back(QString::fromStdString(arg));
    return line;
}

// Only labels a failing case. An empty argument leaves no visible mark, so the cases with "" read
// in the trace as if it had been left out.
std::string joined(const std::vector<std::string> &args)
{
    std::string text;
    for (const std::string &arg : args)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

// The request that a line asks for: its kind, its body or query, its lines.
TEST(HttpgetParse, RequestKindDataAndHeaders)
{
    TempDir dir;
    // Nine bytes with both kinds of line break, used to tell the options that strip breaks from
    // those that keep them. -d makes a=1b=2 of it; --data-binary leaves it whole.
    const std::string lines = dir.file("lines", "a=1\r\nb=2\n");
    // The space and the # are in the name on purpose: both need percent-encoding when the name
    // becomes part of an address further down.
    const std::string upload = dir.file("my file#1.txt", "12345");
    // No data at all, which the settings keep apart from data that is an empty string.
    const std::optional<std::string> none;
    struct Case {
        std::vector<std::string> args;
        std::string kind;
        std::optional<std::string> data, query;
        std::vector<std::string> headers;
    };
    // With --data-urlencode the part before '=' stays as it is and the rest is encoded; "=x y"
    // loses its '=' and becomes x+y, and "plain+" has no name, so all of it is encoded. "f@" and a
    // path encode the file's content, breaks included, as %0D%0A and %0A. Repeated --json values
    // join with nothing between them. For -T the expected data is the file's path, not its
    // content.
    const std::vector<Case> cases = {
        {{}, "GET", none, none, {}},
        {{"-I"}, "HEAD", none, none, {}},
        {{"-X", "patch", "-d", "x"}, "PATCH", "x", none, {}},
        {{"-X", "DELETE"}, "DELETE", none, none, {}},
        // Data options join with '&' in the order given.
        {{"-d", "a=1", "--data-raw", "@b", "-d", "c"}, "POST", "a=1&@b&c", none, {}},
        {{"-d", "@" + lines}, "POST", "a=1b=2", none, {}},
        {{"--data-binary", "@" + lines, "-d", "z"}, "POST", "a=1\r\nb=2\n&z", none, {}},
        {{"--data-urlencode", "q=a b&c/d~", "--data-urlencode", "=x y", "--data-urlencode", "plain+"},
         "POST",
         "q=a+b%26c%2Fd~&x+y&plain%2B",
         none,
         {}},
        {{"--data-urlencode", "f@" + lines}, "POST", "f=a%3D1%0D%0Ab%3D2%0A", none, {}},
        {{"-G", "-d", "a=1", "-d", "b=2"}, "GET", none, "a=1&b=2", {}},
        {{"-G", "-I", "-d", "a"}, "HEAD", none, "a", {}},
        {{"--json", "{\"a\":1}", "--json", "[2]"},
         "POST",
         "{\"a\":1}[2]",
         none,
         {"Content-Type: application/json", "Accept: application/json"}},
        // A line the user gave wins over the one an option implies, in any case.
        {{"-H", "content-type: text/x", "--json", "{}"},
         "POST",
         "{}",
         none,
         {"content-type: text/x", "Accept: application/json"}},
        {{"--compressed", "-H", "X-A: 1", "-H", "X-B;"},
         "GET",
         none,
         none,
         {"Accept-Encoding: deflate, gzip, br, zstd", "X-A: 1", "X-B;"}},
        {{"-T", upload}, "PUT", upload, none, {"Content-type:"}},
        // -X names the kind even over -T, as in curl.
        {{"-X", "POST", "-T", upload}, "POST", upload, none, {"Content-type:"}},
    };
    // The address is added last to each line, because a line without one ends in an error instead
    // of settings.
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        std::vector<std::string> args = c.args;
        args.push_back("http://h/");
        const TSettings s = parseOptions(commandLine(args));
        // Kind is a pointer that the next line follows, so a null one has to stop the test here.
        ASSERT_NE(s.Kind, nullptr);
        EXPECT_EQ(s.Kind->Name, c.kind);
        EXPECT_EQ(s.Data, c.data);
        // All four results are compared in every case, so data that lands in the query as well as
        // the body, or a header nobody asked for, fails even where the case is about something
        // else.
        EXPECT_EQ(s.Query, c.query);
        EXPECT_EQ(s.Headers, c.headers);
    }

    // A regular file alone is sent from the disk; with -G it becomes the query.
    const TSettings fromDisk = parseOptions(commandLine({"--data-binary", "@" + lines, "http://h/"}));
    EXPECT_EQ(fromDisk.DataFile, lines);
    // The size comes from the file: five bytes for a=1 with CR LF and four for b=2 with LF.
    EXPECT_EQ(fromDisk.UploadSize, 9);
    const TSettings asQuery = parseOptions(commandLine({"-G", "--data-binary", "@" + lines, "http://h/"}));
    // A query has to be text in the address, so here the file is read in after all, line breaks
    // kept, and neither DataFile nor Data may remain set.
    EXPECT_EQ(asQuery.Query, "a=1\r\nb=2\n");
    EXPECT_TRUE(asQuery.DataFile.empty());
    EXPECT_FALSE(asQuery.Data);

    const TSettings put = parseOptions(commandLine({"-T", upload, "http://h/dir/"}));
    EXPECT_EQ(put.DataFile, upload);
    // A space becomes %20 here, not the '+' that --data-urlencode writes, and only the last part
    // of the local path is used.
    EXPECT_EQ(put.UploadName, "my%20file%231.txt");
    EXPECT_EQ(put.UploadSize, 5);
    // The joining '&' counts too: a&bc is four bytes.
    EXPECT_EQ(parseOptions(commandLine({"-d", "a", "-d", "bc", "http://h/"})).UploadSize, 4);

    const TSettings form = parseOptions(commandLine({"-F", "a=1", "http://h/"}));
    EXPECT_EQ(form.Kind->Name, std::string("POST"));
    // Checked with an assertion because the lines below index the first header.
    ASSERT_EQ(form.Headers.size(), 1u);
    EXPECT_TRUE(form.Headers[0].starts_with("Content-Type: multipart/form-data; boundary="))
        << form.Headers[0];
    // The boundary is chosen by the program, so it is read back from the header and used to build
    // the expected body. The first '=' in that header is the one after "boundary".
    const std::string boundary = form.Headers[0].substr(form.Headers[0].find('=') + 1);
    // Compares the full body: the opening boundary, the part's header, a blank line, the value,
    // and the closing boundary with two more dashes.
    EXPECT_EQ(form.Data, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" +
                             boundary + "--\r\n");
}

// Every other setting, each case naming the fields its line changes.
TEST(HttpgetParse, SettingsOfEachConcern)
{
    TempDir dir;
    // The doubled backslash puts a backslash and an n into the file, not a line break. WriteOut
    // must come out with the same two characters, which shows that reading the options leaves
    // escapes unexpanded.
    const std::string format = dir.file("format", "%{http_code}\\n");
    // Empty is enough: reading the options wants a file that can be read and does not reject one
    // for having no certificates. A missing file is an error, as the last test shows.
    const std::string ca = dir.file("ca.pem", "");
    struct Case {
        std::vector<std::string> args; // the address http://h/ follows
        std::function<void(const TSettings &)> check;
    };
    // Times are given in seconds and kept in milliseconds, so 0.25 becomes 250. "-C -" is kept as
    // -1, a value that a number after -C cannot produce, since negative offsets are refused. An
    // empty -w counts as set, unlike no -w at all.
    const std::vector<Case> cases = {
        {{},
         [](const TSettings &s) {
             EXPECT_TRUE(s.Agent.starts_with("httpget/")) << s.Agent;
             EXPECT_EQ(s.MaxRedirs, 20);
             EXPECT_EQ(s.MaxTimeMs, 0);
             // WriteOut and ContinueAt are tested for being set, not for their content, so an
             // empty format or an offset of 0 would count as set here.
             EXPECT_FALSE(s.Follow || s.Silent || s.Fail || s.Include || s.ProxySet || s.WriteOut ||
                          s.ContinueAt);
             EXPECT_EQ(s.Urls, std::vector<std::string>{"http://h/"});
         }},
        {{"-sSfiLv#"},
         [](const TSettings &s) {
             // Seven flags behind one dash, each of which must be taken apart and applied, #
             // included.
             EXPECT_TRUE(s.Silent && s.ShowError && s.Fail && s.Include && s.Follow && s.Verbose &&
                         s.ProgressBar);
         }},
        {{"--location-trusted", "--max-redirs", "3"},
         [](const TSettings &s) {
             EXPECT_TRUE(s.Follow && s.LocationTrusted);
             EXPECT_EQ(s.MaxRedirs, 3);
         }},
        {{"-m", "1.5", "--connect-timeout", "0.25", "-m", "2"},
         [](const TSettings &s) {
             EXPECT_EQ(s.MaxTimeMs, 2000); // the last one counts
             EXPECT_EQ(s.ConnectTimeoutMs, 250);
         }},
        {{"-A", "a/1", "-A", "a/2", "-e", "http://r/", "--from", "me@h", "-b", "a=1", "-b", "b=2"},
         [](const TSettings &s) {
             // Repeating -A replaces the earlier value, while repeating -b adds to it with "; "
             // between.
             EXPECT_EQ(s.Agent, "a/2");
             EXPECT_EQ(s.Referer, "http://r/");
             EXPECT_EQ(s.From, "me@h");
             EXPECT_EQ(s.Cookie, "a=1; b=2");
         }},
        {{"-u", "user:pa:ss", "-x", "p:3128", "-U", "pu:pp"},
         [](const TSettings &s) {
             EXPECT_EQ(s.UserId, "user");
             // Only the first colon separates user from password; later ones belong to the
             // password.
             EXPECT_EQ(s.Password, "pa:ss");
             EXPECT_TRUE(s.ProxySet && s.ProxyUserSet);
             EXPECT_EQ(s.Proxy, "p:3128");
             EXPECT_EQ(s.ProxyUser, "pu");
             EXPECT_EQ(s.ProxyPassword, "pp");
         }},
        {{"-u", "user:"},
         [](const TSettings &s) {
             EXPECT_EQ(s.UserId, "user");
             // The colon with nothing after it gives a password that is set and empty.
             EXPECT_EQ(s.Password, "");
         }},
        {{"-x", ""}, [](const TSettings &s) { EXPECT_TRUE(s.ProxySet && s.Proxy.empty()); }},
        {{"--cacert", ca, "-k"},
         [&](const TSettings &s) {
             EXPECT_EQ(s.CaFile, ca);
             EXPECT_TRUE(s.Insecure);
         }},
        {{"-w", "@" + format, "-D", "h.txt", "--raw"},
         [](const TSettings &s) {
             EXPECT_EQ(s.WriteOut, "%{http_code}\\n");
             EXPECT_EQ(s.DumpHeader, "h.txt");
             EXPECT_TRUE(s.Raw);
         }},
        {{"-w", ""}, [](const TSettings &s) { EXPECT_EQ(s.WriteOut, ""); }},
        {{"-C", "-"}, [](const TSettings &s) { EXPECT_EQ(s.ContinueAt, -1); }},
        {{"-C", "100"}, [](const TSettings &s) { EXPECT_EQ(s.ContinueAt, 100); }},
        {{"--retry", "3", "--retry-delay", "2", "--retry-max-time", "10"},
         [](const TSettings &s) {
             EXPECT_EQ(s.Retry.Tries, 3);
             EXPECT_EQ(s.Retry.DelayMs, 2000);
             EXPECT_EQ(s.Retry.MaxTimeMs, 10000);
         }},
        {{"--trace", "t1", "--trace-ascii", "t2", "--trace-status"},
         [](const TSettings &s) {
             // The second file name replaces the first, and the ASCII flag comes with it.
             EXPECT_EQ(s.TraceFile, "t2");
             EXPECT_TRUE(s.TraceAscii && s.TraceStatus);
         }},
        {{"--trace-ascii", "t1", "--trace", "t2"},
         [](const TSettings &s) {
             // --trace-ascii wins whatever the order, as the reading goes today.
             EXPECT_EQ(s.TraceFile, "t1");
             EXPECT_TRUE(s.TraceAscii);
         }},
        {{"--fail-with-body", "--create-dirs", "--remote-name-all"},
         [](const TSettings &s) { EXPECT_TRUE(s.FailWithBody && s.CreateDirs && s.RemoteNameAll); }},
        {{"-0", "--retry-connrefused", "--http1.0"},
         [](const TSettings &s) {
             // The address must still be seen as an address, which shows that none of these three
             // options takes the word after it as its value.
             EXPECT_EQ(s.Url, "http://h/");
             EXPECT_TRUE(s.Http10);
         }},
        {{"--http1.1"}, [](const TSettings &s) { EXPECT_FALSE(s.Http10); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        std::vector<std::string> args = c.args;
        args.push_back("http://h/");
        // The address goes last, after any option that takes a value, so an option wrongly thought
        // to want one would swallow it and fail with no address left.
        c.check(parseOptions(commandLine(args)));
    }
}

// Several addresses: --url ones first, the i-th -o or -O with the i-th address.
TEST(HttpgetParse, AddressesTakeTheirOutputsInOrder)
{
    const TSettings run = parseOptions(
        commandLine({"http://a/", "-o", "one", "-O", "--url", "http://u/", "http://b/", "-o", "two"}));
    EXPECT_EQ(run.Urls, (std::vector<std::string>{"http://u/", "http://a/", "http://b/"}));
    EXPECT_TRUE(run.ExtraOutputs);
    EXPECT_EQ(run.OutFile, "one");
    struct Want {
        std::string url;
        bool remote;
        std::string file;
    };
    const std::vector<Want> wants = {
        {"http://u/", false, "one"}, {"http://a/", true, ""}, {"http://b/", false, "two"}};
    for (size_t i = 0; i < wants.size(); ++i) {
        const TSettings s = settingsFor(run, i);
        EXPECT_EQ(s.Url, wants[i].url);
        EXPECT_EQ(s.RemoteName, wants[i].remote) << i;
        EXPECT_EQ(s.OutFile, wants[i].file) << i;
    }
    // An address beyond the outputs takes --remote-name-all, or standard output.
    const TSettings all =
        parseOptions(commandLine({"--remote-name-all", "-o", "x", "http://a/", "http://b/"}));
    // The explicit -o is used up by the first address and wins over --remote-name-all there; only
    // the second falls back to the general rule.
    EXPECT_EQ(settingsFor(all, 0).OutFile, "x");
    EXPECT_FALSE(settingsFor(all, 0).RemoteName);
    EXPECT_TRUE(settingsFor(all, 1).RemoteName);
    EXPECT_EQ(settingsFor(all, 1).OutFile, "");
    const TSettings plain = parseOptions(commandLine({"-o", "x", "http://a/", "http://b/"}));
    // Without --remote-name-all the second address has neither a file nor a remote name, and the
    // "x" of the first must not be used twice.
    EXPECT_FALSE(settingsFor(plain, 1).RemoteName);
    EXPECT_EQ(settingsFor(plain, 1).OutFile, "");
    EXPECT_FALSE(plain.ExtraOutputs);
    // An option's short and long names are one option: each value once, in order.
    const TSettings mixed = parseOptions(commandLine({"-o", "a1", "--output", "b1", "--remote-name", "-O",
                                                      "http://a/", "http://b/", "http://c/", "http://d/"}));
    // Four outputs under four spellings meet four addresses one to one. Reading the short and long
    // names separately would give some value twice or break the order.
    EXPECT_EQ(settingsFor(mixed, 0).OutFile, "a1");
    EXPECT_EQ(settingsFor(mixed, 1).OutFile, "b1");
    EXPECT_TRUE(settingsFor(mixed, 2).RemoteName);
    EXPECT_TRUE(settingsFor(mixed, 3).RemoteName);
}

// -K files stand where they are named, so what follows them still counts.
TEST(HttpgetParse, ConfigFilesReadInTheirPlace)
{
    TempDir dir;
    // Four ways to write a line in such a file: a bare long name, a name with '=' and a quoted
    // value, a short option with its dash, and a name with a colon.
    const std::string config = dir.file("k", "silent\nurl = \"http://k/\"\n-A from-file\nmax-time: 3\n");
    const TSettings s = parseOptions(commandLine({"-A", "before", "-K", config, "-m", "4", "http://h/"}));
    EXPECT_TRUE(s.Silent);
    // The file comes after -A before, so its own agent replaces that one; -m 4 comes after the
    // file, so 4 seconds replace its 3.
    EXPECT_EQ(s.Agent, "from-file");
    EXPECT_EQ(s.MaxTimeMs, 4000);
    EXPECT_EQ(s.Urls, (std::vector<std::string>{"http://k/", "http://h/"}));
    // The joined form --config=FILE works as well, and an address that only the file gives is
    // enough for a valid line.
    EXPECT_EQ(parseOptions(commandLine({"--config=" + config})).Urls, std::vector<std::string>{"http://k/"});
}

// A line that ends the run before any transfer: its exit code and the start
// of its message. --help and --version win over whatever follows them, but
// not over an unknown option.
TEST(HttpgetParse, ErrorsWithTheirExitCodes)
{
    TempDir dir;
    const std::string file = dir.file("f", "x");
    // This only builds a path; the file is not created, so every use of it must end in a read
    // error.
    const std::string missing = dir.path("missing");
    // An empty message in a case matches any text, which leaves just the code and the presence of
    // some message to be checked.
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message; // the message starts so
    };
    const std::vector<Case> cases = {
        {{"--help"}, ExitOk, "Usage: httpget [options] URL..."},
        {{"-h", "-X", "FETCH"}, ExitOk, "Usage: httpget"},
        {{"--version", "--http2"}, ExitOk, "httpget "},
        {{"--help", "--bogus"}, ExitUsage, "option --bogus: is unknown"},
        {{}, ExitUsage, "no URL given"},
        {{"-s"}, ExitUsage, "no URL given"},
        {{"--bogus", "http://h/"}, ExitUsage, "option --bogus: is unknown"},
        {{"-sQ", "http://h/"}, ExitUsage, "option -Q: is unknown"},
        {{"http://h/", "-o"}, ExitUsage, ""},
        {{"--http2", "http://h/"},
         ExitUsage,
         "--http2: httpget speaks HTTP/1.1 and HTTP/1.0 only (--http1.1, --http1.0)"},
        {{"--http2-prior-knowledge", "http://h/"},
         ExitUsage,
         "--http2-prior-knowledge: httpget speaks HTTP/1.1"},
        {{"-X", "FETCH ME", "http://h/"},
         ExitUsage,
         "-X 'FETCH ME' is not a method word: one of the kinds (GET"},
        {{"-X", "", "http://h/"}, ExitUsage, "-X '' is not a method word"},
        {{"-I", "-d", "x", "http://h/"}, ExitUsage, "data cannot be sent with HEAD"},
        {{"-X", "GET", "-d", "x", "http://h/"}, ExitUsage, "data cannot be sent with GET"},
        {{"-F", "a=1", "-d", "x", "http://h/"}, ExitUsage, "-F and -d cannot go together"},
        {{"-F", "novalue", "http://h/"}, ExitUsage, "-F wants NAME=CONTENT, not 'novalue'"},
        {{"-T", file, "-d", "x", "http://h/"}, ExitUsage, "-T and -d cannot go together"},
        {{"-T", missing, "http://h/"}, ExitReadError, "cannot read " + missing + ": No such file"},
        {{"-T", dir.path(), "http://h/"},
         ExitReadError,
         "cannot read " + dir.path() + ": not a regular file"},
        {{"--cacert", missing, "http://h/"}, ExitReadError, "cannot read " + missing},
        {{"-d", "@" + missing, "http://h/"}, ExitReadError, ""},
        {{"-H", "A;b: c", "http://h/"}, ExitUsage, "-H wants 'Name: value', not 'A;b: c'"},
        {{"-H", ": x", "http://h/"}, ExitUsage, "-H wants 'Name: value'"},
        {{"-H", "Two Words: x", "http://h/"}, ExitUsage, "-H wants 'Name: value'"},
        {{"-H", "X-A: 1\r\nX-B: 2", "http://h/"}, ExitUsage, "-H value must not hold CR, LF or NUL"},
        {{"-A", "a\nb", "http://h/"}, ExitUsage, "the value of A must not hold CR, LF or NUL"},
        {{"-b", "a=1\r\n", "http://h/"}, ExitUsage, "the value of b must not hold CR, LF or NUL"},
        {{"-u", ":pw", "http://h/"}, ExitUsage, "-u wants USER[:PASSWORD], with a user name"},
        {{"-U", "nocolon", "http://h/"}, ExitUsage, "-U wants USER:PASSWORD"},
        {{"-U", ":pw", "http://h/"}, ExitUsage, "-U wants USER:PASSWORD"},
        {{"-o", "", "http://h/"}, ExitUsage, "-o wants a file name"},
        {{"-m", "soon", "http://h/"}, ExitUsage, "-m wants "},
        {{"--retry", "-1", "http://h/"}, ExitUsage, "--retry wants "},
        {{"--retry-delay", "1.5", "http://h/"}, ExitUsage, "--retry-delay wants "},
        {{"-C", "x", "http://h/"}, ExitUsage, "-C wants "},
        {{"-K", missing, "http://h/"}, ExitReadError, ""},
        {{"-K", dir.file("bad", "# fine\nheader \"open\n"), "http://h/"},
         ExitUsage,
         "-K " + dir.path("bad") + ", line 2: unclosed quote"},
    };
    // No address is added here, unlike in the tests above, because a line without one is itself
    // among the cases.
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        try {
            parseOptions(commandLine(c.args));
            // Reached only if parseOptions returns, which for these lines is the failure.
            ADD_FAILURE() << "the line was taken";
        } catch (const TFailure &f) {
            EXPECT_EQ(f.Code, c.code);
            EXPECT_TRUE(f.Message.starts_with(c.message)) << f.Message;
            // Needed beside the check above it, since any message, even an empty one, starts with
            // an empty text.
            EXPECT_FALSE(f.Message.empty());
        }
    }
}

} // namespace
