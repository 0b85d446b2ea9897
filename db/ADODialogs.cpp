// The routines of ADOUtils that show a box, a dialog or another program.
#include "ADOUtils.h"

#include "ADODB.h"
#include "ConnEditForm.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>

bool ConfigureConnectionString(const QString& AppName, const QString& ConnectionString, QString& NewConnectionString)
{
    NewConnectionString = ConnectionString;
    // Never opened: the editor only edits its string. It has no name of its
    // own, so the caption reads "AppName. ConnectionString".
    TADOConnection Scratch;
    Scratch.SetConnectionString(NewConnectionString);
    const bool Changed = EditConnectionString(Scratch, AppName);
    if (Changed)
        NewConnectionString = Scratch.ConnectionString();
    return Changed;
}

void OpenURL(const QString& URL)
{
    ShellOpen(URL, QString(), QString(), 1);
}

void ShellOpen(const QString& Document, const QString&, const QString&, int)
{
    QDesktopServices::openUrl(QUrl::fromUserInput(Document));
}

bool Confirm(const QString& Message, const QString& Details)
{
    QMessageBox Box(QMessageBox::Question, QStringLiteral("Confirm"), Message,
                    QMessageBox::Ok | QMessageBox::Cancel, QApplication::activeWindow());
    Box.setInformativeText(Details);
    Box.setDefaultButton(QMessageBox::Ok);
    Box.setEscapeButton(QMessageBox::Cancel);
    return Box.exec() == QMessageBox::Ok;
}
