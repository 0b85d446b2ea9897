// The data-access routines that show a box, a dialog or another program.
#include "ADODialogs.h"

#include "ADODB.h"
#include "ConnEditForm.h"
#include "ConnectionKeys.h"
#include "Exceptions.h"
#include "ModalDialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

// Returns as soon as the editor is shown; the outcome reaches the caller only through Closed,
// which is moved on unchanged.
void ConfigureConnectionString(const QString& AppName, const QString& ConnectionString,
                               std::function<void(bool Changed, const QString& NewConnectionString)> Closed)
{
    // The editor only edits the string; the application object's connection
    // has no name of its own, so the caption reads "AppName. ConnectionString".
    EditConnectionString(ConnectionString, AppName, QString(), std::move(Closed));
}

void OpenURL(const QString& URL)
{
    // ShellOpen ignores its last three arguments, so the empty strings and the 1 only fill its
    // signature.
    ShellOpen(URL, QString(), QString(), 1);
}

void ShellOpen(const QString& Document, const QString&, const QString&, int)
{
    // fromUserInput also takes text that is not a complete URL: an absolute file path becomes a
    // file URL, and a host name without a scheme gets one.
    QDesktopServices::openUrl(QUrl::fromUserInput(Document));
}

void Confirm(const QString& Message, const QString& Details, const QString& Detailed, std::function<void()> OnOk)
{
    // activeWindow() is null while no window of the application has the focus; the box then has no
    // parent.
    auto* Box = new QMessageBox(QMessageBox::Question, QStringLiteral("Confirm"), Message,
                                QMessageBox::Ok | QMessageBox::Cancel, QApplication::activeWindow());
    Box->setInformativeText(Details);
    if (!Detailed.isEmpty())
        Box->setDetailedText(Detailed);
    Box->setDefaultButton(QMessageBox::Ok);
    // Escape and closing the box count as Cancel, so OnOk runs only after a deliberate OK.
    Box->setEscapeButton(QMessageBox::Cancel);
    // The handler compares the clicked button with the box's own OK button, so Box must still
    // exist when it runs. OnOk is moved into the handler because Confirm has long returned by
    // then.
    OpenBox(Box, [Box, OnOk = std::move(OnOk)](QAbstractButton* Clicked) {
        if (Clicked == Box->button(QMessageBox::Ok))
            OnOk();
    });
}

void Confirm(const QString& Message, std::function<void()> OnOk)
{
    Confirm(Message, QString(), QString(), std::move(OnOk));
}
