// SPDX-License-Identifier: Apache-2.0
// The rich-text pane: a text pane with the rich-edit control's rules that the
// program relies on: a text limit counted in the control's characters, the
// checked append of one line, and its content written out as RTF.
#pragma once

#include <QPlainTextEdit>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
    int appendLine(const QString &s);

    // The content as RTF, block by block; false when the sink refused a block.
    bool streamOut(const std::function<bool(const char *, size_t)> &sink) const;
    // Creates or replaces the file with the RTF content, whole or not at all:
    // EFCreateError "Cannot create file <name>", EOutOfResources "Failed to
    // Save Stream"; after either an existing file is as it was.
    void saveToFile(const std::string &fileName) const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void trackBreaks(int position, int removed, int added);
    int selectionLength() const;
    int panePosition(int docPosition) const;
    int room() const;

    int FMaxLength = 0;
    // One entry per line break of the document, in order: the document keeps
    // only that a block ends, the count needs how.
    std::vector<BreakKind> FBreaks;
};
