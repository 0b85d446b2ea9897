#include "ConnEditForm.h"

#include "DatabaseUrl.h"

#include "ADODB.h"
#include "ConnectionAllowance.h"
#include "ConnectionString.h"
#include "Database.h"
#include "DatabaseSession.h"
#include "DatabaseUrl.h"
#include "Exceptions.h"
#include "ModalDialog.h"
#include "PasswordMask.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Rows the editor proposes for a driver carry this flag until the user gives
// them a value; empty proposals stay out of the string.
constexpr int ProposedRole = Qt::UserRole + 1;

} // namespace

bool TMaskedDelegate::IsPassword(const QModelIndex& Index)
{
    return Index.column() == 1 && IsSecretKey(Index.siblingAtColumn(0).data().toString());
}

QString TMaskedDelegate::ShownText(const QModelIndex& Index) const
{
    const QString Text = Index.data(Qt::DisplayRole).toString();
    if (IsPassword(Index))
        return QString(Text.size(), QChar(0x25CF));
    // A secret among libpq's options (pqopt's password) is masked there.
    return Index.column() == 1 ? SettingForDisplay(Index.siblingAtColumn(0).data().toString(), Text) : Text;
}

void TMaskedDelegate::initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const
{
    QStyledItemDelegate::initStyleOption(Option, Index);
    if (Index.column() == 1)
        Option->text = ShownText(Index);
}

QWidget* TMaskedDelegate::createEditor(QWidget* Parent, const QStyleOptionViewItem& Option,
                                       const QModelIndex& Index) const
{
    QWidget* Editor = QStyledItemDelegate::createEditor(Parent, Option, Index);
    // The base class picks the editor by the value's type, so the cast guards against one that is
    // not a line edit. Password echo hides the characters while typing, which initStyleOption
    // cannot do because it only affects the painted cell.
    if (auto* Line = qobject_cast<QLineEdit*>(Editor))
        if (IsPassword(Index))
            Line->setEchoMode(QLineEdit::Password);
    return Editor;
}

namespace {

QString NotPairsText()
{
    return QStringLiteral("This connection string is not made of keyword=value pairs; it is kept as typed.");
}

} // namespace

TConnEditForm::TConnEditForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TConnEditForm"));
    setModal(true);
    resize(520, 420);

    cbSource = new QComboBox(this);
    cbSource->setObjectName(QStringLiteral("cbSource"));
    cbSource->addItem(QStringLiteral("(choose a driver or a data source)"));
    for (const QString& Driver : OdbcDrivers())
        cbSource->addItem(QStringLiteral("Driver: ") + Driver, QStringList{QStringLiteral("DRIVER"), Driver});
    for (const QString& Dsn : OdbcDataSources())
        cbSource->addItem(QStringLiteral("Data source: ") + Dsn, QStringList{QStringLiteral("DSN"), Dsn});
    btnFileDSN = new QPushButton(QStringLiteral("File Data Source..."), this);
    btnFileDSN->setObjectName(QStringLiteral("btnFileDSN"));

    tblSettings = new QTableWidget(0, 2, this);
    tblSettings->setObjectName(QStringLiteral("tblSettings"));
    tblSettings->setHorizontalHeaderLabels({QStringLiteral("Keyword"), QStringLiteral("Value")});
    tblSettings->horizontalHeader()->setStretchLastSection(true);
    tblSettings->horizontalHeader()->setSectionsClickable(false);
    tblSettings->verticalHeader()->hide();
    tblSettings->verticalHeader()->setDefaultSectionSize(tblSettings->fontMetrics().height() + 8);
    tblSettings->setColumnWidth(0, 150);
    tblSettings->setItemDelegate(new TMaskedDelegate(tblSettings));
    lblNotPairs = new QLabel(NotPairsText(), this);
    lblNotPairs->setObjectName(QStringLiteral("lblNotPairs"));
    lblNotPairs->setWordWrap(true);
    lblNotPairs->hide();

    edtConnectionString = new QLineEdit(this);
    edtConnectionString->setObjectName(QStringLiteral("edtConnectionString"));
    FStringMask = new TPasswordMask(edtConnectionString);
    btnTest = new QPushButton(QStringLiteral("Test Connection"), this);
    btnTest->setObjectName(QStringLiteral("btnTest"));
    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    Buttons->setObjectName(QStringLiteral("Buttons"));

    btnDatabaseFile = new QPushButton(QStringLiteral("Database File..."), this);
    btnDatabaseFile->setObjectName(QStringLiteral("btnDatabaseFile"));
    btnDatabaseFile->setToolTip(QStringLiteral("Chooses the SQLite database file"));
    btnDatabaseFile->hide();
    lstKeys = new QListWidget(this);
    lstKeys->setObjectName(QStringLiteral("lstKeys"));
    lstKeys->setToolTip(QStringLiteral("The keys Clearhold accepts for this driver; a double-click adds one"));
    lstKeys->setMaximumHeight(110);
    auto* SourceRow = new QHBoxLayout;
    SourceRow->addWidget(cbSource, 1);
    SourceRow->addWidget(btnDatabaseFile);
    SourceRow->addWidget(btnFileDSN);
    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(new QLabel(QStringLiteral("Driver or data source"), this));
    Layout->addLayout(SourceRow);
    Layout->addWidget(new QLabel(QStringLiteral("Settings"), this));
    Layout->addWidget(tblSettings, 1);
    Layout->addWidget(lblNotPairs);
    Layout->addWidget(new QLabel(QStringLiteral("Keys the driver takes"), this));
    Layout->addWidget(lstKeys);
    Layout->addWidget(new QLabel(QStringLiteral("Connection string"), this));
    Layout->addWidget(edtConnectionString);
    auto* Bottom = new QHBoxLayout;
    Bottom->addWidget(btnTest);
    Bottom->addStretch(1);
    Bottom->addWidget(Buttons);
    Layout->addLayout(Bottom);

    connect(cbSource, &QComboBox::activated, this, &TConnEditForm::SourceChosen);
    connect(btnFileDSN, &QPushButton::clicked, this, &TConnEditForm::ChooseFileDataSource);
    connect(btnDatabaseFile, &QPushButton::clicked, this, &TConnEditForm::ChooseDatabaseFile);
    connect(lstKeys, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* Item) {
        const QString Key = Item->data(Qt::UserRole).toString();
        TConnectionSettings Settings = TableSettings();
        for (const auto& Setting : Settings)
            if (Setting.first.compare(Key, Qt::CaseInsensitive) == 0)
                return;
        Settings.append({Key, QString()});
        ShowSettings(Settings);
        edtConnectionString->setText(BuildConnectionString(TableSettings()));
    });
    connect(tblSettings, &QTableWidget::itemChanged, this, &TConnEditForm::SettingChanged);
    connect(edtConnectionString, &QLineEdit::textEdited, this, &TConnEditForm::TextEdited);
    connect(btnTest, &QPushButton::clicked, this, &TConnEditForm::TestConnection);
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    EnsureEmptyRow();
}

namespace {

// The settings that every server driver knows under one of these names: the
// only ones that mean the same to another driver.
bool IsCommonSetting(const QString& Key)
{
    // Compared without case or outer blanks, so " uid " counts. Keys such as "Driver" are missing
    // on purpose of the test: IsSourceKey handles those.
    static const QStringList Common = {QStringLiteral("Server"),   QStringLiteral("Servername"),
                                       QStringLiteral("Host"),     QStringLiteral("Port"),
                                       QStringLiteral("Database"), QStringLiteral("DB"),
                                       QStringLiteral("Uid"),      QStringLiteral("User"),
                                       QStringLiteral("Username"), QStringLiteral("Pwd"),
                                       QStringLiteral("Password")};
    return Common.contains(Key.trimmed(), Qt::CaseInsensitive);
}

// True for the keys that say where to connect, of which the editor keeps one when a source is
// picked. Case and outer blanks do not matter.
bool IsSourceKey(const QString& Key)
{
    for (const char* Name : {"DRIVER", "DSN", "FILEDSN"})
        if (Key.trimmed().compare(QLatin1String(Name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

QString TConnEditForm::ConnectionString() const
{
    // Read from the mask and not from the box, since the box may be showing asterisks in place of
    // a password.
    return FStringMask->Text();
}

void TConnEditForm::SetConnectionString(const QString& Value)
{
    // setText does not emit textEdited, so the table and the drop-down have to be brought in line
    // by a direct call. The string itself is not rebuilt, which lets an untouched string compare
    // equal when the editor closes.
    edtConnectionString->setText(Value);
    TextEdited(Value);
}

void TConnEditForm::TextEdited(const QString& Text)
{
    TConnectionSettings Settings;
    // A database URL shows the keys it connects with; editing one of them
    // writes the string out as keys.
    if (IsDatabaseUrl(Text)) {
        lblNotPairs->show();
        try {
            ParseConnectionString(UrlConnectionString(Text), Settings);
            lblNotPairs->setText(QStringLiteral("A database URL: it connects with the settings above. Editing one "
                                                "writes the connection string as keyword=value pairs."));
            tblSettings->setEnabled(true);
            ShowSettings(Settings);
        } catch (const Exception& E) {
            lblNotPairs->setText(E.Message());
            tblSettings->setEnabled(false);
        }
        ShowSource(Settings);
        return;
    }
    lblNotPairs->setText(NotPairsText());
    const bool Pairs = ParseConnectionString(Text, Settings);
    lblNotPairs->setVisible(!Pairs);
    tblSettings->setEnabled(Pairs);
    if (Pairs)
        ShowSettings(Settings);
    ShowSource(Settings);
}

namespace {

// A line on each key that users meet; the others are the driver's own.
QString KeyLine(const TDatabase& Database, const TAllowedKey& Key)
{
    struct TLine {
        const char* Key;
        const char* Text;
    };
    static const TLine Lines[] = {
        {"SERVER", "the server's host name or address"},
        {"SERVERNAME", "the server's host name or address"},
        {"PORT", "the server's port"},
        {"USERNAME", "the login"},
        {"USER", "the login"},
        {"UID", "the login"},
        {"PASSWORD", "the login's password"},
        {"PWD", "the login's password"},
        {"DB", "the database to connect to"},
        {"SOCKET", "the server's socket file, in place of a host"},
        {"CHARSET", "the connection's character set"},
        {"SSLMODE", "encryption and what it verifies"},
        {"PQOPT", "libpq's own options (application_name, sslrootcert, connect_timeout, ...), each checked"},
        {"CONN_TIMEOUT", "seconds to wait for the connection"},
        {"READ_TIMEOUT", "seconds to wait for an answer"},
        {"WRITE_TIMEOUT", "seconds to wait to send"},
        {"OPTION", "the driver's option bits, each checked"},
        {"FKSUPPORT", "1 enforces foreign keys"},
        {"TIMEOUT", "milliseconds to wait for a lock"},
        {"NOTXN", "1 turns transactions off"},
        {"DRIVER", "the registered driver"},
        {"DSN", "a configured data source"},
        {"FILEDSN", "a file data source"},
        {"DESCRIPTION", "a note, read by nobody"},
        {"NOCREAT", "1: never create a missing database file"},
        {"SYNCPRAGMA", "the synchronous pragma: how often SQLite syncs"},
        {"JOURNALMODE", "the journal mode"},
        {"BIGINT", "big integers read as numbers"},
        {"SHORTNAMES", "result columns named without their table"},
        {"LONGNAMES", "result columns named with their table"},
        {"STEPAPI", "how the driver steps through statements"},
        {"NOWCHAR", "no wide characters"},
        {"JDCONV", "dates kept as Julian day numbers"},
        {"OEMCP", "the OEM code page for file names"},
        {"READONLY", "1: a read-only session (the run's statements fail)"},
        {"FETCH", "rows fetched at a time"},
        {"USEDECLAREFETCH", "1: results read through a cursor"},
        {"USESERVERSIDEPREPARE", "1: statements prepared on the server"},
        {"KEEPALIVETIME", "seconds of quiet before a keep-alive"},
        {"KEEPALIVEINTERVAL", "seconds between keep-alives"},
        {"GSSAUTHUSEGSS", "1: GSS authentication"},
        {"TCPIP", "1: TCP even to the local host"},
        {"SSLKEY", "the client's key file"},
        {"SSLCERT", "the client's certificate file"},
        {"SSLCA", "the certificate authority's file"},
        {"SSLCAPATH", "a folder of certificate authorities"},
        {"SSLVERIFY", "1: verify the server's certificate"},
        {"FORCETLS", "1: refuse a connection without encryption"},
        {"TLSVERSION", "the TLS versions allowed"},
        {"AUTO_RECONNECT", "must be 0: a silent reconnect drops the transaction"},
        {"NO_PROMPT", "never show a login dialog"},
        {"FORWARDONLY", "results read once, forwards"},
        {"NO_CACHE", "results not cached by the driver"},
        {"STREAMRS", "results streamed from the server"},
    };
    const QString Name = QLatin1String(Key.Name);
    QString Text;
    if (Name == QLatin1String("DATABASE"))
        Text = &Database == &DatabaseNamed(QStringLiteral("SQLite")) ? QStringLiteral("the database file")
                                                                    : QStringLiteral("the database to connect to");
    for (const TLine& Line : Lines)
        if (Text.isEmpty() && Name == QLatin1String(Line.Key))
            Text = QLatin1String(Line.Text);
    if (Text.isEmpty())
        Text = QStringLiteral("a setting of the driver");
    if (Key.Values == QStringList{QStringLiteral("#")})
        Text += QStringLiteral(" (a number)");
    else if (!Key.Values.isEmpty())
        Text += QStringLiteral(" (%1)").arg(Key.Values.join(QStringLiteral(", ")));
    return Text;
}

} // namespace

void TConnEditForm::ShowDriverKeys(const TConnectionSettings& Settings)
{
    const TConnectionKeys Keys = CheckConnectionKeys(BuildConnectionString(Settings), OdbcRegistry());
    const TDatabase& Database = *Keys.Database;
    // Every keystroke comes here: the list changes with the driver only.
    if (&Database == FKeysShown)
        return;
    FKeysShown = &Database;
    btnDatabaseFile->setVisible(&Database == &DatabaseNamed(QStringLiteral("SQLite")));
    lstKeys->clear();
    if (!Database.Known()) {
        lstKeys->addItem(QStringLiteral("Choose a driver above to see the keys Clearhold accepts for it."));
        return;
    }
    for (const TAllowedKey& Key : Database.AllowedKeys()) {
        auto* Item = new QListWidgetItem(QStringLiteral("%1 \u2014 %2").arg(QLatin1String(Key.Name), KeyLine(Database, Key)),
                                         lstKeys);
        Item->setData(Qt::UserRole, QLatin1String(Key.Name));
    }
}

// An existing file chosen in the editor's own file dialog; Chosen runs with
// it where one was chosen.
static void ChooseExistingFile(QWidget* Parent, const QString& Title, const QString& Name, const QString& Filter,
                               std::function<void(const QString& File)> Chosen)
{
    auto* Dialog = new QFileDialog(Parent, Title, QString(), Filter);
    Dialog->setObjectName(Name);
    Dialog->setOption(QFileDialog::DontUseNativeDialog);
    Dialog->setFileMode(QFileDialog::ExistingFile);
    OpenModal(Dialog, [Dialog, Chosen = std::move(Chosen)](int Result) {
        const QString File = Dialog->selectedFiles().value(0);
        if (Result == QDialog::Accepted && !File.isEmpty())
            Chosen(File);
    });
}

void TConnEditForm::ChooseDatabaseFile()
{
    ChooseExistingFile(this, QStringLiteral("SQLite Database"), QStringLiteral("DatabaseFileDialog"),
                       QStringLiteral("SQLite Databases (*.db *.sqlite *.sqlite3 *.db3);;All Files (*)"),
                       [this](const QString& File) {
        TConnectionSettings Settings = TableSettings();
        bool Found = false;
        for (auto& Setting : Settings)
            if (Setting.first.compare(QLatin1String("Database"), Qt::CaseInsensitive) == 0) {
                Setting.second = File;
                Found = true;
            }
        if (!Found)
            Settings.append({QStringLiteral("Database"), File});
        ShowSettings(Settings);
        edtConnectionString->setText(BuildConnectionString(TableSettings()));
    });
}

// The drop-down shows the driver or data source the string names.
void TConnEditForm::ShowSource(const TConnectionSettings& Settings)
{
    ShowDriverKeys(Settings);
    int Shown = 0;
    for (const auto& [Key, Value] : Settings) {
        if (!IsSourceKey(Key) || Key.trimmed().compare(QLatin1String("FILEDSN"), Qt::CaseInsensitive) == 0)
            continue;
        for (int i = 1; i < cbSource->count(); ++i) {
            const QStringList Item = cbSource->itemData(i).toStringList();
            if (Item.size() == 2 && Item[0].compare(Key.trimmed(), Qt::CaseInsensitive) == 0
                && Item[1].compare(Value.trimmed(), Qt::CaseInsensitive) == 0)
                Shown = i;
        }
        break;
    }
    cbSource->setCurrentIndex(Shown);
}

// Rebuilds every row from Settings, which drops empty proposals and their flags. The rows are
// plain items, so a key with an empty value given here is kept by TableSettings.
void TConnEditForm::ShowSettings(const TConnectionSettings& Settings)
{
    FUpdating = true;
    tblSettings->setRowCount(0);
    for (const auto& [Key, Value] : Settings) {
        const int Row = tblSettings->rowCount();
        tblSettings->insertRow(Row);
        tblSettings->setItem(Row, 0, new QTableWidgetItem(Key));
        tblSettings->setItem(Row, 1, new QTableWidgetItem(Value));
    }
    FUpdating = false;
    // Called after the guard is lowered, because EnsureEmptyRow raises and lowers the same plain
    // flag itself and would end an outer guard early.
    EnsureEmptyRow();
}

// Reads the pairs back in row order. Keys are trimmed, values are taken as they stand, since
// blanks may belong to them.
TConnectionSettings TConnEditForm::TableSettings() const
{
    TConnectionSettings Settings;
    for (int Row = 0; Row < tblSettings->rowCount(); ++Row) {
        const QTableWidgetItem* Key = tblSettings->item(Row, 0);
        const QTableWidgetItem* Value = tblSettings->item(Row, 1);
        const QString K = Key ? Key->text().trimmed() : QString();
        const QString V = Value ? Value->text() : QString();
        // Skips rows without a key and proposals not filled in yet. An empty value the user left
        // on an ordinary row stays, so "Pwd" with nothing beside it is still part of the string.
        // Key is not null in the second test, as a null Key gives an empty K.
        if (K.isEmpty() || (V.isEmpty() && Key->data(ProposedRole).toBool()))
            continue;
        Settings.append({K, V});
    }
    return Settings;
}

// A last empty row takes a new setting.
void TConnEditForm::EnsureEmptyRow()
{
    const int Last = tblSettings->rowCount() - 1;
    // Only the key cell of the last row decides. A table without rows gives Last = -1 and gets row
    // 0.
    const bool HasEmpty = Last >= 0 && (!tblSettings->item(Last, 0) || tblSettings->item(Last, 0)->text().isEmpty());
    if (HasEmpty)
        return;
    FUpdating = true;
    tblSettings->insertRow(Last + 1);
    tblSettings->setItem(Last + 1, 0, new QTableWidgetItem);
    tblSettings->setItem(Last + 1, 1, new QTableWidgetItem);
    FUpdating = false;
}

// Runs after each edit of a cell by the user and carries the table over into the text and the
// drop-down.
void TConnEditForm::SettingChanged()
{
    if (FUpdating)
        return;
    // Setting the flag on an item raises itemChanged again, which would call this method from
    // within itself without the guard.
    FUpdating = true;
    for (int Row = 0; Row < tblSettings->rowCount(); ++Row) {
        QTableWidgetItem* Key = tblSettings->item(Row, 0);
        QTableWidgetItem* Value = tblSettings->item(Row, 1);
        // Once a proposed row has had a value it is an ordinary setting for good: clearing the
        // value later leaves the key in the string with an empty value.
        if (Key && Value && !Value->text().isEmpty())
            Key->setData(ProposedRole, false);
    }
    FUpdating = false;
    EnsureEmptyRow();
    edtConnectionString->setText(BuildConnectionString(TableSettings()));
    ShowSource(TableSettings());
}

// Puts Key=Value first, in place of every setting named in Replaces.
void TConnEditForm::SetSetting(const QString& Key, const QString& Value, const QStringList& Replaces)
{
    // Starts from the table, so proposals without a value are lost here, and keys arrive already
    // trimmed for the comparison below.
    TConnectionSettings Settings = TableSettings();
    Settings.removeIf([&](const QPair<QString, QString>& S) {
        for (const QString& R : Replaces)
            if (S.first.compare(R, Qt::CaseInsensitive) == 0)
                return true;
        return false;
    });
    Settings.prepend({Key, Value});
    ShowSettings(Settings);
    edtConnectionString->setText(BuildConnectionString(TableSettings()));
    lblNotPairs->hide();
    tblSettings->setEnabled(true);
}

void TConnEditForm::SourceChosen(int Index)
{
    const QStringList Choice = cbSource->itemData(Index).toStringList();
    if (Choice.size() != 2)
        return;
    // Another driver does not know the former one's own settings: only
    // those that all of them share stay. The key keeps its spelling.
    TConnectionSettings Settings = TableSettings();
    QString Key = Choice[0];
    bool SameSource = false;
    for (const auto& [K, V] : Settings)
        if (IsSourceKey(K)) {
            if (K.trimmed().compare(Choice[0], Qt::CaseInsensitive) == 0) {
                Key = K.trimmed();
                SameSource = V.trimmed().compare(Choice[1], Qt::CaseInsensitive) == 0;
            }
        }
    // Another driver keeps only the shared settings that it knows itself
    // (one without a login, SQLite's: the database alone), and never another
    // server's port.
    const TDatabase& Database = Choice[0] == QLatin1String("DRIVER")
                                    ? *CheckConnectionKeys(QStringLiteral("Driver=") + Choice[1], OdbcRegistry()).Database
                                    : GenericDatabase();
    auto Kept = [&](const QString& Key) {
        if (!IsCommonSetting(Key) || Key.trimmed().compare(QLatin1String("Port"), Qt::CaseInsensitive) == 0)
            return false;
        if (!Database.Known())
            return true;
        if (!Database.TakesLogin())
            return std::any_of(Database.AllowedKeys().cbegin(), Database.AllowedKeys().cend(), [&Key](const TAllowedKey& Own) {
                return Key.trimmed().compare(QLatin1String(Own.Name), Qt::CaseInsensitive) == 0;
            });
        return IsDriverKey(Database, Key);
    };
    Settings.removeIf([&](const QPair<QString, QString>& S) {
        return IsSourceKey(S.first) || (!SameSource && Choice[0] == QLatin1String("DRIVER") && !Kept(S.first));
    });
    Settings.prepend({Key, Choice[1]});
    ShowSettings(Settings);
    edtConnectionString->setText(BuildConnectionString(TableSettings()));
    lblNotPairs->hide();
    tblSettings->setEnabled(true);
    if (Choice[0] != QLatin1String("DRIVER"))
        return;
    // The settings most drivers take, proposed as empty rows.
    const QStringList Proposed = Choice[1].contains(QLatin1String("sqlite"), Qt::CaseInsensitive)
        ? QStringList{QStringLiteral("Database")}
        : QStringList{QStringLiteral("Server"), QStringLiteral("Port"), QStringLiteral("Database"),
                      QStringLiteral("Uid"), QStringLiteral("Pwd")};
    const TConnectionSettings Current = TableSettings();
    FUpdating = true;
    for (const QString& Key : Proposed) {
        bool Present = false;
        for (const auto& S : Current)
            Present = Present || S.first.compare(Key, Qt::CaseInsensitive) == 0;
        if (Present)
            continue;
        const int Row = tblSettings->rowCount() - 1;
        tblSettings->insertRow(Row);
        auto* KeyItem = new QTableWidgetItem(Key);
        KeyItem->setData(ProposedRole, true);
        tblSettings->setItem(Row, 0, KeyItem);
        tblSettings->setItem(Row, 1, new QTableWidgetItem);
    }
    FUpdating = false;
}

void TConnEditForm::ChooseFileDataSource()
{
    ChooseExistingFile(this, QStringLiteral("File Data Source"), QStringLiteral("FileDataSourceDialog"),
                       QStringLiteral("File Data Sources (*.dsn);;All Files (*)"), [this](const QString& File) {
        SetSetting(QStringLiteral("FILEDSN"), File,
                   {QStringLiteral("DRIVER"), QStringLiteral("DSN"), QStringLiteral("FILEDSN")});
    });
}

// Opens a connection of its own with the current string, then closes it;
// the button waits meanwhile, the rest of the editor does not.
void TConnEditForm::TestConnection()
{
    if (!FTest)
        FTest = new TDatabaseSession(this);
    if (FTest->Busy())
        return;
    QString Tested;
    try {
        Tested = AsConnectionString(ConnectionString());
    } catch (const Exception& E) {
        ShowMessageBox(QMessageBox::Critical, QStringLiteral("Test Connection"), E.Message(), this);
        return;
    }
    auto Start = [this, Tested](const TConnectionAllowance& Allowance) {
        TDatabaseSession::TJob Job;
        Job.ConnectionString = Tested;
        Job.Allowance = Allowance;
        Job.Work = [](TADOConnection& Connection, TADOCommand&, const TDatabaseSession::TPost&) { Connection.Close(); };
        Job.OnDone = [this](std::exception_ptr Failure) {
            btnTest->setEnabled(true);
            try {
                if (Failure)
                    std::rethrow_exception(Failure);
            } catch (const Exception& E) {
                ShowMessageBox(QMessageBox::Critical, QStringLiteral("Test Connection"), E.Message(), this);
                return;
            }
            ShowMessageBox(QMessageBox::Information, QStringLiteral("Test Connection"),
                           QStringLiteral("Test connection succeeded."), this);
        };
        if (FTest->Start(std::move(Job)))
            btnTest->setEnabled(false);
    };
    try {
        AskConnectionAllowance(Tested, false, Start);
    } catch (const Exception& E) {
        ShowMessageBox(QMessageBox::Critical, QStringLiteral("Test Connection"), E.Message(), this);
    }
}

void EditConnectionString(const QString& ConnectionString, const QString& Owner, const QString& Name,
                          std::function<void(bool Changed, const QString& Edited)> Closed)
{
    auto* Form = new TConnEditForm(QApplication::activeWindow());
    // The four-argument arg replaces all markers in one pass, so a "%1" inside Owner or Name is
    // left alone. Owner "Main" and Name "Db" give "Main.Db ConnectionString".
    Form->setWindowTitle(
        QStringLiteral("%1%2%3 %4").arg(Owner, QStringLiteral("."), Name, QStringLiteral("ConnectionString")));
    Form->SetConnectionString(ConnectionString);
    // The starting string is captured by value because this runs after EditConnectionString has
    // returned. Closed is called exactly once per run, also for Cancel.
    OpenModal(Form, [Form, ConnectionString, Closed = std::move(Closed)](int Result) {
        const QString Edited = Form->ConnectionString();
        if (Result == QDialog::Accepted && Edited != ConnectionString)
            Closed(true, Edited);
        else
            Closed(false, ConnectionString);
    });
}
