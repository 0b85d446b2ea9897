#include "Failures.h"

#include "ADODB.h"
#include "ADOUtils.h"
#include "Exceptions.h"
#include "TableName.h"

TFailureClass ClassifyFailure(const Exception& Failure, const TADOConnection& Connection)
{
    TFailureClass Class;
    Class.Message = Failure.Message();
    const auto* Database = dynamic_cast<const EDatabaseError*>(&Failure);
    if (!Database)
        return Class;
    Class.SqlState = Database->SqlState();
    Class.ConnectionLost = Connection.ConnectionLost(Database->SqlState());
    Class.Temporary = Class.ConnectionLost
                      || Connection.Database().IsTemporaryFailure(Database->SqlState(), Database->NativeError());
    return Class;
}
