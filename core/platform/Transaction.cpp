/*
 * Ties a transaction to a scope, with FOpen telling the destructor whether a rollback is still
 * due.
 */
#include "Transaction.h"

#include "ADODB.h"

TTransactionScope::TTransactionScope(TADOConnection& Connection) : FConnection(Connection)
{
    FConnection.BeginTrans();
    FOpen = true;
}

TTransactionScope::~TTransactionScope()
{
    if (!FOpen)
        return;
    try {
        FConnection.RollbackTrans();
    } catch (...) {
        // Nothing more can be done here; closing the connection rolls back too.
    }
}

void TTransactionScope::Commit()
{
    try {
        FConnection.CommitTrans();
    } catch (...) {
        // A failed commit can leave the transaction open, and then the destructor must still end
        // it.
        FOpen = FConnection.InTransaction();
        throw;
    }
    FOpen = false;
}

void TTransactionScope::Rollback()
{
    // Cleared first, so a rollback that throws is not repeated by the destructor.
    FOpen = false;
    FConnection.RollbackTrans();
}

