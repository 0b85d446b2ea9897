#include "ADOUtils.h"

#include "ADODB.h"
#include "ConnEditForm.h"
#include "StrUtils.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QMessageBox>

QString ExtractToken(QString& S, QChar Separator)
{
    const qsizetype At = S.indexOf(Separator);
    QString Head;
    if (At < 0) {
        Head = S;
        S.clear();
    } else {
        Head = S.left(At);
        S.remove(0, At + 1);
    }
    return Head;
}

QString QualifiedTableName(const QString& Schema, const QString& Table)
{
    if (IsBlank(Schema))
        return Table;
    return Schema + QLatin1Char('.') + Table;
}

void SplitQualifiedName(const QString& QualifiedName, QString& Schema, QString& Table)
{
    Schema.clear();
    if (QualifiedName.contains(QLatin1Char('.'))) {
        Table = QualifiedName;
        Schema = ExtractToken(Table, QLatin1Char('.'));
    } else {
        Table = QualifiedName;
    }
}

void GetTableNames(TADOConnection& Connection, QStringList& List)
{
    List.clear();
    TADODataSet DataSet;
    Connection.OpenSchema(siTables, DataSet);
    for (; !DataSet.Eof(); DataSet.Next()) {
        const QString Type = DataSet.FieldByName(QStringLiteral("TABLE_TYPE")).AsString();
        const QString Name = DataSet.FieldByName(QStringLiteral("TABLE_NAME")).AsString();
        const QString Schema = DataSet.FieldByName(QStringLiteral("TABLE_SCHEMA")).AsString();
        if (UpperCaseAscii(Type) == QLatin1String("TABLE"))
            List << QualifiedTableName(Schema, Name);
    }
}

std::unique_ptr<TADODataSet> GetForeignKeys(TADOConnection& Connection)
{
    auto DataSet = std::make_unique<TADODataSet>();
    Connection.OpenSchema(siForeignKeys, *DataSet);
    return DataSet;
}

bool ConfigureConnectionString(const QString& AppName, const QString& ConnectionString, QString& NewConnectionString)
{
    NewConnectionString = ConnectionString;
    QCoreApplication::instance()->setObjectName(AppName);
    // Never opened: the editor only edits its string.
    TADOConnection Scratch(QCoreApplication::instance());
    Scratch.SetConnectionString(NewConnectionString);
    const bool Changed = EditConnectionString(Scratch);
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

bool Confirm(const QString& Message)
{
    QMessageBox Box(QMessageBox::Question, QStringLiteral("Confirm"), Message,
                    QMessageBox::Ok | QMessageBox::Cancel, QApplication::activeWindow());
    Box.setDefaultButton(QMessageBox::Ok);
    Box.setEscapeButton(QMessageBox::Cancel);
    return Box.exec() == QMessageBox::Ok;
}
