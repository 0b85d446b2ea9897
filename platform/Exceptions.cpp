/*
 * Stores an exception's message both as text and as UTF-8 bytes, and ends display texts with a
 * full stop.
 */
#include "Exceptions.h"

#include <utility>

Exception::Exception(QString Message)
    : FMessage(std::move(Message)), FWhat(FMessage.toUtf8())
{
}

EAbort::EAbort() : Exception(QStringLiteral("Operation aborted")) {}

EDatabaseError::EDatabaseError(QString Message, QString SqlState)
    : Exception(std::move(Message)), FSqlState(std::move(SqlState))
{
}

QString ExceptionDisplayText(const QString& Message)
{
    // Compares character codes: "failed" gains a full stop, "failed." and "failed)" do not.
    if (!Message.isEmpty() && Message.back() > QLatin1Char('.'))
        return Message + QLatin1Char('.');
    return Message;
}
