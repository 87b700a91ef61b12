// SPDX-License-Identifier: Apache-2.0
// The pane's find and invisible view in the built program under a real X
// server, driven with xdotool: Ctrl+F, Return, F3 and Shift+F3 move the
// selection, Escape closes the bar; Ctrl+Shift+I and the pane's context menu
// switch the view, during which the text cannot be typed into and exports
// the same bytes. What the pane holds is read back through "Export".
#include "support/ScriptedPeer.h"
#include "support/TempFiles.h"
#include "support/XProgram.h"

#include <QFile>
#include <gtest/gtest.h>

namespace
{

constexpr int WaitMs = XWaitMs;
constexpr int AddressBox[] = {250, 90};
constexpr int CodesButton[] = {108, 64};
constexpr int ExportButton[] = {252, 64};
constexpr int ExitButton[] = {468, 64};
constexpr int InThePane[] = {250, 300};

class PaneTools : public TXProgramTest
{
protected:
    PaneTools() : TXProgramTest("vellumo-e2e-view") {}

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
    EXPECT_TRUE(ended());
}
