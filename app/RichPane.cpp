#include "app/RichPane.h"

#include "app/ReplacingFile.h"
#include "app/RtfWriter.h"
#include "platform/Classes.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>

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
    document()->setModified(false);
}

int TRichEdit::appendLine(const QString &s)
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
    // The control's line insertion cannot be undone: an undo and redo would
    // bring the text back with every break as CR LF, and a longer count.
    document()->setUndoRedoEnabled(false);
    cursor.insertText(taken);
    document()->setUndoRedoEnabled(true);
    size_t index = static_cast<size_t>(firstBlock);
    for (const BreakKind kind : breaksOf(taken)) {
        if (index < FBreaks.size())
            FBreaks[index] = kind;
        ++index;
    }
    setTextCursor(cursor);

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

#include "moc_RichPane.cpp"
