// SPDX-License-Identifier: Apache-2.0
// The application object's part: the title built from the program file's
// name and the default display of an exception that escaped a handler.
#include "app/Application.h"
#include "platform/Classes.h"
#include "socket/Psock.h"
#include "support/AppModal.h"

#include <gtest/gtest.h>

// Checks how the application object names itself and how it reports exceptions that escape
// dispatched work. Two tables feed paths and messages to the plain text helpers. The other tests
// throw inside Application().Dispatch and read what ModalDriver recorded, so the driver has to
// exist before the dispatch.
TEST(ApplicationTitle, IsTheProgramFileNameUpToItsFirstDot)
{
    // The first letter keeps its case and the rest go to lower case: VELLUMO.EXE gives Vellumo,
    // HTMLView gives Htmlview. A name that starts with a dot leaves an empty title.
    const std::pair<const char *, const char *> cases[] = {
        {"/usr/bin/vellumo", "vellumo"},
        {"/opt/Vellumo/VELLUMO.EXE", "Vellumo"},
        {"/home/u/my.tool.bin", "my"},
        {"relative/HTMLView", "Htmlview"},
        {"/x/.hidden", ""},
        {"plain", "plain"},
        {"/dir.d/Name", "Name"},
    };
    for (const auto &[path, title] : cases)
        EXPECT_EQ(applicationTitleFromPath(QString::fromUtf8(path)), QString::fromUtf8(title)) << path;
    EXPECT_EQ(Application().Title, QStringLiteral("test_app"));
}

TEST(ExceptionDisplay, AddsAFullStopAfterACharacterAboveIt)
{
    // The last byte is compared with '.', 0x2E: '/' (0x2F) gets a stop, '-' (0x2D) does not. The
    // byte 0xA9 counts as above it, so it must compare as unsigned.
    const std::pair<std::string, std::string> cases[] = {
        {"Empty URL", "Empty URL."},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"Port 80", "Port 80."},
        {"path/", "path/."},
        {"scheme:", "scheme:."},
        {"comma,", "comma,"},
        {"dash-", "dash-"},
        {"", ""},
        {"caf\xC3\xA9", "caf\xC3\xA9."},
    };
    for (const auto &[message, shown] : cases)
        EXPECT_EQ(exceptionDisplayText(message), shown) << message;
}

TEST(ExceptionDisplay, ShowsAMessageBoxAndTheLoopGoesOn)
{
    ModalDriver driver;
    bool after = false;
    Application().Dispatch([] { throw ESockError("Connection refused"); });
    // Runs only if the exception stayed inside the first dispatch.
    Application().Dispatch([&] { after = true; });
    ASSERT_EQ(driver.messages.size(), 1u);
    const ShownMessage &m = driver.messages[0];
    EXPECT_EQ(m.text, QStringLiteral("Connection refused."));
    EXPECT_EQ(m.title, Application().Title);
    EXPECT_EQ(m.icon, QMessageBox::Critical);
    EXPECT_EQ(m.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(after);
}

TEST(ExceptionDisplay, SilentAbortShowsNothing)
{
    ModalDriver driver;
    Application().Dispatch([] { throw EAbort("quiet"); });
    // The socket layer's own abort is no silent abort.
    Application().Dispatch([] { throw EAbortError("Operation aborted"); });
    // One message after two dispatches: EAbort added none.
    ASSERT_EQ(driver.messages.size(), 1u);
    EXPECT_EQ(driver.messages[0].text, QStringLiteral("Operation aborted."));
}
