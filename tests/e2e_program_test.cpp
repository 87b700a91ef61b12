// SPDX-License-Identifier: Apache-2.0
// The built program as a user meets it: started under a real X server and
// driven with xdotool. An address of a local nginx is typed, "Codes" fetches
// it, "Export" writes it through the real save dialog, an error reply shows
// under "Header", "Exit" ends the program with status 0; and the keyboard
// alone presses every button and cancels a fetch. The offscreen window tests
// keep the detail.
#include "support/NginxServer.h"
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"
#include "support/XProgram.h"

#include <QFile>
#include <QRegularExpression>
#include <QSize>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace
{

constexpr int WaitMs = XWaitMs;

// The program's window, where its designed layout puts the controls
// (client-area coordinates of a point inside each).
constexpr int AddressBox[] = {250, 90};
constexpr int HeaderButton[] = {36, 64};
constexpr int CodesButton[] = {108, 64};
constexpr int ExportButton[] = {252, 64};
constexpr int ExitButton[] = {468, 64};

// A window manager on that server, as a desktop has one, to draw the frame
// and act on its title bar; stopped with this object.
class WindowManager
{
public:
    explicit WindowManager(const QString &display)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (program.isEmpty() || display.isEmpty())
            return;
        RunOptions environment;
        environment.env = {"DISPLAY=" + display.toStdString()};
        const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const bool started = FProcess.Start({program.toStdString()}, environment, {-1, devNull, -1});
        ::close(devNull);
        // It manages the screen once it names itself on the root window.
        environment.timeLimitMs = WaitMs;
        Running = started && waitFor([&] {
                      return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, environment)
                                 .out.find("window id") != std::string::npos;
                  });
    }
    ~WindowManager() { FProcess.Stop(WaitMs); }
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;

    bool Running = false;

private:
    TChild FProcess;
};

class Program : public TXProgramTest
{
protected:
    Program() : TXProgramTest("vellumo-e2e") {}

    // A number that xwininfo reports for the window ("Width", "Absolute upper-left X").
    int windowInfo(const QString &win, const QString &field)
    {
        const QRegularExpression line(QRegularExpression::escape(field) + QStringLiteral(":\\s+(-?\\d+)"));
        const QRegularExpressionMatch m =
            line.match(xTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), win}));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }
    void keys(const QString &name, int times)
    {
        for (int i = 0; i < times; ++i)
            key(name);
    }
    // A message box carries the application title, the program file's name "vellumo".
    bool errorShown()
    {
        return !xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                     QStringLiteral("^vellumo$")})
                    .isEmpty();
    }
};

} // namespace

TEST_F(Program, FetchesExportsAndExits)
{
    NginxServer nginx;
    const std::string page = "<html><body>seen end to end: caf\xC3\xA9 {ok}</body></html>\n";
    const std::string address = nginx.url(nginx.addFile("e2e/page.html", page));

    ASSERT_TRUE(start()) << "Xvfb or the program did not start";
    const QString exported = QString::fromStdString(FHome.path("exported.rtf"));
    const QString main = mainWindow();
    ASSERT_FALSE(main.isEmpty()) << "the main window did not show";

    // The pane is filled once the reply is in; an export made before that
    // writes the pane as it was, so it is made again until the text is there.
    const auto exportUntil = [&](const std::string &expected) {
        std::string rtf;
        for (int attempt = 0; attempt < 5 && rtf.find(expected) == std::string::npos; ++attempt) {
            QFile::remove(exported);
            click(main, ExportButton);
            if (window(QStringLiteral("^Save As$")).isEmpty())
                return std::string("the save dialog did not show");
            key(QStringLiteral("ctrl+a"));
            type(exported);
            key(QStringLiteral("Return"));
            if (!gone(QStringLiteral("^Save As$")))
                return std::string("the save dialog stayed open");
            waitFor([&] { return QFile::exists(exported); }, 10000);
            rtf = readFile(exported.toStdString());
        }
        return rtf;
    };

    click(main, AddressBox);
    type(QString::fromStdString(address));
    click(main, CodesButton);
    const std::string expected = "seen end to end: caf\\'e9 \\{ok\\}</body></html>\\par";
    std::string rtf = exportUntil(expected);
    EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi", 0), 0u) << rtf;
    EXPECT_NE(rtf.find("<html><body>" + expected), std::string::npos) << rtf;

    // An error reply is shown as any other.
    click(main, AddressBox);
    key(QStringLiteral("ctrl+a"));
    type(QString::fromStdString(nginx.url("/e2e/not-there.html")));
    click(main, HeaderButton);
    rtf = exportUntil("HTTP/1.1 404 Not Found\\par");
    EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi", 0), 0u) << rtf;
    EXPECT_NE(rtf.find("HTTP/1.1 404 Not Found\\par"), std::string::npos) << rtf;
    EXPECT_FALSE(errorShown());

    click(main, ExitButton);
    EXPECT_TRUE(ended()) << "Exit did not end the program with status 0";
}

// Only the keyboard: Return and keypad Enter press the focused button, Enter
// in the address box starts nothing, and Escape ends a fetch from a server
// that never answers, after which the program fetches again.
TEST_F(Program, TheKeyboardPressesEveryButtonAndCancelsAFetch)
{
    const auto answer = [](const std::string &body) {
        return PeerScript{PeerStep::readRequest(),
                          PeerStep::send("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                         "\r\n\r\n" + body),
                          PeerStep::close()};
    };
    ScriptedPeer peer({answer("header"),
                       answer("codes"),
                       {PeerStep::readRequest(), PeerStep::readUntilClosed(WaitMs)},
                       answer("again")});
    const std::string address = peer.address() + "/page";

    // A stand-in for the desktop's opener, first on PATH, that writes down
    // what it was given, one line a call.
    const QString opened = QString::fromStdString(FHome.path("opened"));
    const QString opener = QString::fromStdString(FHome.path("xdg-open"));
    QFile script(opener);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + opened.toUtf8() + "\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setEnvironment("PATH=" + FHome.path() + ":" + std::getenv("PATH"));
    const auto openedLines = [&] {
        return QString::fromUtf8(readFile(opened.toStdString())).split(u'\n', Qt::SkipEmptyParts);
    };

    ASSERT_TRUE(start()) << "Xvfb or the program did not start";
    QString main = mainWindow();
    ASSERT_FALSE(main.isEmpty()) << "the main window did not show";
    click(main, AddressBox);
    type(QString::fromStdString(address));
    key(QStringLiteral("Return"));

    // Each fetch has ended once the program has hung up: the peer then
    // finishes, and only then is the next key sent.
    key(QStringLiteral("Tab")); // Header
    key(QStringLiteral("Return"));
    ASSERT_TRUE(peer.waitFinished(1, WaitMs)) << "Return on Header fetched nothing";
    key(QStringLiteral("Tab")); // Codes
    key(QStringLiteral("KP_Enter"));
    ASSERT_TRUE(peer.waitFinished(2, WaitMs)) << "keypad Enter on Codes fetched nothing";
    key(QStringLiteral("Tab")); // IE
    key(QStringLiteral("Return"));
    EXPECT_TRUE(waitFor([&] { return openedLines().size() == 1; })) << "Return on IE opened nothing";
    keys(QStringLiteral("Tab"), 2); // the pane, Export
    key(QStringLiteral("Return"));
    ASSERT_FALSE(window(QStringLiteral("^Save As$")).isEmpty()) << "Return on Export showed no dialog";
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(gone(QStringLiteral("^Save As$")));
    main = mainWindow();
    key(QStringLiteral("Tab")); // Quorvane
    key(QStringLiteral("Return"));
    EXPECT_TRUE(waitFor([&] { return openedLines().size() == 2; })) << "Return on Quorvane opened nothing";
    key(QStringLiteral("Tab")); // Support Us
    key(QStringLiteral("KP_Enter"));
    EXPECT_TRUE(waitFor([&] { return openedLines().size() == 3; })) << "Enter on Support Us opened nothing";
    const QStringList lines = openedLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("http://") + QString::fromStdString(address));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("http://www.quorvane.example/")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("http://support.quorvane.example/")))
        << lines[2].toStdString();

    // Back to Codes, at a server that never answers.
    keys(QStringLiteral("shift+Tab"), 5);
    key(QStringLiteral("Return"));
    ASSERT_TRUE(waitFor([&] { return peer.received(2).find("\r\n\r\n") != std::string::npos; }))
        << "Return on Codes fetched nothing";
    key(QStringLiteral("Escape"));
    EXPECT_TRUE(peer.waitFinished(3, WaitMs)) << "Escape did not end the fetch";
    ASSERT_FALSE(window(QStringLiteral("^vellumo$")).isEmpty()) << "the cancel was not reported";
    key(QStringLiteral("Return"));
    ASSERT_TRUE(gone(QStringLiteral("^vellumo$")));
    main = mainWindow();
    key(QStringLiteral("Return")); // Codes once more
    EXPECT_TRUE(peer.waitFinished(4, WaitMs)) << "no fetch after the cancel";

    keys(QStringLiteral("Tab"), 6); // Exit
    key(QStringLiteral("Return"));
    EXPECT_TRUE(ended()) << "Return on Exit did not end the program with status 0";
    // Enter in the address box would have been one more connection.
    EXPECT_EQ(peer.accepted(), 4u);
}

// The frame as a window manager draws it: system menu and minimise, no
// maximise, in the hints the program gives; the frame resizes; and a double
// click on the title, which this window manager takes for maximise whatever
// the hints say, leaves the window as it was.
TEST_F(Program, TheFrameHasNoMaximiseAndResizes)
{
    const WindowManager manager(FX.Display);
    if (!manager.Running)
        GTEST_SKIP()
            << "no window manager (openbox) runs on the virtual screen; tools/install-deps.sh names it";
    ASSERT_TRUE(start()) << "Xvfb or the program did not start";
    const QString main = mainWindow();
    ASSERT_FALSE(main.isEmpty()) << "the main window did not show";

    // _MOTIF_WM_HINTS: flags, functions, decorations, ...
    const QRegularExpressionMatch hints =
        QRegularExpression(QStringLiteral("= (0x[0-9a-f]+), (0x[0-9a-f]+), (0x[0-9a-f]+)"))
            .match(xTool(QStringLiteral("xprop"),
                         {QStringLiteral("-id"), main, QStringLiteral("_MOTIF_WM_HINTS")}));
    ASSERT_TRUE(hints.hasMatch()) << "the window gives no frame hints";
    const uint functions = hints.captured(2).toUInt(nullptr, 16);
    const uint decorations = hints.captured(3).toUInt(nullptr, 16);
    constexpr uint FunctionResize = 0x02, FunctionMinimize = 0x08, FunctionMaximize = 0x10;
    constexpr uint DecorMenu = 0x10, DecorMinimize = 0x20, DecorMaximize = 0x40;
    EXPECT_EQ(functions & (FunctionResize | FunctionMinimize | FunctionMaximize),
              FunctionResize | FunctionMinimize);
    EXPECT_EQ(decorations & (DecorMenu | DecorMinimize | DecorMaximize), DecorMenu | DecorMinimize);

    const auto size = [&] { return QSize(windowInfo(main, "Width"), windowInfo(main, "Height")); };
    const auto maximised = [&] {
        return xTool(QStringLiteral("xprop"), {QStringLiteral("-id"), main, QStringLiteral("_NET_WM_STATE")})
            .contains(QStringLiteral("MAXIMIZED"));
    };
    ASSERT_EQ(size(), QSize(505, 401));
    xdo({QStringLiteral("windowsize"), main, QStringLiteral("600"), QStringLiteral("450")});
    EXPECT_TRUE(waitFor([&] { return size() == QSize(600, 450); })) << "the frame did not resize";

    // The title bar lies above the client area, as high as the client's
    // offset in the frame.
    const int titleHeight = windowInfo(main, "Relative upper-left Y");
    ASSERT_GT(titleHeight, 0) << "the window manager drew no title bar";
    const int x = windowInfo(main, "Absolute upper-left X") + 300;
    const int y = windowInfo(main, "Absolute upper-left Y") - titleHeight / 2;
    xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(x), QString::number(y),
         QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--delay"),
         QStringLiteral("80"), QStringLiteral("1")});
    // The window manager maximises at once and the program undoes it at
    // once; the window must then stay as it was through a run of looks.
    int settled = 0;
    EXPECT_TRUE(waitFor([&] {
        settled = !maximised() && size() == QSize(600, 450) ? settled + 1 : 0;
        return settled >= 20;
    })) << "a double click on the title maximised the window";

    click(main, ExitButton);
    EXPECT_TRUE(ended()) << "Exit did not end the program with status 0";
}
