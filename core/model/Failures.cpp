/*
 * Sorts a failure into what the run needs to know: its text, its SQLSTATE, whether the connection
 * is gone and whether trying again may help.
 */
#include "Failures.h"

#include "ADODB.h"
#include "ADOUtils.h"
#include "Exceptions.h"
#include "TableName.h"

bool IsTemporaryFailure(const QString& SqlState, int NativeError, bool MySqlCodes, bool ConnectionLost)
{
    if (ConnectionLost || SqlState == QLatin1String("40001") || SqlState == QLatin1String("40P01"))
        return true;
    return MySqlCodes && (NativeError == 1213 || NativeError == 1205 || NativeError == 1047);
}

TFailureClass ClassifyFailure(const Exception& Failure, const TADOConnection& Connection)
{
    TFailureClass Class;
    Class.Message = Failure.Message();
    const auto* Database = dynamic_cast<const EDatabaseError*>(&Failure);
    // Other exceptions carry no SQLSTATE or error number here, so they keep the message alone and
    // count as not temporary.
    if (!Database)
        return Class;
    Class.SqlState = Database->SqlState();
    Class.ConnectionLost = Connection.ConnectionLost(Database->SqlState());
    const bool MySql = IdentifierRules(Connection).Dialect() == TIdentifierRules::dlMySQL;
    Class.Temporary = IsTemporaryFailure(Database->SqlState(), Database->NativeError(), MySql, Class.ConnectionLost);
    return Class;
}
