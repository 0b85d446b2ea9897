// The data-access routines that show a box, a dialog or another program.
#include "ADODialogs.h"

#include "ADODB.h"
#include "ConnEditForm.h"
#include "ConnectionString.h"
#include "Exceptions.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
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

bool Confirm(const QString& Message, const QString& Details, const QString& Detailed)
{
    QMessageBox Box(QMessageBox::Question, QStringLiteral("Confirm"), Message,
                    QMessageBox::Ok | QMessageBox::Cancel, QApplication::activeWindow());
    Box.setInformativeText(Details);
    if (!Detailed.isEmpty())
        Box.setDetailedText(Detailed);
    Box.setDefaultButton(QMessageBox::Ok);
    Box.setEscapeButton(QMessageBox::Cancel);
    return Box.exec() == QMessageBox::Ok;
}

namespace {

const QString AllowedLibrariesKey = QStringLiteral("DriverLibraries/Allowed");

} // namespace

bool AllowDriverLibrary(const QString& Library)
{
    QSettings Settings;
    if (Settings.value(AllowedLibrariesKey).toStringList().contains(Library))
        return true;
    QMessageBox Box(QMessageBox::Warning, QApplication::applicationName(),
                    QStringLiteral("This project loads the driver library %1. Load it?").arg(Library),
                    QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    Box.setObjectName(QStringLiteral("DriverLibraryQuestion"));
    Box.setInformativeText(QStringLiteral("Loading a library runs its code with your rights. Drivers registered "
                                          "with the ODBC driver manager (odbcinst -i -d) are named by their "
                                          "registered name and need no question."));
    QAbstractButton* Always = Box.addButton(QStringLiteral("Always for this library"), QMessageBox::YesRole);
    Always->setObjectName(QStringLiteral("btnAlways"));
    Box.setDefaultButton(QMessageBox::No);
    Box.setEscapeButton(QMessageBox::No);
    Box.exec();
    if (Box.clickedButton() == Always) {
        QStringList Allowed = Settings.value(AllowedLibrariesKey).toStringList();
        Allowed << Library;
        Settings.setValue(AllowedLibrariesKey, Allowed);
        return true;
    }
    return Box.clickedButton() == Box.button(QMessageBox::Yes);
}

QString AllowedDriverLibrary(const QString& ConnectionString)
{
    const TNativeCode Code = NativeCodeNamedBy(ConnectionString, IsRegisteredDriver);
    if (!Code.Refusal.isEmpty())
        throw Exception(Code.Refusal);
    if (!Code.DriverLibrary.isEmpty() && !AllowDriverLibrary(Code.DriverLibrary))
        throw EAbort();
    return Code.DriverLibrary;
}
