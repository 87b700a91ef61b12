// SPDX-License-Identifier: Apache-2.0
// The built program under a real X server, for the end-to-end tests: Xvfb on
// a display of its own, the program started there with a home of its own,
// and xdotool to drive it, every child through the one launcher.
#pragma once

#include "support/ProgramRun.h"
#include "support/TempFiles.h"

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>

// Shared, noisy machines: every wait is wide and ends as soon as it can.
inline constexpr int XWaitMs = 60000;

// Waits (sleeping, bounded) until done() holds.
bool waitFor(const std::function<bool()> &done, int timeoutMs = XWaitMs);

// Xvfb on a display number of its own choosing, stopped with this object.
class TXServer
{
public:
    TXServer();
    ~TXServer() { FProcess.Stop(XWaitMs); }
    TXServer(const TXServer &) = delete;
    TXServer &operator=(const TXServer &) = delete;

    QString Display; // empty when Xvfb did not start

private:
    PipedChild FProcess;
};

class TXProgramTest : public ::testing::Test
{
protected:
    explicit TXProgramTest(const std::string &homePrefix);

    // Runs xdotool on the test's display; its output, or empty when it failed.
    QString xdo(const QStringList &args);
    // The first visible window whose title matches, once it is there, with
    // the keyboard's focus: with no window manager nothing else moves it.
    QString window(const QString &title);
    bool gone(const QString &title);
    void click(const QString &win, const int (&at)[2], int button = 1);
    void type(const QString &text);
    void key(const QString &name) { xdo({QStringLiteral("key"), name}); }
    // The output of an X utility run on the test's display (xprop, xwininfo).
    QString xTool(const QString &tool, const QStringList &args);
    // NAME=value for the program and every tool started after it.
    void setEnvironment(const std::string &entry);

    // Starts the program on the X server with a home of its own (the save
    // dialog keeps its history there); false when it could not start.
    bool start();
    // The program ended with status 0 within the wait.
    bool ended() { return FProgram.Wait(XWaitMs) == 0; }
    // The main window's title is the product name and nine blanks.
    QString mainWindow() { return window(QStringLiteral("^Vellumo +$")); }

    TXServer FX;
    TempDir FHome;
    RunOptions FEnvironment;
    TChild FProgram;
};
