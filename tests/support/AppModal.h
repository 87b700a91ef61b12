// SPDX-License-Identifier: Apache-2.0
// Drives the modal dialogs of the window tests: each dialog that opens is
// handed, once its own loop runs, to the next queued action; a dialog with no
// action queued is recorded and rejected, so a test never hangs on one.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <string>
#include <vector>

struct ShownMessage {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

class ModalDriver : public QObject
{
public:
    using Action = std::function<void(QDialog *)>;

    ModalDriver() { qApp->installEventFilter(this); }
    ~ModalDriver() override { qApp->removeEventFilter(this); }

    void then(Action action) { FActions.push_back(std::move(action)); }

    // Message boxes seen so far, in order.
    std::vector<ShownMessage> messages;
    int dialogsShown = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *dialog = qobject_cast<QDialog *>(watched);
        if (event->type() == QEvent::Show && dialog && dialog->isModal()) {
            ++dialogsShown;
            if (auto *box = qobject_cast<QMessageBox *>(dialog))
                messages.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
            Action action = FActions.empty() ? Action([](QDialog *d) { d->reject(); }) : FActions.front();
            if (!FActions.empty())
                FActions.pop_front();
            QPointer<QDialog> guarded(dialog);
            // Acts once the dialog's own loop is running. An action that
            // left the dialog open (a failed assertion, a name the dialog
            // did not take) must not leave the test waiting on it.
            QTimer::singleShot(0, dialog, [guarded, action] {
                if (guarded && QApplication::activeModalWidget() == guarded)
                    action(guarded);
                if (guarded && guarded->isVisible())
                    guarded->reject();
            });
        }
        return false;
    }

private:
    std::deque<Action> FActions;
};
