/*
 * Polls on a timer for the active modal widget and answers what it finds, so that code blocked in
 * a modal loop can go on. File dialogs, message boxes and other dialogs take separate paths, and
 * what was seen is recorded before the answer is given. A dynamic property on file dialogs and
 * other dialogs marks one whose answer is under way, which keeps the next poll from answering it
 * again.
 */
#include "BoxAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>

BoxAnswerer::BoxAnswerer(int IntervalMilliseconds)
{
    FTimer.setInterval(IntervalMilliseconds);
    connect(&FTimer, &QTimer::timeout, this, &BoxAnswerer::Poll);
    FTimer.start();
}

QStringList BoxAnswerer::Texts() const
{
    QStringList Result;
    for (const Box& B : FBoxes)
        Result << B.Text;
    return Result;
}

void BoxAnswerer::AnswerFileDialog(QFileDialog* Dialog)
{
    auto* NameBox = Dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!NameBox)
        qFatal("the file dialog has no name box");
    FileDialog Seen;
    Seen.ObjectName = Dialog->objectName();
    Seen.Save = Dialog->acceptMode() == QFileDialog::AcceptSave;
    Seen.InitialName = NameBox->text();
    FFileDialogs << Seen;
    const QString Name = FFileAnswers.isEmpty() ? QString() : FFileAnswers.takeFirst();
    if (Name.isEmpty()) {
        Dialog->reject();
        return;
    }
    // Chosen and accepted from the dialog's own loop, in one step: a box
    // that accepting raises (the replace question) must find this poller
    // free to answer it, and the dialog's file list, still loading, must not
    // move the selection in between.
    Dialog->setProperty("answeredByTest", true);
    QMetaObject::invokeMethod(
        Dialog,
        [Dialog, NameBox, Name] {
            // selectFile leaves the name box alone while it has the focus.
            Dialog->selectFile(Name);
            NameBox->setText(QFileInfo(Name).fileName());
            QMetaObject::invokeMethod(Dialog, "accept");
            // If accepting left the dialog open, the next poll records and answers it again, with
            // the next queued name or by cancelling.
            Dialog->setProperty("answeredByTest", false);
        },
        Qt::QueuedConnection);
}

void BoxAnswerer::Poll()
{
    QWidget* Modal = QApplication::activeModalWidget();
    if (!Modal || !Modal->isVisible())
        return;
    if (auto* Dialog = qobject_cast<QFileDialog*>(Modal)) {
        if (!Dialog->property("answeredByTest").toBool())
            AnswerFileDialog(Dialog);
        return;
    }
    auto* Message = qobject_cast<QMessageBox*>(Modal);
    if (!Message) {
        auto* Dialog = qobject_cast<QDialog*>(Modal);
        if (!Dialog || Dialog->property("answeredByTest").toBool())
            return;
        // Set before the callback, which may run a loop of its own, and left set: a dialog still
        // open at the next poll is neither counted nor answered twice.
        Dialog->setProperty("answeredByTest", true);
        ++FDialogsSeen;
        if (!OnDialog)
            qFatal("no answer for the dialog '%s'", qPrintable(Dialog->objectName()));
        OnDialog(Dialog);
        return;
    }
    Box B;
    B.ObjectName = Message->objectName();
    B.Title = Message->windowTitle();
    B.Text = Message->text();
    B.InformativeText = Message->informativeText();
    B.DetailedText = Message->detailedText();
    B.Icon = Message->icon();
    B.HasOk = Message->button(QMessageBox::Ok) != nullptr;
    B.HasCancel = Message->button(QMessageBox::Cancel) != nullptr;
    FBoxes << B;
    // Runs before the queue is read, so the callback can still queue the answer to this very box.
    if (OnBox)
        OnBox(B);
    QMessageBox::StandardButton Answer = B.HasCancel                              ? QMessageBox::Cancel
                                         : Message->button(QMessageBox::No) ? QMessageBox::No
                                                                            : QMessageBox::Ok;
    if (!FAnswers.isEmpty())
        Answer = FAnswers.takeFirst();
    // NoButton in the queue is the place-holder that QueueNamed adds, and the next object name
    // belongs to it. Queue(Yes), QueueNamed("x") and Queue(No) thus answer three boxes in that
    // order.
    QAbstractButton* Button = Answer == QMessageBox::NoButton && !FNamedAnswers.isEmpty()
                                  ? Message->findChild<QAbstractButton*>(FNamedAnswers.takeFirst())
                                  : Message->button(Answer);
    if (!Button)
        qFatal("the box '%s' has no button %d", qPrintable(B.Text), int(Answer));
    Button->click();
}
