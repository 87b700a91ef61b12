// SPDX-License-Identifier: Apache-2.0
// Exports a pane that holds one line, as the window's Export does, to the file
// named first; prints the error's message when there is one. The tests run it
// as an unprivileged user: root passes every permission check.
#include "app/RichPane.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: vellumo_export_as FILE TEXT\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    TRichEdit pane;
    pane.clearContent();
    pane.appendLine(QString::fromUtf8(argv[2]));
    try {
        pane.saveToFile(argv[1]);
    } catch (const std::exception &e) {
        std::fputs(e.what(), stdout);
        return 1;
    }
    return 0;
}
