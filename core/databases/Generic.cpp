#include "Units.h"

// A database known by no unit of its own: the SQL standard's quote and
// literals, the driver's catalogue functions, and "not known" wherever a
// question needs SQL of one database.

namespace {

QString Comment(const QString& Text)
{
    QString Lines;
    for (const QString& Line : Text.split(QLatin1Char('\n')))
        Lines += QLatin1String("-- ") + Line + QLatin1Char('\n');
    return Lines;
}

} // namespace

QString TGenericDatabase::Name(const QString& Driver) const
{
    return Driver.trimmed();
}

const QList<TAllowedKey>& TGenericDatabase::AllowedKeys() const
{
    // Only the keys every driver manager knows, which the check takes for
    // every driver.
    static const QList<TAllowedKey> None;
    return None;
}

const QList<TRiskyKey>& TGenericDatabase::RiskyKeys() const
{
    static const QList<TRiskyKey> None;
    return None;
}

const QStringList& TGenericDatabase::SecretKeys() const
{
    static const QStringList None;
    return None;
}

TKeyChecksPutOff TGenericDatabase::PutOffKeyChecks(const TConnected& Db, const QStringList&) const
{
    TKeyChecksPutOff PutOff;
    PutOff.Refusal = QStringLiteral("Checking foreign keys at the end of the run is not supported on %1")
                         .arg(Db.Product.isEmpty() ? QStringLiteral("this database") : Db.Product);
    return PutOff;
}

bool TGenericDatabase::IsTemporaryFailure(const QString& SqlState, int) const
{
    // A serialization failure, and PostgreSQL's deadlock, which drivers of
    // other databases report by the same code.
    return SqlState == QLatin1String("40001") || SqlState == QLatin1String("40P01");
}

QString TGenericDatabase::FailWhere(const QString& Condition, const QString&) const
{
    return Comment(QStringLiteral("the run fails here where %1").arg(Condition));
}

const TDatabase& GenericDatabase()
{
    static const TGenericDatabase Generic;
    return Generic;
}

// SQL Server (through FreeTDS, say) and Oracle: the generic answers, with
// the names each reads.
namespace {

class TSqlServer : public TGenericDatabase {
public:
    QString Name(const QString& Driver) const override
    {
        return Driver.isEmpty() ? QStringLiteral("SQL Server") : Driver.trimmed();
    }
    QStringList NameWords() const override { return {QStringLiteral("sql server"), QStringLiteral("freetds")}; }
    QStringView QuotesRead() const override { return u"\"["; }
    // A name holds "#" and "@" after its first character; at its start they
    // mark a temporary table or a variable.
    bool PlainCharacter(QChar C, bool Inside) const override
    {
        return Inside && (C == QLatin1Char('$') || C == QLatin1Char('#') || C == QLatin1Char('@'));
    }
};

class TOracle : public TGenericDatabase {
public:
    QString Name(const QString& Driver) const override
    {
        return Driver.isEmpty() ? QStringLiteral("Oracle") : Driver.trimmed();
    }
    QStringList NameWords() const override { return {QStringLiteral("oracle")}; }
    QStringView QuotesRead() const override { return u"\""; }
    bool PlainCharacter(QChar C, bool Inside) const override
    {
        return Inside && (C == QLatin1Char('$') || C == QLatin1Char('#'));
    }
    TFolding Folding() const override { return TFolding::fdUpper; }
};

} // namespace

const TDatabase& SqlServerDatabase()
{
    static const TSqlServer Unit;
    return Unit;
}

const TDatabase& OracleDatabase()
{
    static const TOracle Unit;
    return Unit;
}
