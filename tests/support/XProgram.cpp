/*
 * Starts a virtual X server and the program under test, and drives the program's windows with
 * xdotool. FEnvironment ties them together: it holds DISPLAY from the constructor on, and the
 * program and each tool are started with it. An id from window() goes to click(), while type()
 * names no window and so relies on the focus that window() sets.
 */
#include "support/XProgram.h"

#include <QFile>
#include <QThread>

#include <chrono>

namespace
{

std::vector<std::string> plain(const QString &program, const QStringList &args)
{
    std::vector<std::string> line = {program.toStdString()};
    for (const QString &arg : args)
        line.push_back(arg.toStdString());
    return line;
}

} // namespace

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        // Checked after done(), so done() runs at least once even with a timeout of 0, and a slow
        // done() can overrun the limit.
        if (std::chrono::steady_clock::now() > end)
            return false;
        QThread::msleep(100);
    }
    return true;
}

TXServer::TXServer()
{
    // -displayfd 1 lets Xvfb pick a free display and write its number to standard output; "7\n"
    // becomes ":7" below.
    if (!FProcess.start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"}))
        return;
    // The display number arrives on the descriptor once the server accepts clients.
    std::string out;
    FProcess.readUntil(out, "\n", XWaitMs);
    const QString number = QString::fromStdString(out).trimmed();
    if (!number.isEmpty())
        Display = QStringLiteral(":") + number;
}

TXProgramTest::TXProgramTest(const std::string &homePrefix) : FHome(homePrefix)
{
    // FX is a member, so its server has been started, or has failed, before this line runs.
    setEnvironment("DISPLAY=" + FX.Display.toStdString());
}

void TXProgramTest::setEnvironment(const std::string &entry)
{
    // The '=' stays in the name: "HOME=/tmp/a" replaces an earlier "HOME=" entry but leaves one
    // such as "HOMEPAGE=" alone.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(FEnvironment.env, [&](const std::string &e) { return e.starts_with(name); });
    FEnvironment.env.push_back(entry);
}

QString TXProgramTest::xTool(const QString &tool, const QStringList &args)
{
    RunOptions o = FEnvironment;
    o.timeLimitMs = XWaitMs;
    const Outcome r = run(plain(tool, args), o);
    // Unlike xdo(), this ignores the exit status and keeps the output untrimmed.
    return r.timedOut ? QString() : QString::fromLocal8Bit(r.out.c_str());
}

QString TXProgramTest::xdo(const QStringList &args)
{
    RunOptions o = FEnvironment;
    o.timeLimitMs = XWaitMs;
    const Outcome r = run(plain(QStringLiteral("xdotool"), args), o);
    if (r.status != 0)
        return {};
    return QString::fromLocal8Bit(r.out.c_str()).trimmed();
}

QString TXProgramTest::window(const QString &title)
{
    // --sync makes xdotool wait for a match, within xdo()'s time limit. Matches come one per line,
    // and the first is taken.
    const QString found = xdo({QStringLiteral("search"), QStringLiteral("--sync"),
                               QStringLiteral("--onlyvisible"), QStringLiteral("--name"), title})
                              .section(u'\n', 0, 0);
    if (!found.isEmpty())
        xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), found});
    return found;
}

bool TXProgramTest::gone(const QString &title)
{
    // Searches without --sync, which would wait for a window to appear.
    return waitFor([&] {
        return xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    title})
            .isEmpty();
    });
}

void TXProgramTest::click(const QString &win, const int (&at)[2], int button)
{
    // --window makes the coordinates relative to that window's corner. Move and click share one
    // call, so they happen in this order.
    xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), win,
         QString::number(at[0]), QString::number(at[1]), QStringLiteral("click"), QString::number(button)});
}

void TXProgramTest::type(const QString &text)
{
    xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
}

bool TXProgramTest::start()
{
    if (FX.Display.isEmpty())
        return false;
    // Qt expects XDG_RUNTIME_DIR, set to this folder below, to be open to its owner alone.
    QFile::setPermissions(QString::fromStdString(FHome.path()),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setEnvironment("HOME=" + FHome.path());
    setEnvironment("XDG_RUNTIME_DIR=" + FHome.path());
    setEnvironment("QT_QPA_PLATFORM=xcb");
    // A running process keeps the environment it started with, so later setEnvironment() calls
    // reach only the tools.
    return FProgram.Start({VELLUMO_PROGRAM}, FEnvironment);
}
