// SPDX-License-Identifier: Apache-2.0
// Find in the pane: a small bar laid over the pane's top edge (the window's
// layout stays as it is), with the text to find, a case switch, previous and
// next. Matches are tinted, the search wraps at either end, and case does
// not count unless asked.
#pragma once

#include "app/RichPane.h"

#include <QFrame>

#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTextDocument;
class QToolButton;

// Where needle occurs in the document, line by line, in order.
std::vector<TTextRange> findMatches(const QTextDocument &doc, const QString &needle, Qt::CaseSensitivity cs);
// The match to go to from position from: forward the first one that starts
// there or later, backward the last one that starts before it, going round
// at the end; -1 when there is none. wrapped tells whether it went round.
int stepMatch(const std::vector<TTextRange> &matches, int from, bool forward, bool &wrapped);

class TFindBar : public QFrame
{
    Q_OBJECT

public:
    explicit TFindBar(TRichEdit *pane);

    void openBar();
    void closeBar();
    void findNext();
    void findPrevious();
    // Finds again after the text changed, staying on the current match.
    void refresh();
    void place();

    QLineEdit *field() const { return FField; }
    QCheckBox *matchCase() const { return FCase; }
    QString status() const;
    const std::vector<TTextRange> &matches() const { return FMatches; }
    int current() const { return FCurrent; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void search(int from, bool forward, bool stay);

    TRichEdit *FPane;
    QLineEdit *FField;
    QCheckBox *FCase;
    QToolButton *FPrevious;
    QToolButton *FNext;
    QToolButton *FClose;
    QLabel *FStatus;
    std::vector<TTextRange> FMatches;
    int FCurrent = -1;
};
