// SPDX-License-Identifier: Apache-2.0
// The save-file dialog component: its settings are kept between runs, so the
// next run opens with the name and the filter entry chosen last.
#pragma once

#include <QString>

class QWidget;

class TSaveDialog
{
public:
    explicit TSaveDialog(QWidget *owner) : FOwner(owner) {}

    QString DefaultExt;
    // "Name|pattern|Name|pattern..."
    QString Filter;
    int FilterIndex = 1; // from 1
    QString FileName;
    QString Title;
    QString InitialDir;
    bool OverwritePrompt = false;

    // Modal; true when the user confirmed a name, which is then in FileName
    // (and the chosen entry in FilterIndex).
    bool Execute();

private:
    QWidget *FOwner;
};
