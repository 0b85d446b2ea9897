#pragma once

class TADOConnection;

// Rolls back in its destructor unless committed: no path out of a run can
// leave a transaction open or commit one by accident.
class TTransactionScope {
public:
    explicit TTransactionScope(TADOConnection& Connection);
    ~TTransactionScope();
    TTransactionScope(const TTransactionScope&) = delete;
    TTransactionScope& operator=(const TTransactionScope&) = delete;

    void Commit();
    void Rollback();

private:
    TADOConnection& FConnection;
    bool FOpen = false;
};

