#include "app/SaveDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

bool TSaveDialog::Execute()
{
    // Qt's own dialog, not the desktop's: it behaves the same everywhere and
    // can be driven without a desktop session.
    QFileDialog dialog(FOwner, Title);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !OverwritePrompt);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowModality(Qt::ApplicationModal);

    QStringList names;
    const QStringList parts = Filter.split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        names << parts[i] + QStringLiteral(" (") + parts[i + 1] + u')';
    dialog.setNameFilters(names);
    if (FilterIndex >= 1 && FilterIndex <= names.size())
        dialog.selectNameFilter(names[FilterIndex - 1]);

    // The dialog adds the extension to a name typed without one; a pattern
    // such as "*.txt" stands for its extension.
    QString ext = DefaultExt;
    if (ext.startsWith(QStringLiteral("*.")))
        ext = ext.mid(2);
    dialog.setDefaultSuffix(ext);

    if (!FileName.isEmpty()) {
        const QFileInfo info(FileName);
        dialog.setDirectory(info.absolutePath());
        dialog.selectFile(info.fileName());
    } else if (!InitialDir.isEmpty()) {
        dialog.setDirectory(InitialDir);
    }

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    FileName = dialog.selectedFiles().constFirst();
    const qsizetype chosen = names.indexOf(dialog.selectedNameFilter());
    if (chosen >= 0)
        FilterIndex = static_cast<int>(chosen) + 1;
    return true;
}
