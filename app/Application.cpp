#include "app/Application.h"

#include "app/Charset.h"
#include "platform/Classes.h"
#include "text/Shown.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

QString applicationTitleFromPath(const QString &path)
{
    QString title = path.mid(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = title.indexOf(u'.');
    if (dot >= 0)
        title.truncate(dot);
    if (title.size() > 1)
        title = title.left(1) + title.mid(1).toLower();
    return title;
}

std::string exceptionDisplayText(const std::string &message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

TApplication::TApplication()
{
    // The path of the running program file, as the system gives it.
    Title = applicationTitleFromPath(QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                                  : QString());
    OnTerminate = [] { QCoreApplication::exit(0); };
}

void TApplication::Terminate()
{
    Terminated = true;
    if (OnTerminate)
        OnTerminate();
}

namespace
{

// A mouse capture or an open menu would keep a message box from getting the
// clicks.
void releaseInput()
{
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
}

// A message often quotes a server (a Location, a status line): shown as
// markup it could dress up the box, and its control characters could break
// the line, so they are escaped as everywhere outside text is quoted.
QString messageText(const std::exception &e)
{
    return decodeFetched(shownText(exceptionDisplayText(e.what())));
}

// Every label of the box, the detail's too, shows its text as it is.
void showPlain(QMessageBox &box)
{
    box.setTextFormat(Qt::PlainText);
    for (QLabel *label : box.findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
}

} // namespace

void TApplication::HandleException(const std::exception &e)
{
    releaseInput();
    // Once the program is ending, an error of what it cut short (a cancelled
    // fetch) is no news to the user.
    if (dynamic_cast<const EAbort *>(&e) || Terminated)
        return;
    ShowException(e);
}

void TApplication::ShowException(const std::exception &e)
{
    QMessageBox box(QMessageBox::Critical, Title, messageText(e), QMessageBox::Ok, MainForm);
    showPlain(box);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

bool TApplication::OfferChoice(const std::exception &e, const QString &detail, const QString &choice)
{
    releaseInput();
    QMessageBox box(QMessageBox::Critical, Title, messageText(e), QMessageBox::Ok, MainForm);
    box.setInformativeText(detail);
    showPlain(box);
    QPushButton *chosen = box.addButton(choice, QMessageBox::AcceptRole);
    // Only a deliberate press takes the choice: Enter and Escape keep to OK.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    return box.clickedButton() == chosen;
}

void TApplication::Dispatch(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        HandleException(e);
    }
}

TApplication &Application()
{
    static TApplication instance;
    return instance;
}
