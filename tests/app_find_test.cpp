// SPDX-License-Identifier: Apache-2.0
// Find in the pane: Ctrl+F opens the bar over the pane, F3 and Shift+F3 go
// to the next and previous match and wrap around, case does not count
// unless asked, matches are tinted, and Escape closes the bar.
#include "app/Application.h"
#include "app/FindBar.h"
#include "app/InvisibleView.h"
#include "app/RichPane.h"
#include "app/Vellumo.h"
#include "support/AppModal.h"
#include "support/FormTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace
{

class Find : public FormTest
{
protected:
    void SetUp() override
    {
        FormTest::SetUp();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
        pane = form->memo1;
        pane->clearContent();
        pane->appendLine(QStringLiteral("One two one\r\nONE\nthree"));
        bar = pane->findBar();
    }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(form->focusWidget(), static_cast<Qt::Key>(key), modifiers);
    }
    // Where the pane's selection stands and what the bar says.
    std::pair<int, std::string> state() const
    {
        return {pane->textCursor().selectionStart(), bar->status().toStdString()};
    }

    ModalDriver modal;
    TRichEdit *pane = nullptr;
    TFindBar *bar = nullptr;
};

} // namespace

TEST_F(Find, F3AndShiftF3StepThroughTheMatchesAndWrap)
{
    form->url->setFocus();
    press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar->isVisible());
    ASSERT_EQ(form->focusWidget(), bar->field());
    // Over the pane: the window's controls stay where they are.
    EXPECT_EQ(bar->parentWidget(), pane);
    EXPECT_EQ(pane->geometry(), QRect(0, 104, 505, 297));

    // In the tab order between the pane and "Export".
    const auto nextFocus = [](QWidget *from) {
        QWidget *next = from->nextInFocusChain();
        while (next->focusPolicy() == Qt::NoFocus || !next->isVisible())
            next = next->nextInFocusChain();
        return next;
    };
    EXPECT_EQ(nextFocus(pane), bar->field());
    QWidget *last = bar->field();
    while (bar->isAncestorOf(nextFocus(last)))
        last = nextFocus(last);
    EXPECT_EQ(nextFocus(last), static_cast<QWidget *>(form->Button4));

    QTest::keyClicks(bar->field(), QStringLiteral("one"));
    using S = std::pair<int, std::string>;
    // Typing finds from the caret, here at the end, so it goes round to the top.
    EXPECT_EQ(state(), S(0, "1 of 3"));
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        S after;
    } steps[] = {
        {Qt::Key_F3, Qt::NoModifier, {8, "2 of 3"}},
        {Qt::Key_Return, Qt::NoModifier, {12, "3 of 3"}},
        {Qt::Key_F3, Qt::NoModifier, {0, "1 of 3, wrapped"}},
        {Qt::Key_F3, Qt::ShiftModifier, {12, "3 of 3, wrapped"}},
        {Qt::Key_Return, Qt::ShiftModifier, {8, "2 of 3"}},
        {Qt::Key_F3, Qt::ShiftModifier, {0, "1 of 3"}},
    };
    for (const auto &step : steps) {
        press(step.key, step.modifiers);
        EXPECT_EQ(state(), step.after) << step.key;
        EXPECT_EQ(pane->textCursor().selectedText().compare(QStringLiteral("one"), Qt::CaseInsensitive), 0);
    }

    // Every match is tinted, the current one differently.
    const QList<QTextEdit::ExtraSelection> tints = pane->extraSelections();
    ASSERT_EQ(tints.size(), 3);
    EXPECT_NE(tints[0].format.background(), tints[1].format.background());
    EXPECT_EQ(tints[1].format.background(), tints[2].format.background());

    // F3 works from anywhere in the window while the bar is open.
    form->url->setFocus();
    press(Qt::Key_F3);
    EXPECT_EQ(state(), S(8, "2 of 3"));
}

TEST_F(Find, CaseCountsOnlyWhenAskedAndNoMatchIsSaid)
{
    pane->setFocus();
    press(Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(bar->field(), QStringLiteral("ONE"));
    EXPECT_EQ(bar->matches().size(), 3u);
    bar->matchCase()->setChecked(true);
    EXPECT_EQ(bar->matches(), (std::vector<TTextRange>{{12, 3}}));
    EXPECT_EQ(state(), std::make_pair(12, std::string("1 of 1")));

    QTest::keyClicks(bar->field(), QStringLiteral("X"));
    EXPECT_EQ(bar->status(), QStringLiteral("No match"));
    EXPECT_EQ(bar->current(), -1);
    EXPECT_TRUE(pane->extraSelections().isEmpty());
    press(Qt::Key_F3);
    EXPECT_EQ(bar->status(), QStringLiteral("No match"));
    // The text is as it was.
    EXPECT_EQ(pane->contentText(), QStringLiteral("One two one\r\nONE\nthree\r\n"));
}

TEST_F(Find, EscapeClosesTheBarAndLeavesTheMatchSelectedInThePane)
{
    pane->setFocus();
    press(Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(bar->field(), QStringLiteral("two"));
    press(Qt::Key_Escape);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(form->focusWidget(), pane);
    EXPECT_TRUE(pane->extraSelections().isEmpty());
    QTest::keyClicks(pane, QStringLiteral("2"));
    EXPECT_EQ(pane->contentText(), QStringLiteral("One 2 one\r\nONE\nthree\r\n"));

    // With the bar closed, F3 opens it again with the last text and goes on.
    press(Qt::Key_F3);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->field()->text(), QStringLiteral("two"));
    EXPECT_EQ(bar->status(), QStringLiteral("No match"));
}

TEST_F(Find, MatchesShowInTheInvisibleViewWhereItDrawsThem)
{
    pane->clearContent();
    pane->appendLine(QStringLiteral("a\tb a b\r\nA B"));
    pane->setInvisibleShown(true);
    press(Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(bar->field(), QStringLiteral("a b"));
    press(Qt::Key_F3);
    TInvisibleView *view = pane->invisibleView();
    EXPECT_EQ(view->textCursor().selectedText(), QStringLiteral("A\u00B7B"));
    EXPECT_EQ(view->extraSelections().size(), 2);
    EXPECT_EQ(view->extraSelections()[0].cursor.selectedText(), QStringLiteral("a\u00B7b"));
}

TEST(FindMatches, MatchesStayInTheirLineAndDoNotOverlap)
{
    QTextDocument doc;
    doc.setPlainText(QStringLiteral("aaaa\nab\naA"));
    const auto matches = [&](const char *needle, Qt::CaseSensitivity cs) {
        return findMatches(doc, QString::fromLatin1(needle), cs);
    };
    using R = std::vector<TTextRange>;
    EXPECT_EQ(matches("aa", Qt::CaseSensitive), (R{{0, 2}, {2, 2}}));
    EXPECT_EQ(matches("aa", Qt::CaseInsensitive), (R{{0, 2}, {2, 2}, {8, 2}}));
    EXPECT_EQ(matches("a\nab", Qt::CaseInsensitive), R{});
    EXPECT_EQ(matches("", Qt::CaseInsensitive), R{});

    const R three{{0, 1}, {5, 1}, {9, 1}};
    const struct {
        int from;
        bool forward;
        int index;
        bool wrapped;
    } steps[] = {{0, true, 0, false},  {1, true, 1, false}, {10, true, 0, true},
                 {5, false, 0, false}, {0, false, 2, true}, {9, false, 1, false}};
    for (const auto &step : steps) {
        bool wrapped = false;
        EXPECT_EQ(stepMatch(three, step.from, step.forward, wrapped), step.index) << step.from;
        EXPECT_EQ(wrapped, step.wrapped) << step.from;
    }
    bool wrapped = true;
    EXPECT_EQ(stepMatch({}, 0, true, wrapped), -1);
}
