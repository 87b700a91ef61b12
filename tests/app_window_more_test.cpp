// SPDX-License-Identifier: Apache-2.0
// The real main window under the offscreen platform, for what a server must
// not dress up or slip past: message boxes that show a server's text as it
// is, "Show Anyway" tied to the certificate that was shown, a title that says
// what is being fetched and what was not verified, and a frame that cannot
// be maximised.
#include "app/Application.h"
#include "app/RichPane.h"
#include "app/Vellumo.h"
#include "platform/Classes.h"
#include "platform/Shell.h"
#include "support/AppModal.h"
#include "support/FormTest.h"
#include "support/QStringPrint.h"
#include "support/ScriptedPeer.h"
#include "support/TestCertificates.h"
#include "support/TlsPeer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>

namespace
{

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

// "Vellumo", then each part after " — ".
QString titled(const QStringList &parts)
{
    QString title = QStringLiteral("Vellumo");
    for (const QString &part : parts)
        title += QStringLiteral(" \u2014 ") + part;
    return title;
}

const QString IdleTitle = QStringLiteral("Vellumo         ");

// Every title the window takes, in order.
class TitleRecorder : public QObject
{
public:
    explicit TitleRecorder(QWidget *window) : FWindow(window) { window->installEventFilter(this); }
    QStringList titles;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == FWindow && event->type() == QEvent::WindowTitleChange)
            titles << FWindow->windowTitle();
        return false;
    }

private:
    QWidget *FWindow;
};

// What a message box showed, label by label.
struct BoxSeen {
    QString text;
    QString detail;
    bool allPlain = false;
    QStringList buttons;
};

BoxSeen look(QDialog *dialog)
{
    BoxSeen seen;
    auto *box = qobject_cast<QMessageBox *>(dialog);
    if (!box)
        return seen;
    seen.text = box->text();
    seen.detail = box->informativeText();
    seen.allPlain = box->textFormat() == Qt::PlainText;
    for (const QLabel *label : box->findChildren<QLabel *>()) {
        if (!label->text().isEmpty() && label->textFormat() != Qt::PlainText)
            seen.allPlain = false;
    }
    for (const QAbstractButton *button : box->buttons())
        seen.buttons << button->text();
    return seen;
}

void press(QDialog *dialog, const QString &caption)
{
    auto *box = qobject_cast<QMessageBox *>(dialog);
    ASSERT_TRUE(box);
    for (QAbstractButton *b : box->buttons()) {
        if (b->text() == caption) {
            b->click();
            return;
        }
    }
    FAIL() << "no button " << caption.toStdString();
}

std::string httpReply(const std::string &body)
{
    return "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class WindowMore : public FormTest
{
protected:
    void SetUp() override
    {
        Application().OnTerminate = [] {};
        platform::setShellLauncher([](const std::string &) {});
        FormTest::SetUp();
        titles = std::make_unique<TitleRecorder>(form.get());
    }
    void TearDown() override
    {
        titles.reset();
        FormTest::TearDown();
        platform::setShellLauncher({});
        Application().OnTerminate = [] { QCoreApplication::exit(0); };
    }

    void fetch(QPushButton *button, const std::string &address)
    {
        form->url->setText(q(address));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    ModalDriver modal;
    std::unique_ptr<TitleRecorder> titles;
};

} // namespace

// A message quotes the server: markup stays text, and control characters
// are escaped, in the error box and in the detail of the certificate box.
TEST_F(WindowMore, BoxesShowTheirTextPlainWithControlCharactersEscaped)
{
    struct Case {
        std::string message;
        QString shown;
    };
    const Case cases[] = {
        {"Bad address javascript:<b>BIG</b>", QStringLiteral("Bad address javascript:<b>BIG</b>.")},
        {"Status \x1b[31mred\x1b[0m\r\nSet-Cookie: x",
         QStringLiteral("Status \\x1B[31mred\\x1B[0m\\x0D\\x0ASet-Cookie: x.")},
        {"<img src=x>\x07", QStringLiteral("<img src=x>\\x07")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        BoxSeen error;
        modal.then([&](QDialog *d) { error = look(d); });
        Application().ShowException(Exception(c.message));
        EXPECT_EQ(error.text, c.shown);
        EXPECT_TRUE(error.allPlain);

        BoxSeen offered;
        modal.then([&](QDialog *d) { offered = look(d); });
        Application().OfferChoice(Exception(c.message), QStringLiteral("<i>detail</i>"),
                                  QStringLiteral("Go"));
        EXPECT_EQ(offered.text, c.shown);
        EXPECT_EQ(offered.detail, QStringLiteral("<i>detail</i>"));
        EXPECT_TRUE(offered.allPlain);
    }

    // A redirect to an address the client will not follow names it in the
    // error as the server sent it.
    ScriptedPeer peer(ScriptedPeer::httpReplies(
        {"HTTP/1.0 302 Found\r\nLocation: javascript:<b>BIG</b>\x1b[2J\r\nContent-Length: 0\r\n\r\n"}));
    BoxSeen error;
    modal.then([&](QDialog *d) { error = look(d); });
    fetch(form->Button1, "http://" + peer.address() + "/");
    ASSERT_EQ(modal.messages.size(), 7u);
    EXPECT_TRUE(error.allPlain);
    EXPECT_TRUE(error.text.contains(QStringLiteral("javascript:<b>BIG</b>\\x1B[2J")))
        << error.text.toStdString();
}

// "Show Anyway" takes the certificate the box described, at that server: the
// same certificate passes again, another one there is asked about anew.
TEST_F(WindowMore, ShowAnywayTakesTheCertificateThatWasShown)
{
    const TestCertificates &certificates = TestCertificates::shared();
    const std::string good = TestCertificates::sha256Fingerprint(certificates.good().certificate);
    const std::string expired = TestCertificates::sha256Fingerprint(certificates.expired().certificate);
    ASSERT_FALSE(good.empty());
    TlsPeer peer({certificates.good(), certificates.good(), certificates.expired(), certificates.good()},
                 {"", httpReply("first"), "", httpReply("again")});
    const std::string address = "https://127.0.0.1:" + std::to_string(peer.port()) + "/";

    BoxSeen first;
    modal.then([&](QDialog *d) {
        first = look(d);
        press(d, QStringLiteral("Show Anyway"));
    });
    fetch(form->Button2, address);
    ASSERT_EQ(modal.messages.size(), 1u);
    EXPECT_TRUE(first.text.contains(QStringLiteral("unknown issuer"))) << first.text.toStdString();
    EXPECT_TRUE(first.allPlain);
    for (const QString &line :
         {QStringLiteral("Subject: CN=good"), QStringLiteral("Issuer: CN=Vellumo Test CA"),
          QStringLiteral("SHA-256 fingerprint: ") + q(good),
          QStringLiteral("127.0.0.1:") + QString::number(peer.port())})
        EXPECT_TRUE(first.detail.contains(line))
            << line.toStdString() << " in " << first.detail.toStdString();
    EXPECT_TRUE(first.detail.contains(QRegularExpression(
        QStringLiteral("Valid from \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d UTC to \\d{4}-"))))
        << first.detail.toStdString();
    EXPECT_EQ(form->memo1->contentText(), QStringLiteral("first\r\n"));
    EXPECT_EQ(form->windowTitle(), titled({QStringLiteral("certificate not verified")}));

    // The server now shows another certificate: asked again; declined, the
    // pane and what the title says of it stay.
    BoxSeen second;
    modal.then([&](QDialog *d) { second = look(d); });
    fetch(form->Button2, address);
    ASSERT_EQ(modal.messages.size(), 2u);
    EXPECT_TRUE(second.detail.contains(QStringLiteral("SHA-256 fingerprint: ") + q(expired)))
        << second.detail.toStdString();
    EXPECT_TRUE(second.detail.contains(QStringLiteral("Subject: CN=expired")));
    EXPECT_TRUE(second.detail.contains(
        QStringLiteral("Valid from 2020-01-01 00:00:00 UTC to 2020-01-02 00:00:00 UTC")));
    EXPECT_EQ(form->memo1->contentText(), QStringLiteral("first\r\n"));
    EXPECT_EQ(form->windowTitle(), titled({QStringLiteral("certificate not verified")}));

    // The first certificate again: it passes without a word.
    fetch(form->Button2, address);
    EXPECT_EQ(modal.messages.size(), 2u);
    EXPECT_EQ(form->memo1->contentText(), QStringLiteral("again\r\n"));
    EXPECT_EQ(form->windowTitle(), titled({QStringLiteral("certificate not verified")}));

    // A reply that needs no looking past clears it.
    ScriptedPeer plain(ScriptedPeer::httpReplies({httpReply("plain")}));
    fetch(form->Button2, "http://" + plain.address() + "/");
    EXPECT_EQ(form->memo1->contentText(), QStringLiteral("plain\r\n"));
    EXPECT_EQ(form->windowTitle(), IdleTitle);
}

// While a fetch waits, the title names the address (escaped as typed) and
// says that Escape ends the wait; afterwards it is the product name again.
TEST_F(WindowMore, TheTitleSaysWhatIsFetchedAndThatEscapeCancels)
{
    ScriptedPeer peer({{PeerStep::readRequest(), PeerStep::readUntilClosed(60000)}});
    const std::string address = "http://" + peer.address() + "/silent";
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QString whileWaiting;
    std::function<void()> cancelOnceAsked = [&] {
        if (peer.received(0).find("\r\n\r\n") == std::string::npos) {
            QTimer::singleShot(50, form.get(), cancelOnceAsked);
            return;
        }
        whileWaiting = form->windowTitle();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    };
    QTimer::singleShot(0, form.get(), cancelOnceAsked);
    fetch(form->Button2, address);
    const QString fetching =
        titled({QStringLiteral("fetching ") + q(address) + QStringLiteral(", Escape cancels")});
    EXPECT_EQ(whileWaiting, fetching);
    EXPECT_EQ(titles->titles, (QStringList{fetching, IdleTitle}));
    EXPECT_EQ(form->windowTitle(), IdleTitle);

    // What the address box holds is quoted with its control characters escaped.
    titles->titles.clear();
    fetch(form->Button1, "http://127.0.0.1:1/\x1b]0;owned\x07");
    ASSERT_FALSE(titles->titles.isEmpty());
    EXPECT_EQ(titles->titles.front(),
              titled({QStringLiteral("fetching http://127.0.0.1:1/\\x1B]0;owned\\x07, Escape cancels")}));
    EXPECT_EQ(form->windowTitle(), IdleTitle);
}

// System menu and minimise, no maximise; the frame resizes, and a window
// manager's maximise (a double click on the title) does not take.
TEST_F(WindowMore, TheFrameHasNoMaximiseAndStaysResizable)
{
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_NE(form->minimumSize(), form->maximumSize());

    form->resize(640, 480);
    EXPECT_EQ(form->size(), QSize(640, 480));
    form->resize(505, 401);

    form->setWindowState(Qt::WindowMaximized);
    QTest::qWait(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->isMaximized(); }));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->size(), QSize(505, 401));
}
