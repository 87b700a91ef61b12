/*
 * Finds a text in the pane's document, steps through the matches and reports the place in a status
 * label. Typing, the case switch, the buttons, Return and changes of the document all end in
 * search, which collects the matches afresh, picks one with stepMatch and hands both to the pane.
 * Where to search from is read from the pane's cursor, or from the current match on a refresh, so
 * the bar keeps no caret of its own. Closing empties the match list, and opening searches again if
 * the field still holds text.
 */
#include "app/FindBar.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>

std::vector<TTextRange> findMatches(const QTextDocument &doc, const QString &needle, Qt::CaseSensitivity cs)
{
    std::vector<TTextRange> matches;
    // Without this an empty needle would be found at the same place again and again, since the
    // loop below moves on by the needle's length.
    if (needle.isEmpty())
        return matches;
    // A match never spans a line break, as in any editor's find.
    for (QTextBlock b = doc.firstBlock(); b.isValid(); b = b.next()) {
        const QString text = b.text();
        // Going on behind each match keeps the matches apart: "aa" in "aaaa" is found at 0 and 2,
        // not at 1. The result is sorted by Start, which stepMatch needs for its binary search.
        for (qsizetype at = text.indexOf(needle, 0, cs); at >= 0;
             at = text.indexOf(needle, at + needle.size(), cs))
            matches.push_back({b.position() + static_cast<int>(at), static_cast<int>(needle.size())});
    }
    return matches;
}

int stepMatch(const std::vector<TTextRange> &matches, int from, bool forward, bool &wrapped)
{
    wrapped = false;
    if (matches.empty())
        return -1;
    // Points at the first match with Start >= from. With matches at 5, 12 and 20, from 12 gives
    // index 1 forward and 0 backward; from 21 forward wraps to 0, and from 5 backward wraps to 2.
    const auto after = std::lower_bound(matches.begin(), matches.end(), from,
                                        [](const TTextRange &m, int position) { return m.Start < position; });
    if (forward) {
        if (after != matches.end())
            return static_cast<int>(after - matches.begin());
        wrapped = true;
        return 0;
    }
    if (after != matches.begin())
        return static_cast<int>(after - matches.begin()) - 1;
    wrapped = true;
    return static_cast<int>(matches.size()) - 1;
}

TFindBar::TFindBar(TRichEdit *pane) : QFrame(pane), FPane(pane)
{
    setObjectName(QStringLiteral("findBar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(3);
    FField = new QLineEdit(this);
    FField->setPlaceholderText(tr("Find"));
    FField->setClearButtonEnabled(true);
    FCase = new QCheckBox(tr("Aa"), this);
    FCase->setToolTip(tr("Match case"));
    FPrevious = new QToolButton(this);
    FPrevious->setText(QStringLiteral("\u25B2"));
    FPrevious->setToolTip(tr("Previous match (Shift+F3)"));
    FNext = new QToolButton(this);
    FNext->setText(QStringLiteral("\u25BC"));
    FNext->setToolTip(tr("Next match (F3)"));
    FStatus = new QLabel(this);
    FStatus->setMinimumWidth(72);
    FClose = new QToolButton(this);
    FClose->setText(QStringLiteral("\u00D7"));
    FClose->setToolTip(tr("Close (Escape)"));
    for (QWidget *w :
         {static_cast<QWidget *>(FField), static_cast<QWidget *>(FCase), static_cast<QWidget *>(FPrevious),
          static_cast<QWidget *>(FNext), static_cast<QWidget *>(FStatus), static_cast<QWidget *>(FClose)})
        row->addWidget(w);
    FField->installEventFilter(this);

    // Typing finds as it goes, from the match that is shown.
    connect(FField, &QLineEdit::textEdited, this,
            [this] { search(FPane->textCursor().selectionStart(), true, true); });
    connect(FCase, &QCheckBox::toggled, this,
            [this] { search(FPane->textCursor().selectionStart(), true, true); });
    connect(FPrevious, &QToolButton::clicked, this, &TFindBar::findPrevious);
    connect(FNext, &QToolButton::clicked, this, &TFindBar::findNext);
    connect(FClose, &QToolButton::clicked, this, &TFindBar::closeBar);
    // A hidden bar skips the work: closeBar has dropped its matches and openBar searches anew.
    connect(pane->document(), &QTextDocument::contentsChanged, this, [this] {
        if (isVisible())
            refresh();
    });
}

void TFindBar::place()
{
    // Over the top right corner, clear of the scroll bar.
    adjustSize();
    const int width = std::min(sizeHint().width(), FPane->width() - 8);
    const int right = FPane->viewport()->geometry().right();
    // With the viewport's right edge at 599 and a width of 300 the bar starts at 297. The lower
    // limit of 0 keeps its left end in view when the pane is narrow.
    move(std::max(right - width - 2, 0), 2);
    resize(width, sizeHint().height());
}

void TFindBar::openBar()
{
    place();
    // Tab goes from the pane, or its rendering, to the bar and on.
    QWidget *before = FPane->focusProxy() ? FPane->focusProxy() : FPane;
    for (QWidget *w :
         {static_cast<QWidget *>(FField), static_cast<QWidget *>(FCase), static_cast<QWidget *>(FPrevious),
          static_cast<QWidget *>(FNext), static_cast<QWidget *>(FClose)}) {
        QWidget::setTabOrder(before, w);
        before = w;
    }
    show();
    raise();
    FField->setFocus();
    // Typing then replaces the old text, while leaving it alone searches for it again.
    FField->selectAll();
    if (!FField->text().isEmpty())
        search(FPane->textCursor().selectionStart(), true, true);
}

void TFindBar::closeBar()
{
    // Asked before hide(), because hiding a widget that holds the focus takes the focus away from
    // it.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    FMatches.clear();
    FCurrent = -1;
    // The current match stays selected in the pane, where the focus goes.
    FPane->showMatches({}, -1);
    if (hadFocus)
        FPane->setFocus();
}

void TFindBar::findNext()
{
    if (!isVisible() || FField->text().isEmpty()) {
        openBar();
        if (FField->text().isEmpty())
            return;
    }
    const QTextCursor c = FPane->textCursor();
    // One past the start of the selected match, or the search would find that match again:
    // selected at 5, it looks from 6.
    search(c.hasSelection() ? c.selectionStart() + 1 : c.position(), true, false);
}

void TFindBar::findPrevious()
{
    if (!isVisible() || FField->text().isEmpty()) {
        openBar();
        if (FField->text().isEmpty())
            return;
    }
    // No such offset is needed backward, as stepMatch takes only matches that start strictly
    // before this position.
    search(FPane->textCursor().selectionStart(), false, false);
}

void TFindBar::refresh()
{
    // FMatches still describes the text before the change. The old start serves only as a position
    // to search from, so the first match at or after it becomes the current one.
    if (FCurrent >= 0 && static_cast<size_t>(FCurrent) < FMatches.size())
        search(FMatches[static_cast<size_t>(FCurrent)].Start, true, true);
    else
        search(FPane->textCursor().selectionStart(), true, true);
}

void TFindBar::search(int from, bool forward, bool stay)
{
    const Qt::CaseSensitivity cs = FCase->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
    FMatches = findMatches(*FPane->document(), FField->text(), cs);
    bool wrapped = false;
    FCurrent = stepMatch(FMatches, from, forward, wrapped);
    // A search that stays did not step, so going round the end is not reported as wrapping.
    if (stay)
        wrapped = false;
    FPane->showMatches(FMatches, FCurrent);
    if (FField->text().isEmpty())
        FStatus->clear();
    else if (FMatches.empty())
        FStatus->setText(tr("No match"));
    else
        FStatus->setText(tr("%1 of %2%3")
                             .arg(FCurrent + 1)
                             .arg(FMatches.size())
                             .arg(wrapped ? tr(", wrapped") : QString()));
    // The normal colour comes from the bar's own palette, as the field's may still hold the tint
    // of an earlier failed search.
    QPalette pal = FField->palette();
    pal.setColor(QPalette::Base, !FField->text().isEmpty() && FMatches.empty()
                                     ? QColor(0xFF, 0xCD, 0xD2)
                                     : palette().color(QPalette::Base));
    FField->setPalette(pal);
}

QString TFindBar::status() const
{
    return FStatus->text();
}

bool TFindBar::eventFilter(QObject *watched, QEvent *event)
{
    // Return goes on to the next match, Shift+Return back.
    if (watched == FField && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                findPrevious();
            else
                findNext();
            // Taken here, the key does not reach the field itself.
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

#include "moc_FindBar.cpp"
