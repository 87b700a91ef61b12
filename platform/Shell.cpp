#include "platform/Shell.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace platform
{

namespace
{

TShellLauncher &launcher()
{
    static TShellLauncher instance;
    return instance;
}

// The text goes to xdg-open as one argument of a detached process: no shell
// ever parses it, and the caller does not wait for the browser.
void openWithDesktop(const std::string &File)
{
    QProcess::startDetached(QStringLiteral("xdg-open"),
                            {QString::fromUtf8(File.data(), static_cast<qsizetype>(File.size()))});
}

} // namespace

void ShellExecute(const std::string &File)
{
    if (launcher())
        launcher()(File);
    else
        openWithDesktop(File);
}

void SetShellLauncher(TShellLauncher value)
{
    launcher() = std::move(value);
}

} // namespace platform
