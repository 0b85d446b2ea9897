#pragma once

#include <QString>
#include <exception>

// The one family of failures the program raises. A failure carries the text
// the user is shown; nothing else is needed to report it.
class Exception : public std::exception {
public:
    explicit Exception(QString Message);
    const QString& Message() const { return FMessage; }
    const char* what() const noexcept override { return FWhat.constData(); }

private:
    QString FMessage;
    QByteArray FWhat;
};

// Ends the current user action without any message.
class EAbort : public Exception {
public:
    EAbort();
};

// A failure reported by the database driver; keeps the first SQLSTATE and
// the database's own error number with it (0 where there is none).
class EDatabaseError : public Exception {
public:
    EDatabaseError(QString Message, QString SqlState, int NativeError = 0);
    const QString& SqlState() const { return FSqlState; }
    int NativeError() const { return FNativeError; }

private:
    QString FSqlState;
    int FNativeError = 0;
};

// A commit whose answer never came: the connection was lost after COMMIT was
// sent, and whether the database committed is not known.
class ECommitOutcomeUnknown : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// The text shown in the error box: a full stop is added when the message
// ends in a character that sorts after ".".
QString ExceptionDisplayText(const QString& Message);
