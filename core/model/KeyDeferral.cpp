#include "KeyDeferral.h"

#include "ADODB.h"
#include "ADOUtils.h"
#include "Exceptions.h"

#include <memory>

void CheckKeyDeferralInput(bool DeferKeys, bool UseTransaction)
{
    if (DeferKeys && !UseTransaction)
        throw Exception(QStringLiteral("Foreign keys can only be checked at the end of the run when it runs in one "
                                       "transaction: switch the transaction on, or the checking off"));
}

TKeyDeferral PrepareKeyDeferral(TADOConnection& Connection, const QList<TTableName>& Tables, bool UseTransaction)
{
    // Checked before the catalogue is read, so that a refusal costs no query; the overload checks
    // again because it can be called on its own.
    CheckKeyDeferralInput(true, UseTransaction);
    std::unique_ptr<TADODataSet> Rows = GetForeignKeys(Connection);
    return PrepareKeyDeferral(Connection, Tables, UseTransaction, ReadForeignKeys(*Rows, IdentifierRules(Connection)));
}

TKeyDeferral PrepareKeyDeferral(TADOConnection& Connection, const QList<TTableName>& Tables, bool UseTransaction,
                                const QList<TForeignKey>& DatabaseKeys)
{
    CheckKeyDeferralInput(true, UseTransaction);
    const TIdentifierRules Rules = IdentifierRules(Connection);
    const QString AtCommit = QStringLiteral("*** Foreign keys checked at the end of the run, by the database at the commit");
    const QString Counting =
        QStringLiteral("*** Foreign keys checked at the end of the run, by counting orphaned rows before the commit");
    const QList<TForeignKey> Keys = KeysInvolving(DatabaseKeys, Tables, Rules);
    TKeyDeferral Deferral;
    // The commit's refusal names one key at most: counting first names them
    // all, where the database checks at the commit too.
    Deferral.Counted = Keys;
    QStringList Fixed;
    for (const TForeignKey& Key : Keys)
        if (!Key.Deferrable)
            Fixed << KeyText(Key);
    const TKeyChecksPutOff PutOff = Connection.Database().PutOffKeyChecks(Connected(Connection), Fixed);
    if (!PutOff.Refusal.isEmpty())
        throw Exception(PutOff.Refusal);
    Deferral.Begin = PutOff.Begin;
    Deferral.End = PutOff.End;
    Deferral.Milestone = PutOff.AtCommit ? AtCommit : Counting;
    Deferral.AtCommit = PutOff.AtCommit;
    Deferral.SilencesTriggers = PutOff.SilencesTriggers;
    if (!Deferral.Counted.isEmpty())
        Deferral.OrphanQuery = OrphanCountQuery(Deferral.Counted, Rules);
    return Deferral;
}
