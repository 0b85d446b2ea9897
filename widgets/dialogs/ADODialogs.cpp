// The data-access routines that show a box, a dialog or another program.
#include "ADODialogs.h"

#include "ADODB.h"
#include "ConnEditForm.h"
#include "ConnectionString.h"
#include "Exceptions.h"
#include "ModalDialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

void ConfigureConnectionString(const QString& AppName, const QString& ConnectionString,
                               std::function<void(bool Changed, const QString& NewConnectionString)> Closed)
{
    // The editor only edits the string; the application object's connection
    // has no name of its own, so the caption reads "AppName. ConnectionString".
    EditConnectionString(ConnectionString, AppName, QString(), std::move(Closed));
}

void OpenURL(const QString& URL)
{
    ShellOpen(URL, QString(), QString(), 1);
}

void ShellOpen(const QString& Document, const QString&, const QString&, int)
{
    QDesktopServices::openUrl(QUrl::fromUserInput(Document));
}

void Confirm(const QString& Message, const QString& Details, const QString& Detailed, std::function<void()> OnOk)
{
    auto* Box = new QMessageBox(QMessageBox::Question, QStringLiteral("Confirm"), Message,
                                QMessageBox::Ok | QMessageBox::Cancel, QApplication::activeWindow());
    Box->setInformativeText(Details);
    if (!Detailed.isEmpty())
        Box->setDetailedText(Detailed);
    Box->setDefaultButton(QMessageBox::Ok);
    Box->setEscapeButton(QMessageBox::Cancel);
    OpenBox(Box, [Box, OnOk = std::move(OnOk)](QAbstractButton* Clicked) {
        if (Clicked == Box->button(QMessageBox::Ok))
            OnOk();
    });
}

void Confirm(const QString& Message, std::function<void()> OnOk)
{
    Confirm(Message, QString(), QString(), std::move(OnOk));
}

namespace {

const QString AllowedLibrariesKey = QStringLiteral("DriverLibraries/Allowed");

} // namespace

void AskDriverLibrary(const QString& ConnectionString, std::function<void(const QString& Library)> Allowed,
                      std::function<void()> Declined)
{
    const TNativeCode Code = NativeCodeNamedBy(ConnectionString, IsRegisteredDriver);
    if (!Code.Refusal.isEmpty())
        throw Exception(Code.Refusal);
    const QString Library = Code.DriverLibrary;
    if (Library.isEmpty() || QSettings().value(AllowedLibrariesKey).toStringList().contains(Library)) {
        Allowed(Library);
        return;
    }
    auto* Box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(),
                                QStringLiteral("This project loads the driver library %1. Load it?").arg(Library),
                                QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    Box->setObjectName(QStringLiteral("DriverLibraryQuestion"));
    Box->setInformativeText(QStringLiteral("Loading a library runs its code with your rights. Drivers registered "
                                           "with the ODBC driver manager (odbcinst -i -d) are named by their "
                                           "registered name and need no question."));
    QAbstractButton* Always = Box->addButton(QStringLiteral("Always for this library"), QMessageBox::YesRole);
    Always->setObjectName(QStringLiteral("btnAlways"));
    Box->setDefaultButton(QMessageBox::No);
    Box->setEscapeButton(QMessageBox::No);
    OpenBox(Box, [Box, Always, Library, Allowed = std::move(Allowed),
                  Declined = std::move(Declined)](QAbstractButton* Clicked) {
        if (Clicked == Always) {
            QSettings Settings;
            QStringList Kept = Settings.value(AllowedLibrariesKey).toStringList();
            Kept << Library;
            Settings.setValue(AllowedLibrariesKey, Kept);
        } else if (Clicked != Box->button(QMessageBox::Yes)) {
            if (Declined)
                Declined();
            return;
        }
        Allowed(Library);
    });
}
