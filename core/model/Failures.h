#pragma once

#include <QString>

class Exception;
class TADOConnection;

// What a failure means for the run: whether it may pass (a connection lost
// before the commit, or a failure the database's unit names: a
// serialization failure, a deadlock, a node not ready), whether it took the
// connection with it; Message is the failure's text.
struct TFailureClass {
    bool Temporary = false;
    bool ConnectionLost = false;
    QString Message;
    QString SqlState;
};
TFailureClass ClassifyFailure(const Exception& Failure, const TADOConnection& Connection);
