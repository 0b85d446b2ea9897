#pragma once

#include <QString>

class Exception;
class TADOConnection;

// Whether a failure is one that running the batch again may get past: a
// serialization failure or deadlock (SQLSTATE 40001, 40P01; MySQL's and
// MariaDB's errors 1213 and 1205, a lock wait that timed out), a node that
// refuses work while it rejoins its cluster (their error 1047), or a
// connection lost before the commit. Their error numbers count only where
// MySqlCodes says that the database is one of theirs.
bool IsTemporaryFailure(const QString& SqlState, int NativeError, bool MySqlCodes, bool ConnectionLost);

// What a failure means for the run: whether it may pass, whether it took
// the connection with it; Message is the failure's text.
struct TFailureClass {
    bool Temporary = false;
    bool ConnectionLost = false;
    QString Message;
    QString SqlState;
};
TFailureClass ClassifyFailure(const Exception& Failure, const TADOConnection& Connection);
