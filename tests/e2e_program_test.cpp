// The built program as a user meets it: started under a real X server and
// driven with xdotool. An address of a local nginx is typed, "Codes" fetches
// it, "Export" writes it through the real save dialog, "Exit" ends the
// program with status 0. The offscreen window tests keep the detail; this is
// the one path through the real program.
#include "support/NginxServer.h"
#include "support/TempFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace
{

// Shared, noisy machines: every wait is wide and ends as soon as it can.
constexpr int WaitMs = 60000;

// The program's window, where its designed layout puts the controls
// (client-area coordinates of a point inside each).
constexpr int AddressBox[] = {250, 90};
constexpr int CodesButton[] = {108, 64};
constexpr int ExportButton[] = {252, 64};
constexpr int ExitButton[] = {468, 64};

// Waits (sleeping, bounded) until done() holds.
bool waitFor(const std::function<bool()> &done, int timeoutMs = WaitMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QThread::msleep(100);
    }
    return true;
}

// Xvfb on a display number of its own choosing, stopped with this object.
class XServer
{
public:
    XServer()
    {
        FProcess.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1280x1024x24")});
        // The display number arrives on the descriptor once the server accepts clients.
        QByteArray out;
        while (!out.contains('\n') && FProcess.waitForReadyRead(WaitMs))
            out += FProcess.readAllStandardOutput();
        const QByteArray number = out.trimmed();
        if (!number.isEmpty())
            Display = QStringLiteral(":") + QString::fromLatin1(number);
    }
    ~XServer()
    {
        FProcess.terminate();
        if (!FProcess.waitForFinished(WaitMs))
            FProcess.kill();
        FProcess.waitForFinished(WaitMs);
    }
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;

    QString Display; // empty when Xvfb did not start

private:
    QProcess FProcess;
};

class Program : public ::testing::Test
{
protected:
    // Runs xdotool on the test's display; its output, or empty when it failed.
    QString xdo(const QStringList &args)
    {
        QProcess xdotool;
        xdotool.setProcessEnvironment(FEnvironment);
        xdotool.start(QStringLiteral("xdotool"), args);
        if (!xdotool.waitForFinished(WaitMs)) {
            xdotool.kill();
            xdotool.waitForFinished();
            return {};
        }
        if (xdotool.exitStatus() != QProcess::NormalExit || xdotool.exitCode() != 0)
            return {};
        return QString::fromLocal8Bit(xdotool.readAllStandardOutput()).trimmed();
    }
    // The first visible window whose title matches, once it is there, with
    // the keyboard's focus: with no window manager nothing else moves it.
    QString window(const QString &title)
    {
        const QString found = xdo({QStringLiteral("search"), QStringLiteral("--sync"),
                                   QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title})
                                  .section(u'\n', 0, 0);
        if (!found.isEmpty())
            xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), found});
        return found;
    }
    bool gone(const QString &title)
    {
        return waitFor([&] {
            return xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        title})
                .isEmpty();
        });
    }
    void click(const QString &win, const int (&at)[2])
    {
        xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), win,
             QString::number(at[0]), QString::number(at[1]), QStringLiteral("click"), QStringLiteral("1")});
    }
    void type(const QString &text)
    {
        xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }
    void key(const QString &name) { xdo({QStringLiteral("key"), name}); }

    QProcessEnvironment FEnvironment = QProcessEnvironment::systemEnvironment();
};

} // namespace

TEST_F(Program, FetchesExportsAndExits)
{
    NginxServer nginx;
    const std::string page = "<html><body>seen end to end: caf\xC3\xA9 {ok}</body></html>\n";
    const std::string address = nginx.url(nginx.addFile("e2e/page.html", page));

    XServer x;
    ASSERT_FALSE(x.Display.isEmpty()) << "Xvfb did not start";
    TempDir home("vellumo-e2e");
    QFile::setPermissions(QString::fromStdString(home.path()),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString exported = QString::fromStdString(home.path("exported.rtf"));
    // A home of its own: the save dialog keeps its history there.
    FEnvironment.insert(QStringLiteral("DISPLAY"), x.Display);
    FEnvironment.insert(QStringLiteral("HOME"), QString::fromStdString(home.path()));
    FEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(home.path()));
    FEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    QProcess program;
    program.setProcessEnvironment(FEnvironment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(VELLUMO_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(WaitMs));

    // The main window's title is the product name and nine blanks; a message
    // box carries the application title, the program file's name "vellumo".
    const QString main = window(QStringLiteral("^Vellumo +$"));
    ASSERT_FALSE(main.isEmpty()) << "the main window did not show";
    click(main, AddressBox);
    type(QString::fromStdString(address));
    click(main, CodesButton);

    // The pane is filled once the reply is in; an export made before that
    // writes the empty pane, so it is made again until the page is there.
    const std::string expected = "seen end to end: caf\\'e9 \\{ok\\}</body></html>\\par";
    std::string rtf;
    for (int attempt = 0; attempt < 5 && rtf.find(expected) == std::string::npos; ++attempt) {
        click(main, ExportButton);
        ASSERT_FALSE(window(QStringLiteral("^Save As$")).isEmpty()) << "the save dialog did not show";
        key(QStringLiteral("ctrl+a"));
        type(exported);
        key(QStringLiteral("Return"));
        ASSERT_TRUE(gone(QStringLiteral("^Save As$"))) << "the save dialog stayed open";
        waitFor([&] { return QFile::exists(exported); }, 10000);
        rtf = readFile(exported.toStdString());
    }
    EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi", 0), 0u) << rtf;
    EXPECT_NE(rtf.find("<html><body>" + expected), std::string::npos) << rtf;
    EXPECT_TRUE(xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                     QStringLiteral("^vellumo$")})
                    .isEmpty())
        << "an error was shown";

    click(main, ExitButton);
    ASSERT_TRUE(program.waitForFinished(WaitMs)) << "Exit did not end the program";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}
