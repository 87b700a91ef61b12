// SPDX-License-Identifier: Apache-2.0
// The pane's find and invisible view in the built program under a real X
// server, driven with xdotool: Ctrl+F, Return, F3 and Shift+F3 move the
// selection, Escape closes the bar; Ctrl+Shift+I and the pane's context menu
// switch the view, during which the text cannot be typed into and exports
// the same bytes. What the pane holds is read back through "Export".
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"

#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace
{

constexpr int WaitMs = 60000;
constexpr int AddressBox[] = {250, 90};
constexpr int CodesButton[] = {108, 64};
constexpr int ExportButton[] = {252, 64};
constexpr int ExitButton[] = {468, 64};
constexpr int InThePane[] = {250, 300};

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

class PaneTools : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FX.start(QStringLiteral("Xvfb"),
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("1280x1024x24")});
        QByteArray out;
        while (!out.contains('\n') && FX.waitForReadyRead(WaitMs))
            out += FX.readAllStandardOutput();
        if (!out.trimmed().isEmpty())
            FDisplay = QStringLiteral(":") + QString::fromLatin1(out.trimmed());
    }
    void TearDown() override
    {
        if (FProgram.state() != QProcess::NotRunning) {
            FProgram.kill();
            FProgram.waitForFinished(WaitMs);
        }
        FX.terminate();
        if (!FX.waitForFinished(WaitMs))
            FX.kill();
        FX.waitForFinished(WaitMs);
    }
    QString xdo(const QStringList &args)
    {
        QProcess xdotool;
        xdotool.setProcessEnvironment(FEnvironment);
        xdotool.start(QStringLiteral("xdotool"), args);
        if (!xdotool.waitForFinished(WaitMs) || xdotool.exitCode() != 0) {
            xdotool.kill();
            xdotool.waitForFinished();
            return {};
        }
        return QString::fromLocal8Bit(xdotool.readAllStandardOutput()).trimmed();
    }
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
    void click(const QString &win, const int (&at)[2], int button = 1)
    {
        xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), win,
             QString::number(at[0]), QString::number(at[1]), QStringLiteral("click"),
             QString::number(button)});
    }
    void type(const QString &text)
    {
        xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }
    void key(const QString &name) { xdo({QStringLiteral("key"), name}); }

    bool start()
    {
        if (FDisplay.isEmpty())
            return false;
        QFile::setPermissions(QString::fromStdString(FHome.path()),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        FEnvironment.insert(QStringLiteral("DISPLAY"), FDisplay);
        FEnvironment.insert(QStringLiteral("HOME"), QString::fromStdString(FHome.path()));
        FEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(FHome.path()));
        FEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        FProgram.setProcessEnvironment(FEnvironment);
        FProgram.setProcessChannelMode(QProcess::ForwardedChannels);
        FProgram.start(QStringLiteral(VELLUMO_PROGRAM), {});
        return FProgram.waitForStarted(WaitMs);
    }
    QString mainWindow() { return window(QStringLiteral("^Vellumo +$")); }

    // The pane as "Export" writes it, through the real save dialog.
    std::string exported(const QString &main)
    {
        const QString file = QString::fromStdString(FHome.path("pane.rtf"));
        QFile::remove(file);
        click(main, ExportButton);
        if (window(QStringLiteral("^Save As$")).isEmpty())
            return "the save dialog did not show";
        key(QStringLiteral("ctrl+a"));
        type(file);
        key(QStringLiteral("Return"));
        if (!gone(QStringLiteral("^Save As$")))
            return "the save dialog stayed open";
        waitFor([&] { return QFile::exists(file); }, 10000);
        mainWindow();
        return readFile(file.toStdString());
    }

    QProcess FX;
    QString FDisplay;
    TempDir FHome{"vellumo-e2e-view"};
    QProcessEnvironment FEnvironment = QProcessEnvironment::systemEnvironment();
    QProcess FProgram;
};

} // namespace

TEST_F(PaneTools, FindAndTheInvisibleViewFromTheKeyboardAndTheContextMenu)
{
    const std::string body = "one two one\r\nTWO\n";
    ScriptedPeer peer({{PeerStep::readRequest(),
                        PeerStep::send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                       "\r\n\r\n" + body),
                        PeerStep::close()}});
    ASSERT_TRUE(start()) << "Xvfb or the program did not start";
    const QString main = mainWindow();
    ASSERT_FALSE(main.isEmpty()) << "the main window did not show";
    click(main, AddressBox);
    type(QString::fromStdString(peer.address() + "/"));
    click(main, CodesButton);
    ASSERT_TRUE(peer.waitFinished(1, WaitMs));
    ASSERT_TRUE(waitFor([&] { return exported(main).find("TWO\\par") != std::string::npos; }, WaitMs));

    // "two" at 4 and "TWO" at 12, case aside: typing finds the first from
    // the top, Return the next, Return again goes round, Shift+F3 back.
    click(main, InThePane);
    key(QStringLiteral("ctrl+Home"));
    key(QStringLiteral("ctrl+f"));
    type(QStringLiteral("two"));
    key(QStringLiteral("Return"));
    key(QStringLiteral("Return"));
    key(QStringLiteral("shift+F3"));
    key(QStringLiteral("Escape"));
    // The bar is closed and the pane has the focus with "TWO" selected.
    type(QStringLiteral("X"));
    std::string rtf = exported(main);
    EXPECT_NE(rtf.find("one two one\\par\r\nX\\par"), std::string::npos) << rtf;

    // The view on: keys do not reach the text, and the export is the same.
    click(main, InThePane);
    key(QStringLiteral("ctrl+shift+i"));
    type(QStringLiteral("Y"));
    key(QStringLiteral("BackSpace"));
    EXPECT_EQ(exported(main), rtf);

    // Off again from the pane's context menu: typing works once more.
    click(main, InThePane, 3);
    key(QStringLiteral("i"));
    click(main, InThePane);
    key(QStringLiteral("ctrl+End"));
    type(QStringLiteral("Z"));
    rtf = exported(main);
    EXPECT_NE(rtf.find("\\par\r\nZ}"), std::string::npos) << rtf;

    click(main, ExitButton);
    EXPECT_TRUE(FProgram.waitForFinished(WaitMs) && FProgram.exitCode() == 0);
}
