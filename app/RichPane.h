// SPDX-License-Identifier: Apache-2.0
// The rich-text pane: a text pane with the rich-edit control's rules that the
// program relies on: a text limit counted in the control's characters, the
// checked append of one line, and its content written out as RTF.
#pragma once

#include "app/Charset.h"

#include <QPlainTextEdit>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QShortcut;
class TFindBar;
class TInvisibleView;

// A stretch of the pane's document, in its positions (a line break is one).
struct TTextRange {
    int Start = 0;
    int Length = 0;
    bool operator==(const TTextRange &) const = default;
};

class TRichEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr int DefaultTextLimit = 65536;
    static constexpr const char *PaneFontName = "MS Sans Serif";
    static constexpr int PaneFontPoints = 8;

    // How a line break came in. Breaks the pane makes itself (typing,
    // pasting) are CR LF, as the rich-edit control stores them.
    enum BreakKind : uint8_t { BreakCrLf, BreakLf, BreakCr, BreakOther };

    explicit TRichEdit(QWidget *parent = nullptr);

    // 0 selects the control's default maximum; fixed once the pane exists.
    void setMaxLength(int value);
    int textLimit() const;

    // Characters as the control counts them: a line break inserted as CR LF
    // is two, a lone CR or LF one.
    int textLength() const;
    // The content with each line break as it was inserted.
    QString contentText() const;
    // Lines, less a final empty one.
    int lineCount() const;

    // Removes all text and clears the modified flag.
    void clearContent();
    // Appends s as one line. Raises EOutOfResources "RichEdit line insertion
    // error" when the control did not take the whole text (capacity, or a
    // zero character), keeping the part it took. Returns the new line's index.
    // marks: bytes that s does not hold as they were sent, by index in s.
    int appendLine(const QString &s, const TByteMarks &marks = {});

    // Bytes that the document does not hold as they were sent, at its
    // positions: an edit that removes a character drops its mark. A cut at a
    // zero character leaves a mark of that byte where the text stops.
    struct TMark {
        int Position = 0;
        QByteArray Bytes;
        bool LeftOut = false;
    };
    const std::vector<TMark> &byteMarks() const { return FMarks; }
    // How each line break of the document came in, in order.
    const std::vector<BreakKind> &breakKinds() const { return FBreaks; }

    // The view of invisible bytes, switched from the context menu and
    // Ctrl+Shift+I once the window allows it. While it is on, a read-only
    // rendering covers the pane; the document stays as it is.
    void setInvisibleViewEnabled(bool on);
    void setInvisibleShown(bool on);
    bool invisibleShown() const;
    TInvisibleView *invisibleView() const { return FInvisible; }

    // The find bar over the pane's top edge (Ctrl+F, F3, Shift+F3), once
    // the window allows it.
    void setFindEnabled(bool on);
    TFindBar *findBar() const { return FFind; }
    // Hides the find bar; false when it was not open.
    bool closeFind();
    // Marks the matches, selects the current one (-1: none) and shows it.
    void showMatches(const std::vector<TTextRange> &matches, int current);
    // What a copy of that part of the document gives.
    QMimeData *mimeDataOf(int from, int to) const;
    // The tools the window allows, for a context menu.
    void addToolActions(QMenu *menu) const;

    // The content as RTF, block by block; false when the sink refused a block.
    bool streamOut(const std::function<bool(const char *, size_t)> &sink) const;
    // Creates or replaces the file with the RTF content, whole or not at all:
    // EFCreateError "Cannot create file <name>", EOutOfResources "Failed to
    // Save Stream"; after either an existing file is as it was.
    void saveToFile(const std::string &fileName) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void trackBreaks(int position, int removed, int added);
    void trackMarks(int position, int removed, int added);
    QShortcut *addShortcut(const QKeySequence &keys);
    int selectionLength() const;
    int panePosition(int docPosition) const;
    int room() const;

    int FMaxLength = 0;
    // One entry per line break of the document, in order: the document keeps
    // only that a block ends, the count needs how.
    std::vector<BreakKind> FBreaks;
    std::vector<TMark> FMarks;

    TInvisibleView *FInvisible = nullptr;
    QAction *FInvisibleAction = nullptr;
    bool FReadOnlyBefore = false;
    TFindBar *FFind = nullptr;
    QAction *FFindAction = nullptr;
};
