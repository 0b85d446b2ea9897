#include "KeyDeferral.h"

#include "ADODB.h"
#include "ADOUtils.h"
#include "Exceptions.h"
#include "Transaction.h"

#include <memory>

void CheckKeyDeferralInput(bool DeferKeys, bool UseTransaction)
{
    if (DeferKeys && !UseTransaction)
        throw Exception(QStringLiteral("Foreign keys can only be checked at the end of the run when it runs in one "
                                       "transaction: switch the transaction on, or the checking off"));
}

TKeyDeferral PrepareKeyDeferral(TADOConnection& Connection, const QList<TTableName>& Tables, bool UseTransaction)
{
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
    switch (Rules.Dialect()) {
    case TIdentifierRules::dlSQLite:
        // Switched off again by the commit or the rollback.
        Deferral.Begin << QStringLiteral("pragma defer_foreign_keys = on");
        Deferral.Milestone = AtCommit;
        break;
    case TIdentifierRules::dlPostgreSQL: {
        QStringList Fixed;
        for (const TForeignKey& Key : Keys)
            if (!Key.Deferrable)
                Fixed << KeyText(Key);
        if (Fixed.isEmpty()) {
            Deferral.Begin << QStringLiteral("set constraints all deferred");
            Deferral.Milestone = AtCommit;
            break;
        }
        // Replica mode fires no key triggers until the transaction ends;
        // whether this login may set it is asked of the server itself.
        const QString Replica = QStringLiteral("set local session_replication_role = replica");
        try {
            TTransactionScope Probe(Connection);
            TADOCommand Command;
            Command.SetConnection(&Connection);
            Command.SetCommandText(Replica);
            Command.Execute();
            Probe.Rollback();
        } catch (const Exception& E) {
            if (Connection.LostBy(E))
                throw;
            throw Exception(QStringLiteral("Foreign keys cannot be checked at the end of the run: these keys are not "
                                           "deferrable, and the login may not switch the replication role (%1).\n\n"
                                           "%2\n\nDeclare the keys DEFERRABLE, run with a login allowed to set "
                                           "session_replication_role, or use a template such as "
                                           "\"truncate table %QUOTED_TABLE% cascade\".")
                                .arg(E.Message().simplified(), Fixed.join(QLatin1Char('\n'))));
        }
        Deferral.Begin << Replica;
        Deferral.Milestone = Counting;
        break;
    }
    case TIdentifierRules::dlMySQL: {
        // A session setting, not undone by the rollback: set back as it was.
        const std::vector<QStringList> Was = Connection.QueryRows(QStringLiteral("select @@foreign_key_checks"), 1);
        Deferral.Begin << QStringLiteral("set foreign_key_checks = 0");
        Deferral.End << QStringLiteral("set foreign_key_checks = %1")
                            .arg(!Was.empty() && Was.front()[0] == QLatin1String("0") ? 0 : 1);
        Deferral.Milestone = Counting;
        break;
    }
    default:
        throw Exception(QStringLiteral("Checking foreign keys at the end of the run is not supported on %1")
                            .arg(Connection.DbmsName().isEmpty() ? QStringLiteral("this database")
                                                                 : Connection.DbmsName()));
    }
    if (!Deferral.Counted.isEmpty())
        Deferral.OrphanQuery = OrphanCountQuery(Deferral.Counted, Rules);
    return Deferral;
}
