#include "app/RichPane.h"

#include "app/FindBar.h"
#include "app/InvisibleView.h"
#include "app/ReplacingFile.h"
#include "app/RtfWriter.h"
#include "platform/Classes.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QShortcut>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>

namespace
{

QString breakText(TRichEdit::BreakKind kind)
{
    switch (kind) {
    case TRichEdit::BreakLf:
        return QStringLiteral("\n");
    case TRichEdit::BreakCr:
        return QStringLiteral("\r");
    case TRichEdit::BreakOther:
        return QString(QChar::ParagraphSeparator);
    default:
        return QStringLiteral("\r\n");
    }
}

// The characters on which the text cursor starts a new block, in the order
// it meets them; CR LF is one break.
std::vector<TRichEdit::BreakKind> breaksOf(const QString &text)
{
    std::vector<TRichEdit::BreakKind> kinds;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t ch = text.at(i).unicode();
        if (ch == '\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') {
            kinds.push_back(TRichEdit::BreakCrLf);
            ++i;
        } else if (ch == '\n') {
            kinds.push_back(TRichEdit::BreakLf);
        } else if (ch == '\r') {
            kinds.push_back(TRichEdit::BreakCr);
        } else if (ch == QChar::ParagraphSeparator || ch == 0xFDD0 || ch == 0xFDD1) {
            kinds.push_back(TRichEdit::BreakOther);
        }
    }
    return kinds;
}

} // namespace

TRichEdit::TRichEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabChangesFocus(true);

    // The selection is not shown while the pane lacks the focus.
    QPalette pal = palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Base));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::Text));
    setPalette(pal);

    connect(document(), &QTextDocument::contentsChange, this, &TRichEdit::trackBreaks);
    connect(document(), &QTextDocument::contentsChange, this, &TRichEdit::trackMarks);
}

void TRichEdit::trackMarks(int position, int removed, int added)
{
    if (FMarks.empty())
        return;
    // A mark goes with the character it belongs to; bytes left out before a
    // character go when the text around them is removed.
    std::vector<TMark> kept;
    kept.reserve(FMarks.size());
    for (TMark &mark : FMarks) {
        const int end = position + removed;
        if (removed > 0 && mark.Position >= position &&
            (mark.Position < end || (mark.LeftOut && mark.Position == end)))
            continue;
        // Left-out bytes stay in front of what is typed where they stood.
        const bool staysBefore = mark.LeftOut && removed == 0 && mark.Position == position;
        if (mark.Position >= end && !staysBefore)
            mark.Position += added - removed;
        kept.push_back(std::move(mark));
    }
    FMarks.swap(kept);
}

void TRichEdit::trackBreaks(int position, int removed, int added)
{
    Q_UNUSED(removed);
    // The text before position is as it was, so is the list up to the block
    // holding it; the breaks now inside the change are new ones, and the old
    // list loses as many as the document lost.
    QTextDocument *doc = document();
    const QTextBlock last = doc->lastBlock();
    const QTextBlock first = doc->findBlock(position);
    const size_t firstIndex = first.isValid() ? static_cast<size_t>(first.blockNumber()) : FBreaks.size();
    size_t newBreaks = 0;
    for (QTextBlock b = first; b.isValid() && b != last; b = b.next()) {
        if (b.position() + b.length() - 1 >= position + added)
            break;
        ++newBreaks;
    }
    const size_t total = static_cast<size_t>(doc->blockCount() - 1);
    const size_t kept = total - newBreaks;
    const size_t start = std::min(firstIndex, FBreaks.size());
    const size_t gone = FBreaks.size() > kept ? std::min(FBreaks.size() - kept, FBreaks.size() - start) : 0;
    FBreaks.erase(FBreaks.begin() + static_cast<std::ptrdiff_t>(start),
                  FBreaks.begin() + static_cast<std::ptrdiff_t>(start + gone));
    FBreaks.insert(FBreaks.begin() + static_cast<std::ptrdiff_t>(start), newBreaks, BreakCrLf);
    FBreaks.resize(total, BreakCrLf);
}

void TRichEdit::setMaxLength(int value)
{
    FMaxLength = value;
}

int TRichEdit::textLimit() const
{
    return FMaxLength > 0 ? FMaxLength : DefaultTextLimit;
}

int TRichEdit::textLength() const
{
    int length = document()->characterCount() - 1;
    for (const BreakKind kind : FBreaks)
        length += kind == BreakCrLf ? 1 : 0;
    return length;
}

int TRichEdit::panePosition(int docPosition) const
{
    const int before = document()->findBlock(docPosition).blockNumber();
    int position = docPosition;
    for (int i = 0; i < before && i < static_cast<int>(FBreaks.size()); ++i)
        position += FBreaks[static_cast<size_t>(i)] == BreakCrLf ? 1 : 0;
    return position;
}

QString TRichEdit::contentText() const
{
    QString text;
    size_t i = 0;
    for (QTextBlock b = document()->firstBlock(); b.isValid(); b = b.next(), ++i) {
        text += b.text();
        if (i < FBreaks.size())
            text += breakText(FBreaks[i]);
    }
    return text;
}

int TRichEdit::lineCount() const
{
    const int blocks = document()->blockCount();
    return document()->lastBlock().length() == 1 ? blocks - 1 : blocks;
}

void TRichEdit::clearContent()
{
    clear();
    FMarks.clear();
    document()->setModified(false);
}

int TRichEdit::appendLine(const QString &s, const TByteMarks &marks)
{
    const int n = lineCount();
    // Either way the new text goes at the end: where the final empty line
    // starts when the content is empty or ends with a line break, otherwise
    // behind the last line, which the text then ends.
    const int p = textLength();
    const bool endsWithBreak = document()->lastBlock().length() == 1;
    const QString t = endsWithBreak ? s + QStringLiteral("\r\n") : QStringLiteral("\r\n") + s;

    // The control takes a zero-terminated text and no more than its limit.
    QString taken = t;
    const qsizetype zero = taken.indexOf(QChar(0));
    if (zero >= 0)
        taken.truncate(zero);
    const int free = textLimit() - p;
    if (taken.size() > free) {
        taken.truncate(std::max(free, 0));
        if (!taken.isEmpty() && taken.back().isHighSurrogate())
            taken.chop(1);
    }

    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const int firstBlock = cursor.blockNumber();
    const int start = cursor.position() + (endsWithBreak ? 0 : 1);
    // The control's line insertion cannot be undone: an undo and redo would
    // bring the text back with every break as CR LF, and a longer count.
    document()->setUndoRedoEnabled(false);
    cursor.insertText(taken);
    document()->setUndoRedoEnabled(true);
    size_t breakIndex = static_cast<size_t>(firstBlock);
    for (const BreakKind kind : breaksOf(taken)) {
        if (breakIndex < FBreaks.size())
            FBreaks[breakIndex] = kind;
        ++breakIndex;
    }
    setTextCursor(cursor);

    // The marks' indexes count in s, the document's positions count a CR LF
    // as one; only what the control took can carry a mark.
    const qsizetype takenOfS =
        endsWithBreak ? std::min(taken.size(), s.size()) : std::max<qsizetype>(taken.size() - 2, 0);
    qsizetype index = 0;
    int position = start;
    for (const TByteMark &mark : marks) {
        if (mark.At > takenOfS || (mark.At == takenOfS && !mark.LeftOut))
            break;
        for (; index < mark.At; ++index, ++position) {
            if (s.at(index) == u'\r' && index + 1 < s.size() && s.at(index + 1) == u'\n')
                ++index;
        }
        FMarks.push_back({position, mark.Bytes, mark.LeftOut});
    }
    if (zero >= 0 && taken.size() == zero) {
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        FMarks.push_back({end.position(), QByteArray(1, '\0'), true});
    }
    // The caret stands behind what the control took; anything short of the
    // whole text means the line was not inserted as asked.
    if (panePosition(textCursor().position()) != p + t.size())
        throw EOutOfResources("RichEdit line insertion error");
    return n;
}

bool TRichEdit::streamOut(const std::function<bool(const char *, size_t)> &sink) const
{
    TRtfWriter writer(sink);
    writer.Begin(PaneFontName, PaneFontPoints);
    const QTextBlock last = document()->lastBlock();
    for (QTextBlock b = document()->firstBlock(); b.isValid() && !writer.Failed(); b = b.next()) {
        writer.Text(b.text());
        if (b != last)
            writer.Paragraph();
    }
    writer.End();
    return !writer.Failed();
}

void TRichEdit::saveToFile(const std::string &fileName) const
{
    // Whatever the extension names ("txt", "rtf" or another), the content is
    // written out as RTF: both conversions copy the control's output as it is.
    TReplacingFile file(fileName);
    const bool written = streamOut([&file](const char *data, size_t size) { return file.Write(data, size); });
    if (!written || !file.Flush())
        throw EOutOfResources("Failed to Save Stream");
    file.Commit();
}

int TRichEdit::selectionLength() const
{
    const QTextCursor c = textCursor();
    return panePosition(c.selectionEnd()) - panePosition(c.selectionStart());
}

int TRichEdit::room() const
{
    return textLimit() - textLength() + selectionLength();
}

void TRichEdit::keyPressEvent(QKeyEvent *event)
{
    // Typing past the text limit is refused, as the control does it.
    int adds = 0;
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        adds = 2;
    } else if (!event->text().isEmpty() && !event->text().front().isNonCharacter() &&
               event->text().front().unicode() >= 0x20 && event->text().front().unicode() != 0x7F) {
        adds = static_cast<int>(event->text().size());
    }
    if (adds > 0 && adds > room() && !isReadOnly()) {
        QApplication::beep();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TRichEdit::insertFromMimeData(const QMimeData *source)
{
    if (isReadOnly() || !source || !source->hasText())
        return;
    // Pasted line breaks become CR LF, two characters each; what does not fit
    // within the limit is left out.
    QString text = source->text();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    int budget = room();
    qsizetype keep = 0;
    for (; keep < text.size(); ++keep) {
        const int width = text.at(keep) == u'\n' ? 2 : 1;
        if (width > budget)
            break;
        budget -= width;
    }
    if (keep > 0 && keep < text.size() && text.at(keep - 1).isHighSurrogate())
        --keep;
    if (keep < text.size())
        QApplication::beep();
    text.truncate(keep);

    QTextCursor cursor = textCursor();
    cursor.insertText(text);
    setTextCursor(cursor);
    ensureCursorVisible();
}

QShortcut *TRichEdit::addShortcut(const QKeySequence &keys)
{
    auto *shortcut = new QShortcut(keys, this);
    // Wherever the focus is in the window: the address box has no use for them.
    shortcut->setContext(Qt::WindowShortcut);
    return shortcut;
}

void TRichEdit::setInvisibleViewEnabled(bool on)
{
    if (!on || FInvisibleAction)
        return;
    FInvisible = new TInvisibleView(this);
    FInvisible->hide();
    FInvisibleAction = new QAction(tr("Show &Invisible Bytes"), this);
    FInvisibleAction->setCheckable(true);
    FInvisibleAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
    connect(FInvisibleAction, &QAction::toggled, this, &TRichEdit::setInvisibleShown);
    connect(addShortcut(FInvisibleAction->shortcut()), &QShortcut::activated, FInvisibleAction,
            &QAction::toggle);
    QWidget::setTabOrder(this, FInvisible);
}

bool TRichEdit::invisibleShown() const
{
    return FInvisible && FInvisible->isVisible();
}

void TRichEdit::setInvisibleShown(bool on)
{
    if (!FInvisible || on == invisibleShown())
        return;
    // The menu entry's check mark and the view go together: the entry's
    // toggle comes back here.
    if (FInvisibleAction->isChecked() != on) {
        FInvisibleAction->setChecked(on);
        return;
    }
    // The window's focus, whether or not the window is active just now.
    const QWidget *focus = window()->focusWidget();
    const bool hadFocus = focus == this || focus == FInvisible;
    if (on) {
        // Nothing reaches the hidden text meanwhile: no key the rendering
        // leaves, no drop, no paste.
        FReadOnlyBefore = isReadOnly();
        setReadOnly(true);
        FInvisible->setGeometry(rect());
        FInvisible->refresh();
        FInvisible->show();
        if (FFind)
            FFind->raise();
        // The caret keeps its place in the text, the focus its widget.
        FInvisible->placeCaret(textCursor().position());
        // In the pane's place in the window's tab order, which the window
        // sets after the pane made the view.
        QWidget::setTabOrder(this, FInvisible);
        setFocusProxy(FInvisible);
        if (hadFocus)
            FInvisible->setFocus();
    } else {
        const int caret = FInvisible->caretInText();
        setFocusProxy(nullptr);
        FInvisible->hide();
        setReadOnly(FReadOnlyBefore);
        QTextCursor c = textCursor();
        c.setPosition(std::min(caret, document()->characterCount() - 1));
        setTextCursor(c);
        ensureCursorVisible();
        if (hadFocus)
            setFocus();
    }
    if (FFind)
        FFind->refresh();
}

void TRichEdit::setFindEnabled(bool on)
{
    if (!on || FFindAction)
        return;
    FFind = new TFindBar(this);
    FFind->hide();
    FFindAction = new QAction(tr("&Find..."), this);
    FFindAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    connect(FFindAction, &QAction::triggered, FFind, &TFindBar::openBar);
    connect(addShortcut(FFindAction->shortcut()), &QShortcut::activated, FFind, &TFindBar::openBar);
    connect(addShortcut(QKeySequence(Qt::Key_F3)), &QShortcut::activated, FFind, &TFindBar::findNext);
    connect(addShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3)), &QShortcut::activated, FFind,
            &TFindBar::findPrevious);
}

bool TRichEdit::closeFind()
{
    if (!FFind || !FFind->isVisible())
        return false;
    FFind->closeBar();
    return true;
}

void TRichEdit::showMatches(const std::vector<TTextRange> &matches, int current)
{
    // Every match is tinted, the current one more strongly; a page full of
    // one letter tints only so many.
    constexpr size_t MostTinted = 10000;
    QList<QTextEdit::ExtraSelection> tints;
    QTextCharFormat all;
    all.setBackground(QColor(0xFF, 0xEB, 0x3B));
    all.setForeground(Qt::black);
    QTextCharFormat now;
    now.setBackground(QColor(0xFF, 0x98, 0x00));
    now.setForeground(Qt::black);
    for (size_t i = 0; i < matches.size() && i < MostTinted; ++i) {
        QTextCursor c(document());
        c.setPosition(matches[i].Start);
        c.setPosition(matches[i].Start + matches[i].Length, QTextCursor::KeepAnchor);
        tints.append({c, static_cast<int>(i) == current ? now : all});
    }
    if (current >= 0 && static_cast<size_t>(current) >= MostTinted) {
        QTextCursor c(document());
        c.setPosition(matches[static_cast<size_t>(current)].Start);
        c.setPosition(matches[static_cast<size_t>(current)].Start +
                          matches[static_cast<size_t>(current)].Length,
                      QTextCursor::KeepAnchor);
        tints.append({c, now});
    }
    setExtraSelections(tints);
    if (current >= 0) {
        const TTextRange &m = matches[static_cast<size_t>(current)];
        QTextCursor c(document());
        c.setPosition(m.Start);
        c.setPosition(m.Start + m.Length, QTextCursor::KeepAnchor);
        setTextCursor(c);
        ensureCursorVisible();
    }
    if (FInvisible)
        FInvisible->showMatches(matches, current);
}

QMimeData *TRichEdit::mimeDataOf(int from, int to) const
{
    QTextCursor c(document());
    c.setPosition(std::clamp(from, 0, document()->characterCount() - 1));
    c.setPosition(std::clamp(to, 0, document()->characterCount() - 1), QTextCursor::KeepAnchor);
    auto *data = new QMimeData;
    data->setText(c.selection().toPlainText());
    return data;
}

void TRichEdit::addToolActions(QMenu *menu) const
{
    if (!FInvisibleAction && !FFindAction)
        return;
    menu->addSeparator();
    if (FFindAction)
        menu->addAction(FFindAction);
    if (FInvisibleAction)
        menu->addAction(FInvisibleAction);
}

void TRichEdit::contextMenuEvent(QContextMenuEvent *event)
{
    std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    addToolActions(menu.get());
    menu->exec(event->globalPos());
}

void TRichEdit::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    if (FInvisible)
        FInvisible->setGeometry(rect());
    if (FFind)
        FFind->place();
}

#include "moc_RichPane.cpp"
