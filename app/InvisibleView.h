// SPDX-License-Identifier: Apache-2.0
// The pane's text with every byte a person cannot see made visible: line
// ends as they came (CR LF, LF, CR), blanks, tabs, controls, invisible
// characters by name and bytes the page's character set could not read by
// their value. It is a read-only rendering laid over the pane: the pane's
// document, which is edited, counted and exported, never holds a sign.
#pragma once

#include "app/RichPane.h"

#include <QPlainTextEdit>

#include <cstdint>
#include <vector>

class TInvisibleView : public QPlainTextEdit
{
    Q_OBJECT

public:
    // How a sign is drawn: a plain sign for a blank or a tab; a light box
    // for a line end (CR LF, LF, CR); a box with a name for a control or an
    // invisible character; a box with the byte's value for a byte the
    // reading could not keep.
    enum SignKind : uint8_t { SignPlain, SignNamed, SignByte, SignBreak };
    struct TSign {
        int Start = 0; // in its line of the rendering
        int Length = 0;
        SignKind Kind = SignPlain;
    };

    explicit TInvisibleView(TRichEdit *pane);

    // Renders the pane's document again at the next turn of the event loop;
    // refresh renders it now when that is due.
    void invalidate();
    void refresh();

    // Positions of the pane's document and of the rendering, both ways.
    int renderedPosition(int textPosition) const;
    int textPosition(int renderedPosition) const;
    void placeCaret(int textPosition);
    int caretInText() const;
    const std::vector<TSign> &signsOfLine(int line) const;

    void showMatches(const std::vector<TTextRange> &matches, int current);

protected:
    QMimeData *createMimeDataFromSelection() const override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void rebuild();

    TRichEdit *FPane;
    bool FStale = true;
    bool FQueued = false;
    std::vector<int> FRenderedOf; // by position in the pane's document
    std::vector<int> FTextOf;     // by position in the rendering
    std::vector<std::vector<TSign>> FSigns;
    std::vector<TTextRange> FMatches;
    int FCurrent = -1;
};
