/*
 * Builds the program's exceptions and their display text.
 */
#include "Exceptions.h"

#include <utility>

// FWhat converts FMessage, which is declared and so initialised first; the parameter has already
// been moved from.
Exception::Exception(QString Message)
    : FMessage(std::move(Message)), FWhat(FMessage.toUtf8())
{
}

EAbort::EAbort() : Exception(QStringLiteral("Operation aborted")) {}

EDatabaseError::EDatabaseError(QString Message, QString SqlState, int NativeError)
    : Exception(std::move(Message)), FSqlState(std::move(SqlState)), FNativeError(NativeError)
{
}

QString ExceptionDisplayText(const QString& Message)
{
    // "Disk full" gains a full stop; "Done." and an empty message stay unchanged.
    if (!Message.isEmpty() && Message.back() > QLatin1Char('.'))
        return Message + QLatin1Char('.');
    return Message;
}
