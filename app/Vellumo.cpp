// The main window unit; until the window exists the program shows a notice.
#include <QString>

QString placeholderNotice()
{
    return QStringLiteral("Vellumo: the main window is not built yet.");
}
