// SPDX-License-Identifier: Apache-2.0
// The real main window under the offscreen platform: its layout, the launch
// commands, Exit, the export through the save dialog, and the fetch commands
// against a scripted peer and a real nginx.
#include "app/Application.h"
#include "app/Banner.h"
#include "app/RichPane.h"
#include "app/SaveDialog.h"
#include "app/Vellumo.h"
#include "platform/Shell.h"
#include "support/AppModal.h"
#include "support/FormTest.h"
#include "support/NginxServer.h"
#include "support/ScriptedPeer.h"
#include "support/SocketTestUtil.h"
#include "support/TempFiles.h"
#include "support/TestCertificates.h"
#include "support/TlsPeer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace
{

// Drives the real form by simulated clicks and keys, then checks what reaches the pane, the
// message boxes, the shell launcher and the terminate handler. The fixture puts recorders in place
// of the launcher and the terminate handler before the form is built and takes them out after it
// is gone. A fetch test starts a local server, types its address and clicks a fetch button; that
// click returns only when the fetch is over, so results are read on the next line. Whatever must
// happen during a fetch or inside a dialog is therefore queued before the click, as a timer or
// through the modal driver.
QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

// Each test gets a fresh form, but the application object, the launcher and LaunchBuffer are
// global. The hooks set here capture this fixture, so they must not outlive it.
class Window : public FormTest
{
protected:
    void SetUp() override
    {
        // A global that keeps the text of the last launch, so an earlier test's address would
        // otherwise still be in it.
        LaunchBuffer.clear();
        // Counting in place of quitting lets a test press Exit and go on checking the form
        // afterwards.
        Application().OnTerminate = [this] { ++terminations; };
        platform::setShellLauncher([this](const std::string &text) { launched.push_back(text); });
        FormTest::SetUp();
    }
    // The form goes first, while the recorders still stand, so anything it does on its way out
    // lands in them. Then both hooks that hold a pointer to this fixture are replaced; an empty
    // launcher brings back the default one.
    void TearDown() override
    {
        FormTest::TearDown();
        platform::setShellLauncher({});
        Application().OnTerminate = [] { QCoreApplication::exit(0); };
    }

    void click(QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Types the address and presses the fetch button.
    void fetch(QPushButton *button, const std::string &address)
    {
        form->url->setText(q(address));
        click(button);
    }

    // Answers the dialogs that open while a click is still running. A callback queued with then()
    // handles the next dialog; with none queued the dialog is dismissed, which counts as Cancel or
    // as declining. Message boxes are recorded in messages, while file dialogs show up only in
    // dialogsShown.
    ModalDriver modal;
    std::vector<std::string> launched;
    int terminations = 0;
};

// Reserving the full size first matters for the bodies of many megabytes built below. Zero times
// gives an empty string.
std::string repeated(const std::string &piece, size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Content-Length counts bytes, not characters: "caf\xC3\xA9" counts as 5. The header ends with its
// blank line directly before the body, so cutting body.size() bytes off the end of a reply leaves
// exactly the header, as tests below do.
std::string httpReply(const std::string &status, const std::string &body)
{
    return "HTTP/1.0 " + status +
           "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

} // namespace

TEST_F(Window, CaptionSizePlaceAndLookAreAsDesigned)
{
    // The trailing blanks are part of the title and are compared too.
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Vellumo         "));
    EXPECT_EQ(form->size(), QSize(505, 401));
    EXPECT_EQ(form->pos(), QPoint(191, 104));
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_FALSE(form->windowIcon().isNull());
}

TEST_F(Window, ControlsStackInCreationOrder)
{
    const QWidget *order[] = {form->Label1,  form->Image1, form->url,     form->Button1, form->Button2,
                              form->Button3, form->memo1,  form->Button4, form->Button5, form->Button6,
                              form->Button7, form->Edit1,  form->Edit2};
    // Direct children come in the order Qt stacks them, so a control created out of turn, raised
    // or lowered changes this list. Dialogs owned by the form are its children too, and are
    // dropped by the isWindow() test.
    QList<QWidget *> children = form->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    children.removeIf([](QWidget *w) { return w->isWindow(); });
    // Stops the test on a wrong count, since the loop below indexes the children by the expected
    // number.
    ASSERT_EQ(children.size(), static_cast<qsizetype>(std::size(order)));
    for (size_t i = 0; i < std::size(order); ++i)
        EXPECT_EQ(children[static_cast<qsizetype>(i)], order[i]) << i;
}

TEST_F(Window, ControlsSitWhereDesignedWithTheirCaptions)
{
    // A null caption means that the control has none to compare; an empty one is compared, so the
    // address box must start out empty.
    struct Place {
        QWidget *w;
        QRect rect;
        const char *caption;
    };
    // The buttons are 73 wide but placed 72 apart, so neighbours share one column of pixels:
    // Button1 covers 0 to 72 and Button2 starts at 72. The last one ends at 432 + 73 = 505, the
    // width of the form, and the pane ends at 104 + 297 = 401, its height.
    const Place places[] = {
        {form->Label1, {8, 80, 37, 20}, "URL"},
        {form->Image1, {8, 0, 489, 41}, nullptr},
        {form->url, {56, 80, 449, 21}, ""},
        {form->Button1, {0, 48, 73, 33}, "Header"},
        {form->Button2, {72, 48, 73, 33}, "Codes"},
        {form->Button3, {144, 48, 73, 33}, "IE"},
        {form->memo1, {0, 104, 505, 297}, nullptr},
        {form->Button4, {216, 48, 73, 33}, "Export"},
        {form->Button5, {288, 48, 73, 33}, "Quorvane"},
        {form->Button6, {360, 48, 73, 33}, "Support Us"},
        {form->Button7, {432, 48, 73, 33}, "Exit"},
        {form->Edit1, {128, 216, 121, 21}, nullptr},
        {form->Edit2, {160, 256, 121, 21}, nullptr},
    };
    for (const Place &p : places) {
        EXPECT_EQ(p.w->geometry(), p.rect) << p.w->objectName().toStdString();
        if (!p.caption)
            continue;
        QString caption;
        if (auto *b = qobject_cast<QPushButton *>(p.w)) {
            caption = b->text();
            // With a default button, Enter in the address box could start a fetch, which
            // EnterInTheAddressBoxFetchesNothing rules out.
            EXPECT_FALSE(b->isDefault() || b->autoDefault());
        } else if (auto *l = qobject_cast<QLabel *>(p.w)) {
            caption = l->text();
        } else if (auto *e = qobject_cast<QLineEdit *>(p.w)) {
            caption = e->text();
        }
        EXPECT_EQ(caption, QString::fromLatin1(p.caption));
    }

    EXPECT_EQ(form->Label1->font().pixelSize(), 16);
    EXPECT_TRUE(form->Label1->font().bold());
    EXPECT_EQ(form->Label1->palette().color(QPalette::WindowText), QColor(Qt::red));
}

TEST_F(Window, KeyboardWalksTheVisibleControlsInTabOrder)
{
    // The two address holders are never reached.
    const QWidget *tabs[] = {form->url,     form->Button1, form->Button2, form->Button3, form->memo1,
                             form->Button4, form->Button5, form->Button6, form->Button7};
    for (size_t i = 0; i + 1 < std::size(tabs); ++i) {
        // The focus chain also runs through labels, hidden fields and inner widgets, so those that
        // cannot take the focus are stepped over. The chain is a ring, and the loop ends only
        // because the form is shown: in a hidden window no child counts as visible.
        QWidget *next = tabs[i]->nextInFocusChain();
        while (next->focusPolicy() == Qt::NoFocus || !next->isVisible())
            next = next->nextInFocusChain();
        EXPECT_EQ(next, tabs[i + 1]) << i;
    }
    // These fields only store the addresses that Button5 and Button6 hand to the launcher.
    for (QLineEdit *hidden : {form->Edit1, form->Edit2}) {
        EXPECT_FALSE(hidden->isVisible());
        EXPECT_EQ(hidden->focusPolicy(), Qt::NoFocus);
        EXPECT_TRUE(hidden->text().startsWith(QStringLiteral("http://")));
    }
    EXPECT_TRUE(form->Edit2->text().contains(QStringLiteral("/clickcgi/click.cgi?")));
}

TEST_F(Window, EnterInTheAddressBoxFetchesNothing)
{
    // No default button: Enter in the (empty) address box fetches nothing,
    // where a fetch would have said "Empty URL".
    QTest::keyClick(form->url, Qt::Key_Return);
    // Button1 sets this to 1 and Button2 to 2 even when the fetch then fails, so 0 proves that
    // neither was pressed.
    EXPECT_EQ(ViewMode, 0);
    EXPECT_TRUE(modal.messages.empty());
}

TEST_F(Window, StartsWithAnEmptyPaneAndAQuietClient)
{
    // The pane's text closes each line with CR LF, the last one included, so an empty pane reads
    // as one empty line and not as an empty string.
    EXPECT_EQ(form->memo1->contentText(), QStringLiteral("\r\n"));
    EXPECT_EQ(form->memo1->lineCount(), 1);
    EXPECT_EQ(ViewMode, 0);
    EXPECT_EQ(form->NMHTTP1->Port, 0);
    EXPECT_EQ(form->NMHTTP1->ReportLevel, 0);
    EXPECT_TRUE(form->NMHTTP1->OnFailure);
    EXPECT_TRUE(form->NMHTTP1->OnSuccess);
}

TEST_F(Window, BannerIsDecodedWhenFirstPainted)
{
    EXPECT_FALSE(form->Image1->decoded());
    // Grabbing renders the widget into a pixmap and so runs its paint code, which is what triggers
    // the decoding.
    const QImage shown = form->Image1->grab().toImage();
    EXPECT_TRUE(form->Image1->decoded());
    EXPECT_EQ(form->Image1->picture().size(), QSize(489, 41));
    // Images of different pixel formats never compare equal, hence the conversion. The picture is
    // as large as the control, 489 by 41, so it is painted unscaled and can be compared pixel for
    // pixel.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB888), form->Image1->picture());
}

TEST_F(Window, LaunchesHandTheWholeTextToTheShell)
{
    // This address has 7 + 196 = 203 characters and the next 17 + 400 = 417; both must arrive
    // uncut.
    const std::string exact = "http://" + std::string(196, 'a');
    const std::string longer = "http://127.0.0.1/" + std::string(400, 'p');
    // Blanks and quotes pass unchanged, and an empty address is launched as well, without the
    // message that a fetch would give.
    for (const std::string &address :
         {std::string("http://127.0.0.1/some page?q=1&r=\"2\""), exact, longer, std::string()}) {
        form->url->setText(q(address));
        click(form->Button3);
        ASSERT_FALSE(launched.empty());
        EXPECT_EQ(launched.back(), address);
        EXPECT_EQ(LaunchBuffer, address);
    }
    click(form->Button5);
    EXPECT_EQ(q(launched.back()), form->Edit1->text());
    click(form->Button6);
    EXPECT_EQ(q(launched.back()), form->Edit2->text());
    // Four addresses and the two stored ones: each click launched once, no more.
    EXPECT_EQ(launched.size(), 6u);
    EXPECT_TRUE(modal.messages.empty());
}

TEST_F(Window, ExitAndTheCloseBoxEndTheProgram)
{
    click(form->Button7);
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(Application().Terminated);
    // Puts the flag back so that closing the window starts from the same state as the button did.
    // The count then goes from 1 to 2, as both ways reach the same handler.
    Application().Terminated = false;
    form->close();
    EXPECT_EQ(terminations, 2);
    EXPECT_TRUE(modal.messages.empty());
}

TEST_F(Window, ExportThroughTheSaveDialog)
{
    QTemporaryDir dir;
    form->memo1->clearContent();
    // Braces group text in RTF, so this line shows whether the export escapes them.
    form->memo1->appendLine(QStringLiteral("<html>{page}</html>"));
    const QString html = dir.filePath(QStringLiteral("page.html"));
    const QString text = dir.filePath(QStringLiteral("other.txt"));

    // Cancel: nothing written, nothing shown.
    click(form->Button4);
    // No callback is queued, so the driver dismisses the dialog. The click returns only after
    // that, and the folder can be checked at once.
    EXPECT_EQ(modal.dialogsShown, 1);
    EXPECT_TRUE(QDir(dir.path()).isEmpty());

    // First run: starts on "Text file"; the name ends in ".html" under "HTML
    // file", and the file is RTF all the same.
    QString firstFilter;
    // Has to be queued before the click, because the dialog runs inside it. The callback only
    // notes the first filter and checks it later, after the dialog has closed.
    modal.then([&](QDialog *d) {
        auto *dialog = qobject_cast<QFileDialog *>(d);
        ASSERT_TRUE(dialog);
        firstFilter = dialog->selectedNameFilter();
        EXPECT_EQ(dialog->nameFilters(),
                  QStringList({QStringLiteral("Text file (*.txt)"), QStringLiteral("HTML file (*.html)")}));
        dialog->selectNameFilter(QStringLiteral("HTML file (*.html)"));
        dialog->selectFile(html);
        d->accept(); // QFileDialog::accept, through the public base
    });
    click(form->Button4);
    EXPECT_EQ(firstFilter, QStringLiteral("Text file (*.txt)"));
    const std::string rtf = readFile(html.toStdString());
    // Searching backwards from position 0 can match only at the start, so a result of 0 means
    // "begins with". The file name and filter say HTML, yet the content is RTF.
    EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi", 0), 0u) << rtf;
    // Each brace has got a backslash, and \par ends the line; the angle brackets need no escape.
    EXPECT_NE(rtf.find("<html>\\{page\\}</html>\\par"), std::string::npos) << rtf;

    // Second run: opens with the first name and filter entry; an existing
    // file is replaced without a question.
    QFile old(text);
    // The old file must exist before the dialog opens, or the overwrite case would not be
    // exercised.
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old content that is longer than nothing");
    old.close();
    QString secondFilter;
    QStringList secondFiles;
    modal.then([&](QDialog *d) {
        auto *dialog = qobject_cast<QFileDialog *>(d);
        ASSERT_TRUE(dialog);
        secondFilter = dialog->selectedNameFilter();
        secondFiles = dialog->selectedFiles();
        dialog->selectFile(text);
        d->accept(); // QFileDialog::accept, through the public base
    });
    click(form->Button4);
    EXPECT_EQ(secondFilter, QStringLiteral("HTML file (*.html)"));
    EXPECT_EQ(secondFiles, QStringList{html});
    EXPECT_EQ(readFile(text.toStdString()).rfind("{\\rtf1", 0), 0u);
    EXPECT_EQ(form->SaveDialog1->FileName, text);
    // The index counts from 1, so 2 is the HTML entry. It carries over from the first run although
    // the file picked this time ends in .txt.
    EXPECT_EQ(form->SaveDialog1->FilterIndex, 2);
    // Cancelled, saved as HTML, saved over the old file: three dialogs. A question about replacing
    // the file would have raised this count or left a message.
    EXPECT_EQ(modal.dialogsShown, 3);
    EXPECT_TRUE(modal.messages.empty());

    // A file that cannot be created: the message names it.
    const QString missing = dir.filePath(QStringLiteral("no/such/folder.txt"));
    // The folder "no/such" does not exist, so creating the file fails whatever the user's rights
    // are.
    modal.then([&](QDialog *d) {
        auto *dialog = qobject_cast<QFileDialog *>(d);
        ASSERT_TRUE(dialog);
        dialog->selectFile(missing);
        d->accept(); // QFileDialog::accept, through the public base
    });
    click(form->Button4);
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_EQ(modal.messages[0].text, QStringLiteral("Cannot create file ") + missing + u'.');
    EXPECT_EQ(modal.messages[0].title, Application().Title);
    EXPECT_EQ(modal.messages[0].icon, QMessageBox::Critical);
    // A failed export leaves the pane as it was.
    EXPECT_EQ(form->memo1->contentText(), QStringLiteral("<html>{page}</html>\r\n"));
}

TEST_F(Window, AddressErrorsAreShownWithAFullStop)
{
    const std::pair<std::string, QString> cases[] = {
        {"", QStringLiteral("Empty URL.")},
    };
    for (QPushButton *button : {form->Button1, form->Button2}) {
        for (const auto &[address, message] : cases) {
            // The driver's list grows over the whole test, so it is emptied before each fetch to
            // let the count of 1 speak for this fetch alone.
            modal.messages.clear();
            fetch(button, address);
            ASSERT_EQ(modal.messages.size(), 1u) << address;
            EXPECT_EQ(modal.messages[0].text, message);
            EXPECT_EQ(modal.messages[0].title, Application().Title);
            EXPECT_EQ(modal.messages[0].icon, QMessageBox::Critical);
            EXPECT_EQ(modal.messages[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            // The mode is set before the address is checked, so it changes even though nothing was
            // fetched.
            EXPECT_EQ(ViewMode, button == form->Button1 ? 1 : 2);
            EXPECT_EQ(form->memo1->contentText(), QStringLiteral("\r\n"));
            // The fetch buttons are disabled while a fetch runs; an error must not leave them so.
            EXPECT_TRUE(form->Button1->isEnabled() && form->Button2->isEnabled());
        }
    }
}

TEST_F(Window, HeaderAndCodesFillThePaneFromAScriptedPeer)
{
    const std::string body = "<html>\n<body>caf\xC3\xA9 {x}</body>\n</html>\n";
    const std::string reply = httpReply("200 OK", body);
    const std::string sentHeader = reply.substr(0, reply.size() - body.size());
    // Two replies, because each of the two fetches opens a connection of its own.
    ScriptedPeer peer(ScriptedPeer::httpReplies({reply, reply}));
    const std::string address = "http://" + peer.address() + "/index.html";

    fetch(form->Button1, address);
    EXPECT_TRUE(modal.messages.empty());
    EXPECT_EQ(ViewMode, 1);
    // The clicked button was disabled during the fetch and gets the focus back.
    EXPECT_EQ(form->focusWidget(), form->Button1);
    // The header already ends in a blank line, and the pane adds one more CR LF for the line it
    // inserts.
    EXPECT_EQ(form->memo1->contentText(), q(sentHeader) + QStringLiteral("\r\n"));

    fetch(form->Button2, address);
    EXPECT_TRUE(modal.messages.empty());
    EXPECT_EQ(ViewMode, 2);
    // The LF line ends of the page come back as LF; only the final CR LF is the pane's.
    EXPECT_EQ(form->memo1->contentText(), QString::fromUtf8(body) + QStringLiteral("\r\n"));
    EXPECT_EQ(form->focusWidget(), form->Button2);
    // The peer runs beside the test, so its record of the second request is read only after both
    // connections are done.
    EXPECT_TRUE(peer.waitFinished(2));
    EXPECT_EQ(peer.received(1).rfind("GET /index.html HTTP/1.0\r\n", 0), 0u) << peer.received(1);
    // A request without a body says nothing of a content type.
    EXPECT_EQ(peer.received(1).find("\r\nContent-"), std::string::npos) << peer.received(1);
}

// The body is read in the character set the reply names, else the one the
// page declares, else UTF-8 when it is UTF-8, else Windows-1252.
TEST_F(Window, CodesShowsThePageInItsCharacterSet)
{
    struct Case {
        const char *what;
        std::string contentType;
        std::string body;
        QString pane;
    };
    // Declares UTF-8 inside the page, in conflict with the header of the first case. There the
    // bytes B3 F3 64 BC must be read as ISO-8859-2, giving U+0142, U+00F3, d and U+017A.
    const std::string metaUtf8 = "<meta charset=\"utf-8\">";
    // Some literals are split because a hex escape takes in every hex digit after it: unsplit,
    // "\xF3d" would be one number. One stray FF in text that is otherwise UTF-8 costs one U+FFFD,
    // while a page with single high bytes only is read as Windows-1252. A charset name Qt does not
    // know also leads to Windows-1252, even for valid UTF-8, so C3 A9 shows as two characters.
    const Case cases[] = {
        {"the reply's charset wins over the page's", "text/html; charset=ISO-8859-2",
         metaUtf8 + "\xB3\xF3"
                    "d\xBC",
         QString::fromUtf8(metaUtf8) + QStringLiteral("\u0142\u00F3d\u017A")},
        {"a quoted charset in any case", "text/html; Charset=\"KOI8-R\"", "\xF0\xD2\xC9\xD7\xC5\xD4",
         QStringLiteral("\u041F\u0440\u0438\u0432\u0435\u0442")},
        {"ISO-8859-1 is read as its superset", "text/html; charset=iso-8859-1",
         "\x93"
         "caf\xE9\x94 \x80",
         QStringLiteral("\u201C"
                        "caf\u00E9\u201D \u20AC")},
        {"a declared UTF-8 page shows its malformed bytes only as U+FFFD", "text/html; charset=utf-8",
         "a\xFF"
         "b caf\xC3\xA9 \xE2\x82",
         QStringLiteral("a\uFFFD"
                        "b caf\u00E9 \uFFFD\uFFFD")},
        {"a <meta charset>", "text/html", "<head><meta charset='shift_jis'></head>\x82\xA0",
         QStringLiteral("<head><meta charset='shift_jis'></head>\u3042")},
        {"a <meta http-equiv>", "text/html",
         "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1251\">\xCF\xF0\xE8",
         QStringLiteral("<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=windows-1251\">"
                        "\u041F\u0440\u0438")},
        {"a <meta> in a comment does not count", "text/html", "<!-- <meta charset=koi8-r> -->caf\xC3\xA9",
         QStringLiteral("<!-- <meta charset=koi8-r> -->caf\u00E9")},
        {"valid UTF-8", "", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         QStringLiteral("caf\u00E9 \u20AC \U0001F600")},
        {"UTF-8 with a stray byte", "text/plain", "caf\xC3\xA9 na\xC3\xAFve \xFF end",
         QStringLiteral("caf\u00E9 na\u00EFve \uFFFD end")},
        {"Latin-1", "text/html", "caf\xE9 na\xEFve \x93q\x94",
         QStringLiteral("caf\u00E9 na\u00EFve \u201Cq\u201D")},
        {"a name Qt does not know", "text/html; charset=x-no-such-set", "caf\xC3\xA9",
         QStringLiteral("caf\u00C3\u00A9")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        modal.messages.clear();
        // An empty type leaves the whole line out, so that the reply names no type at all.
        const std::string header = c.contentType.empty() ? "" : "Content-Type: " + c.contentType + "\r\n";
        // No Content-Length is sent, so the body ends where the connection does.
        ScriptedPeer peer(ScriptedPeer::httpReplies({"HTTP/1.0 200 OK\r\n" + header + "\r\n" + c.body}));
        fetch(form->Button2, "http://" + peer.address() + "/");
        EXPECT_TRUE(modal.messages.empty());
        EXPECT_EQ(form->memo1->contentText(), c.pane + QStringLiteral("\r\n"));
    }
}

TEST_F(Window, CodesShowsAChunkedPageDecoded)
{
    // The last chunk ends inside a two-byte character: decoding sees the bytes
    // joined, not the chunks.
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
        "Transfer-Encoding: chunked\r\n\r\n"
        "5\r\nHello\r\n7;note=1\r\n, {caf\xC3\r\n1\r\n\xA9\r\n0\r\nX-Trailer: t\r\n\r\n";
    // The chunks hold 5, 7 and 1 bytes: "Hello", then ", {caf" with C3, then A9. The sizes, the
    // note after the semicolon and the trailer must not appear in the pane.
    ScriptedPeer peer(ScriptedPeer::httpReplies({reply}));
    fetch(form->Button2, "http://" + peer.address() + "/chunked");
    EXPECT_TRUE(modal.messages.empty());
    EXPECT_EQ(form->memo1->contentText(), QStringLiteral("Hello, {caf\u00E9\r\n"));
}

// An error reply is shown as any other: its header under "Header", its body
// under "Codes", with no message.
TEST_F(Window, FailureRepliesAreShownLikeAnyOther)
{
    for (const char *status : {"404 Not Found", "500 Internal Server Error"}) {
        const std::string body = std::string("<h1>") + status + " caf\xC3\xA9</h1>";
        const std::string reply = httpReply(status, body);
        for (QPushButton *button : {form->Button1, form->Button2}) {
            SCOPED_TRACE(std::string(status) + " under " + button->text().toStdString());
            modal.messages.clear();
            form->memo1->clearContent();
            // A line that must be gone afterwards, which proves that the reply replaced the
            // content and was not ignored.
            form->memo1->appendLine(QStringLiteral("before"));
            ScriptedPeer peer(ScriptedPeer::httpReplies({reply}));
            fetch(button, "http://" + peer.address() + "/missing");
            EXPECT_TRUE(modal.messages.empty());
            const std::string shown =
                button == form->Button1 ? reply.substr(0, reply.size() - body.size()) : body;
            EXPECT_EQ(form->memo1->contentText(), QString::fromUtf8(shown) + QStringLiteral("\r\n"));
        }
    }
}

TEST_F(Window, BodiesThatDoNotFitShowTheInsertionError)
{
    struct Case {
        const char *what;
        std::string body;
        QString pane;
        bool error;
    };
    // The loop stops at 1,445 lines of 45 bytes, 65,025 in all, and the filler adds 509 to reach
    // 65,534. The loop overshoots 65,000 by less than one line, so the subtraction cannot go below
    // zero.
    std::string lfPage;
    while (lfPage.size() < 65000)
        lfPage += "<p>a line of a page that ends in LF only</p>\n";
    lfPage += std::string(65534 - lfPage.size(), 'x');
    // The pane holds 65,536 UTF-16 units, its final CR LF included: 65,534 fit exactly, and 70,000
    // are cut with an error and no CR LF. Bytes do not matter, as 65,534 two-byte characters fit.
    // Those of two units count double, so 32,768 of the 40,000 remain. A zero character ends the
    // text early and is an error too; its literal needs the explicit length 9, or the string would
    // stop at the zero.
    const Case cases[] = {
        {"65,534 characters", std::string(65534, 'a'), QString(65534, u'a') + QStringLiteral("\r\n"), false},
        {"LF line ends near the limit", lfPage, QString::fromStdString(lfPage) + QStringLiteral("\r\n"),
         false},
        {"70,000 characters", std::string(70000, 'b'), QString(65536, u'b'), true},
        {"a zero byte", std::string("head\0tail", 9), QStringLiteral("head"), true},
        {"nothing at all", std::string(), QStringLiteral("\r\n"), false},
        {"65,534 two-byte characters", repeated("\xC3\xA9", 65534),
         QString(65534, u'\u00E9') + QStringLiteral("\r\n"), false},
        {"70,000 three-byte characters", repeated("\xE2\x82\xAC", 70000), QString(65536, u'\u20AC'), true},
        {"40,000 characters of two units each", repeated("\xF0\x9F\x98\x80", 40000),
         QString::fromUtf8(repeated("\xF0\x9F\x98\x80", 32768)), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        modal.messages.clear();
        ScriptedPeer peer(ScriptedPeer::httpReplies({httpReply("200 OK", c.body)}));
        fetch(form->Button2, "http://" + peer.address() + "/");
        EXPECT_EQ(form->memo1->contentText(), c.pane);
        if (c.error) {
            ASSERT_EQ(modal.messages.size(), 1u);
            EXPECT_EQ(modal.messages[0].text, QStringLiteral("RichEdit line insertion error."));
        } else {
            EXPECT_TRUE(modal.messages.empty());
        }
    }
}

// Pages far longer than the pane, from a peer that then keeps the
// connection open: the window reads only as far as the pane can show, and
// the pane and the message come out as they would for the whole page. A
// window that read on would wait for the end until the time limit, set here
// only as a safety net, and show that error instead.
TEST_F(Window, PagesLongerThanThePaneAreReadOnlyAsFarAsItCanShow)
{
    // The piece is repeated up to about 4 MB, and readAs names the decoder that the test itself
    // uses to work out the expected pane.
    struct Case {
        const char *what;
        std::string contentType;
        std::string start;
        std::string piece; // repeated to 4 MB
        const char *readAs;
    };
    const Case cases[] = {
        {"ASCII", "text/html", "", "<p>no end</p>\n", "windows-1252"},
        {"declared UTF-8, two bytes a character", "text/html; charset=utf-8", "", "\xC3\xA9", "UTF-8"},
        {"UTF-8, three bytes a character", "text/html", "", "\xE2\x82\xAC", "UTF-8"},
        {"Latin-1", "text/html", "", "caf\xE9 ", "windows-1252"},
        {"UTF-16, zero bytes but no zero character", "text/plain; charset=utf-16le", "",
         std::string("a\0", 2), "UTF-16LE"},
        {"eight bytes a character", "text/plain; charset=iso-2022-jp", "", "\x1B$B\x30\x21\x1B(B",
         "ISO-2022-JP"},
        {"a zero byte at the start", "text/html", std::string("head\0", 5), "x", "windows-1252"},
    };
    form->NMHTTP1->TimeOut = 20000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        modal.messages.clear();
        // Whole pieces only, so the body never ends inside a character.
        const std::string body = c.start + repeated(c.piece, (4 << 20) / c.piece.size());
        // The first 1,048,576 bytes are enough: at eight bytes a character, the longest here,
        // 65,536 characters take 524,288. A character broken at the cut lies beyond what is
        // compared.
        QString whole = QStringDecoder(c.readAs).decode(QByteArrayView(body).first(1 << 20));
        // Looked for after decoding, because UTF-16 text is full of zero bytes without holding a
        // zero character. With "head" and a zero in front, the expected pane is "head" alone.
        const qsizetype zero = whole.indexOf(QChar(0));
        const QString pane = whole.left(std::min<qsizetype>(zero < 0 ? whole.size() : zero, 65536));
        // The peer holds the connection for 120 seconds, well past the client's limit of 20, so
        // waiting for the end of the body cannot pass unnoticed.
        ScriptedPeer peer(
            {{PeerStep::readRequest(),
              PeerStep::send("HTTP/1.0 200 OK\r\nContent-Type: " + c.contentType + "\r\n\r\n" + body),
              PeerStep::hold(120000)}});
        fetch(form->Button2, "http://" + peer.address() + "/");
        // Compared inside EXPECT_TRUE so that a failure prints the length and not two texts of
        // 65,536 characters.
        EXPECT_TRUE(form->memo1->contentText() == pane) << form->memo1->contentText().size() << " characters";
        ASSERT_EQ(modal.messages.size(), 1u);
        EXPECT_EQ(modal.messages[0].text, QStringLiteral("RichEdit line insertion error."));
    }
}

// A redirect is never shown, so its body is not read on, and a failure's
// only as far as the pane shows it: an endless one neither keeps the
// redirect from being followed nor the failure from ending the fetch.
TEST_F(Window, BodiesThatAreNeverShownAreNotReadToTheirEnd)
{
    // The piece is 14 bytes long, which makes the body about 32 MB.
    const std::string endless = repeated("<p>no end</p>\n", (32 << 20) / 14);
    form->NMHTTP1->TimeOut = 20000;
    {
        ScriptedPeer peer(
            {{PeerStep::readRequest(), PeerStep::send("HTTP/1.0 404 Not Found\r\n\r\n" + endless),
              PeerStep::hold(120000)}});
        fetch(form->Button2, "http://" + peer.address() + "/gone");
        ASSERT_EQ(modal.messages.size(), 1u);
        EXPECT_EQ(modal.messages[0].text, QStringLiteral("RichEdit line insertion error."));
        EXPECT_TRUE(form->memo1->contentText() == QString::fromStdString(endless.substr(0, 65536)));
        modal.messages.clear();
    }
    // The first connection redirects and stays open, and the second serves the target. The fetch
    // can arrive only if the client gives up the first one unread.
    ScriptedPeer peer(
        {{PeerStep::readRequest(), PeerStep::send("HTTP/1.0 302 Found\r\nLocation: /there\r\n\r\n" + endless),
          PeerStep::hold(120000)},
         {PeerStep::readRequest(), PeerStep::send(httpReply("200 OK", "arrived")), PeerStep::close()}});
    fetch(form->Button2, "http://" + peer.address() + "/here");
    EXPECT_TRUE(modal.messages.empty());
    EXPECT_EQ(form->memo1->contentText(), QStringLiteral("arrived\r\n"));
    EXPECT_EQ(peer.received(1).rfind("GET /there HTTP/1.0\r\n", 0), 0u) << peer.received(1);
}

TEST_F(Window, AServerThatSendsNothingLeavesOneEmptyLine)
{
    ScriptedPeer peer({{PeerStep::readRequest(), PeerStep::close()}});
    form->memo1->appendLine(QStringLiteral("old"));
    fetch(form->Button2, "http://" + peer.address() + "/");
    EXPECT_TRUE(modal.messages.empty());
    // The old line is gone: an empty reply counts as a finished fetch and replaces the pane,
    // unlike a cancelled one, which leaves it alone.
    EXPECT_EQ(form->memo1->contentText(), QStringLiteral("\r\n"));
    EXPECT_EQ(form->memo1->lineCount(), 1);
}

// The peer answers nothing and waits for the client to hang up: only the
// cancel ends the fetch, and a fetch that ran to its end would have cleared
// the pane.
TEST_F(Window, ExitOrTheCloseBoxDuringAFetchCancelsItQuietly)
{
    // Both ways of ending act on the form while its own fetch is still running further up the call
    // stack.
    const std::pair<const char *, std::function<void(TForm1 &)>> ways[] = {
        {"Exit", [this](TForm1 &f) { click(f.Button7); }},
        {"close box", [](TForm1 &f) { f.close(); }},
    };
    for (const auto &[what, end] : ways) {
        SCOPED_TRACE(what);
        terminations = 0;
        Application().Terminated = false;
        ScriptedPeer peer({{PeerStep::readRequest(), PeerStep::readUntilClosed(20000)}});
        form->memo1->clearContent();
        form->memo1->appendLine(QStringLiteral("before"));
        bool fetchingSeen = false;
        bool disabledDuringFetch = false;
        // Queued before the fetch, because the click below does not return until the fetch ends;
        // the timer fires in the event loop that runs meanwhile. The results are stored and
        // checked afterwards. The copy of end is needed where a structured binding cannot be
        // captured directly.
        QTimer::singleShot(300, form.get(), [&, end = end] {
            fetchingSeen = form->Fetching();
            disabledDuringFetch = !form->Button1->isEnabled() && !form->Button2->isEnabled();
            end(*form);
        });
        fetch(form->Button2, "http://" + peer.address() + "/slow");
        EXPECT_TRUE(fetchingSeen);
        EXPECT_TRUE(disabledDuringFetch);
        // One request to end, however the fetch unwinds. Together with the empty message list, it
        // shows that this cancel is silent, while Escape brings up a message.
        EXPECT_EQ(terminations, 1);
        EXPECT_TRUE(modal.messages.empty());
        EXPECT_FALSE(form->Fetching());
        EXPECT_EQ(form->memo1->contentText(), QStringLiteral("before\r\n"));
        // The peer finishes only when the client hangs up, so this shows that the connection was
        // really closed.
        EXPECT_TRUE(peer.waitFinished(1));
    }
}

TEST_F(Window, HeaderAndCodesFromNginx)
{
    // nginx is part of the test set-up: when it cannot start, this fails.
    auto nginx = std::make_unique<NginxServer>();
    std::string page;
    // Adds numbered lines until the page has at least 3,000 bytes, so a lost or repeated part
    // would show.
    for (int i = 0; page.size() < 3000; ++i)
        page += "<p>line " + std::to_string(i) + "</p>\n";
    const std::string path = nginx->addFile("view/page.html", page);

    fetch(form->Button1, nginx->url(path));
    EXPECT_TRUE(modal.messages.empty());
    const QString header = form->memo1->contentText();
    EXPECT_TRUE(header.startsWith(QStringLiteral("HTTP/1.1 200 OK\r\n"))) << header.toStdString();
    EXPECT_TRUE(header.contains(QStringLiteral("\r\nContent-Length: ") + QString::number(page.size()) +
                                QStringLiteral("\r\n")));
    EXPECT_TRUE(header.contains(QStringLiteral("\r\nServer: nginx")));
    EXPECT_TRUE(header.contains(QStringLiteral("\r\nContent-Type: text/html\r\n")));
    // nginx ends every line with CR LF; the pane adds one more.
    EXPECT_TRUE(header.endsWith(QStringLiteral("\r\n\r\n\r\n")));
    // Without the last six characters, the blank line and the pane's own line end, no blank line
    // may be left: the header is whole and nothing of the body follows it.
    EXPECT_FALSE(header.chopped(6).contains(QStringLiteral("\r\n\r\n")));
    // Equal counts mean that no LF stands without its CR.
    EXPECT_EQ(header.count(u'\n'), header.count(QStringLiteral("\r\n")));

    fetch(form->Button2, nginx->url(path));
    EXPECT_TRUE(modal.messages.empty());
    EXPECT_EQ(form->memo1->contentText(), q(page) + QStringLiteral("\r\n"));

    fetch(form->Button1, nginx->url("/not-there.html"));
    EXPECT_TRUE(modal.messages.empty());
    EXPECT_TRUE(form->memo1->contentText().startsWith(QStringLiteral("HTTP/1.1 404 Not Found\r\n")))
        << form->memo1->contentText().toStdString();
    fetch(form->Button2, nginx->url("/not-there.html"));
    EXPECT_TRUE(modal.messages.empty());
    EXPECT_TRUE(form->memo1->contentText().contains(QStringLiteral("<title>404 Not Found</title>")))
        << form->memo1->contentText().toStdString();
}

TEST_F(Window, HeaderAndCodesOverHttps)
{
    const TestCertificates &certificates = TestCertificates::shared();
    // Two sites on one server: number 0, the default in httpsUrl(), has the valid certificate and
    // number 1 the expired one.
    NginxServer nginx({NginxTlsSite{certificates.good()}, NginxTlsSite{certificates.expired()}});
    const std::string page = "<p>over TLS: caf\xC3\xA9 {x}</p>\n";
    const std::string path = nginx.addFile("tls/page.html", page);
    // Must be set before the first fetch; the test certificates are signed by this authority,
    // which no system store knows.
    form->NMHTTP1->TlsCAFile = certificates.caFile();

    fetch(form->Button1, nginx.httpsUrl(path));
    EXPECT_TRUE(modal.messages.empty());
    const QString header = form->memo1->contentText();
    EXPECT_TRUE(header.startsWith(QStringLiteral("HTTP/1.1 200 OK\r\n"))) << header.toStdString();
    EXPECT_TRUE(header.contains(QStringLiteral("\r\nContent-Length: ") + QString::number(page.size()) +
                                QStringLiteral("\r\n")));

    fetch(form->Button2, nginx.httpsUrl(path));
    EXPECT_TRUE(modal.messages.empty());
    EXPECT_EQ(form->memo1->contentText(), QString::fromUtf8(page) + QStringLiteral("\r\n"));

    // A certificate past its date: the message says so and the pane keeps the page.
    fetch(form->Button2, nginx.httpsUrl(path, 1));
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_TRUE(modal.messages[0].text.contains(QStringLiteral("certificate has expired")))
        << modal.messages[0].text.toStdString();
    EXPECT_EQ(form->memo1->contentText(), QString::fromUtf8(page) + QStringLiteral("\r\n"));
}

TEST_F(Window, TheDefaultLauncherPassesTheTextAsOneArgumentWithoutAShell)
{
    // A stand-in for xdg-open, first on PATH, that writes down its arguments.
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("args"));
    const QString fake = dir.filePath(QStringLiteral("xdg-open"));
    QFile script(fake);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Writes the number of arguments and the first one to a temporary name, then renames it. The
    // record thus appears complete in one step, and the wait below cannot catch it half written.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + record.toUtf8() + ".tmp\"\nmv \"" +
                 record.toUtf8() + ".tmp\" \"" + record.toUtf8() + "\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    // Put in front of the old value, so this xdg-open is found first while the script can still
    // find mv.
    qputenv("PATH", dir.path().toUtf8() + ":" + oldPath);
    // Takes out the fixture's recorder; with an empty function the default launcher runs.
    platform::setShellLauncher({});

    const QString marker = dir.filePath(QStringLiteral("ran"));
    // A shell would split this at the blank and the ampersand and run the touch command, leaving
    // the marker file behind.
    const QString address =
        QStringLiteral("http://127.0.0.1/a b?x=1&y=$(touch ") + marker + QStringLiteral(");z");
    form->url->setText(address);
    click(form->Button3);
    // The launched program runs on its own, so the test waits up to 10 seconds for its record.
    // PATH is put back only afterwards.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(record); }, 10000));
    qputenv("PATH", oldPath);

    QFile got(record);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    // A count of 1 and the unchanged text: the blank, the ampersand and the dollar sign came
    // through as one argument.
    EXPECT_EQ(QString::fromUtf8(got.readAll()), QStringLiteral("1\n") + address + u'\n');
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_TRUE(modal.messages.empty());
}

// A server that takes the request and never answers: Escape ends the wait
// with the component's own message, the pane keeps what it showed, and the
// window fetches again afterwards.
TEST_F(Window, EscapeCancelsAFetchThatWouldWaitForever)
{
    // The first connection is read and left unanswered; the second serves the fetch that follows
    // the cancel.
    ScriptedPeer peer(
        {{PeerStep::readRequest(), PeerStep::readUntilClosed(60000)},
         {PeerStep::readRequest(), PeerStep::send(httpReply("200 OK", "again")), PeerStep::close()}});
    // Qt reports a focus widget only in an active window, and the Escape below is sent to that
    // widget.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->memo1->clearContent();
    form->memo1->appendLine(QStringLiteral("before"));
    bool busy = false;
    // Until the request is in, the fetch may still be connecting.
    std::function<void()> cancelOnceAsked = [&] {
        // The blank line marks the end of the request. Until it is in, the function queues itself
        // again every 50 ms; it is a local captured by reference, which holds because fetch()
        // returns only after the last call.
        if (peer.received(0).find("\r\n\r\n") == std::string::npos) {
            QTimer::singleShot(50, form.get(), cancelOnceAsked);
            return;
        }
        busy = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor;
        // Goes to whatever has the focus at that moment, since the clicked button is disabled
        // during the fetch and cannot hold it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    };
    QTimer::singleShot(0, form.get(), cancelOnceAsked);
    fetch(form->Button2, "http://" + peer.address() + "/silent");
    EXPECT_TRUE(busy);
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_EQ(modal.messages[0].text, QStringLiteral("Socket readln aborted."));
    EXPECT_EQ(form->memo1->contentText(), QStringLiteral("before\r\n"));
    EXPECT_FALSE(form->Fetching());
    EXPECT_TRUE(form->Button1->isEnabled() && form->Button2->isEnabled());
    // A busy cursor left behind would stay over the whole application.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(peer.waitFinished(1));

    fetch(form->Button2, "http://" + peer.address() + "/silent");
    // Still the one message from the cancel, so the second fetch added none.
    EXPECT_EQ(modal.messages.size(), 1u);
    EXPECT_EQ(form->memo1->contentText(), QStringLiteral("again\r\n"));
}

TEST_F(Window, TheFocusedButtonIsFramed)
{
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QPushButton *const buttons[] = {form->Button1, form->Button2, form->Button3, form->Button4,
                                    form->Button5, form->Button6, form->Button7};
    for (QPushButton *focused : buttons) {
        focused->setFocus();
        // Each button is checked for each position of the focus, so a frame that stays behind on a
        // button that lost the focus fails as well.
        for (QPushButton *button : buttons) {
            SCOPED_TRACE(button->text().toStdString() + " with the focus on " +
                         focused->text().toStdString());
            const QImage image = button->grab().toImage();
            const QColor frame = button->palette().color(QPalette::Highlight);
            // Samples the left side, the top and the bottom right corner, each four pixels in from
            // the edge. On a button of 73 by 33 these are the points (4, 16), (36, 4) and (68,
            // 28).
            const bool framed = image.pixelColor(4, image.height() / 2) == frame &&
                                image.pixelColor(image.width() / 2, 4) == frame &&
                                image.pixelColor(image.width() - 5, image.height() - 5) == frame;
            EXPECT_EQ(framed, button == focused);
        }
    }
}

// "IE" completes what is plainly a host, with an optional port and path;
// everything else (a scheme, a file name, blanks) goes as typed.
TEST_F(Window, IECompletesOnlyWhatIsPlainlyAHost)
{
    // A leading "//" gets just "http:" in front. Left as typed are, among others, a colon without
    // a port, 99999, which is above the highest port 65535, an empty label as in "a..b", a label
    // that starts with a hyphen, and a bracket that is not closed. The literal with the umlaut is
    // split because the c after it would be read as a hex digit.
    const std::pair<std::string, std::string> cases[] = {
        {"www.example.org", "http://www.example.org"},
        {"www.example.org.", "http://www.example.org."},
        {"127.0.0.1:8080/page", "http://127.0.0.1:8080/page"},
        {"localhost:8080", "http://localhost:8080"},
        {"localhost:8080?q=1", "http://localhost:8080?q=1"},
        {"[::1]:8080/", "http://[::1]:8080/"},
        {"b\xC3\xBC"
         "cher.example/#top",
         "http://b\xC3\xBC"
         "cher.example/#top"},
        {"//127.0.0.1/page", "http://127.0.0.1/page"},
        {"http://127.0.0.1/page", "http://127.0.0.1/page"},
        {"HTTPS://www.example.org/", "HTTPS://www.example.org/"},
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"someone@example.org", "someone@example.org"},
        {"/tmp/page.html", "/tmp/page.html"},
        {"./page.html", "./page.html"},
        {"../page.html", "../page.html"},
        {"~/page.html", "~/page.html"},
        {" http://x/", " http://x/"},
        {"example.org ", "example.org "},
        {"example.org/a b", "example.org/a b"},
        {"localhost:", "localhost:"},
        {"localhost:99999", "localhost:99999"},
        {"-bad.example", "-bad.example"},
        {"a..b", "a..b"},
        {"[::1", "[::1"},
        {"///x", "///x"},
        {"", ""},
    };
    for (const auto &[typed, handed] : cases) {
        form->url->setText(q(typed));
        click(form->Button3);
        ASSERT_FALSE(launched.empty());
        EXPECT_EQ(launched.back(), handed) << typed;
        EXPECT_EQ(LaunchBuffer, handed);
    }
    EXPECT_TRUE(modal.messages.empty());
}

// A certificate that no trusted authority signed: the message offers to
// show the reply anyway, for that server (host and port) and for as long as
// the window lives; the trust store is the system's or SSL_CERT_FILE's.
TEST_F(Window, AnUntrustedCertificateCanBeLookedPast)
{
    const TestCertificates &certificates = TestCertificates::shared();
    // Both sites present the same certificate, so only the port tells them apart when the second
    // is asked about.
    NginxServer nginx({NginxTlsSite{certificates.good()}, NginxTlsSite{certificates.good()}});
    const std::string page = "<p>self-made trust</p>\n";
    const std::string path = nginx.addFile("tls/anyway.html", page);
    const QString shown = QString::fromUtf8(page) + QStringLiteral("\r\n");
    const auto showAnyway = [](QDialog *d) {
        auto *box = qobject_cast<QMessageBox *>(d);
        ASSERT_TRUE(box);
        for (QAbstractButton *b : box->buttons()) {
            if (b->text() == QStringLiteral("Show Anyway"))
                b->click();
        }
    };
    // The count covers the whole test so far, because the list is never emptied here: each refusal
    // of the certificate adds one.
    const auto offered = [&](size_t count) {
        ASSERT_EQ(modal.messages.size(), count);
        EXPECT_TRUE(modal.messages.back().text.contains(QStringLiteral("unknown issuer")))
            << modal.messages.back().text.toStdString();
    };
    form->memo1->clearContent();
    form->memo1->appendLine(QStringLiteral("before"));

    // Declined: nothing shown, and the next fetch asks again.
    fetch(form->Button2, nginx.httpsUrl(path));
    // No callback was queued, so the driver dismissed the box, which declines the offer.
    offered(1);
    EXPECT_EQ(form->memo1->contentText(), QStringLiteral("before\r\n"));

    // Accepted: the reply shows, and that server is not asked about again.
    modal.then(showAnyway);
    fetch(form->Button2, nginx.httpsUrl(path));
    offered(2);
    EXPECT_EQ(form->memo1->contentText(), shown);
    // The other fetch button profits from the same acceptance, as it belongs to the window and not
    // to the command.
    fetch(form->Button1, nginx.httpsUrl(path));
    EXPECT_EQ(modal.messages.size(), 2u);
    EXPECT_TRUE(form->memo1->contentText().startsWith(QStringLiteral("HTTP/1.1 200 OK\r\n")));

    // Another port is another server.
    fetch(form->Button2, nginx.httpsUrl(path, 1));
    // The same certificate on another port is asked about again, so having accepted it once is not
    // enough.
    offered(3);

    // A new window, as at the next start, verifies again; a trust store
    // named by SSL_CERT_FILE is used in place of the system's.
    Application().MainForm = nullptr;
    // The new form is built before the assignment destroys the old one. The global pointer was
    // cleared first so that it never refers to a form that is gone.
    form = std::make_unique<TForm1>();
    Application().MainForm = form.get();
    fetch(form->Button2, nginx.httpsUrl(path));
    offered(4);
    // A null result means that the variable was not set, which differs from set but empty; the
    // restore below keeps the two apart.
    const QByteArray oldStore = qgetenv("SSL_CERT_FILE");
    qputenv("SSL_CERT_FILE", QByteArray::fromStdString(certificates.caFile()));
    // This site was never accepted in the new window, so it can pass without a message only
    // through the authority in that file.
    fetch(form->Button2, nginx.httpsUrl(path, 1));
    if (oldStore.isNull())
        qunsetenv("SSL_CERT_FILE");
    else
        qputenv("SSL_CERT_FILE", oldStore);
    EXPECT_EQ(modal.messages.size(), 4u);
    EXPECT_EQ(form->memo1->contentText(), shown);
}

// A development server on ::1 alone, reached by a name that has no IPv4
// address: through the lookup seam, and as localhost whatever the system's
// tables say of it.
TEST_F(Window, FetchesOverIpv6FromALiteralOrANameThatResolvesToIpv6Only)
{
    const std::string body = "<p>over IPv6</p>\n";
    struct Case {
        std::string host;  // as typed in the address
        bool seam;         // the name resolves to ::1 alone through the test's lookup
        std::string shown; // as the Host line names it
    };
    const std::vector<Case> cases = {
        {"[::1]", false, "[::1]"},
        {"six-only.test", true, "six-only.test"},
        {"localhost", false, "localhost"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        // The replaced lookup lasts as long as this object, so it covers the fetch and ends with
        // the round. The optional leaves it out for the other hosts, which take the normal way.
        std::optional<socktest::AddressList> only;
        if (c.seam)
            only.emplace("::1");
        ScriptedPeer peer(ScriptedPeer::httpReplies({httpReply("200 OK", body)}), "::1");
        const std::string port = std::to_string(peer.port());
        fetch(form->Button2, "http://" + c.host + ":" + port + "/");
        EXPECT_TRUE(modal.messages.empty());
        EXPECT_EQ(form->memo1->contentText(), QString::fromStdString(body) + QStringLiteral("\r\n"));
        ASSERT_TRUE(peer.waitFinished(1));
        // An IPv6 address keeps its brackets in the Host line, which separates its colons from the
        // one before the port.
        EXPECT_NE(peer.received(0).find("\r\nHost: " + c.shown + ":" + port + "\r\n"), std::string::npos)
            << peer.received(0);
    }
}

// Most https servers end with the TCP close alone, without TLS's closing alert.
TEST_F(Window, FetchesOverHttpsFromAServerThatClosesWithoutTheAlert)
{
    const std::string body = "<p>no close_notify</p>\n";
    // The reply has no Content-Length, so the close alone marks the end of the body. Without the
    // alert the client has to accept that close as the end and still show what it has read.
    TlsPeer peer(TestCertificates::shared().good(), {"HTTP/1.0 200 OK\r\n\r\n" + body});
    // With the authority known, the certificate passes, and the way the connection closes is the
    // only unusual thing left in this fetch.
    form->NMHTTP1->TlsCAFile = TestCertificates::shared().caFile();
    fetch(form->Button2, "https://localhost:" + std::to_string(peer.port()) + "/");
    EXPECT_TRUE(modal.messages.empty());
    EXPECT_EQ(form->memo1->contentText(), QString::fromStdString(body) + QStringLiteral("\r\n"));
}
