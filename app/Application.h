// SPDX-License-Identifier: Apache-2.0
// What the application object gives the window: its title, the terminate
// request and the default display of an exception that escaped a handler.
#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <string>

class QWidget;

class TApplication
{
public:
    TApplication();

    // Built once at start from the program file's name.
    QString Title;
    // The window that owns the message boxes (the main window once it exists).
    QWidget *MainForm = nullptr;

    // Ends the message loop once the running handlers have returned.
    void Terminate();
    // Set by Terminate: the program is ending.
    bool Terminated = false;
    // What Terminate does after marking the request; by default it tells the
    // main loop to end. Tests put a recorder in its place.
    std::function<void()> OnTerminate;

    // Where an exception that escaped a handler goes: EAbort shows nothing,
    // everything else is shown in a message box, as plain text with control
    // characters escaped.
    void HandleException(const std::exception &e);
    void ShowException(const std::exception &e);
    // The same message box with detail under the message and a second
    // button captioned choice; true when the user pressed that button. The
    // detail is shown as plain text too; what it quotes, the caller escapes.
    bool OfferChoice(const std::exception &e, const QString &detail, const QString &choice);

    // Runs one handler the way the message loop dispatches it: whatever
    // escapes goes to HandleException and the loop goes on.
    void Dispatch(const std::function<void()> &handler);
};

TApplication &Application();

// The file name without its folders and from its first '.' on; the first
// character keeps its case, the rest are lower case.
QString applicationTitleFromPath(const QString &path);
// The message with a full stop added when it is not empty and its last
// character's code is above that of '.'.
std::string exceptionDisplayText(const std::string &message);
