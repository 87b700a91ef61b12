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
    // Refresh renders it now when that is due.
    void Invalidate();
    void Refresh();

    // Positions of the pane's document and of the rendering, both ways.
    int RenderedPosition(int textPosition) const;
    int TextPosition(int renderedPosition) const;
    void PlaceCaret(int textPosition);
    int CaretInText() const;
    const std::vector<TSign> &SignsOfLine(int line) const;

    void ShowMatches(const std::vector<TTextRange> &matches, int current);

protected:
    QMimeData *createMimeDataFromSelection() const override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void Render();

    TRichEdit *FPane;
    bool FStale = true;
    bool FQueued = false;
    std::vector<int> FRenderedOf; // by position in the pane's document
    std::vector<int> FTextOf;     // by position in the rendering
    std::vector<std::vector<TSign>> FSigns;
    std::vector<TTextRange> FMatches;
    int FCurrent = -1;
};
