// SPDX-License-Identifier: Apache-2.0
// The view of invisible bytes: every kind of byte a person cannot see gets
// its sign in the rendering, header and body alike, while the pane's text,
// its copy and its export stay exactly what they were.
#include "app/Application.h"
#include "app/Charset.h"
#include "app/InvisibleView.h"
#include "app/RichPane.h"
#include "app/Vellumo.h"
#include "support/AppModal.h"
#include "support/FormTest.h"
#include "support/ScriptedPeer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStringDecoder>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace
{

// Gathers the export block by block; the sink returns true to ask for the next one. If streaming
// fails, the EXPECT reports it and the part gathered so far is still returned, so a comparison of
// two exports still runs.
std::string rtfOf(const TRichEdit &pane)
{
    std::string out;
    EXPECT_TRUE(pane.streamOut([&](const char *data, size_t size) {
        out.append(data, size);
        return true;
    }));
    return out;
}

// The rendering, brought up to date.
QString rendered(TRichEdit &pane)
{
    // Refreshing here makes the result independent of events that are still queued. A test that
    // wants to see the view update by itself reads toPlainText() directly instead.
    pane.invisibleView()->refresh();
    return pane.invisibleView()->toPlainText();
}

// The kind of the sign that is the last occurrence of sign within the first
// occurrence of fragment; -1 when no sign is there, -2 without fragment.
int kindOfSign(TRichEdit &pane, const QString &fragment, const QString &sign)
{
    TInvisibleView *view = pane.invisibleView();
    const QString all = rendered(pane);
    const qsizetype at = all.indexOf(fragment);
    if (at < 0)
        return -2;
    // Taking the last occurrence lets a row aim at the second of two equal signs: in "X-A:·v·" the
    // dots stand at 4 and 6, and 6 is checked. The sign must be part of the fragment, otherwise
    // lastIndexOf() gives -1 and the position falls just before the fragment.
    const int position = static_cast<int>(at + fragment.lastIndexOf(sign));
    const QTextBlock block = view->document()->findBlock(position);
    for (const TInvisibleView::TSign &s : view->signsOfLine(block.blockNumber())) {
        // Starts are counted from the beginning of the line, hence the subtraction of the block's
        // position. The length must match too, so a CR sign alone does not pass for the five
        // characters of CR, thin space, LF.
        if (s.Start == position - block.position() && s.Length == sign.size())
            return s.Kind;
    }
    return -1;
}

class InvisibleView : public FormTest
{
protected:
    // Fetches a reply whose header and body are as given.
    void fetch(QPushButton *button, const std::string &header, const std::string &body)
    {
        // The header must already end in CR LF; the one added here makes the blank line that
        // separates it from the body.
        ScriptedPeer peer(ScriptedPeer::httpReplies({header + "\r\n" + body}));
        form->url->setText(QString::fromStdString("http://" + peer.address() + "/"));
        QTest::mouseClick(button, Qt::LeftButton);
        // A fatal failure in a helper leaves only the helper, so the calling test runs on and its
        // own expectations then fail as well.
        ASSERT_TRUE(peer.waitFinished(1));
    }

    ModalDriver modal;
};

} // namespace

// Each row is fetched with the view off, its text and export are recorded, and only then is the
// view switched on. The sign is then looked up in the rendering, and text and export are compared
// with the records.
TEST_F(InvisibleView, EveryKindOfInvisibleByteGetsItsSign)
{
    using K = TInvisibleView::SignKind;
    struct Case {
        const char *what;
        bool header; // shown under "Header", else under "Codes"
        std::string contentType;
        std::string bytes; // a header line, or the body
        QString fragment;  // in the rendering
        QString sign;      // within fragment
        // A row with -1 expects the fragment to be there but without a sign at that place. A
        // missing fragment gives -2, so it cannot pass for this.
        int kind;
    };
    // One sign made of CR, the thin space U+2009 and LF. Since kindOfSign() compares lengths, two
    // separate signs for CR and LF would not match it.
    const QString crlf = QStringLiteral("CR\u2009LF");
    // Some literals are cut in two after a hex escape because the escape takes in each hex digit
    // that follows: "\x9Db" would be one escape, not the byte 9D and a "b". The row with the zero
    // byte passes its length, 5, as the string would otherwise end at the zero.
    const Case cases[] = {
        {"CR LF ends a header line", true, "", "X-A: v", QStringLiteral("X-A:\u00B7v") + crlf, crlf,
         K::SignBreak},
        {"a blank at the end of a value", true, "", "X-A: v ", QStringLiteral("X-A:\u00B7v\u00B7") + crlf,
         QStringLiteral("\u00B7"), K::SignPlain},
        {"a tab", true, "", "X-A:\tv", QStringLiteral("X-A:\u2192v"), QStringLiteral("\u2192"), K::SignPlain},
        {"a control character", true, "", "X-A: \x07v", QStringLiteral("BELv"), QStringLiteral("BEL"),
         K::SignNamed},
        {"an unassigned byte of Windows-1252", true, "", "X-A: \x81v", QStringLiteral("\u00B781v"),
         QStringLiteral("81"), K::SignByte},
        {"a bare LF", false, "", "a\nb", QStringLiteral("aLF\nb"), QStringLiteral("LF"), K::SignBreak},
        {"a stray CR", false, "", "a\rb", QStringLiteral("aCR\nb"), QStringLiteral("CR"), K::SignBreak},
        {"CR LF in a body", false, "", "a\r\nb", QStringLiteral("a") + crlf + QStringLiteral("\nb"), crlf,
         K::SignBreak},
        {"a BOM before <!DOCTYPE", false, "", "\xEF\xBB\xBF<!DOCTYPE html>", QStringLiteral("BOM<!DOCTYPE"),
         QStringLiteral("BOM"), K::SignNamed},
        {"a no-break space", false, "",
         "a\xC2\xA0"
         "b",
         QStringLiteral("aNBSPb"), QStringLiteral("NBSP"), K::SignNamed},
        {"a zero-width space", false, "",
         "a\xE2\x80\x8B"
         "b",
         QStringLiteral("aZWSPb"), QStringLiteral("ZWSP"), K::SignNamed},
        {"DEL", false, "",
         "a\x7F"
         "b",
         QStringLiteral("aDELb"), QStringLiteral("DEL"), K::SignNamed},
        {"a byte that is not UTF-8 in a UTF-8 page", false, "; charset=utf-8", "caf\xC3\xA9 \xFF!",
         QStringLiteral("caf\u00E9\u00B7FF!"), QStringLiteral("FF"), K::SignByte},
        {"a byte Windows-1252 leaves unassigned", false, "; charset=windows-1252",
         "a\x9D"
         "b",
         QStringLiteral("a9Db"), QStringLiteral("9D"), K::SignByte},
        {"a zero byte in a body", false, "", std::string("ab\0cd", 5), QStringLiteral("abNUL"),
         QStringLiteral("NUL"), K::SignByte},
        {"a character that merely looks like a sign stays plain", false, "",
         "a\xC2\xB7"
         "b",
         QStringLiteral("a\u00B7b"), QStringLiteral("\u00B7"), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string header = "HTTP/1.0 200 OK\r\nContent-Type: text/plain" + c.contentType + "\r\n";
        // A header row still needs a body, so it gets one visible byte that adds no sign of its
        // own.
        std::string body = "x";
        if (c.header)
            header += c.bytes + "\r\n";
        else
            body = c.bytes;
        // Counted from the string itself, so bytes that form no character, and a zero byte, are
        // included.
        header += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        // The row before left the view on. It has to be off here, as the text and the export
        // recorded below are the ones the view is measured against.
        form->memo1->setInvisibleShown(false);
        fetch(c.header ? form->Button1 : form->Button2, header, body);
        modal.messages.clear();

        const QString text = form->memo1->contentText();
        const std::string off = rtfOf(*form->memo1);
        form->memo1->setInvisibleShown(true);
        EXPECT_EQ(kindOfSign(*form->memo1, c.fragment, c.sign), c.kind)
            << rendered(*form->memo1).toStdString();
        // The signs are the rendering's alone.
        EXPECT_EQ(form->memo1->contentText(), text);
        EXPECT_EQ(rtfOf(*form->memo1), off);
        // A CR appears in the rendering only as the letters of its sign. The control character
        // itself must not get in, also where the text holds a stray one.
        EXPECT_EQ(form->memo1->invisibleView()->toPlainText().contains(u'\r'), false);
    }
}

TEST_F(InvisibleView, CopyAndExportSeeOnlyTheText)
{
    const std::string body = "\xEF\xBB\xBF"
                             "a b\tc\r\nd\xFF"
                             "e\nf\xC2\xA0g";
    fetch(form->Button2,
          "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n",
          body);
    TRichEdit *pane = form->memo1;
    const std::string off = rtfOf(*pane);
    const QString text = pane->contentText();
    const int length = pane->textLength();

    pane->setInvisibleShown(true);
    TInvisibleView *view = pane->invisibleView();
    // Traced: the left-out mark becomes BOM, the blank a dot, the tab an arrow, and CR LF one sign
    // before the line ends. FF is no UTF-8 and shows as its hex digits, the bare LF gets a sign of
    // its own, and C2 A0 is NBSP. The body ends at "g"; the last CR LF is the line end the pane
    // adds when it appends.
    EXPECT_EQ(rendered(*pane), QStringLiteral("BOMa\u00B7b\u2192cCR\u2009LF\nd"
                                              "FF"
                                              "eLF\nfNBSPgCR\u2009LF\n"));
    view->selectAll();
    view->copy();
    // Read into a string now, because the pane's own copy below overwrites the clipboard.
    const QString copied = QGuiApplication::clipboard()->text();
    pane->setInvisibleShown(false);
    pane->selectAll();
    pane->copy();
    EXPECT_EQ(copied, QGuiApplication::clipboard()->text());
    EXPECT_FALSE(copied.contains(QStringLiteral("BOM")));

    pane->setInvisibleShown(true);
    EXPECT_EQ(rtfOf(*pane), off);
    EXPECT_EQ(pane->contentText(), text);
    EXPECT_EQ(pane->textLength(), length);
    // A part of a line copies as that part of the text.
    QTextCursor c = view->textCursor();
    // The positions 0 and 4 count characters of the pane's text: "a", blank, "b", tab.
    // renderedPosition() turns them into places in the rendering, where the letters of the BOM
    // sign take up room that the text does not have.
    c.setPosition(view->renderedPosition(0));
    c.setPosition(view->renderedPosition(4), QTextCursor::KeepAnchor);
    view->setTextCursor(c);
    view->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("a b\t"));
}

TEST_F(InvisibleView, ContextMenuAndShortcutSwitchItAndTheTextCannotBeEditedMeanwhile)
{
    fetch(form->Button2, "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n", "one two");
    TRichEdit *pane = form->memo1;
    form->activateWindow();
    // Focus and shortcuts depend on an active window, so without one the steps below would prove
    // nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    pane->setFocus();

    // From the address box too: the shortcut belongs to the window.
    form->url->setFocus();
    QTest::keyClick(form->url, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(pane->invisibleShown());
    EXPECT_TRUE(form->url->hasFocus());
    // The same keys switch the view off again. The menu part below relies on starting from there.
    QTest::keyClick(form->url, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_FALSE(pane->invisibleShown());

    // The pane's context menu holds the switch, checked while the view is on.
    bool offered = false;
    const auto chooseFromMenu = [&] {
        // The timer is set before the event that opens the menu, because sendEvent() does not
        // return until the menu is closed. The callback runs while the menu is open and finds it
        // as the active popup.
        QTimer::singleShot(0, form.get(), [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *action : menu->actions()) {
                if (action->text().contains(QStringLiteral("Invisible"))) {
                    offered = true;
                    // The menu is closed before the action switches the view, and the return ends
                    // the loop over its actions, so nothing here touches the menu after the
                    // switch.
                    menu->close();
                    action->trigger();
                    return;
                }
            }
            // Without the entry the menu must be closed all the same, or sendEvent() would go on
            // waiting. "offered" then stays false and the test reports it.
            menu->close();
        });
    };
    chooseFromMenu();
    QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(20, 20), pane->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(pane->viewport(), &open);
    EXPECT_TRUE(offered);
    ASSERT_TRUE(pane->invisibleShown());

    // The focus and the caret move over to the rendering; typing there
    // changes nothing.
    pane->setFocus();
    ASSERT_EQ(form->focusWidget(), pane->invisibleView());
    // Tab leaves the rendering for "Export", as it leaves the pane.
    QWidget *next = pane->invisibleView()->nextInFocusChain();
    // The focus chain also holds widgets that Tab passes over, so those that take no focus or are
    // hidden are skipped.
    while (next->focusPolicy() == Qt::NoFocus || !next->isVisible())
        next = next->nextInFocusChain();
    EXPECT_EQ(next, form->Button4);
    QTest::keyClicks(form->focusWidget(), QStringLiteral("zz"));
    QTest::keyClick(form->focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(pane->contentText(), QStringLiteral("one two\r\n"));

    // And from the rendering's own menu back again.
    offered = false;
    chooseFromMenu();
    QContextMenuEvent again(QContextMenuEvent::Mouse, QPoint(20, 20), pane->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(pane->invisibleView()->viewport(), &again);
    EXPECT_TRUE(offered);
    EXPECT_FALSE(pane->invisibleShown());
    EXPECT_EQ(form->focusWidget(), pane);
    // The caret still stands behind the final line break, so the "!" lands after CR LF. This also
    // shows that the pane takes typing again.
    QTest::keyClicks(pane, QStringLiteral("!"));
    EXPECT_EQ(pane->contentText(), QStringLiteral("one two\r\n!"));
}

TEST_F(InvisibleView, TheRenderingFollowsTheTextAndItsMarksFollowEdits)
{
    TRichEdit *pane = form->memo1;
    pane->clearContent();
    // "a" U+FFFD "b": the replacement stands for the byte 0xFE.
    pane->appendLine(QStringLiteral("a\uFFFD"
                                    "b\r\nc"),
                     {{1, QByteArray("\xFE"), false}});
    pane->setInvisibleShown(true);
    EXPECT_EQ(rendered(*pane), QStringLiteral("aFEbCR\u2009LF\ncCR\u2009LF\n"));

    // Typed in front, the mark moves with its character.
    pane->setInvisibleShown(false);
    QTextCursor c = pane->textCursor();
    c.setPosition(0);
    pane->setTextCursor(c);
    QTest::keyClicks(pane, QStringLiteral("x "));
    QCoreApplication::processEvents();
    pane->setInvisibleShown(true);
    EXPECT_EQ(rendered(*pane), QStringLiteral("x\u00B7aFEbCR\u2009LF\ncCR\u2009LF\n"));
    // "x", blank, "a", U+FFFD and "b" are 5, CR LF makes 7, "c" 8 and the last CR LF 10. The mark
    // changes how a character is shown, not how many are counted.
    EXPECT_EQ(pane->textLength(), 10);

    // Gone with its character.
    pane->setInvisibleShown(false);
    // Typing "x " moved the marked character from 1 to 3. It is replaced by a U+FFFD that stands
    // for no known byte, so the rendering must show that character and no longer FE.
    c.setPosition(3);
    c.setPosition(4, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    c.insertText(QStringLiteral("\uFFFD"));
    pane->setInvisibleShown(true);
    EXPECT_EQ(rendered(*pane), QStringLiteral("x\u00B7a\uFFFDbCR\u2009LF\ncCR\u2009LF\n"));

    // A fetch while the view is on shows up in it.
    pane->clearContent();
    pane->appendLine(QStringLiteral("new\tline"));
    QCoreApplication::processEvents();
    // Read without rendered(), so that the view has to pick up the change by itself once events
    // are processed.
    EXPECT_EQ(pane->invisibleView()->toPlainText(), QStringLiteral("new\u2192lineCR\u2009LF\n"));
}

TEST(ByteMarks, Utf8MarksNameEachMalformedByteOrNone)
{
    struct Case {
        const char *what;
        std::string bytes;
        std::vector<std::pair<qsizetype, QByteArray>> marks; // at, bytes; left out when at < 0
    };
    // Positions count UTF-16 units, not bytes. In F0 9F 98 80 FF the first four bytes make a
    // surrogate pair at 0 and 1, so FF is marked at 2. In a sequence cut short, E2 and 82 each
    // have their own replacement character and their own mark.
    const Case cases[] = {
        {"valid text", "caf\xC3\xA9 \xF0\x9F\x98\x80", {}},
        {"a stray byte",
         "a\xFF"
         "b",
         {{1, "\xFF"}}},
        {"a sequence cut short",
         "a\xE2\x82"
         "b",
         {{1, "\xE2"}, {2, "\x82"}}},
        {"a cut-short sequence at the end", "a\xF0\x9F\x98", {{1, "\xF0"}, {2, "\x9F"}, {3, "\x98"}}},
        {"an overlong form", "\xC0\xAF", {{0, "\xC0"}, {1, "\xAF"}}},
        {"a byte order mark, left out", "\xEF\xBB\xBFx\xFF", {{-1, "\xEF\xBB\xBF"}, {1, "\xFF"}}},
        {"after a character beyond U+FFFF", "\xF0\x9F\x98\x80\xFF", {{2, "\xFF"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Stateless makes the decoder treat a sequence cut off at the end as an error at once,
        // rather than hold it for a next call. It also drops a leading byte order mark, so the
        // text starts at the character after it.
        const QString text = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless)
                                 .decode(QByteArrayView(c.bytes));
        const TByteMarks marks = utf8Marks(c.bytes, text);
        // The loop indexes both lists with the same i, so a difference in size has to end the test
        // here.
        ASSERT_EQ(marks.size(), c.marks.size());
        for (size_t i = 0; i < marks.size(); ++i) {
            EXPECT_EQ(marks[i].LeftOut, c.marks[i].first < 0);
            // A left-out mark is written as -1 in the table but is expected at position 0, where
            // its bytes would have stood.
            EXPECT_EQ(marks[i].At, std::max<qsizetype>(c.marks[i].first, 0));
            EXPECT_EQ(marks[i].Bytes, c.marks[i].second);
            if (!marks[i].LeftOut) {
                EXPECT_EQ(text.at(marks[i].At), QChar::ReplacementCharacter);
            }
        }
    }
    // A text that is not this reading of the bytes gets no marks at all.
    EXPECT_TRUE(utf8Marks("a\xFF"
                          "b",
                          QStringLiteral("a?b"))
                    .empty());
    // The start agrees with the bytes, but two more characters follow. A reading that matches only
    // in part does not count.
    EXPECT_TRUE(utf8Marks("a\xFF", QStringLiteral("a\uFFFDzz")).empty());
}

// Under "Header" a redirect's header stands before the final one: each one's
// unreadable bytes are marked where that header stands in the pane.
TEST_F(InvisibleView, EveryHeaderOfARedirectChainKeepsItsMarks)
{
    // Location sends the program on to the second reply. Both headers hold the byte 81, so the
    // marks of the second are right only if they are moved by the length of the header before it.
    ScriptedPeer peer(ScriptedPeer::httpReplies({
        "HTTP/1.1 302 Found\r\nX-Hop: \x81h\r\nLocation: /end\r\nContent-Length: 0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-End: \x81"
        "e\r\nContent-Length: 0\r\n\r\n",
    }));
    form->url->setText(QString::fromStdString("http://" + peer.address() + "/"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_TRUE(peer.waitFinished(1));
    form->memo1->setInvisibleShown(true);
    using K = TInvisibleView::SignKind;
    EXPECT_EQ(kindOfSign(*form->memo1, QStringLiteral("X-Hop:\u00B781h"), QStringLiteral("81")), K::SignByte);
    EXPECT_EQ(kindOfSign(*form->memo1, QStringLiteral("X-End:\u00B781e"), QStringLiteral("81")), K::SignByte);
}
