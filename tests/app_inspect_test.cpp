// SPDX-License-Identifier: Apache-2.0
// The window as an inspector, under the offscreen platform against a scripted
// peer: a reply that a strict client refuses is shown with a note in the
// caption, the body of a 3xx that is not followed is shown, and "Header"
// shows the header of every redirect that was followed.
#include "app/Application.h"
#include "app/RichPane.h"
#include "app/Vellumo.h"
#include "support/AppModal.h"
#include "support/FormTest.h"
#include "support/QStringPrint.h"
#include "support/ScriptedPeer.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

const QString Idle = QStringLiteral("Vellumo         ");

QString lenientTitle(const char *reason)
{
    return QStringLiteral("Vellumo \u2014 would fail a strict client: ") + QString::fromLatin1(reason);
}

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

// The header part of a reply: up to and with its blank line.
std::string headerOf(const std::string &reply)
{
    return reply.substr(0, reply.find("\r\n\r\n") + 4);
}

class Inspect : public FormTest
{
protected:
    // Types the address, presses the fetch button, and gives the messages
    // shown during the fetch.
    std::vector<ShownMessage> fetch(QPushButton *button, const std::string &address)
    {
        modal.messages.clear();
        form->url->setText(q(address));
        QTest::mouseClick(button, Qt::LeftButton);
        return modal.messages;
    }
    QString pane() const { return form->memo1->contentText(); }

    ModalDriver modal;
};

} // namespace

// Each kind of reply that a strict client refuses, under both buttons: the
// header exactly as sent, the body as far as its framing goes (to the close
// when the length is in doubt), and the first fault in the caption.
TEST_F(Inspect, MalformedRepliesAreShownWithANoteInTheCaption)
{
    struct Case {
        const char *reason;
        std::string reply;
        std::string body;
    };
    const Case cases[] = {
        {"a status line that is not HTTP/1.x", "ICY 200 OK\r\nicy-name: radio\r\n\r\n<p>stream</p>",
         "<p>stream</p>"},
        {"a status line that is not HTTP/1.x", "200\r\nContent-Length: 4\r\n\r\nbare and more", "bare"},
        {"a status code that is not three digits", "HTTP/1.0 20 OK\r\n\r\ntwenty", "twenty"},
        {"a header line without a colon",
         "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nthis line has no colon\r\nX-Bad: "
         "ok\r\n\r\n<p>page</p>",
         "<p>page</p>"},
        {"Content-Length values that disagree",
         "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 9\r\n\r\nall of the body",
         "all of the body"},
        {"a Content-Length that is not a number", "HTTP/1.0 200 OK\r\nContent-Length: ten\r\n\r\nten bytes!",
         "ten bytes!"},
        // The fault is named after the first one only.
        {"a header line without a colon", "HTTP/1.0 200 OK\r\nno colon\r\nContent-Length: x\r\n\r\nbody",
         "body"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 40));
        for (QPushButton *button : {form->Button1, form->Button2}) {
            ScriptedPeer peer(ScriptedPeer::httpReplies({c.reply}));
            const auto messages = fetch(button, "http://" + peer.address() + "/");
            EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
            const std::string shown = button == form->Button1 ? headerOf(c.reply) : c.body;
            EXPECT_EQ(pane(), q(shown) + QStringLiteral("\r\n"));
            EXPECT_EQ(form->windowTitle(), lenientTitle(c.reason));
        }
    }
}

// A NUL in a header line: the pane keeps its rule and stops at the zero with
// its insertion error, but the reply is shown and the body is whole.
TEST_F(Inspect, ANulInTheHeaderIsShownUpToTheZero)
{
    const char sent[] = "HTTP/1.0 200 OK\r\nX-A: a\0b\r\nContent-Length: 4\r\n\r\nbody";
    const std::string reply(sent, sizeof sent - 1);
    ScriptedPeer peer(ScriptedPeer::httpReplies({reply, reply}));
    auto messages = fetch(form->Button1, "http://" + peer.address() + "/");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("RichEdit line insertion error."));
    EXPECT_EQ(pane(), QStringLiteral("HTTP/1.0 200 OK\r\nX-A: a"));
    EXPECT_EQ(form->windowTitle(), lenientTitle("a NUL byte in a header line"));

    messages = fetch(form->Button2, "http://" + peer.address() + "/");
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(pane(), QStringLiteral("body\r\n"));
    EXPECT_EQ(form->windowTitle(), lenientTitle("a NUL byte in a header line"));
}

// The note describes the pane: a failed fetch leaves both, the next reply
// that is well formed takes it away.
TEST_F(Inspect, TheNoteStaysWithThePaneItDescribes)
{
    const std::string broken = "HTTP/1.0 200 OK\r\nno colon\r\n\r\nbroken";
    const std::string fine = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nfine";
    ScriptedPeer peer({{PeerStep::readRequest(), PeerStep::send(broken)},
                       {PeerStep::readRequest(), PeerStep::reset()},
                       {PeerStep::readRequest(), PeerStep::send(fine)}});
    const std::string address = "http://" + peer.address() + "/";
    EXPECT_TRUE(fetch(form->Button2, address).empty());
    EXPECT_EQ(form->windowTitle(), lenientTitle("a header line without a colon"));

    EXPECT_EQ(fetch(form->Button2, address).size(), 1u);
    EXPECT_EQ(pane(), QStringLiteral("broken\r\n"));
    EXPECT_EQ(form->windowTitle(), lenientTitle("a header line without a colon"));

    EXPECT_TRUE(fetch(form->Button2, address).empty());
    EXPECT_EQ(pane(), QStringLiteral("fine\r\n"));
    EXPECT_EQ(form->windowTitle(), Idle);
}

// A 3xx that the client does not follow is the reply: "Codes" shows its body
// and nothing else is requested.
TEST_F(Inspect, ThreeHundredsThatAreNotFollowedShowTheirBody)
{
    struct Case {
        std::string reply;
        std::string body;
    };
    const Case cases[] = {
        {"HTTP/1.0 300 Multiple Choices\r\nContent-Type: text/html\r\n\r\n<a href=\"/a\">a</a> <a "
         "href=\"/b\">b</a>",
         "<a href=\"/a\">a</a> <a href=\"/b\">b</a>"},
        {"HTTP/1.0 302 Found\r\nContent-Length: 11\r\n\r\nnowhere to go", "nowhere to "},
        {"HTTP/1.0 305 Use Proxy\r\nLocation: http://proxy.test/\r\n\r\nuse the proxy", "use the proxy"},
        // Whatever follows a 304 is no part of it.
        {"HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\nstale", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 30));
        for (QPushButton *button : {form->Button1, form->Button2}) {
            ScriptedPeer peer(ScriptedPeer::httpReplies({c.reply, c.reply}));
            EXPECT_TRUE(fetch(button, "http://" + peer.address() + "/").empty());
            const std::string shown = button == form->Button1 ? headerOf(c.reply) : c.body;
            EXPECT_EQ(pane(), q(shown) + QStringLiteral("\r\n"));
            EXPECT_EQ(peer.accepted(), 1u);
            EXPECT_EQ(form->windowTitle(), Idle);
        }
    }
}

// "Header" after redirects shows every reply's header in the order received,
// the final one last; "Codes" the final body only.
TEST_F(Inspect, HeaderShowsEveryRedirectOfAChain)
{
    struct Case {
        const char *what;
        std::vector<std::string> replies;
        std::string body;
        QString title = Idle;
    };
    const std::string moved =
        "HTTP/1.0 301 Moved Permanently\r\nLocation: /b\r\nContent-Length: 9\r\n\r\nmoved to b";
    const std::string found = "HTTP/1.0 302 Found\r\nLocation: /c\r\nSet-Cookie: s=1\r\n\r\nfound at c";
    const Case cases[] = {
        {"301, 302, 200",
         {moved, found, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>there</p>"},
         "<p>there</p>"},
        {"ending in an error reply",
         {moved, "HTTP/1.0 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing"},
         "missing"},
        {"a redirect that a strict client refuses",
         {"HTTP/1.0 302 Found\r\nLocation: /b\r\nbroken\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\nfine"},
         "fine",
         lenientTitle("a header line without a colon")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string headers;
        for (const std::string &reply : c.replies)
            headers += headerOf(reply);
        for (QPushButton *button : {form->Button1, form->Button2}) {
            ScriptedPeer peer(ScriptedPeer::httpReplies(c.replies));
            EXPECT_TRUE(fetch(button, "http://" + peer.address() + "/a").empty());
            EXPECT_EQ(pane(), q(button == form->Button1 ? headers : c.body) + QStringLiteral("\r\n"));
            EXPECT_EQ(form->windowTitle(), c.title);
            EXPECT_EQ(peer.accepted(), c.replies.size());
        }
    }
}

// A chain that ends in a Location the client refuses is a failed fetch: the
// pane keeps what it showed, and the headers of that chain are not shown by
// the next fetch either.
TEST_F(Inspect, AChainThatEndsInARefusedLocationShowsNothing)
{
    ScriptedPeer peer(ScriptedPeer::httpReplies({"HTTP/1.0 301 Moved\r\nLocation: /b\r\n\r\n",
                                                 "HTTP/1.0 302 Found\r\nLocation: ftp://files.test/x\r\n\r\n",
                                                 "HTTP/1.0 200 OK\r\n\r\nplain"}));
    const std::string address = "http://" + peer.address() + "/a";
    form->memo1->clearContent();
    form->memo1->appendLine(QStringLiteral("before"));
    const auto messages = fetch(form->Button1, address);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("unsupported scheme 'ftp'")))
        << messages[0].text.toStdString();
    EXPECT_EQ(pane(), QStringLiteral("before\r\n"));

    EXPECT_TRUE(fetch(form->Button1, address).empty());
    EXPECT_EQ(pane(), QStringLiteral("HTTP/1.0 200 OK\r\n\r\n\r\n"));
}

// The pane's capacity counts the whole text shown: headers that together
// pass it are cut with the insertion error, as one header would be.
TEST_F(Inspect, TheHeadersOfAChainShareThePane)
{
    std::string lines;
    while (lines.size() < 30000)
        lines += "X-Filler: 0123456789abcdef0123456789abcdef\r\n";
    std::vector<std::string> replies;
    for (const char *next : {"/b", "/c"})
        replies.push_back("HTTP/1.0 302 Found\r\nLocation: " + std::string(next) + "\r\n" + lines + "\r\n");
    replies.push_back("HTTP/1.0 200 OK\r\n" + lines + "\r\nend");
    std::string headers;
    for (const std::string &reply : replies)
        headers += headerOf(reply);
    ASSERT_GT(headers.size(), 65536u);

    ScriptedPeer peer(ScriptedPeer::httpReplies(replies));
    const auto messages = fetch(form->Button1, "http://" + peer.address() + "/a");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, QStringLiteral("RichEdit line insertion error."));
    EXPECT_TRUE(pane() == q(headers.substr(0, 65536))) << pane().size() << " characters";
}
