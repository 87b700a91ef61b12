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
void openWithDesktop(const std::string &file)
{
    QProcess::startDetached(QStringLiteral("xdg-open"),
                            {QString::fromUtf8(file.data(), static_cast<qsizetype>(file.size()))});
}

} // namespace

void ShellExecute(const std::string &file)
{
    if (launcher())
        launcher()(file);
    else
        openWithDesktop(file);
}

void setShellLauncher(TShellLauncher value)
{
    launcher() = std::move(value);
}

} // namespace platform
