/*
 * Shows the pane's text a second time, read-only, with visible signs in place of spaces, controls,
 * line breaks and bytes that did not decode. rebuild writes the rendering in one pass together
 * with the signs of each line and two position maps, FRenderedOf from text to rendering and
 * FTextOf back. The caret, the match tints and copying go through these maps, so they hold only
 * for the rendering they were built with. A change in the pane sets FStale, and refresh rebuilds
 * when it is set; a hidden view stays stale until refresh is called.
 */
#include "app/InvisibleView.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTimer>

#include <memory>
#include <optional>

namespace
{

struct TShown {
    QString Text;
    TInvisibleView::SignKind Kind;
};

// Names for the invisible characters that pages carry most: spaces that do
// not break or take no room, joiners, direction marks, a stray byte order
// mark. Any other control, format or space character shows its code point.
struct TNamed {
    char16_t Code;
    const char *Name;
};
constexpr TNamed NamedCharacters[] = {
    {0x00A0, "NBSP"}, {0x00AD, "SHY"}, {0x034F, "CGJ"}, {0x061C, "ALM"}, {0x180E, "MVS"}, {0x200B, "ZWSP"},
    {0x200C, "ZWNJ"}, {0x200D, "ZWJ"}, {0x200E, "LRM"}, {0x200F, "RLM"}, {0x2028, "LS"},  {0x2029, "PS"},
    {0x202A, "LRE"},  {0x202B, "RLE"}, {0x202C, "PDF"}, {0x202D, "LRO"}, {0x202E, "RLO"}, {0x202F, "NNBSP"},
    {0x205F, "MMSP"}, {0x2060, "WJ"},  {0x2066, "LRI"}, {0x2067, "RLI"}, {0x2068, "FSI"}, {0x2069, "PDI"},
    {0x3000, "IDSP"}, {0xFEFF, "BOM"},
};

// Indexed by the code itself, so the order matters: entry 0x1B is "ESC".
constexpr const char *ControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                          "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                          "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                          "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

std::optional<TShown> signOf(char32_t code)
{
    if (code == u' ')
        return TShown{QStringLiteral("\u00B7"), TInvisibleView::SignPlain};
    if (code == u'\t')
        return TShown{QStringLiteral("\u2192"), TInvisibleView::SignPlain};
    // By their ASCII names: few fonts draw the Control Pictures block, and a
    // sign that the font lacks would be as invisible as the byte.
    if (code < 0x20)
        return TShown{QString::fromLatin1(ControlNames[code]), TInvisibleView::SignNamed};
    if (code == 0x7F)
        return TShown{QStringLiteral("DEL"), TInvisibleView::SignNamed};
    // Looked up before the category, so U+200B shows as ZWSP rather than by its number.
    for (const TNamed &named : NamedCharacters) {
        if (named.Code == code)
            return TShown{QString::fromLatin1(named.Name), TInvisibleView::SignNamed};
    }
    switch (QChar::category(code)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        // At least four digits: U+0085 shows as "U+0085", and U+E0001 keeps its five.
        return TShown{QStringLiteral("U+%1").arg(static_cast<uint>(code), 4, 16, QLatin1Char('0')).toUpper(),
                      TInvisibleView::SignNamed};
    default:
        break;
    }
    return std::nullopt;
}

QString breakSign(TRichEdit::BreakKind kind)
{
    switch (kind) {
    case TRichEdit::BreakLf:
        return QStringLiteral("LF");
    case TRichEdit::BreakCr:
        return QStringLiteral("CR");
    case TRichEdit::BreakOther:
        return QStringLiteral("PS");
    default:
        return QStringLiteral("CR\u2009LF");
    }
}

// Colours the signs, which are known by place rather than by character: a
// page may hold a real "·" or "→".
class TSignPainter : public QSyntaxHighlighter
{
public:
    explicit TSignPainter(TInvisibleView *view) : QSyntaxHighlighter(view->document()), FView(view)
    {
        FFormats[TInvisibleView::SignPlain].setForeground(QColor(0x1E, 0x6F, 0xD9));
        FFormats[TInvisibleView::SignBreak].setForeground(QColor(0x1E, 0x6F, 0xD9));
        FFormats[TInvisibleView::SignBreak].setBackground(QColor(0xDC, 0xE9, 0xFA));
        FFormats[TInvisibleView::SignNamed].setForeground(Qt::white);
        FFormats[TInvisibleView::SignNamed].setBackground(QColor(0x1E, 0x6F, 0xD9));
        FFormats[TInvisibleView::SignByte].setForeground(Qt::white);
        FFormats[TInvisibleView::SignByte].setBackground(QColor(0xC6, 0x28, 0x28));
    }

protected:
    void highlightBlock(const QString &) override
    {
        // Line numbers agree with FSigns because rebuild adds one entry per paragraph of the pane
        // and one newline per break. Starts and lengths count from the beginning of the line.
        for (const TInvisibleView::TSign &sign : FView->signsOfLine(currentBlock().blockNumber()))
            setFormat(sign.Start, sign.Length, FFormats[sign.Kind]);
    }

private:
    TInvisibleView *FView;
    // Indexed by SignKind, so a further kind needs a further slot.
    QTextCharFormat FFormats[4];
};

} // namespace

TInvisibleView::TInvisibleView(TRichEdit *pane) : QPlainTextEdit(pane), FPane(pane)
{
    setObjectName(QStringLiteral("invisibleView"));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(pane->lineWrapMode());
    setWordWrapMode(pane->wordWrapMode());
    setTabChangesFocus(true);
    setPalette(pane->palette());
    setFont(pane->font());
    // Parented to the view, the painter goes with it.
    new TSignPainter(this);
    connect(pane->document(), &QTextDocument::contentsChanged, this, &TInvisibleView::invalidate);
}

void TInvisibleView::invalidate()
{
    FStale = true;
    // Many changes in one turn of the event loop lead to a single rebuild, which runs only after
    // the code that made them has returned.
    if (FQueued || !isVisible())
        return;
    FQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Reset before the refresh, so that a change arriving during it can queue another.
        FQueued = false;
        refresh();
    });
}

void TInvisibleView::refresh()
{
    if (FStale)
        rebuild();
}

void TInvisibleView::rebuild()
{
    // Has to be false before the showMatches call at the end, which does no more than store its
    // arguments while the view is stale.
    FStale = false;
    // The caret keeps its place in the text across a new rendering.
    const int caret = caretInText();
    // Like the caret above, read before anything is replaced: the caret goes through the old
    // FTextOf, and setPlainText resets the scroll position.
    const int scroll = verticalScrollBar()->value();
    const QTextDocument *doc = FPane->document();
    const std::vector<TRichEdit::TMark> &marks = FPane->byteMarks();
    const std::vector<TRichEdit::BreakKind> &breaks = FPane->breakKinds();
    // Only moves forward over all paragraphs, which relies on the marks being sorted by position.
    size_t nextMark = 0;

    QString out;
    FSigns.clear();
    // One slot for each cursor position. characterCount includes the closing paragraph separator,
    // so the end of the text has a slot too.
    FRenderedOf.assign(static_cast<size_t>(doc->characterCount()), 0);
    FTextOf.clear();
    std::vector<TSign> *line = nullptr;
    int lineStart = 0;
    bool afterBox = false;
    const auto put = [&](const QString &text, int textPosition, std::optional<SignKind> kind) {
        // Boxes side by side would read as one: a thin space parts them.
        const bool box = kind && *kind != SignPlain;
        if (box && afterBox && static_cast<int>(out.size()) > lineStart) {
            out += u'\u2009';
            FTextOf.push_back(textPosition);
        }
        afterBox = box;
        if (kind)
            line->push_back({static_cast<int>(out.size()) - lineStart, static_cast<int>(text.size()), *kind});
        out += text;
        // Every character of a sign leads back to the one it stands for. For "a", a no-break space
        // and "b" the rendering is "aNBSPb", FTextOf is 0 1 1 1 1 2 and a closing 3, and
        // FRenderedOf is 0 1 5 6.
        FTextOf.insert(FTextOf.end(), static_cast<size_t>(text.size()), textPosition);
    };

    size_t blockIndex = 0;
    for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next(), ++blockIndex) {
        FSigns.emplace_back();
        line = &FSigns.back();
        lineStart = static_cast<int>(out.size());
        const QString text = b.text();
        const int base = b.position();
        for (qsizetype i = 0; i <= text.size(); ++i) {
            const int position = base + static_cast<int>(i);
            FRenderedOf[static_cast<size_t>(position)] = static_cast<int>(out.size());
            // Marks before this character: bytes that were left out here,
            // or the bytes behind the character itself.
            std::optional<QByteArray> behind;
            while (nextMark < marks.size() && marks[nextMark].Position <= position) {
                const TRichEdit::TMark &mark = marks[nextMark++];
                // A mark can lie behind the loop's position when it points at the second half of a
                // surrogate pair, which the loop steps over.
                if (mark.Position < position)
                    continue;
                if (!mark.LeftOut) {
                    behind = mark.Bytes;
                    continue;
                }
                if (mark.Bytes == QByteArrayLiteral("\0"))
                    put(QStringLiteral("NUL"), position, SignByte);
                else if (mark.Bytes == QByteArrayLiteral("\xEF\xBB\xBF"))
                    put(QStringLiteral("BOM"), position, SignNamed);
                else
                    put(hexOf(mark.Bytes), position, SignByte);
            }
            // The extra round at the end of a line records where its break is rendered and shows
            // bytes left out just before it.
            if (i == text.size())
                break;
            const QChar ch = text.at(i);
            // The character a byte became counts only while it is still there.
            if (behind &&
                (ch == QChar::ReplacementCharacter || ch.unicode() == static_cast<uchar>(behind->at(0)))) {
                // The byte takes the place of its character: an FF that became U+FFFD shows as
                // "FF", and an 81 that became U+0081 as "81".
                put(hexOf(*behind), position, SignByte);
                continue;
            }
            char32_t code = ch.unicode();
            QString original(ch);
            if (ch.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                code = QChar::surrogateToUcs4(ch, text.at(i + 1));
                original += text.at(i + 1);
            }
            if (const std::optional<TShown> shown = signOf(code))
                put(shown->Text, position, shown->Kind);
            else
                put(original, position, std::nullopt);
            // The low half is already written, so it is skipped, but its position still needs a
            // slot. That slot points at the last character just rendered.
            if (original.size() == 2) {
                ++i;
                FRenderedOf[static_cast<size_t>(position + 1)] = static_cast<int>(out.size()) - 1;
            }
        }
        if (blockIndex < breaks.size()) {
            const int breakPosition = base + static_cast<int>(text.size());
            put(breakSign(breaks[blockIndex]), breakPosition, SignBreak);
            // The newline belongs to the break's position as well, so a caret before or after the
            // sign on that line maps to the end of the line's text.
            out += u'\n';
            FTextOf.push_back(breakPosition);
        }
    }
    // Closes the map, so that a caret behind the last rendered character leads to the end of the
    // text.
    FTextOf.push_back(doc->characterCount() - 1);

    // The painter reads FSigns for the new lines, so the signs must be complete by now.
    setPlainText(out);
    placeCaret(caret);
    // Set after the caret, as placeCaret may scroll to make it visible.
    verticalScrollBar()->setValue(scroll);
    showMatches(FMatches, FCurrent);
}

int TInvisibleView::renderedPosition(int textPosition) const
{
    if (FRenderedOf.empty())
        return 0;
    // Clamped because the pane's text may have grown or shrunk since the maps were built.
    return FRenderedOf[static_cast<size_t>(
        std::clamp(textPosition, 0, static_cast<int>(FRenderedOf.size()) - 1))];
}

int TInvisibleView::textPosition(int renderedPosition) const
{
    if (FTextOf.empty())
        return 0;
    return FTextOf[static_cast<size_t>(
        std::clamp(renderedPosition, 0, static_cast<int>(FTextOf.size()) - 1))];
}

void TInvisibleView::placeCaret(int textPosition)
{
    QTextCursor c = textCursor();
    // The last valid cursor position is one less than characterCount.
    c.setPosition(std::min(renderedPosition(textPosition), document()->characterCount() - 1));
    setTextCursor(c);
    ensureCursorVisible();
}

int TInvisibleView::caretInText() const
{
    return textPosition(textCursor().position());
}

const std::vector<TInvisibleView::TSign> &TInvisibleView::signsOfLine(int line) const
{
    // Static because a reference to it is returned.
    static const std::vector<TSign> none;
    return line >= 0 && static_cast<size_t>(line) < FSigns.size() ? FSigns[static_cast<size_t>(line)] : none;
}

void TInvisibleView::showMatches(const std::vector<TTextRange> &matches, int current)
{
    FMatches = matches;
    FCurrent = current;
    // The maps do not fit the pane's new text yet. rebuild calls again with the stored matches
    // once they do.
    if (FStale)
        return;
    // The pane's tints, moved to where the rendering shows those characters.
    QList<QTextEdit::ExtraSelection> tints = FPane->extraSelections();
    // Works on a copy of the list, which the pane must have brought up to date before this call. A
    // cursor belongs to one document, so each gets a new one here; a tint over 1 to 2 in the
    // example above becomes 1 to 5.
    for (QTextEdit::ExtraSelection &tint : tints) {
        const int start = renderedPosition(tint.cursor.selectionStart());
        const int end = renderedPosition(tint.cursor.selectionEnd());
        tint.cursor = QTextCursor(document());
        tint.cursor.setPosition(start);
        tint.cursor.setPosition(end, QTextCursor::KeepAnchor);
    }
    setExtraSelections(tints);
    if (current >= 0 && static_cast<size_t>(current) < matches.size()) {
        const TTextRange &m = matches[static_cast<size_t>(current)];
        QTextCursor c(document());
        c.setPosition(renderedPosition(m.Start));
        c.setPosition(renderedPosition(m.Start + m.Length), QTextCursor::KeepAnchor);
        setTextCursor(c);
        ensureCursorVisible();
    }
}

QMimeData *TInvisibleView::createMimeDataFromSelection() const
{
    // A copy takes the characters, never their signs.
    const QTextCursor c = textCursor();
    // Selecting all of "NBSP", 1 to 5, gives the text range 1 to 2. A selection that ends inside a
    // sign leaves its character out, as both ends of that sign's part map to 1.
    return FPane->mimeDataOf(textPosition(c.selectionStart()), textPosition(c.selectionEnd()));
}

void TInvisibleView::contextMenuEvent(QContextMenuEvent *event)
{
    // The caller owns the standard menu. exec returns only when the menu has closed, so it can be
    // deleted on leaving.
    std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    FPane->addToolActions(menu.get());
    menu->exec(event->globalPos());
}

#include "moc_InvisibleView.cpp"
