// SPDX-License-Identifier: Apache-2.0
// The program: the application object, the main window, the message loop.
#include "app/Application.h"
#include "app/Vellumo.h"
#include "platform/Messages.h"

#include <QApplication>
#include <QIcon>

namespace
{

// Whatever escapes the handling of one event is shown, and the loop goes on.
class TVellumoApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            Application().HandleException(e);
            return false;
        }
    }
};

} // namespace

int main(int argc, char **argv)
{
    TVellumoApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vellumo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELLUMO_FILE_VERSION));
    // Ties the window to the installed desktop entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("vellumo"));
    // The socket layer's handlers report through the same display.
    platform::setApplicationExceptionHandler(
        [](const std::exception &e) { Application().HandleException(e); });

    TForm1 form;
    // The window has registered the pictures; its icon serves every window.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vellumo/vellumo.png")));
    Form1 = &form;
    Application().MainForm = &form;
    form.show();
    return QApplication::exec();
}
