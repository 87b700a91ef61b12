// SPDX-License-Identifier: Apache-2.0
// The rich-text pane alone: its text limit, the checked append, the line
// breaks it keeps, and the RTF it writes out.
#include "app/Charset.h"
#include "app/PageText.h"
#include "app/RichPane.h"
#include "platform/Classes.h"
#include "support/ProgramRun.h"
#include "support/TempFiles.h"
#include "support/Throws.h"

#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace
{

// With "blocks" given, also reports how often the sink was called, which shows whether a long text
// goes out in pieces.
std::string rtfOf(const TRichEdit &pane, size_t *blocks = nullptr)
{
    std::string out;
    size_t count = 0;
    EXPECT_TRUE(pane.streamOut([&](const char *data, size_t size) {
        out.append(data, size);
        ++count;
        return true;
    }));
    if (blocks)
        *blocks = count;
    return out;
}

// The document text between the header's font size and the closing brace.
std::string rtfBody(const std::string &rtf)
{
    // The search text is six characters long, which is the 6 added and subtracted below. The last
    // brace closes the document, since braces in the text come before it. If either is missing,
    // the returned phrase matches no expected body.
    const size_t start = rtf.find("\\fs16 ");
    const size_t end = rtf.rfind('}');
    if (start == std::string::npos || end == std::string::npos)
        return "<no body>";
    return rtf.substr(start + 6, end - start - 6);
}

std::string repeated(const std::string &piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Catches only the pane's own insertion error; another exception still fails the test. An empty
// result means success. What fitted before the error stays in the pane, so callers check the
// message and the remaining text together.
std::string appendError(TRichEdit &pane, const QString &s)
{
    try {
        pane.appendLine(s);
    } catch (const EOutOfResources &e) {
        return e.Message;
    }
    return {};
}

} // namespace

TEST(Pane, AppendAfterClearHoldsTheTextAndOneLineBreak)
{
    TRichEdit pane;
    pane.appendLine(QString());
    EXPECT_EQ(pane.contentText(), QStringLiteral("\r\n"));
    EXPECT_EQ(pane.lineCount(), 1);

    // Set by hand so that the check after clearContent() shows the flag being reset, not merely
    // never set.
    pane.document()->setModified(true);
    pane.clearContent();
    EXPECT_FALSE(pane.document()->isModified());
    EXPECT_EQ(pane.textLength(), 0);
    EXPECT_EQ(pane.lineCount(), 0);
    EXPECT_EQ(pane.appendLine(QStringLiteral("abc")), 0);
    EXPECT_EQ(pane.contentText(), QStringLiteral("abc\r\n"));
    EXPECT_EQ(pane.textLength(), 5);
    // The final break ends a line and does not begin another: "abc" CR LF counts 1, and the empty
    // pane above counts 0.
    EXPECT_EQ(pane.lineCount(), 1);
    // QTextDocument counts a closing paragraph mark of its own, so the last place a caret can take
    // is one less than characterCount().
    EXPECT_EQ(pane.textCursor().position(), pane.document()->characterCount() - 1);
}

TEST(Pane, AppendAfterATextWithoutFinalBreakStartsANewLine)
{
    TRichEdit pane;
    pane.setPlainText(QStringLiteral("first"));
    EXPECT_EQ(pane.lineCount(), 1);
    EXPECT_EQ(pane.appendLine(QStringLiteral("second")), 1);
    // Here the break goes in front of the new text and none follows it. A text without a final
    // break still has none afterwards, and the returned index, 1, is that of the new line.
    EXPECT_EQ(pane.contentText(), QStringLiteral("first\r\nsecond"));
    EXPECT_EQ(pane.lineCount(), 2);
}

TEST(Pane, LineBreaksKeepTheirKindAndCount)
{
    // A lone LF or CR is one character, CR LF two: what was sent is what the
    // pane counts.
    TRichEdit pane;
    const QString text = QStringLiteral("a\nb\rc\r\nd\n\ne");
    pane.appendLine(text);
    EXPECT_EQ(pane.contentText(), text + QStringLiteral("\r\n"));
    // The text has 11 characters, with CR LF counted as two, and the appended CR LF makes 13. The
    // six lines are a, b, c, d, an empty one and e.
    EXPECT_EQ(pane.textLength(), text.size() + 2);
    EXPECT_EQ(pane.lineCount(), 6);

    // The insertion cannot be undone, so undo and redo cannot turn its
    // breaks into CR LF either.
    pane.undo();
    pane.redo();
    EXPECT_EQ(pane.contentText(), text + QStringLiteral("\r\n"));
    EXPECT_EQ(pane.textLength(), text.size() + 2);
}

TEST(Pane, CapacityIsTheTextLimitInTheControlsCharacters)
{
    struct Case {
        const char *what;
        QString text;
        bool fits;
        int kept; // characters in the pane afterwards
    };
    QString lfLines;
    // A line is 37 characters long, so the loop ends after 1,771 lines with 65,527 characters, and
    // 7 letters bring the text to 65,534. Stopping 40 short of the goal keeps the last line from
    // running past it, which would make the filler's length negative.
    while (lfLines.size() < 65534 - 40)
        lfLines += QStringLiteral("<p>a line of a page with LF ends</p>\n");
    lfLines += QString(65534 - lfLines.size(), u'x');
    const Case cases[] = {
        {"65,534 characters and CR LF fill it exactly", QString(65534, u'a'), true, 65536},
        {"65,535 characters leave no room for the LF", QString(65535, u'a'), false, 65536},
        {"70,000 characters keep the first 65,536", QString(70000, u'a'), false, 65536},
        {"LF line ends up to the limit", lfLines, true, 65536},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TRichEdit pane;
        pane.clearContent();
        EXPECT_EQ(appendError(pane, c.text), c.fits ? "" : "RichEdit line insertion error");
        EXPECT_EQ(pane.textLength(), c.kept);
        // The limit can fall between CR and LF: 65,535 letters leave room for the CR only, so the
        // pane then ends in a lone CR. Cutting the expected text to the same count covers this.
        EXPECT_EQ(pane.contentText(), (c.text + QStringLiteral("\r\n")).left(c.kept));
    }
}

TEST(Pane, ZeroCharacterCutsTheTextAndFails)
{
    TRichEdit pane;
    pane.clearContent();
    // The length 12 is passed because the literal would otherwise end at its zero. The zero also
    // costs the line its final break: the pane ends right after "before".
    EXPECT_EQ(appendError(pane, decodeFetched(std::string("before\0after", 12))),
              "RichEdit line insertion error");
    EXPECT_EQ(pane.contentText(), QStringLiteral("before"));
}

TEST(Pane, TypingStopsAtTheLimit)
{
    TRichEdit pane;
    // "1234567" and CR LF take 9 of the 10 characters. "a" is the tenth, so "b" and Enter must be
    // refused.
    pane.setMaxLength(10);
    pane.clearContent();
    pane.appendLine(QStringLiteral("1234567"));
    QTest::keyClicks(&pane, QStringLiteral("ab"));
    QTest::keyClick(&pane, Qt::Key_Return);
    EXPECT_EQ(pane.contentText(), QStringLiteral("1234567\r\na"));
    EXPECT_EQ(pane.textLength(), 10);
}

TEST(Pane, PastingStopsAtTheLimit)
{
    TRichEdit pane;
    pane.setMaxLength(12);
    pane.clearContent();
    pane.appendLine(QStringLiteral("abc"));
    QGuiApplication::clipboard()->setText(QStringLiteral("x\ny\r\nzzzzz"));
    pane.paste();
    // Pasted breaks are CR LF, two characters each.
    EXPECT_EQ(pane.contentText(), QStringLiteral("abc\r\nx\r\ny\r\nz"));
    EXPECT_EQ(pane.textLength(), 12);
}

TEST(Pane, EnterAndBackspaceKeepTheCount)
{
    TRichEdit pane;
    pane.clearContent();
    pane.appendLine(QStringLiteral("abc\ndef")); // "abc" LF "def" CR LF
    QTextCursor c = pane.textCursor();
    c.setPosition(1);
    pane.setTextCursor(c);
    QTest::keyClick(&pane, Qt::Key_Return);
    // Enter puts CR LF after the "a", so 9 becomes 11. Backspace must take both characters away
    // again, and the LF that came with the text must stay a single character.
    EXPECT_EQ(pane.textLength(), 11);
    QTest::keyClick(&pane, Qt::Key_Backspace);
    EXPECT_EQ(pane.textLength(), 9);
    EXPECT_EQ(pane.contentText(), QStringLiteral("abc\ndef\r\n"));
}

TEST(Charset, FetchedBytesAreUtf8WhenValidElseWindows1252)
{
    struct Case {
        std::string bytes;
        QString text;
    };
    // The choice is made for the whole string: one sequence that is not valid UTF-8 turns all of
    // it into Windows-1252. E2 82 lacks its third byte, so the two bytes are read singly as U+00E2
    // and U+201A. The five bytes that Windows-1252 leaves unassigned become the code points of the
    // same number.
    const Case cases[] = {
        {"plain", QStringLiteral("plain")},
        {"caf\xC3\xA9 \xE2\x82\xAC", QStringLiteral("caf\u00E9 \u20AC")},
        {"caf\xE9 \x80 \x93x\x94", QStringLiteral("caf\u00E9 \u20AC \u201Cx\u201D")},
        {"\x81\x8D\x8F\x90\x9D", QStringLiteral("\u0081\u008D\u008F\u0090\u009D")},
        {"\xC0\xAF", QStringLiteral("\u00C0\u00AF")},                // overlong '/'
        {"\xED\xA0\x80", QStringLiteral("\u00ED\u00A0\u20AC")},      // a surrogate
        {"\xF0\x9F\x98\x80", QString::fromUtf8("\xF0\x9F\x98\x80")}, // outside the BMP
        {"\xE2\x82", QStringLiteral("\u00E2\u201A")},                // cut short
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeFetched(c.bytes), c.text) << c.bytes;
}

// A page without end costs only what the pane can show: bytes are kept until
// the leading part that can reach the pane is complete.
TEST(PageText, KeepsOnlyWhatThePaneCanShow)
{
    struct Case {
        const char *what;
        std::string header;
        std::string piece;
        size_t mostKept; // besides the last block handed over
    };
    constexpr qsizetype capacity = 65536;
    // Four bytes, the longest UTF-8 sequence, for each of capacity + 1 characters: 262,148 bytes.
    // The one beyond the capacity leaves the pane to notice that the text is too long.
    const size_t sniff = 4 * capacity + 4;
    // The last row is the costly one: each character carries an escape sequence of three bytes
    // before and after its own two, so 65,537 characters take 524,296 bytes.
    const Case cases[] = {
        {"ASCII", "", "x", sniff},
        {"UTF-8 of four bytes a character", "", "\xF0\x9F\x98\x80", sniff},
        {"declared Latin-1", "Content-Type: text/html; charset=iso-8859-1\r\n", "\xE9", sniff},
        {"eight bytes a character", "Content-Type: text/plain; charset=iso-2022-jp\r\n",
         "\x1B$B\x30\x21\x1B(B", static_cast<size_t>(8 * (capacity + 1))},
    };
    const size_t block = 65536;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TPageText page(capacity);
        EXPECT_EQ(page.SniffBytes(), static_cast<qsizetype>(sniff));
        // The pieces are 1, 4 or 8 bytes long and divide the block evenly, so no character is
        // split between two blocks.
        const std::string data = repeated(c.piece, block / c.piece.size());
        size_t handed = 0;
        // Add() returns false once it has enough. The limit of 64 MiB ends the loop if that does
        // not happen, and the check below then reports it.
        while (page.Add(c.header, data.data(), data.size()) && handed < (64u << 20))
            handed += data.size();
        EXPECT_LT(handed, 64u << 20) << "never had enough";
        // A block is handed over whole, so the kept bytes may pass the needed amount by up to one
        // block.
        EXPECT_LE(page.KeptBytes(), c.mostKept + block);
        EXPECT_FALSE(page.Add(c.header, data.data(), data.size()));
        // The text must be longer than the pane can hold. If it were cut to the capacity, a page
        // that is too long would look like one that fits.
        EXPECT_GT(page.Text(c.header).size(), capacity);
    }
}

TEST(Rtf, DocumentCarriesTheFontBreaksAndEscapes)
{
    TRichEdit pane;
    pane.clearContent();
    pane.appendLine(QStringLiteral("a\\b{c}d\te\u00E9\u20AC\u0416\U0001F600\nx\ry"));
    const std::string rtf = rtfOf(pane);
    EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi", 0), 0u) << rtf;
    EXPECT_NE(rtf.find("{\\fonttbl{\\f0\\fswiss\\fcharset0 MS Sans Serif;}}"), std::string::npos);
    EXPECT_EQ(rtf.substr(rtf.size() - 3), "}\r\n");
    // é and € exist in Windows-1252 and are written as the bytes e9 and 80. Other characters are
    // written as signed 16-bit numbers with "?" as the substitute: U+0416 is 1046, and U+1F600 is
    // the pair D83D DE00, that is 55357 - 65536 = -10179 and 56832 - 65536 = -8704. LF, CR and CR
    // LF all become \par.
    EXPECT_EQ(rtfBody(rtf), "a\\\\b\\{c\\}d\\tab e\\'e9\\'80\\u1046?\\u-10179?\\u-8704?\\par\r\n"
                            "x\\par\r\ny\\par\r\n");
    // Braces balance: every escaped one is preceded by a backslash.
    int depth = 0;
    for (size_t i = 0; i < rtf.size(); ++i) {
        if (rtf[i] == '\\') {
            // Skips the character after a backslash, so that an escaped brace or backslash from
            // the text does not count as structure.
            ++i;
            continue;
        }
        depth += rtf[i] == '{' ? 1 : rtf[i] == '}' ? -1 : 0;
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
}

TEST(Rtf, LargeContentGoesOutInBlocks)
{
    TRichEdit pane;
    pane.clearContent();
    pane.appendLine(QString(60000, u'z'));
    size_t blocks = 0;
    const std::string rtf = rtfOf(pane, &blocks);
    EXPECT_GT(blocks, 10u);
    // The blocks are joined before comparing, so a character lost or doubled where two of them
    // meet would show.
    EXPECT_EQ(rtfBody(rtf), std::string(60000, 'z') + "\\par\r\n");
}

TEST(Rtf, SinkRefusalStopsTheStream)
{
    TRichEdit pane;
    pane.appendLine(QString(20000, u'z'));
    int calls = 0;
    // The sink accepts the first block and refuses the second. A third call would mean that
    // streaming went on after the refusal.
    EXPECT_FALSE(pane.streamOut([&](const char *, size_t) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

TEST(SaveToFile, WritesRtfWhateverTheExtensionAndReplacesTheFile)
{
    QTemporaryDir dir;
    TRichEdit pane;
    pane.clearContent();
    pane.appendLine(QStringLiteral("<html>page</html>"));
    for (const char *name : {"page.html", "page.txt", "page"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'o'));
        // Closing writes out what QFile still buffers, so the old content is on disk before the
        // export takes over the path.
        old.close();
        pane.saveToFile(path.toStdString());
        const std::string written = readFile(path.toStdString());
        EXPECT_EQ(written.rfind("{\\rtf1", 0), 0u) << name;
        EXPECT_EQ(rtfBody(written), "<html>page</html>\\par\r\n") << name;
    }
}

TEST(SaveToFile, FailuresRaiseTheirMessages)
{
    QTemporaryDir dir;
    TRichEdit pane;
    pane.appendLine(QStringLiteral("text"));

    // A folder where the file should be: it cannot be created, and stays.
    const std::string folder = dir.filePath(QStringLiteral("taken")).toStdString();
    ASSERT_TRUE(QDir().mkdir(QString::fromStdString(folder)));
    EXPECT_EQ(errorOf<EFCreateError>([&] { pane.saveToFile(folder); }), "Cannot create file " + folder);
    EXPECT_TRUE(QFileInfo(QString::fromStdString(folder)).isDir());

    const std::string missing = dir.filePath(QStringLiteral("no/such/file.txt")).toStdString();
    EXPECT_THROW(pane.saveToFile(missing), EFCreateError);

    // A device that takes no byte: the file opens, the stream fails.
    if (QFileInfo::exists(QStringLiteral("/dev/full"))) {
        // Opening this device succeeds and a write to it fails for lack of space. The error is
        // therefore the stream's and not the one for a file that cannot be created.
        EXPECT_EQ(errorOf<EOutOfResources>([&] { pane.saveToFile("/dev/full"); }), "Failed to Save Stream");
    }
}

namespace
{

// Every name in the folder and below it, hidden ones too, sorted.
QStringList namesIn(const QString &folder)
{
    QStringList names;
    // Hidden names are included so that a temporary file left behind is seen. QDir::System is
    // needed to list a link whose target does not exist, as in the case of a link to no file yet.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        names << QDir(folder).relativeFilePath(it.next());
    names.sort();
    return names;
}

mode_t modeOf(const std::string &path)
{
    struct stat st = {};
    // The mask drops the file type and keeps the permission bits. A path that cannot be read gives
    // 0, which no case expects as a mode.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Writes past a size fail with EFBIG for as long as the object lives, the way
// a full disk fails them (as root, a read-only file would not).
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The signal must be ignored before the limit is set: by default SIGXFSZ ends the process,
        // and only when it is ignored does the write return an error.
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        // Only the soft limit is lowered. The hard one stays as it was, so the destructor can
        // raise the soft limit again without special rights.
        const rlimit limit = {bytes, FOld.rlim_max};
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // Undone in reverse order: the old limit is back before the old signal handler, so no write
    // meets the low limit with the default action in force.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    // A copy would restore the process-wide limit a second time, perhaps while another object
    // still needs it.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit FOld = {};
    void (*FOldHandler)(int) = nullptr;
};

} // namespace

TEST(SaveToFile, ReplacesTheFileWholeOrLeavesItAsItWas)
{
    struct Case {
        const char *what;
        bool viaLink;
        bool exists;
        bool writeFails;
    };
    const Case cases[] = {
        {"a new file", false, false, false},
        {"an existing file", false, true, false},
        {"a link to an existing file", true, true, false},
        {"a link to no file yet", true, false, false},
        {"a failing write to an existing file", false, true, true},
        {"a failing write through a link", true, true, true},
        {"a failing write to a new file", false, false, true},
    };
    // Far more RTF than the size limit lets through.
    TRichEdit pane;
    pane.clearContent();
    pane.appendLine(QString(60000, u'\u00E9'));
    const std::string old = "{\\rtf1 the old export}\r\n";
    // umask() tells the current mask only by setting a new one, so it is set to 0 for a moment and
    // put back. The mask is needed for the mode expected of a new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::filesystem::create_directory(dir.path("real"));
        const std::string target = dir.path("real/page.rtf");
        const std::string name = c.viaLink ? dir.path("link.rtf") : target;
        if (c.viaLink)
            std::filesystem::create_symlink("real/page.rtf", name);
        if (c.exists) {
            dir.file("real/page.rtf", old);
            // A mode that a new file would not get by default, so finding it again after the
            // export shows that it was carried over.
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        }
        // Taken after the link and the old file are in place, so a difference later comes from the
        // export alone.
        const QStringList before = namesIn(QString::fromStdString(dir.path()));

        std::string error;
        try {
            // Declared inside the try block so that the limit is lifted on success as well as on
            // an exception, before the checks below. It applies to the whole process and would hit
            // other output too.
            std::unique_ptr<FileSizeLimit> limit;
            if (c.writeFails)
                limit = std::make_unique<FileSizeLimit>(16384);
            // Each é becomes the four bytes \'e9, so the body alone needs 240,000 bytes and the
            // limit of 16,384 is met in the middle of writing.
            pane.saveToFile(name);
        } catch (const Exception &e) {
            error = e.Message;
        }

        // Nothing left behind but the file, and the link stays a link.
        QStringList after = before;
        // A new name may appear only when there was no file and the write succeeded. A failed
        // export must not leave even an empty file.
        if (!c.exists && !c.writeFails) {
            after << QStringLiteral("real/page.rtf");
            after.sort();
        }
        EXPECT_EQ(namesIn(QString::fromStdString(dir.path())), after);
        if (c.viaLink) {
            EXPECT_TRUE(std::filesystem::is_symlink(name));
        }
        if (c.writeFails) {
            EXPECT_EQ(error, "Failed to Save Stream");
            // Compared whole but not printed: a cut-off export runs to 16 KB.
            const std::string left = readFile(target);
            EXPECT_TRUE(left == (c.exists ? old : "")) << left.size() << " bytes left";
        } else {
            EXPECT_EQ(error, "");
            const std::string written = readFile(target);
            EXPECT_TRUE(rtfBody(written) == repeated("\\'e9", 60000) + "\\par\r\n")
                << written.size() << " bytes";
        }
        if (c.exists) {
            EXPECT_EQ(modeOf(target), 0640u);
        } else if (!c.writeFails) {
            // A new file gets the mode of any ordinarily created one: with a mask of 022 that is
            // 0644. A stricter mode taken over from a temporary file would fail here.
            EXPECT_EQ(modeOf(target), 0666u & ~mask);
        }
    }
}

namespace
{

// What is needed to start a program as another user: the two ids and the path of the setpriv tool.
struct Unprivileged {
    uid_t uid = 0;
    gid_t gid = 0;
    QString setpriv;
};

// The user "nobody" and setpriv to become it; none when either is missing.
std::optional<Unprivileged> unprivilegedUser()
{
    const passwd *user = ::getpwnam("nobody");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    // A "nobody" with the id 0 would be root, for whom permission bits do not count, so the test
    // could not show anything.
    if (!user || user->pw_uid == 0 || setpriv.isEmpty())
        return std::nullopt;
    // getpwnam() returns a pointer to storage that a later call may overwrite, so the ids are
    // copied out here.
    return Unprivileged{user->pw_uid, user->pw_gid, setpriv};
}

// Runs the export as that user; its error message, or empty on success.
std::string exportAs(const Unprivileged &as, const std::string &file, const std::string &text)
{
    RunOptions o;
    o.timeLimitMs = 60000;
    // The export runs in a process of its own, so the test keeps its rights for preparing and
    // checking the files. Clearing the supplementary groups matters because the new process would
    // otherwise keep those of the test and might gain access through them.
    const Outcome helper =
        run({as.setpriv.toStdString(), "--reuid=" + std::to_string(as.uid),
             "--regid=" + std::to_string(as.gid), "--clear-groups", VELLUMO_EXPORT_AS, file, text},
            o);
    if (helper.timedOut)
        return "the helper did not finish";
    // Status 0 is success, and 1 is an export that failed and printed its message on standard
    // output. Other values mean that the helper did not run properly, and they get a text that
    // cannot be taken for a refusal.
    if (helper.status < 0 || helper.status > 1)
        return "the helper failed: " + helper.err;
    return helper.status == 0 ? std::string() : helper.out;
}

// Tells a rewritten file from a new one under the same name: rewriting keeps the inode number,
// replacing the file changes it. A missing file gives 0.
ino_t inodeOf(const std::string &path)
{
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// As an ordinary user: a file we may not write is refused even where the
// folder would take a replacement; a folder that takes no new file gets the
// file written where it is; elsewhere the file is replaced whole.
TEST(SaveToFile, PermissionsAreThoseOfTheUserWhoExports)
{
    const std::optional<Unprivileged> as = unprivilegedUser();
    if (!as)
        GTEST_SKIP() << "no unprivileged user \"nobody\" or no setpriv to run as one";
    enum Existing { NoFile, ReadOnlyFile, WritableFile };
    struct Case {
        const char *what;
        bool folderTakesFiles;
        Existing existing;
        bool refused;
        bool replaced; // a new file in the old one's place rather than the old one rewritten
    };
    // Putting a new file in place needs write permission on the folder, while rewriting needs it
    // on the file. The first row is the one where the two disagree: the folder would allow a
    // replacement, but the file's own mode must still be respected.
    const Case cases[] = {
        {"a read-only file in a writable folder", true, ReadOnlyFile, true, false},
        {"a writable file in a writable folder", true, WritableFile, false, true},
        {"a new file in a writable folder", true, NoFile, false, true},
        {"a writable file in a folder that takes no new file", false, WritableFile, false, false},
        {"a new file in a folder that takes no new file", false, NoFile, true, false},
    };
    const std::string old = "{\\rtf1 the old export}\r\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The user reaches the folder; it writes there only when it owns it.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        if (c.folderTakesFiles) {
            // With mode 0755 only the owner may create files, so the change of owner alone decides
            // whether the folder takes new ones.
            ASSERT_EQ(::chown(dir.path().c_str(), as->uid, as->gid), 0);
        }
        const std::string target = dir.path("page.rtf");
        if (c.existing != NoFile) {
            dir.file("page.rtf", old);
            ASSERT_EQ(::chown(target.c_str(), as->uid, as->gid), 0);
            // The file belongs to the exporting user in both cases, so 0444 refuses by its mode
            // and not because of a foreign owner.
            ASSERT_EQ(::chmod(target.c_str(), c.existing == ReadOnlyFile ? 0444 : 0640), 0);
        }
        // Read before the export for the comparison below. Without an old file it is 0 and is not
        // used.
        const ino_t inode = inodeOf(target);
        const QStringList before = namesIn(QString::fromStdString(dir.path()));

        const std::string error = exportAs(*as, target, "exported");

        if (c.refused) {
            EXPECT_EQ(error, "Cannot create file " + target);
            EXPECT_EQ(namesIn(QString::fromStdString(dir.path())), before);
            if (c.existing != NoFile) {
                EXPECT_EQ(readFile(target), old);
                // The only refused row with an existing file is the read-only one, so its mode
                // must still be 0444: the export may not make the file writable to get its way.
                EXPECT_EQ(modeOf(target), 0444u);
            }
            continue;
        }
        EXPECT_EQ(error, "");
        EXPECT_EQ(rtfBody(readFile(target)), "exported\\par\r\n");
        EXPECT_EQ(namesIn(QString::fromStdString(dir.path())), QStringList{QStringLiteral("page.rtf")});
        if (c.existing != NoFile) {
            // In the folder that takes no new file the number must stay the same, as the old file
            // is rewritten; in the writable folder it must differ. The mode is 0640 either way.
            EXPECT_EQ(inodeOf(target) != inode, c.replaced);
            EXPECT_EQ(modeOf(target), 0640u);
        }
    }
}
