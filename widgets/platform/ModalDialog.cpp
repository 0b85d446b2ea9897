/*
 * Opens dialogs without a nested event loop: OpenModal shows one and returns, and its finished
 * signal later runs the continuation. OpenBox builds on that to pass on the clicked button.
 * TFileDialog::accept asks through OpenBox before replacing a file and, after Yes, calls itself
 * again.
 */
#include "ModalDialog.h"

#include "ErrorBox.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFileInfo>

void OpenModal(QDialog* Dialog, std::function<void(int Result)> Finished, bool Delete)
{
    // Once per opening: a dialog kept for next time is opened again with
    // another continuation.
    QObject::connect(
        Dialog, &QDialog::finished, Dialog,
        [Dialog, Finished = std::move(Finished), Delete](int Result) {
            // Deletion waits for the event loop, so the continuation below can still read the
            // dialog, as OpenBox does for the clicked button.
            if (Delete)
                Dialog->deleteLater();
            if (Finished)
                HandleAction([&] { Finished(Result); });
        },
        Qt::SingleShotConnection);
    Dialog->setWindowModality(Qt::ApplicationModal);
    Dialog->show();
}

void OpenBox(QMessageBox* Box, std::function<void(QAbstractButton* Clicked)> Answered)
{
    OpenModal(Box, [Box, Answered = std::move(Answered)](int) {
        if (Answered)
            Answered(Box->clickedButton());
    });
}

void ShowMessageBox(QMessageBox::Icon Icon, const QString& Title, const QString& Text, QWidget* Parent)
{
    OpenBox(new QMessageBox(Icon, Title, Text, QMessageBox::Ok, Parent));
}

void TFileDialog::accept()
{
    // The dialog's own question would wait in a loop of its own.
    setOption(DontConfirmOverwrite);
    const QString File = selectedFiles().value(0);
    const QFileInfo Info(File);
    if (acceptMode() != AcceptSave || FReplaceConfirmed || File.isEmpty() || !Info.exists() || Info.isDir()) {
        // One Yes covers one acceptance: cleared here, the flag makes the next save over an
        // existing file ask again.
        FReplaceConfirmed = false;
        QFileDialog::accept();
        return;
    }
    auto* Box = new QMessageBox(QMessageBox::Warning, windowTitle(),
                                QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(Info.fileName()),
                                QMessageBox::Yes | QMessageBox::No, this);
    Box->setDefaultButton(QMessageBox::No);
    OpenBox(Box, [this, Box](QAbstractButton* Clicked) {
        if (Clicked != Box->button(QMessageBox::Yes))
            return;
        FReplaceConfirmed = true;
        accept();
    });
}
