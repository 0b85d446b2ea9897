#pragma once

#include <functional>

#include "ConnectionString.h"

#include <QDialog>
#include <QStyledItemDelegate>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QListWidget;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TADOConnection;
class TDatabase;
class TPasswordMask;

// Shows and edits the value of a password key (column 1 beside its key in
// column 0) without showing it.
class TMaskedDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The text the cell shows: a dot for each character of a secret, and
    // asterisks for one among libpq's options.
    QString ShownText(const QModelIndex& Index) const;
    QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem& Option,
                          const QModelIndex& Index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* Option, const QModelIndex& Index) const override;

private:
    static bool IsPassword(const QModelIndex& Index);
};

// Builds a connection string: pick an installed driver or a configured data
// source, or name a file data source; edit the settings as pairs (passwords
// masked) or the whole string as text; try the connection. The text and the
// pairs follow each other; text that is not made of pairs is kept as typed.
class TDatabaseSession;

class TConnEditForm : public QDialog {
    Q_OBJECT
public:
    explicit TConnEditForm(QWidget* parent = nullptr);

    QString ConnectionString() const;
    void SetConnectionString(const QString& Value);

private slots:
    void SourceChosen(int Index);
    void ChooseFileDataSource();
    // SQLite's database file, chosen in a file dialog.
    void ChooseDatabaseFile();
    void TextEdited(const QString& Text);
    void SettingChanged();
    void TestConnection();

private:
    void ShowSettings(const TConnectionSettings& Settings);
    void ShowSource(const TConnectionSettings& Settings);
    TConnectionSettings TableSettings() const;
    void SetSetting(const QString& Key, const QString& Value, const QStringList& Replaces);
    void EnsureEmptyRow();
    // The keys that the driver of the settings takes, a line on each.
    void ShowDriverKeys(const TConnectionSettings& Settings);

    QComboBox* cbSource;
    QPushButton* btnFileDSN;
    QPushButton* btnDatabaseFile;
    QListWidget* lstKeys;
    const TDatabase* FKeysShown = nullptr; // the driver whose keys lstKeys lists
    QTableWidget* tblSettings;
    QLabel* lblNotPairs;
    QLineEdit* edtConnectionString;
    // The string box shows passwords as asterisks unless it is being edited.
    TPasswordMask* FStringMask;
    QPushButton* btnTest;
    bool FUpdating = false;
    // Test Connection's scratch connection, on a thread of its own: the
    // editor does not wait for a server that takes long to answer.
    TDatabaseSession* FTest = nullptr;
};

// Opens the editor on ConnectionString, modal, and returns at once. The
// caption names the owner and the connection: "Owner.Name ConnectionString".
// Closed runs once the editor is closed: Changed is true, with the edited
// string, only for OK with a string that differs from the one it started
// with (compared exactly); else the string it started with comes back.
void EditConnectionString(const QString& ConnectionString, const QString& Owner, const QString& Name,
                          std::function<void(bool Changed, const QString& Edited)> Closed);
