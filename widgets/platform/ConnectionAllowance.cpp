// The question before a connection string does more than connect.
#include "ConnectionAllowance.h"

#include "ADODB.h"
#include "Exceptions.h"
#include "ModalDialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

#include <memory>

namespace {

const QString AllowedLibrariesKey = QStringLiteral("DriverLibraries/Allowed");
const QString AllowedKeysKey = QStringLiteral("ConnectionKeys/Allowed");

// Asks one question after the other, each with Yes, No and an Always
// button that the settings remember under Remembered; the answers gather in
// the allowance, and the last Yes hands it on.
struct TQuestions {
    struct TQuestion {
        QString ObjectName;
        QString Text;
        QString Informative;
        QString Always;
        QString Remembered; // the settings' list
        QString Kept;       // what the list keeps
        std::function<void(TConnectionAllowance&)> Allow;
    };
    QList<TQuestion> Pending;
    TConnectionAllowance Allowance;
    std::function<void(const TConnectionAllowance&)> Allowed;
    std::function<void()> Declined;

    static void AskNext(const std::shared_ptr<TQuestions>& Self)
    {
        if (Self->Pending.isEmpty()) {
            Self->Allowed(Self->Allowance);
            return;
        }
        const TQuestion Question = Self->Pending.takeFirst();
        auto* Box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), Question.Text,
                                    QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
        Box->setObjectName(Question.ObjectName);
        Box->setInformativeText(Question.Informative);
        QAbstractButton* Always = Box->addButton(Question.Always, QMessageBox::YesRole);
        Always->setObjectName(QStringLiteral("btnAlways"));
        Box->setDefaultButton(QMessageBox::No);
        Box->setEscapeButton(QMessageBox::No);
        OpenBox(Box, [Self, Box, Always, Question](QAbstractButton* Clicked) {
            if (Clicked == Always) {
                QSettings Settings;
                QStringList Kept = Settings.value(Question.Remembered).toStringList();
                Kept << Question.Kept;
                Settings.setValue(Question.Remembered, Kept);
            } else if (Clicked != Box->button(QMessageBox::Yes)) {
                if (Self->Declined)
                    Self->Declined();
                return;
            }
            Question.Allow(Self->Allowance);
            AskNext(Self);
        });
    }
};

} // namespace

void AskConnectionAllowance(const QString& ConnectionString, bool UseTransaction,
                            std::function<void(const TConnectionAllowance& Allowance)> Allowed,
                            std::function<void()> Declined)
{
    const TNativeCode Code = NativeCodeNamedBy(ConnectionString, IsRegisteredDriver, OdbcDrivers);
    if (!Code.Refusal.isEmpty())
        throw Exception(Code.Refusal);
    // Nothing to ask of keys that no known driver reads: connecting fails,
    // naming the drivers that are registered, and closes what was open.
    if (!Code.UnknownDriver.isEmpty()) {
        Allowed(TConnectionAllowance());
        return;
    }
    const TConnectionKeys Keys = CheckConnectionKeys(ConnectionString, OdbcRegistry());
    if (!Keys.Unreadable.isEmpty())
        throw Exception(Keys.Unreadable);
    for (const TKeyRefusal& Refusal : Keys.Refusals)
        if (!Refusal.Allowable())
            throw Exception(Refusal.Message);
    if (const QString Refusal = TransactionsOffRefusal(Keys, UseTransaction); !Refusal.isEmpty())
        throw Exception(Refusal);

    auto Questions = std::make_shared<TQuestions>();
    Questions->Allowed = std::move(Allowed);
    Questions->Declined = std::move(Declined);
    const QSettings Settings;
    const QString Library = Code.DriverLibrary;
    Questions->Allowance.DriverLibrary = Library;
    if (!Library.isEmpty() && !Settings.value(AllowedLibrariesKey).toStringList().contains(Library))
        Questions->Pending.append(
            {QStringLiteral("DriverLibraryQuestion"),
             QStringLiteral("This project loads the driver library %1. Load it?")
                 .arg(MaskSecrets(Library, ConnectionString)),
             QStringLiteral("Loading a library runs its code with your rights. Drivers registered with the ODBC "
                            "driver manager (odbcinst -i -d) are named by their registered name and need no "
                            "question."),
             QStringLiteral("Always for this library"), AllowedLibrariesKey, Library,
             [](TConnectionAllowance&) {}});
    const QStringList RememberedKeys = Settings.value(AllowedKeysKey).toStringList();
    for (const TKeyRefusal& Refusal : Keys.Refusals) {
        const QString Setting = Refusal.Setting();
        if (RememberedKeys.contains(Setting)) {
            Questions->Allowance.Keys.Settings << Setting;
            continue;
        }
        Questions->Pending.append(
            {QStringLiteral("ConnectionKeyQuestion"),
             QStringLiteral("This project's connection string sets %1, and %2. Connect with it?")
                 .arg(MaskSecrets(Setting, ConnectionString), Refusal.Effect),
             QStringLiteral("A connection string should only say where and how to connect: what else it sets runs "
                            "with your rights each time the project connects."),
             QStringLiteral("Always for this key and value"), AllowedKeysKey, Setting,
             [Setting](TConnectionAllowance& Allowance) { Allowance.Keys.Settings << Setting; }});
    }
    TQuestions::AskNext(Questions);
}
